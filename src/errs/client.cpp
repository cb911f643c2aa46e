#include "errs/client.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>

#include "base/json.hpp"
#include "base/textform.hpp"
#include "base/timefmt.hpp"
#include "errs/curl_api.hpp"
#include "platform/platform.hpp"

namespace errs {

namespace {

std::string nowUTC() { return base::formatRFC3339Nano(std::chrono::system_clock::now(), 0); }

// Event ids only need to be unique, not secret: the system's random source
// seeds a generator once, so reporting needs no crypto library.
std::string newEventID() {
  unsigned char raw[16];
  {
    static std::mutex mu;
    static std::mt19937_64 gen{[] {
      std::random_device rd;
      return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }()};
    std::lock_guard<std::mutex> lk(mu);
    for (auto& b : raw) b = static_cast<unsigned char>(gen());
  }
  return base::hexBytes(raw, sizeof raw);
}

void replaceAll(std::string& s, const std::string& from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

size_t discardBody(char*, size_t size, size_t n, void*) { return size * n; }

int abortOnStop(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

struct CurlHeaders {
  const CurlAPI& api;
  curl_slist* list = nullptr;
  ~CurlHeaders() { api.slist_free_all(list); }
  void add(const std::string& h) {
    if (auto* l = api.slist_append(list, h.c_str())) list = l;
  }
};

}  // namespace

std::string eventJSON(const Event& ev) {
  base::JSON j = base::JSON::object();
  j["event_id"] = ev.eventID;
  j["timestamp"] = ev.timestamp;
  j["platform"] = "native";
  j["level"] = ev.level;
  j["release"] = ev.release;
  j["environment"] = ev.environment;
  if (!ev.message.empty()) j["message"] = ev.message;
  if (!ev.exceptions.empty()) {
    base::JSON values = base::JSON::array();
    for (const auto& x : ev.exceptions) values.push_back({{"type", x.type}, {"value", x.value}});
    j["exception"] = {{"values", values}};
  }
  if (!ev.breadcrumbs.empty()) {
    base::JSON values = base::JSON::array();
    for (const auto& b : ev.breadcrumbs) {
      base::JSON crumb = {{"message", b.message}, {"timestamp", b.timestamp}};
      if (!b.category.empty()) crumb["category"] = b.category;
      values.push_back(crumb);
    }
    j["breadcrumbs"] = {{"values", values}};
  }
  if (!ev.tags.empty()) j["tags"] = ev.tags;
  if (!ev.userID.empty()) j["user"] = {{"id", ev.userID}};
  return base::writeJSON(j);
}

Event scrub(Event ev, const base::Result<std::string>& home) {
  if (!home || home->empty() || *home == "\\") return ev;
  replaceAll(ev.message, *home, "~");
  for (auto& x : ev.exceptions) replaceAll(x.value, *home, "~");
  for (auto& b : ev.breadcrumbs) replaceAll(b.message, *home, "~");
  return ev;
}

Event scrub(Event ev) { return scrub(std::move(ev), platform::homeDir()); }

base::Result<std::unique_ptr<Client>> Client::create(Options opts) {
  auto dsn = parseDSN(opts.dsn);
  if (!dsn) return base::fail(dsn.error().wrap("reporting DSN"));
  return std::unique_ptr<Client>(new Client(std::move(opts), std::move(*dsn)));
}

Client::Client(Options opts, DSN dsn)
    : opts_(std::move(opts)),
      dsn_(std::move(dsn)),
      url_(dsn_.envelopeURL()),
      auth_(dsn_.authHeader(opts_.clientVersion)) {
  sender_ = std::thread([this] { run(); });
}

Client::~Client() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  drained_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void Client::setTag(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lk(scopeMu_);
  tags_[key] = value;
}

void Client::setUser(const std::string& id) {
  std::lock_guard<std::mutex> lk(scopeMu_);
  userID_ = id;
}

void Client::setProcessScope(const std::string& proc,
                             const std::function<base::Result<std::string>()>& userID) {
  try {
    setTag("proc", proc);
    if (!userID) return;
    auto id = userID();
    if (id && !id->empty()) setUser(*id);
  } catch (...) {
    // A failing identifier only leaves the user unset.
  }
}

void Client::addBreadcrumb(const std::string& message, const std::string& category) {
  try {
    std::lock_guard<std::mutex> lk(scopeMu_);
    breadcrumbs_.push_back({message, category, nowUTC()});
    while (breadcrumbs_.size() > opts_.maxBreadcrumbs) breadcrumbs_.pop_front();
  } catch (...) {
  }
}

Event Client::newEvent(std::string_view level, std::string_view op) {
  Event ev;
  ev.eventID = newEventID();
  ev.timestamp = nowUTC();
  ev.level = level;
  ev.release = opts_.release;
  ev.environment = opts_.environment;
  {
    std::lock_guard<std::mutex> lk(scopeMu_);
    ev.tags = tags_;
    ev.userID = userID_;
    ev.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
  }
  // The event's own scope: "op" goes on this event only.
  if (!op.empty()) ev.tags["op"] = op;
  return ev;
}

void Client::captureError(const base::Error& err, std::string_view op) {
  try {
    Event ev = newEvent("error", op);
    ev.exceptions.push_back({"error", err.message()});
    enqueue(std::move(ev));
  } catch (...) {
  }
}

void Client::captureFault(std::string_view type, std::string_view value, std::string_view op) {
  try {
    Event ev = newEvent("fatal", op);
    ev.exceptions.push_back({std::string(type), std::string(value)});
    enqueue(std::move(ev));
  } catch (...) {
  }
}

void Client::captureMessage(std::string_view message, std::string_view op, std::string_view level) {
  try {
    Event ev = newEvent(level, op);
    ev.message = message;
    enqueue(std::move(ev));
  } catch (...) {
  }
}

void Client::enqueue(Event ev) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (stop_ || queue_.size() >= opts_.queueCapacity) return;  // dropped: reporting never waits
    queue_.push_back(std::move(ev));
    ++pending_;
  }
  wake_.notify_one();
}

bool Client::flush(std::chrono::milliseconds limit) {
  try {
    std::unique_lock<std::mutex> lk(mu_);
    return drained_.wait_for(lk, limit, [&] { return pending_ == 0 || stop_; }) && pending_ == 0;
  } catch (...) {
    return false;
  }
}

void Client::run() {
  // libcurl is loaded by the first event, not at start: most runs send none.
  const CurlAPI* api = nullptr;
  CURL* curl = nullptr;
  bool loadTried = false;
  for (;;) {
    Event ev;
    {
      std::unique_lock<std::mutex> lk(mu_);
      wake_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      if (stop_) break;
      ev = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      if (!loadTried) {
        loadTried = true;
        if (auto loaded = loadCurl()) {
          api = *loaded;
          curl = api->easy_init();
        }
      }
      // Without libcurl reports go nowhere; reporting never fails its caller.
      if (curl) send(*api, curl, std::move(ev));
    } catch (...) {
      // Delivery problems are swallowed; the next event tries again.
    }
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (--pending_ == 0) drained_.notify_all();
    }
  }
  if (curl) api->easy_cleanup(curl);
}

void Client::send(const CurlAPI& api, void* handle, Event ev) {
  auto* curl = static_cast<CURL*>(handle);
  if (std::chrono::steady_clock::now() < retryAfter_) return;  // the service asked us to hold off
  if (opts_.beforeSend) ev = opts_.beforeSend(std::move(ev));

  const std::string payload = eventJSON(ev);
  base::JSON header = {{"event_id", ev.eventID}, {"sent_at", nowUTC()}, {"dsn", opts_.dsn}};
  base::JSON item = {{"type", "event"}, {"length", payload.size()}};
  const std::string body = base::writeJSON(header) + "\n" + base::writeJSON(item) + "\n" + payload + "\n";

  CurlHeaders headers{api};
  headers.add("Content-Type: application/x-sentry-envelope");
  headers.add("X-Sentry-Auth: " + auth_);
  headers.add("Expect:");  // no 100-continue round trip

  api.easy_reset(curl);
  api.easy_setopt(curl, CURLOPT_URL, url_.c_str());
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_POST, 1L);
  api.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  api.easy_setopt(curl, CURLOPT_USERAGENT, ("velkora/" + opts_.clientVersion).c_str());
  const long timeout = static_cast<long>(opts_.httpTimeout.count());
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout, 3000L));
  // The default writer prints the response to standard output, which in MCP mode is the protocol.
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortOnStop);
  api.easy_setopt(curl, CURLOPT_XFERINFODATA, &stop_);
  if (api.easy_perform(curl) != CURLE_OK) return;

  long status = 0;
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 429) {
    curl_off_t wait = 0;
    api.easy_getinfo(curl, CURLINFO_RETRY_AFTER, &wait);
    if (wait <= 0 || wait > 3600) wait = 60;
    retryAfter_ = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  }
}

}  // namespace errs
