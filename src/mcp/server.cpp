#include "mcp/server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "base/cancel.hpp"
#include "base/textform.hpp"
#include "mcp/worker_pool.hpp"

namespace mcp {

namespace {

using JSON = base::JSON;

constexpr int kMaxDepth = base::kMaxJSONDepth;  // deeper nesting is refused before anything recurses over it
// A message with more values than this is refused whole: each value costs
// far more memory held than it took on the line.
constexpr size_t kMaxValues = 1u << 20;
// The only revision whose clients may send JSON-RPC batches.
constexpr const char* kBatchRevision = "2025-03-26";
constexpr const char* kMetaVersion = "io.modelcontextprotocol/protocolVersion";
constexpr const char* kMetaClientCaps = "io.modelcontextprotocol/clientCapabilities";
constexpr const char* kMetaServerInfo = "io.modelcontextprotocol/serverInfo";
// Lists are fixed for the life of the process; resource contents change with the show.
constexpr double kListTTLMs = 300000;

// A request id and its text as sent back: the text as received for a
// number that is not an exact integer (an id beyond 2^64 must not come back
// rounded), the writer's form otherwise.
struct RPCID {
  JSON value;
  std::string text;
};

RPCID makeID(const JSON& v, const std::optional<std::string>& raw) {
  if (raw && v.is_number_float()) return {v, *raw};
  return {v, base::writeJSON(v)};
}

// Builds a message from the parser's events, as the library's own parse
// would, while refusing nesting deeper than kMaxDepth and more than
// kMaxValues values, and keeping the text of each request id that is a number
// (of the message, or of each member of a batch).
class MessageSax {
 public:
  explicit MessageSax(JSON& root) : root_(root) {}

  bool tooDeep = false;
  bool tooMany = false;
  size_t values() const { return values_; }
  std::map<size_t, std::string> rawIds;  // message index in a batch (0 alone) -> id text

  bool null() { return value(nullptr) && put(JSON(nullptr)); }
  bool boolean(bool v) { return value(nullptr) && put(JSON(v)); }
  bool number_integer(JSON::number_integer_t v) { return value(nullptr) && put(JSON(v)); }
  bool number_unsigned(JSON::number_unsigned_t v) { return value(nullptr) && put(JSON(v)); }
  bool number_float(JSON::number_float_t v, const std::string& text) { return value(&text) && put(JSON(v)); }
  bool string(std::string& v) { return value(nullptr) && put(JSON(std::move(v))); }
  bool binary(JSON::binary_t& v) { return value(nullptr) && put(JSON::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(false) && push(JSON::object()); }
  bool key(std::string& k) {
    atID_ = depth_ == messageDepth() && k == "id";
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true) && push(JSON::array()); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;  // the caller answers with the parser's own description
  }

 private:
  int messageDepth() const { return topIsArray_ ? 2 : 1; }

  bool counted() {
    if (++values_ > kMaxValues) tooMany = true;
    return !tooMany;
  }
  // A value about to be added: counted, and noted when it is a message's id.
  bool value(const std::string* numberText) {
    if (depth_ == 1 && topIsArray_) ++index_;
    if (atID_ && depth_ == messageDepth()) {
      if (numberText)
        rawIds[index_] = *numberText;
      else
        rawIds.erase(index_);  // a later "id" replaces an earlier one
    }
    atID_ = false;
    return counted();
  }
  bool open(bool array) {
    if (depth_ == 0) topIsArray_ = array;
    if (!value(nullptr)) return false;
    if (++depth_ > kMaxDepth + 1) {
      tooDeep = true;
      return false;
    }
    return true;
  }

  // Places a value where the parser is: the root, the next element of the
  // open array, or the open object's member under the last key (a repeated
  // key keeps its last value).
  JSON* place(JSON&& v) {
    if (containers_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JSON& top = *containers_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    JSON& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(JSON&& v) {
    place(std::move(v));
    return true;
  }
  // Only the innermost open container grows, so the pointers to the ones
  // around it stay valid.
  bool push(JSON&& container) {
    containers_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    --depth_;
    containers_.pop_back();
    return true;
  }

  JSON& root_;
  std::vector<JSON*> containers_;  // the open objects and arrays, innermost last
  std::string key_;
  int depth_ = 0;
  bool topIsArray_ = false;
  bool atID_ = false;
  size_t index_ = 0;  // 1-based member index inside a batch
  size_t values_ = 0;
};

struct RPCError {
  int code;
  std::string message;
  std::optional<JSON> data;
};

using Reply = tl::expected<JSON, RPCError>;
// A result already in the writer's form: a tool's answer is written straight
// from its parts, never built as a document first.
struct Written {
  std::string text;
};
// What a call spawned on the pool answers with.
using Outcome = std::variant<Reply, Written>;

tl::unexpected<RPCError> rpcError(int code, std::string message, std::optional<JSON> data = std::nullopt) {
  return tl::unexpected<RPCError>(RPCError{code, std::move(message), std::move(data)});
}

enum class Era { Classic, Modern };

// Arguments arrive as doubles, the way every reader of tool arguments expects
// them; only the request id keeps its exact form so it can be echoed.
void numbersToDouble(JSON& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    v = v.get<double>();
  } else if (v.is_structured()) {
    for (auto& e : v) numbersToDouble(e);
  }
}

JSON errorObject(const RPCError& e) {
  JSON o = {{"code", e.code}, {"message", e.message}};
  if (e.data) o["data"] = *e.data;
  return o;
}

JSON toolResultJSON(const ToolResult& r) {
  JSON res = {{"content", JSON::array({{{"type", "text"}, {"text", r.text}}})}};
  if (r.isError) res["isError"] = true;
  if (r.structured) res["structuredContent"] = *r.structured;
  return res;
}

bool validID(const JSON& id) { return id.is_string() || id.is_number(); }

// Set while a thread reads for the session: a call that thread runs itself
// goes here.
thread_local std::function<void()>* tlsRunHere = nullptr;
// Set once the reading has passed to another worker during such a call.
thread_local bool tlsReadingPassedOn = false;

// A call with at most this many values may run on the reading thread: a few
// command lines, not a batch whose sending would keep the reader away.
constexpr size_t kReaderCallValues = 64;

// Moves a member out of a message that is no longer needed whole.
JSON take(JSON& obj, const char* key) {
  if (!obj.is_object()) return JSON();
  auto it = obj.find(key);
  return it == obj.end() ? JSON() : std::move(*it);
}

const JSON* member(const JSON& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

const std::vector<std::string>& classicRevisions() {
  static const std::vector<std::string> kRevs = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  return kRevs;
}

std::string negotiateRevision(const JSON& params) {
  const JSON* v = member(params, "protocolVersion");
  if (!v || v->is_null()) return "2025-03-26";
  const auto& revs = classicRevisions();
  if (v->is_string() && std::find(revs.begin(), revs.end(), v->get<std::string>()) != revs.end())
    return v->get<std::string>();
  return revs.front();
}

struct Server::Impl {
  struct ToolEntry {
    ToolDef def;
    ToolHandler handler;
  };
  struct ResourceEntry {
    Resource res;
    ResourceHandler handler;
  };
  struct TemplateEntry {
    ResourceTemplate tpl;
    ResourceHandler handler;
  };

  struct Session;

  // The answers to one JSON-RPC batch, sent together as one array once the
  // last holder (the reader, or a call still running) lets go.
  struct Batch {
    Batch(Impl& i, Session& s) : impl(i), session(s) {}
    ~Batch() {
      if (parts.empty()) return;
      std::string line = "[";
      for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) line += ',';
        line += parts[k];
      }
      line += ']';
      impl.writeLine(session, std::move(line));
    }
    Impl& impl;
    Session& session;
    std::mutex mu;
    std::vector<std::string> parts;
  };

  // Where one request came from: its id, and its batch when it was in one.
  struct Origin {
    RPCID id;
    std::shared_ptr<Batch> batch;
  };

  // The input as whichever worker reads it sees it: the bytes read but not
  // yet handled, and the line begun in an earlier read.
  struct Reading {
    explicit Reading(Input& i) : in(i) {}
    Input& in;
    // Left uninitialised: zeroing it would touch all 16 pages at every
    // start, while a request line fills only the first.
    static constexpr size_t kChunkSize = 64 << 10;
    std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    size_t pos = 0, end = 0;
    std::string pending;
    bool oversized = false;
    // How reading ended, handed to serve().
    std::mutex doneMu;
    std::condition_variable doneCV;
    std::optional<base::Result<void>> done;
  };

  // One serve() call: the output, the pool and the calls in flight.
  struct Session {
    // The pool's queue has no count of its own: spawn() bounds it by values.
    // One worker more than calls may run: the one that reads.
    Session(Output& o, Input& in, size_t workers)
        : out(o), reading(in), pool(workers + 1, std::numeric_limits<size_t>::max()) {}
    Output& out;
    std::mutex outMu;
    bool writeFailed = false;
    std::mutex mu;
    std::multimap<std::string, std::shared_ptr<base::Cancel>> inflight;  // id text -> its cancellation
    std::map<std::string, bool> subscriptions;
    std::atomic<size_t> queuedValues{0};
    // Parent of every call's cancellation: once set, all of them read as cancelled.
    std::shared_ptr<base::Cancel> ending = std::make_shared<base::Cancel>();
    // Read and written by the reading worker only.
    bool initialized = false;
    std::string revision;
    Reading reading;
    std::function<void()> readOn;  // the reading, as a job for the pool
    WorkerPool pool;               // last: destroyed (joined) before the rest
  };

  // Ends every call: waits are woken, sending stops, no answers follow.
  static void cancelAll(Session& s) {
    s.ending->cancel();  // first, so that no call woken below starts anything
    std::vector<std::shared_ptr<base::Cancel>> all;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      for (auto& [key, c] : s.inflight) all.push_back(c);
    }
    for (auto& c : all) c->cancel();
  }

  Options opts;
  std::map<std::string, ToolEntry> tools;  // std::string orders by byte value
  std::vector<ResourceEntry> resources;
  std::vector<TemplateEntry> templates;

  void log(std::string_view line) const {
    if (opts.log) opts.log(line);
  }

  // ---- output ----

  void writeLine(Session& s, std::string line) {
    line += '\n';
    std::lock_guard<std::mutex> lock(s.outMu);
    auto r = s.out.write(line);
    if (!r && !s.writeFailed) {
      s.writeFailed = true;  // the client stopped reading; say so once, keep serving until input ends
      log("cannot write answers: " + r.error().message());
    }
  }

  // Members in the writer's key order; the id as RPCID says.
  static std::string messageText(const RPCID& id, const Reply& reply) {
    if (reply) return resultText(id, base::writeJSON(*reply));
    return "{\"error\":" + base::writeJSON(errorObject(reply.error())) + ",\"id\":" + id.text +
           ",\"jsonrpc\":\"2.0\"}";
  }

  static std::string resultText(const RPCID& id, std::string_view result) {
    std::string line;
    line.reserve(result.size() + id.text.size() + 32);
    line.append("{\"id\":").append(id.text).append(",\"jsonrpc\":\"2.0\",\"result\":").append(result) += '}';
    return line;
  }

  void answer(Session& s, const Origin& o, const Reply& reply, bool toolCall) {
    deliver(s, o, messageText(o.id, reply), toolCall);
  }
  void answer(Session& s, const Origin& o, const Written& result, bool toolCall) {
    deliver(s, o, resultText(o.id, result.text), toolCall);
  }
  void answerOutcome(Session& s, const Origin& o, const Outcome& outcome, bool toolCall) {
    std::visit([&](const auto& a) { answer(s, o, a, toolCall); }, outcome);
  }

  void deliver(Session& s, const Origin& o, std::string line, bool toolCall) {
    if (line.size() + 1 > kMaxAnswerBytes) {
      std::string why = "answer too large to send (" + std::to_string(line.size()) + " bytes; the limit is " +
                        std::to_string(kMaxAnswerBytes) + ")";
      if (toolCall)
        line = messageText(o.id, toolResultJSON(toolErr(why + "; ask for a smaller part")));
      else
        line = messageText(o.id, rpcError(kInternalError, why));
    }
    if (o.batch) {
      std::lock_guard<std::mutex> lock(o.batch->mu);
      o.batch->parts.push_back(std::move(line));
      return;
    }
    writeLine(s, std::move(line));
  }

  void answerError(Session& s, const Origin& o, int code, std::string message) {
    answer(s, o, rpcError(code, std::move(message)), false);
  }

  // ---- era ----

  JSON serverInfo() const { return {{"name", opts.name}, {"version", opts.version}}; }

  // The bytes the writer makes of decorate(toolResultJSON(r), era, nothing):
  // members in byte order (_meta, content, isError, resultType, structuredContent).
  std::string toolResultText(const ToolResult& r, Era era) const {
    std::string out = "{";
    if (era == Era::Modern) {
      out.append("\"_meta\":{").append(base::jsonString(kMetaServerInfo)) += ':';
      out.append(base::writeJSON(serverInfo())).append("},");
    }
    out.append("\"content\":[{\"text\":").append(base::jsonString(r.text)).append(",\"type\":\"text\"}]");
    if (r.isError) out.append(",\"isError\":true");
    if (era == Era::Modern) out.append(",\"resultType\":\"complete\"");
    if (r.structured) out.append(",\"structuredContent\":").append(base::writeJSON(*r.structured));
    out += '}';
    return out;
  }

  // Modern results say they are complete and who answered; lists and reads
  // say how long they may be cached.
  JSON decorate(JSON result, Era era, std::optional<std::pair<double, const char*>> cache) const {
    if (era == Era::Classic) return result;
    result["resultType"] = "complete";
    result["_meta"][kMetaServerInfo] = serverInfo();
    if (cache) {
      result["ttlMs"] = cache->first;
      result["cacheScope"] = cache->second;
    }
    return result;
  }

  JSON capabilities(Era era) const {
    if (era == Era::Modern)  // no change notifications without subscriptions/listen
      return {{"tools", JSON::object()}, {"resources", JSON::object()}};
    return {
        {"tools", {{"listChanged", opts.toolsListChanged}}},
        {"resources", {{"subscribe", opts.resourcesSubscribe}, {"listChanged", opts.resourcesListChanged}}}};
  }

  JSON discoverResult() const {
    return {{"resultType", "complete"},
            {"supportedVersions", JSON::array({std::string(kModernRevision)})},
            {"capabilities", capabilities(Era::Modern)},
            {"ttlMs", kListTTLMs},
            {"cacheScope", "public"},
            {"_meta", {{kMetaServerInfo, serverInfo()}}}};
  }

  // ---- requests ----

  std::optional<RPCError> checkCursor(const JSON& params) const {
    const JSON* c = member(params, "cursor");
    if (c && !c->is_null()) return RPCError{kInvalidParams, "Invalid params: unknown cursor", std::nullopt};
    return std::nullopt;
  }

  Reply listTools(const JSON& params, Era era) const {
    if (auto e = checkCursor(params)) return tl::unexpected<RPCError>(*e);
    JSON list = JSON::array();
    for (const auto& [name, t] : tools) list.push_back(t.def.announcement());
    return decorate({{"tools", std::move(list)}}, era, std::make_pair(kListTTLMs, "public"));
  }

  Reply listResources(const JSON& params, Era era) const {
    if (auto e = checkCursor(params)) return tl::unexpected<RPCError>(*e);
    std::vector<const Resource*> sorted;
    for (const auto& r : resources) sorted.push_back(&r.res);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->name < b->name; });
    JSON list = JSON::array();
    for (const Resource* r : sorted) {
      JSON o = {{"uri", r->uri}, {"name", r->name}};
      if (!r->description.empty()) o["description"] = r->description;
      if (!r->mimeType.empty()) o["mimeType"] = r->mimeType;
      list.push_back(std::move(o));
    }
    return decorate({{"resources", std::move(list)}}, era, std::make_pair(kListTTLMs, "public"));
  }

  Reply listTemplates(const JSON& params, Era era) const {
    if (auto e = checkCursor(params)) return tl::unexpected<RPCError>(*e);
    std::vector<const ResourceTemplate*> sorted;
    for (const auto& t : templates) sorted.push_back(&t.tpl);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->name < b->name; });
    JSON list = JSON::array();
    for (const ResourceTemplate* t : sorted) {
      JSON o = {{"uriTemplate", t->uriTemplate}, {"name", t->name}};
      if (!t->description.empty()) o["description"] = t->description;
      if (!t->mimeType.empty()) o["mimeType"] = t->mimeType;
      list.push_back(std::move(o));
    }
    return decorate({{"resourceTemplates", std::move(list)}}, era, std::make_pair(kListTTLMs, "public"));
  }

  // The handler of a URI and the template variables, or none.
  std::optional<std::pair<const ResourceHandler*, ResourceRead>> findResource(const std::string& uri) const {
    for (const auto& r : resources)
      if (r.res.uri == uri) return std::make_pair(&r.handler, ResourceRead{uri, {}});
    for (const auto& t : templates)
      if (auto vars = matchTemplate(t.tpl.uriTemplate, uri))
        return std::make_pair(&t.handler, ResourceRead{uri, std::move(*vars)});
    return std::nullopt;
  }

  RPCError unknownResource(const std::string& uri, Era era, std::string message = "") const {
    if (message.empty()) message = "Resource not found: " + uri;
    return RPCError{era == Era::Modern ? kInvalidParams : kResourceNotFound, std::move(message),
                    JSON{{"uri", uri}}};
  }

  Reply readResource(const JSON& params, Era era) const {
    const JSON* uri = member(params, "uri");
    if (!uri || !uri->is_string()) return rpcError(kInvalidParams, "Invalid params: uri must be a string");
    auto found = findResource(uri->get<std::string>());
    if (!found) return tl::unexpected<RPCError>(unknownResource(uri->get<std::string>(), era));
    base::Result<std::vector<ResourceContent>> got = base::fail("no answer");
    try {
      got = (*found->first)(found->second);
    } catch (const std::exception& e) {
      return rpcError(kInternalError, std::string("internal error reading resource: ") + e.what());
    } catch (...) {
      return rpcError(kInternalError, "internal error reading resource");
    }
    if (!got && got.error().is(ErrResourceNotFound))
      return tl::unexpected<RPCError>(unknownResource(uri->get<std::string>(), era, got.error().message()));
    if (!got) return rpcError(kInternalError, got.error().message());
    JSON contents = JSON::array();
    for (const auto& c : *got) {
      JSON o = {{"uri", c.uri}, {"text", c.text}};
      if (!c.mimeType.empty()) o["mimeType"] = c.mimeType;
      contents.push_back(std::move(o));
    }
    return decorate({{"contents", std::move(contents)}}, era, std::make_pair(0.0, "private"));
  }

  Reply subscribe(Session& s, const JSON& params, Era era, bool on) {
    const JSON* uri = member(params, "uri");
    if (!uri || !uri->is_string()) return rpcError(kInvalidParams, "Invalid params: uri must be a string");
    const std::string u = uri->get<std::string>();
    if (on && !findResource(u)) return tl::unexpected<RPCError>(unknownResource(u, era));
    std::lock_guard<std::mutex> lock(s.mu);
    if (on)
      s.subscriptions[u] = true;
    else
      s.subscriptions.erase(u);
    return decorate(JSON::object(), era, std::nullopt);
  }

  ToolResult runTool(const ToolEntry& t, const ToolCall& call) const {
    if (opts.middleware) return opts.middleware(call, t.handler);
    return t.handler(call);
  }

  // Work that may wait on the console runs on the pool; the reader goes on.
  // A call that would make the queued calls hold too much is answered `busy`
  // at once: the reader never waits for the pool.
  void spawn(Session& s, const Origin& o, std::function<Outcome()> work, bool toolCall, size_t values,
             const Outcome& busy) {
    const size_t weight = values + kCallOverheadValues;
    const std::string key = base::writeJSON(o.id.value);
    auto cancel = std::make_shared<base::Cancel>(s.ending);
    auto forget = [&s, key, cancel] {
      std::lock_guard<std::mutex> lock(s.mu);
      for (auto [it, end] = s.inflight.equal_range(key); it != end; ++it) {
        if (it->second == cancel) {
          s.inflight.erase(it);
          break;
        }
      }
    };
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.inflight.emplace(key, cancel);
    }
    if (s.queuedValues.fetch_add(weight) + weight > opts.queuedValuesLimit) {
      s.queuedValues.fetch_sub(weight);
      forget();
      return answerOutcome(s, o, busy, toolCall);
    }
    auto job = [this, &s, o, cancel, forget, work = std::move(work), toolCall, weight] {
      s.queuedValues.fetch_sub(weight);
      if (!cancel->cancelled()) {
        base::CancelScope scope(cancel);
        Outcome reply = Reply(rpcError(kInternalError, "Internal error"));
        try {
          reply = work();
        } catch (const std::exception& e) {
          reply = Reply(rpcError(kInternalError, std::string("Internal error: ") + e.what()));
        } catch (...) {
          reply = Reply(rpcError(kInternalError, "Internal error"));
        }
        if (!cancel->cancelled()) answerOutcome(s, o, reply, toolCall);
      }
      forget();
    };
    // A small lone call runs on the thread that read it, so it starts without
    // waiting for another thread to wake. The reading passes to another
    // worker before the call runs, or (when handlers wait only through their
    // cancellation) at the call's first wait, never for a call that does not
    // wait. Members of a batch keep their order on the pool.
    if (tlsRunHere && toolCall && !o.batch && values <= kReaderCallValues && s.pool.canStartNow()) {
      if (opts.handlersWaitThroughCancel) {
        cancel->beforeWait([&s] {
          if (s.pool.trySubmitToIdle(s.readOn)) tlsReadingPassedOn = true;
        });
        *tlsRunHere = std::move(job);
        return;
      }
      if (s.pool.trySubmitToIdle(s.readOn)) {
        tlsReadingPassedOn = true;
        *tlsRunHere = std::move(job);
        return;
      }
    }
    bool queued = s.pool.trySubmit(std::move(job));
    if (!queued) {  // only once serving has ended
      s.queuedValues.fetch_sub(weight);
      forget();
    }
  }

  void callTool(Session& s, const Origin& o, JSON& params, Era era, size_t weight) {
    const JSON* name = member(params, "name");
    if (!name || !name->is_string())
      return answerError(s, o, kInvalidParams, "Invalid params: missing tool name");
    auto it = tools.find(name->get<std::string>());
    if (it == tools.end())
      return answerError(s, o, kInvalidParams,
                         "Invalid params: unknown tool " + base::quote(name->get<std::string>()));
    // Moved, not copied: a large call is held once while it waits.
    ToolCall call{it->first, take(params, "arguments")};
    const ToolEntry* entry = &it->second;
    spawn(
        s, o,
        [this, entry, call = std::move(call), era]() -> Outcome {
          return Written{toolResultText(runTool(*entry, call), era)};
        },
        true, weight, Written{toolResultText(toolErr(std::string(kBusyText)), era)});
  }

  // Modern requests name their revision and capabilities in _meta; a request
  // without the revision key belongs to the classic era.
  tl::expected<Era, RPCError> eraOf(const JSON& params) const {
    const JSON* meta = member(params, "_meta");
    const JSON* ver = meta ? member(*meta, kMetaVersion) : nullptr;
    if (!ver) return Era::Classic;
    if (!ver->is_string() || ver->get<std::string>() != kModernRevision)
      return rpcError(kUnsupportedVersion, "Unsupported protocol version",
                      JSON{{"supported", JSON::array({std::string(kModernRevision)})}, {"requested", *ver}});
    const JSON* caps = member(*meta, kMetaClientCaps);
    if (!caps || !caps->is_object())
      return rpcError(kInvalidParams, std::string("Invalid params: missing _meta ") + kMetaClientCaps);
    return Era::Modern;
  }

  void request(Session& s, const Origin& o, const std::string& method, JSON& params, size_t weight) {
    if (!params.is_null() && !params.is_object())
      return answerError(s, o, kInvalidParams, "Invalid params: params must be an object");
    if (method == "server/discover") return answer(s, o, discoverResult(), false);
    if (method == "initialize") {
      std::string revision = negotiateRevision(params);
      JSON result = {{"protocolVersion", revision},
                     {"capabilities", capabilities(Era::Classic)},
                     {"serverInfo", serverInfo()}};
      s.initialized = true;
      s.revision = std::move(revision);
      return answer(s, o, result, false);
    }
    auto era = eraOf(params);
    if (!era) return answer(s, o, tl::unexpected<RPCError>(era.error()), false);
    if (method == "ping") {
      if (*era == Era::Modern) return answerError(s, o, kMethodNotFound, "Method not found: ping");
      return answer(s, o, JSON::object(), false);
    }
    // What reaches the console waits for the handshake; modern requests carry theirs in _meta.
    if (*era == Era::Classic && !s.initialized && (method == "tools/call" || method == "resources/read"))
      return answerError(s, o, kInvalidRequest, "Invalid Request: server not initialized");
    if (method == "tools/list") return answer(s, o, listTools(params, *era), false);
    if (method == "tools/call") return callTool(s, o, params, *era, weight);
    if (method == "resources/list") return answer(s, o, listResources(params, *era), false);
    if (method == "resources/templates/list") return answer(s, o, listTemplates(params, *era), false);
    if (method == "resources/read") {
      Era e = *era;
      return spawn(
          s, o, [this, params = std::move(params), e]() -> Outcome { return readResource(params, e); }, false,
          weight, Reply(rpcError(kServerBusy, "Server busy: too many calls are waiting; try again later")));
    }
    if (method == "resources/subscribe") return answer(s, o, subscribe(s, params, *era, true), false);
    if (method == "resources/unsubscribe") return answer(s, o, subscribe(s, params, *era, false), false);
    answerError(s, o, kMethodNotFound, "Method not found: " + method);
  }

  void notification(Session& s, const std::string& method, const JSON& params) {
    if (method == "notifications/cancelled") {
      const JSON* rid = member(params, "requestId");
      if (!rid || !validID(*rid)) return;
      std::vector<std::shared_ptr<base::Cancel>> found;
      {
        std::lock_guard<std::mutex> lock(s.mu);
        for (auto [it, end] = s.inflight.equal_range(base::writeJSON(*rid)); it != end; ++it)
          found.push_back(it->second);
      }
      // Outside the lock: cancelling wakes waits that take locks of their own.
      for (auto& c : found) c->cancel();
    }
    // notifications/initialized and anything unknown need nothing.
  }

  void handleLine(Session& s, std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank lines between messages
    const Origin none{RPCID{JSON(), "null"}, nullptr};
    JSON msg;
    MessageSax sax(msg);
    try {
      bool ok = JSON::sax_parse(line.begin(), line.end(), &sax);
      if (!ok && sax.tooDeep)
        return answerError(s, none, kParseError,
                           "Parse error: nested deeper than " + std::to_string(kMaxDepth));
      if (!ok && sax.tooMany)
        return answerError(
            s, none, kInvalidRequest,
            "Invalid Request: more than " + std::to_string(kMaxValues) + " values in one message");
      if (!ok) return answerError(s, none, kParseError, "Parse error");
    } catch (const std::exception& e) {
      return answerError(s, none, kParseError, std::string("Parse error: ") + e.what());
    }
    const size_t weight = sax.values();
    if (msg.is_array() && s.revision == kBatchRevision) {
      if (msg.empty()) return answerError(s, none, kInvalidRequest, "Invalid Request: empty batch");
      auto batch = std::make_shared<Batch>(*this, s);
      for (size_t i = 0; i < msg.size(); ++i) {
        auto raw = sax.rawIds.find(i + 1);
        handleMessage(s, msg[i], raw == sax.rawIds.end() ? std::nullopt : std::optional(raw->second), batch,
                      weight / msg.size());
      }
      return;
    }
    auto raw = sax.rawIds.find(0);
    handleMessage(s, msg, raw == sax.rawIds.end() ? std::nullopt : std::optional(raw->second), nullptr,
                  weight);
  }

  void handleMessage(Session& s, JSON& msg, const std::optional<std::string>& rawID,
                     const std::shared_ptr<Batch>& batch, size_t weight) {
    Origin none{RPCID{JSON(), "null"}, batch};
    if (!msg.is_object()) return answerError(s, none, kInvalidRequest, "Invalid Request: not a JSON object");

    const JSON* id = member(msg, "id");
    const JSON* method = member(msg, "method");
    if (!method) {
      // A response to a request we never make, or nothing at all.
      if (id && (msg.contains("result") || msg.contains("error"))) return;
      if (id && validID(*id)) none.id = makeID(*id, rawID);
      return answerError(s, none, kInvalidRequest, "Invalid Request: no method");
    }
    if (id && !validID(*id))
      return answerError(s, none, kInvalidRequest, "Invalid Request: id must be a string or a number");
    const JSON* version = member(msg, "jsonrpc");
    bool wellFormed = version && version->is_string() && *version == "2.0" && method->is_string();
    if (!id) {  // notifications are never answered, even malformed ones
      if (!wellFormed) return;
      JSON params = take(msg, "params");
      numbersToDouble(params);
      return notification(s, method->get<std::string>(), params);
    }
    Origin o{makeID(*id, rawID), batch};
    if (!wellFormed)
      return answerError(s, o, kInvalidRequest,
                         "Invalid Request: jsonrpc must be \"2.0\" and method a string");
    const std::string name = method->get<std::string>();
    JSON params = take(msg, "params");
    numbersToDouble(params);
    request(s, o, name, params, weight);
  }

  void finishLine(Session& s, std::string_view line) {
    Reading& r = s.reading;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (r.oversized || line.size() > kMaxMessageBytes) {
      r.oversized = false;
      return answerError(s, Origin{RPCID{JSON(), "null"}, nullptr}, kInvalidRequest,
                         "Invalid Request: message larger than 16 MiB");
    }
    handleLine(s, line);
  }

  // The client has gone: before this thread is free to take a queued call,
  // every call reads as cancelled, so none starts.
  static void endReading(Session& s, base::Result<void> how) {
    cancelAll(s);
    Reading& r = s.reading;
    std::lock_guard<std::mutex> lock(r.doneMu);
    r.done = std::move(how);
    r.doneCV.notify_all();
  }

  // Reads and handles lines until the input ends, or until another worker
  // reads on while this thread runs a call (each line leaves the buffer
  // before it is handled, so the next reader starts after it).
  void readOn(Session& s) {
    Reading& r = s.reading;
    std::function<void()> runHere;
    tlsRunHere = &runHere;
    for (;;) {
      if (r.pos == r.end) {
        auto n = r.in.read(r.chunk.get(), Reading::kChunkSize);
        if (!n) {
          tlsRunHere = nullptr;
          return endReading(s, base::fail(n.error()));
        }
        if (*n == 0) {
          if (r.oversized || !r.pending.empty()) {  // a last message without a line end
            std::string last;
            last.swap(r.pending);
            tlsRunHere = nullptr;  // nobody is left to read on
            finishLine(s, last);
          }
          tlsRunHere = nullptr;
          return endReading(s, {});
        }
        r.pos = 0;
        r.end = *n;
      }
      std::string_view data(r.chunk.get() + r.pos, r.end - r.pos);
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        if (!r.oversized) {
          r.pending.append(data);
          if (r.pending.size() > kMaxMessageBytes + 1) {  // +1: a CR may still end it
            r.oversized = true;
            std::string().swap(r.pending);
          }
        }
        r.pos = r.end;
        continue;
      }
      r.pos += nl + 1;
      if (r.pending.empty()) {
        finishLine(s, data.substr(0, nl));
      } else {
        if (!r.oversized) r.pending.append(data.substr(0, nl));
        std::string line;
        line.swap(r.pending);
        finishLine(s, line);
      }
      if (runHere) {
        auto job = std::move(runHere);
        runHere = nullptr;
        tlsRunHere = nullptr;  // the call itself reads nothing
        job();
        if (tlsReadingPassedOn) {  // another worker reads on
          tlsReadingPassedOn = false;
          return;
        }
        tlsRunHere = &runHere;
      }
    }
  }
};

Server::Server(Options opts) : impl_(std::make_unique<Impl>()) { impl_->opts = std::move(opts); }
Server::~Server() = default;

void Server::addTool(ToolDef def, ToolHandler handler) {
  std::string name = def.name();
  impl_->tools.insert_or_assign(name, Impl::ToolEntry{std::move(def), std::move(handler)});
}

void Server::addResource(Resource resource, ResourceHandler handler) {
  impl_->resources.push_back({std::move(resource), std::move(handler)});
}

void Server::addResourceTemplate(ResourceTemplate tpl, ResourceHandler handler) {
  impl_->templates.push_back({std::move(tpl), std::move(handler)});
}

base::Result<void> Server::serve(Input& in, Output& out) {
  Impl::Session s(out, in, impl_->opts.workers);
  s.readOn = [this, &s] { impl_->readOn(s); };
  s.pool.trySubmit(s.readOn);
  Impl::Reading& r = s.reading;
  base::Result<void> result;
  {
    std::unique_lock<std::mutex> lock(r.doneMu);
    r.doneCV.wait(lock, [&] { return r.done.has_value(); });
    result = std::move(*r.done);
  }
  // The client has gone: nothing waiting is started and nothing running waits on.
  Impl::cancelAll(s);
  s.pool.abandon();
  return result;
}

}  // namespace mcp
