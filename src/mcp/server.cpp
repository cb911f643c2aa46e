#include "mcp/server.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "base/textform.hpp"
#include "mcp/worker_pool.hpp"

namespace mcp {

namespace {

using Json = base::Json;

constexpr int kMaxDepth = 256;  // deeper nesting is refused before anything recurses over it
constexpr const char* kMetaVersion = "io.modelcontextprotocol/protocolVersion";
constexpr const char* kMetaClientCaps = "io.modelcontextprotocol/clientCapabilities";
constexpr const char* kMetaServerInfo = "io.modelcontextprotocol/serverInfo";
// Lists are fixed for the life of the process; resource contents change with the show.
constexpr double kListTtlMs = 300000;

struct TooDeep {};

struct RpcError {
  int code;
  std::string message;
  std::optional<Json> data;
};

using Reply = tl::expected<Json, RpcError>;

tl::unexpected<RpcError> rpcError(int code, std::string message, std::optional<Json> data = std::nullopt) {
  return tl::unexpected<RpcError>(RpcError{code, std::move(message), std::move(data)});
}

enum class Era { Classic, Modern };

// Arguments arrive as doubles, the way every reader of tool arguments expects
// them; only the request id keeps its exact form so it can be echoed.
void numbersToDouble(Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    v = v.get<double>();
  } else if (v.is_structured()) {
    for (auto& e : v) numbersToDouble(e);
  }
}

Json errorObject(const RpcError& e) {
  Json o = {{"code", e.code}, {"message", e.message}};
  if (e.data) o["data"] = *e.data;
  return o;
}

Json toolResultJson(const ToolResult& r) {
  Json res = {{"content", Json::array({{{"type", "text"}, {"text", r.text}}})}};
  if (r.isError) res["isError"] = true;
  if (r.structured) res["structuredContent"] = *r.structured;
  return res;
}

bool validId(const Json& id) { return id.is_string() || id.is_number(); }

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

const std::vector<std::string>& classicRevisions() {
  static const std::vector<std::string> revs = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  return revs;
}

std::string negotiateRevision(const Json& params) {
  const Json* v = member(params, "protocolVersion");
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

  // One serve() call: the output, the pool and the calls in flight.
  struct Session {
    Session(Output& o, size_t workers, size_t cap) : out(o), pool(workers, cap) {}
    Output& out;
    std::mutex outMu;
    bool writeFailed = false;
    std::mutex mu;
    std::map<std::string, bool> inflight;  // id text -> cancelled
    std::map<std::string, bool> subscriptions;
    WorkerPool pool;  // last: destroyed (joined) before the rest
  };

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

  void answer(Session& s, const Json& id, const Reply& reply, bool toolCall) {
    Json msg = {{"jsonrpc", "2.0"}, {"id", id}};
    if (reply)
      msg["result"] = *reply;
    else
      msg["error"] = errorObject(reply.error());
    std::string line = base::writeJSON(msg);
    if (line.size() + 1 > kMaxAnswerBytes) {
      msg.erase("result");
      msg.erase("error");
      std::string why = "answer too large to send (" + std::to_string(line.size()) + " bytes; the limit is " +
                        std::to_string(kMaxAnswerBytes) + ")";
      if (toolCall)
        msg["result"] = toolResultJson(toolErr(why + "; ask for a smaller part"));
      else
        msg["error"] = errorObject(RpcError{kInternalError, why, std::nullopt});
      line = base::writeJSON(msg);
    }
    writeLine(s, std::move(line));
  }

  void answerError(Session& s, const Json& id, int code, std::string message) {
    answer(s, id, rpcError(code, std::move(message)), false);
  }

  // ---- era ----

  Json serverInfo() const { return {{"name", opts.name}, {"version", opts.version}}; }

  // Modern results say they are complete and who answered; lists and reads
  // say how long they may be cached.
  Json decorate(Json result, Era era, std::optional<std::pair<double, const char*>> cache) const {
    if (era == Era::Classic) return result;
    result["resultType"] = "complete";
    result["_meta"][kMetaServerInfo] = serverInfo();
    if (cache) {
      result["ttlMs"] = cache->first;
      result["cacheScope"] = cache->second;
    }
    return result;
  }

  Json capabilities(Era era) const {
    if (era == Era::Modern)  // no change notifications without subscriptions/listen
      return {{"tools", Json::object()}, {"resources", Json::object()}};
    return {
        {"tools", {{"listChanged", opts.toolsListChanged}}},
        {"resources", {{"subscribe", opts.resourcesSubscribe}, {"listChanged", opts.resourcesListChanged}}}};
  }

  Json discoverResult() const {
    return {{"resultType", "complete"},
            {"supportedVersions", Json::array({std::string(kModernRevision)})},
            {"capabilities", capabilities(Era::Modern)},
            {"ttlMs", kListTtlMs},
            {"cacheScope", "public"},
            {"_meta", {{kMetaServerInfo, serverInfo()}}}};
  }

  // ---- requests ----

  std::optional<RpcError> checkCursor(const Json& params) const {
    const Json* c = member(params, "cursor");
    if (c && !c->is_null()) return RpcError{kInvalidParams, "Invalid params: unknown cursor", std::nullopt};
    return std::nullopt;
  }

  Reply listTools(const Json& params, Era era) const {
    if (auto e = checkCursor(params)) return tl::unexpected<RpcError>(*e);
    Json list = Json::array();
    for (const auto& [name, t] : tools) list.push_back(t.def.announcement());
    return decorate({{"tools", std::move(list)}}, era, std::make_pair(kListTtlMs, "public"));
  }

  Reply listResources(const Json& params, Era era) const {
    if (auto e = checkCursor(params)) return tl::unexpected<RpcError>(*e);
    std::vector<const Resource*> sorted;
    for (const auto& r : resources) sorted.push_back(&r.res);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->name < b->name; });
    Json list = Json::array();
    for (const Resource* r : sorted) {
      Json o = {{"uri", r->uri}, {"name", r->name}};
      if (!r->description.empty()) o["description"] = r->description;
      if (!r->mimeType.empty()) o["mimeType"] = r->mimeType;
      list.push_back(std::move(o));
    }
    return decorate({{"resources", std::move(list)}}, era, std::make_pair(kListTtlMs, "public"));
  }

  Reply listTemplates(const Json& params, Era era) const {
    if (auto e = checkCursor(params)) return tl::unexpected<RpcError>(*e);
    std::vector<const ResourceTemplate*> sorted;
    for (const auto& t : templates) sorted.push_back(&t.tpl);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->name < b->name; });
    Json list = Json::array();
    for (const ResourceTemplate* t : sorted) {
      Json o = {{"uriTemplate", t->uriTemplate}, {"name", t->name}};
      if (!t->description.empty()) o["description"] = t->description;
      if (!t->mimeType.empty()) o["mimeType"] = t->mimeType;
      list.push_back(std::move(o));
    }
    return decorate({{"resourceTemplates", std::move(list)}}, era, std::make_pair(kListTtlMs, "public"));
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

  RpcError unknownResource(const std::string& uri, Era era, std::string message = "") const {
    if (message.empty()) message = "Resource not found: " + uri;
    return RpcError{era == Era::Modern ? kInvalidParams : kResourceNotFound, std::move(message),
                    Json{{"uri", uri}}};
  }

  Reply readResource(const Json& params, Era era) const {
    const Json* uri = member(params, "uri");
    if (!uri || !uri->is_string()) return rpcError(kInvalidParams, "Invalid params: uri must be a string");
    auto found = findResource(uri->get<std::string>());
    if (!found) return tl::unexpected<RpcError>(unknownResource(uri->get<std::string>(), era));
    base::Result<std::vector<ResourceContent>> got = base::fail("no answer");
    try {
      got = (*found->first)(found->second);
    } catch (const std::exception& e) {
      return rpcError(kInternalError, std::string("internal error reading resource: ") + e.what());
    } catch (...) {
      return rpcError(kInternalError, "internal error reading resource");
    }
    if (!got && got.error().is(ErrResourceNotFound))
      return tl::unexpected<RpcError>(unknownResource(uri->get<std::string>(), era, got.error().message()));
    if (!got) return rpcError(kInternalError, got.error().message());
    Json contents = Json::array();
    for (const auto& c : *got) {
      Json o = {{"uri", c.uri}, {"text", c.text}};
      if (!c.mimeType.empty()) o["mimeType"] = c.mimeType;
      contents.push_back(std::move(o));
    }
    return decorate({{"contents", std::move(contents)}}, era, std::make_pair(0.0, "private"));
  }

  Reply subscribe(Session& s, const Json& params, Era era, bool on) {
    const Json* uri = member(params, "uri");
    if (!uri || !uri->is_string()) return rpcError(kInvalidParams, "Invalid params: uri must be a string");
    const std::string u = uri->get<std::string>();
    if (on && !findResource(u)) return tl::unexpected<RpcError>(unknownResource(u, era));
    std::lock_guard<std::mutex> lock(s.mu);
    if (on)
      s.subscriptions[u] = true;
    else
      s.subscriptions.erase(u);
    return decorate(Json::object(), era, std::nullopt);
  }

  ToolResult runTool(const ToolEntry& t, const ToolCall& call) const {
    if (opts.middleware) return opts.middleware(call, t.handler);
    return t.handler(call);
  }

  // Work that may wait on the console runs on the pool; the reader goes on.
  void spawn(Session& s, const Json& id, std::function<Reply()> work, bool toolCall) {
    const std::string key = base::writeJSON(id);
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.inflight[key] = false;
    }
    s.pool.submit([this, &s, id, key, work = std::move(work), toolCall] {
      auto cancelled = [&] {
        std::lock_guard<std::mutex> lock(s.mu);
        auto it = s.inflight.find(key);
        return it != s.inflight.end() && it->second;
      };
      if (!cancelled()) {
        Reply reply = rpcError(kInternalError, "Internal error");
        try {
          reply = work();
        } catch (const std::exception& e) {
          reply = rpcError(kInternalError, std::string("Internal error: ") + e.what());
        } catch (...) {
          reply = rpcError(kInternalError, "Internal error");
        }
        if (!cancelled()) answer(s, id, reply, toolCall);
      }
      std::lock_guard<std::mutex> lock(s.mu);
      s.inflight.erase(key);
    });
  }

  void callTool(Session& s, const Json& id, const Json& params, Era era) {
    const Json* name = member(params, "name");
    if (!name || !name->is_string())
      return answerError(s, id, kInvalidParams, "Invalid params: missing tool name");
    auto it = tools.find(name->get<std::string>());
    if (it == tools.end())
      return answerError(s, id, kInvalidParams,
                         "Invalid params: unknown tool " + base::quote(name->get<std::string>()));
    const Json* args = member(params, "arguments");
    ToolCall call{it->first, args ? *args : Json()};
    const ToolEntry* entry = &it->second;
    spawn(
        s, id,
        [this, entry, call = std::move(call), era]() -> Reply {
          return decorate(toolResultJson(runTool(*entry, call)), era, std::nullopt);
        },
        true);
  }

  // Modern requests name their revision and capabilities in _meta; a request
  // without the revision key belongs to the classic era.
  tl::expected<Era, RpcError> eraOf(const Json& params) const {
    const Json* meta = member(params, "_meta");
    const Json* ver = meta ? member(*meta, kMetaVersion) : nullptr;
    if (!ver) return Era::Classic;
    if (!ver->is_string() || ver->get<std::string>() != kModernRevision)
      return rpcError(kUnsupportedVersion, "Unsupported protocol version",
                      Json{{"supported", Json::array({std::string(kModernRevision)})}, {"requested", *ver}});
    const Json* caps = member(*meta, kMetaClientCaps);
    if (!caps || !caps->is_object())
      return rpcError(kInvalidParams, std::string("Invalid params: missing _meta ") + kMetaClientCaps);
    return Era::Modern;
  }

  void request(Session& s, const Json& id, const std::string& method, const Json& params) {
    if (!params.is_null() && !params.is_object())
      return answerError(s, id, kInvalidParams, "Invalid params: params must be an object");
    if (method == "server/discover") return answer(s, id, discoverResult(), false);
    if (method == "initialize") {
      Json result = {{"protocolVersion", negotiateRevision(params)},
                     {"capabilities", capabilities(Era::Classic)},
                     {"serverInfo", serverInfo()}};
      return answer(s, id, result, false);
    }
    auto era = eraOf(params);
    if (!era) return answer(s, id, tl::unexpected<RpcError>(era.error()), false);
    if (method == "ping") {
      if (*era == Era::Modern) return answerError(s, id, kMethodNotFound, "Method not found: ping");
      return answer(s, id, Json::object(), false);
    }
    if (method == "tools/list") return answer(s, id, listTools(params, *era), false);
    if (method == "tools/call") return callTool(s, id, params, *era);
    if (method == "resources/list") return answer(s, id, listResources(params, *era), false);
    if (method == "resources/templates/list") return answer(s, id, listTemplates(params, *era), false);
    if (method == "resources/read") {
      Era e = *era;
      return spawn(
          s, id, [this, params, e] { return readResource(params, e); }, false);
    }
    if (method == "resources/subscribe") return answer(s, id, subscribe(s, params, *era, true), false);
    if (method == "resources/unsubscribe") return answer(s, id, subscribe(s, params, *era, false), false);
    answerError(s, id, kMethodNotFound, "Method not found: " + method);
  }

  void notification(Session& s, const std::string& method, const Json& params) {
    if (method == "notifications/cancelled") {
      const Json* rid = member(params, "requestId");
      if (!rid || !validId(*rid)) return;
      std::lock_guard<std::mutex> lock(s.mu);
      auto it = s.inflight.find(base::writeJSON(*rid));
      if (it != s.inflight.end()) it->second = true;
    }
    // notifications/initialized and anything unknown need nothing.
  }

  void handleLine(Session& s, std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank lines between messages
    Json msg;
    try {
      msg = Json::parse(line.begin(), line.end(), [](int depth, Json::parse_event_t ev, Json&) {
        if ((ev == Json::parse_event_t::object_start || ev == Json::parse_event_t::array_start) &&
            depth > kMaxDepth)
          throw TooDeep{};
        return true;
      });
    } catch (const TooDeep&) {
      return answerError(s, nullptr, kParseError,
                         "Parse error: nested deeper than " + std::to_string(kMaxDepth));
    } catch (const std::exception& e) {
      return answerError(s, nullptr, kParseError, std::string("Parse error: ") + e.what());
    }
    if (!msg.is_object())
      return answerError(s, nullptr, kInvalidRequest, "Invalid Request: not a JSON object");

    const Json* id = member(msg, "id");
    const Json* method = member(msg, "method");
    if (!method) {
      // A response to a request we never make, or nothing at all.
      if (id && (msg.contains("result") || msg.contains("error"))) return;
      return answerError(s, id && validId(*id) ? *id : Json(), kInvalidRequest, "Invalid Request: no method");
    }
    if (id && !validId(*id))
      return answerError(s, nullptr, kInvalidRequest, "Invalid Request: id must be a string or a number");
    const Json* version = member(msg, "jsonrpc");
    bool wellFormed = version && version->is_string() && *version == "2.0" && method->is_string();
    if (!id) {  // notifications are never answered, even malformed ones
      if (!wellFormed) return;
      Json params = msg.value("params", Json());
      numbersToDouble(params);
      return notification(s, method->get<std::string>(), params);
    }
    if (!wellFormed)
      return answerError(s, *id, kInvalidRequest,
                         "Invalid Request: jsonrpc must be \"2.0\" and method a string");
    Json params = msg.value("params", Json());
    numbersToDouble(params);
    request(s, *id, method->get<std::string>(), params);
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
  Impl::Session s(out, impl_->opts.workers, impl_->opts.queueCapacity);
  std::string pending;  // bytes of the line being read
  bool oversized = false;
  std::vector<char> chunk(64 << 10);

  auto finishLine = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (oversized || line.size() > kMaxMessageBytes) {
      oversized = false;
      return impl_->answerError(s, nullptr, kInvalidRequest, "Invalid Request: message larger than 16 MiB");
    }
    impl_->handleLine(s, line);
  };

  for (;;) {
    auto n = in.read(chunk.data(), chunk.size());
    if (!n) {
      s.pool.abandon();
      return base::fail(n.error());
    }
    if (*n == 0) break;
    std::string_view data(chunk.data(), *n);
    while (!data.empty()) {
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        if (!oversized) {
          pending.append(data);
          if (pending.size() > kMaxMessageBytes + 1) {  // +1: a CR may still end it
            oversized = true;
            std::string().swap(pending);
          }
        }
        break;
      }
      if (pending.empty()) {
        finishLine(data.substr(0, nl));
      } else {
        if (!oversized) pending.append(data.substr(0, nl));
        std::string line;
        line.swap(pending);
        finishLine(line);
      }
      data.remove_prefix(nl + 1);
    }
  }
  if (oversized || !pending.empty()) finishLine(pending);  // a last message without a line end
  s.pool.finish();
  return {};
}

}  // namespace mcp
