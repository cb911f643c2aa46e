#include "readback/bridge.hpp"

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <limits>

#include "base/cancel.hpp"
#include "base/textform.hpp"
#include "osc/osc.hpp"

namespace readback {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Besides the ticks, early looks after the trigger: a quick console's answer
// is then seen in a millisecond or two rather than a whole interval later,
// for at most four cheap file checks.
constexpr std::chrono::milliseconds kEarlyLooks[] = {
    std::chrono::milliseconds(1), std::chrono::milliseconds(3), std::chrono::milliseconds(7),
    std::chrono::milliseconds(15)};

struct Bridge::Signal {
  std::mutex m;
  std::condition_variable cv;
  bool pending = false;
  bool cancelled = false;
};

namespace {

constexpr int kDefaultTimeoutMs = 5000;

// A value of zero or less keeps the default because it cannot drive a repeating tick.
int pollInterval(const std::optional<std::string>& v) {
  if (!v || v->empty()) return kDefaultPollMs;
  const std::string& s = *v;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return kDefaultPollMs;
  long long n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = n * 10 + (s[i] - '0');
    if (n > std::numeric_limits<int>::max()) return kDefaultPollMs;
  }
  if (neg || n <= 0) return kDefaultPollMs;
  return static_cast<int>(n);
}

base::Result<void> makeDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail("mkdir " + platform::pathText(dir) + ": " + ec.message());
  if (!fs::is_directory(dir, ec)) return base::fail("mkdir " + platform::pathText(dir) + ": not a directory");
  return {};
}

std::string timeoutMessage(int timeoutMs, const std::string& trigger, const std::string& dir) {
  return "read-back timed out after " + std::to_string(timeoutMs) +
         "ms. Check that the Velkora plugin is imported and runs on trigger " + base::quote(trigger) +
         ", that it was reloaded after any edit, and that its BASE path matches MA3_SHARED_DIR (" + dir +
         ").";
}

std::string refused(std::string_view why) { return std::string(kRefusedAnswer) + std::string(why); }

}  // namespace

base::Result<std::optional<Response>> checkResponse(std::string_view text, std::string_view id) {
  // Measured on the raw text: a prefix of a legitimate answer is never this deep.
  if (base::nestsDeeperThan(text, base::kMaxJSONDepth))
    return base::fail(refused("nested deeper than " + std::to_string(base::kMaxJSONDepth)));
  // A show name typed in another encoding must not turn a good answer into a time-out.
  auto j = base::parseJSON(base::toValidUTF8(text));
  if (!j || !j->is_object()) return std::nullopt;
  auto idIt = j->find("id");
  if (idIt == j->end() || !idIt->is_string() || idIt->get_ref<const std::string&>() != id)
    return std::nullopt;
  Response r;
  r.id = std::string(id);
  for (auto it = j->begin(); it != j->end(); ++it) {
    auto& v = it.value();
    if (it.key() == "ok") {
      if (v.is_boolean())
        r.ok = v.get<bool>();
      else if (!v.is_null())
        return base::fail(refused("\"ok\" is not a boolean"));
    } else if (it.key() == "error") {
      if (v.is_string())
        r.error = v.get<std::string>();
      else if (!v.is_null())
        return base::fail(refused("\"error\" is not a string"));
    } else if (it.key() == "data") {
      r.data = std::move(v);
    }
  }
  return std::optional<Response>(std::move(r));
}

std::optional<Response> decodeResponse(std::string_view text, std::string_view id) {
  auto r = checkResponse(text, id);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string SharedDir(const base::Env& env) {
  if (auto v = env("MA3_SHARED_DIR"); v && !v->empty()) return *v;
  auto home = platform::homeDir();
  fs::path base = home ? platform::u8path(*home) : fs::path();
  return platform::pathText(base / "MALightingTechnology" / "gma3_library" / "velkora");
}

Settings loadSettings(const base::Env& env) {
  Settings s;
  s.sharedDir = SharedDir(env);
  s.watch = env("MA3_READBACK_WATCH").value_or("") != "0";
  s.pollMs = pollInterval(env("MA3_READBACK_POLL_MS"));
  return s;
}

Bridge::Bridge(TriggerSender send, std::string triggerCmd, Settings settings)
    : send_(std::move(send)),
      triggerCmd_(std::move(triggerCmd)),
      settings_(std::move(settings)),
      rng_(std::random_device{}()) {}

Bridge::~Bridge() { Close(); }

std::unique_ptr<Bridge> NewBridge(TriggerSender send, std::string triggerCmd, Settings settings) {
  return std::make_unique<Bridge>(std::move(send), std::move(triggerCmd), std::move(settings));
}

std::unique_ptr<Bridge> NewBridge(const osc::Sender& sender, std::string triggerCmd, Settings settings) {
  return NewBridge([&sender](const std::string& line) { return sender.Send(line); }, std::move(triggerCmd),
                   std::move(settings));
}

base::Result<void> Bridge::Warmup() {
  const std::string& dir = settings_.sharedDir;
  if (auto r = makeDir(platform::u8path(dir)); !r) return r;
  ensureWatcher(dir);
  return {};
}

void Bridge::Close() {
  std::unique_ptr<platform::DirWatcher> w;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    w = std::move(watcher_);
  }
  // Outside mu_: the watcher's callback takes mu_, and stop() waits for it.
  if (w) w->stop();
}

void Bridge::ensureWatcher(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || watchTried_ || !settings_.watch) return;
  watchTried_ = true;  // before trying, so a failed attempt is never repeated
  // Only whole files: the command log, appended to at every command line,
  // then wakes no thread.
  auto w = platform::watchDir(
      platform::u8path(dir),
      [this](const std::string& name) {
        static constexpr std::string_view kResponse = "response.json";
        if (name.size() >= kResponse.size() &&
            name.compare(name.size() - kResponse.size(), kResponse.size(), kResponse) == 0)
          notifyAll();
      },
      platform::WatchEvents::Finished);
  if (w) watcher_ = std::move(*w);
}

void Bridge::notifyAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, sig] : subscribers_) {
    std::lock_guard<std::mutex> slock(sig->m);
    if (sig->pending) continue;  // bursts of events coalesce into one wake-up
    sig->pending = true;
    sig->cv.notify_one();
  }
}

std::shared_ptr<Bridge::Signal> Bridge::subscribe(const std::string& id) {
  auto sig = std::make_shared<Signal>();
  std::lock_guard<std::mutex> lock(mu_);
  subscribers_[id] = sig;
  return sig;
}

void Bridge::unsubscribe(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  subscribers_.erase(id);
}

std::string Bridge::makeRequestID() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::uniform_int_distribution<int> dist(0, 999999);
  return std::to_string(ms) + "-" + std::to_string(dist(rng_));
}

base::Result<Response> Bridge::Query(std::string_view query, const std::vector<base::JSON>& args,
                                     int timeoutMs) {
  base::Cancel& cancel = base::currentCancel();
  if (auto r = acquire(cancel); !r) return base::fail(r.error());
  struct Release {
    Bridge* b;
    ~Release() { b->release(); }
  } releaseOnReturn{this};

  if (timeoutMs <= 0) timeoutMs = kDefaultTimeoutMs;
  auto lines = requestLines(query, args);
  if (!lines) return base::fail(lines.error());
  const fs::path dir = platform::u8path(settings_.sharedDir);
  if (auto r = makeDir(dir); !r) return base::fail(r.error());
  ensureWatcher(settings_.sharedDir);

  const std::string id = makeRequestID();
  if (auto r = writeRequest(dir, id, *lines); !r) return base::fail(r.error());

  auto sig = subscribe(id);
  struct Unsubscribe {
    Bridge* b;
    const std::string& id;
    ~Unsubscribe() { b->unsubscribe(id); }
  } unsubscribeOnReturn{this, id};
  base::OnCancel wake(cancel, [sig] {
    std::lock_guard<std::mutex> lock(sig->m);
    sig->cancelled = true;
    sig->cv.notify_all();
  });

  if (cancel.cancelled()) return base::fail(std::string(kCancelled));
  if (auto r = send_(triggerCmd_); !r) return base::fail("OSC trigger failed: " + r.error().message());
  return await(*sig, dir / "response.json", id, timeoutMs);
}

base::Result<void> Bridge::acquire(base::Cancel& cancel) {
  // Registered before the lock is taken and dropped after it is released:
  // the callback takes the same lock.
  base::OnCancel wake(cancel, [this] {
    std::lock_guard<std::mutex> lock(busyMu_);
    busyCv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(busyMu_);
  busyCv_.wait(lock, [&] { return !busy_ || cancel.cancelled(); });
  if (cancel.cancelled()) return base::fail(std::string(kCancelled));
  busy_ = true;
  return {};
}

void Bridge::release() {
  {
    std::lock_guard<std::mutex> lock(busyMu_);
    busy_ = false;
  }
  busyCv_.notify_one();
}

base::Result<std::vector<std::string>> Bridge::requestLines(std::string_view query,
                                                            const std::vector<base::JSON>& args) {
  // Lines of the request file are its fields: an argument holding a line
  // break would reach the plugin as several arguments, so it never leaves.
  std::vector<std::string> lines{std::string(query)};
  lines.reserve(args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string text = base::vform(args[i]);
    if (text.find_first_of("\r\n") != std::string::npos)
      return base::fail("read-back argument " + std::to_string(i + 1) + " contains a line break");
    lines.push_back(std::move(text));
  }
  return lines;
}

base::Result<void> Bridge::writeRequest(const fs::path& dir, const std::string& id,
                                        const std::vector<std::string>& lines) {
  {
    std::error_code ec;
    fs::remove(dir / "response.json", ec);  // an earlier answer must not pass for this one
  }
  std::string request = id;
  for (const auto& l : lines) request += "\n" + l;
  // By a fresh file renamed over the old one: a link planted at the name is
  // replaced, never written through.
  if (auto r = platform::replaceFile(dir / "request.txt", request); !r) return base::fail(r.error());
  return {};
}

base::Result<Response> Bridge::await(Signal& sig, const fs::path& responsePath, const std::string& id,
                                     int timeoutMs) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  const auto poll = std::chrono::milliseconds(settings_.pollMs);
  auto nextTick = start + poll;
  size_t early = 0;  // the next of kEarlyLooks
  auto nextLook = [&] {
    return early < std::size(kEarlyLooks) ? std::min(nextTick, start + kEarlyLooks[early]) : nextTick;
  };

  // A file already looked at is read again once it has changed, and else at
  // most once per poll interval: a large stale answer costs one read per
  // interval, not one per look, and an answer rewritten within one tick of
  // the file system's clock (same size, same file) is still seen.
  std::optional<platform::FileStamp> seen;
  Clock::time_point lastRead{};
  auto tryResponse = [&]() -> base::Result<std::optional<Response>> {
    const auto now = Clock::now();
    const bool trustStamp = seen && now - lastRead < poll;
    auto file = platform::readRegularFile(responsePath, kMaxResponseBytes,
                                          trustStamp ? seen : std::optional<platform::FileStamp>());
    if (!file) {
      // What can never become an answer is refused at once, not waited out.
      auto info = platform::pathInfo(responsePath);
      if (info && !info->isRegular) return base::fail(refused("response.json is not a regular file"));
      if (info && info->size > kMaxResponseBytes)
        return base::fail(refused("larger than " + std::to_string(kMaxResponseBytes >> 20) + " MiB"));
      return std::optional<Response>();  // not there yet, or held by its writer
    }
    seen = file->stamp;
    if (!file->bytes) return std::optional<Response>();
    lastRead = now;
    return checkResponse(*file->bytes, id);  // none: half-written, or another request's
  };

  for (;;) {
    bool signalled = false;
    {
      std::unique_lock<std::mutex> lock(sig.m);
      sig.cv.wait_until(lock, std::min(nextLook(), deadline), [&] { return sig.pending || sig.cancelled; });
      if (sig.cancelled) return base::fail(std::string(kCancelled));
      signalled = sig.pending;
      sig.pending = false;
    }
    const auto now = Clock::now();
    const bool due = now >= nextLook();
    while (early < std::size(kEarlyLooks) && now >= start + kEarlyLooks[early]) ++early;
    if (now >= nextTick) {
      nextTick += poll;
      if (nextTick <= now) nextTick = now + poll;  // a late waiter drops missed ticks
    }
    if (signalled || due) {
      auto resp = tryResponse();
      if (!resp) return base::fail(resp.error());
      if (*resp) return std::move(**resp);
    }
    if (Clock::now() >= deadline)
      return base::fail(timeoutMessage(timeoutMs, triggerCmd_, settings_.sharedDir));
  }
}

}  // namespace readback
