#pragma once
// A small client for a Sentry-protocol error-collection service: events are
// built on the caller's thread from a snapshot of the global scope and handed
// to one background sender that posts them as envelopes over HTTP(S).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace errs {

struct CurlAPI;

/// One exception entry of an event.
struct Exception {
  std::string type;
  std::string value;
};

/// A breadcrumb: something that happened before the event.
struct Breadcrumb {
  std::string message;
  std::string category;
  std::string timestamp;  ///< RFC 3339, UTC
};

/// What is sent for one report; plain data so the before-send hook is a pure function.
struct Event {
  std::string eventID;    ///< 32 lower-case hex digits
  std::string timestamp;  ///< RFC 3339, UTC
  std::string level;      ///< "error" or "fatal"
  std::string message;    ///< empty for exception events
  std::vector<Exception> exceptions;
  std::vector<Breadcrumb> breadcrumbs;
  std::map<std::string, std::string> tags;
  std::string userID;  ///< empty: no user
  std::string release;
  std::string environment;
};

/// The event's payload JSON as sent to the service.
std::string eventJSON(const Event& ev);

/// Replaces every exact occurrence of the home folder with "~" in the message,
/// the exception values and the breadcrumb messages; returns the event as it
/// is when the home folder is unknown, empty or exactly "\".
Event scrub(Event ev, const base::Result<std::string>& home);
/// scrub with the platform's home folder; the client's before-send hook.
Event scrub(Event ev);

/// A parsed DSN: {scheme}://{publicKey}[:secret]@{host}[:port]/{path/}{projectID}.
struct DSN {
  std::string scheme;  ///< "http" or "https"
  std::string publicKey;
  std::string secretKey;
  std::string host;        ///< as written, IPv6 with its brackets
  std::string port;        ///< empty when not given
  std::string pathPrefix;  ///< "/" or "/some/path/"
  std::string projectID;

  /// {scheme}://{host}[:port]{pathPrefix}api/{projectID}/envelope/
  std::string envelopeURL() const;
  /// The X-Sentry-Auth header value naming this client.
  std::string authHeader(std::string_view clientVersion) const;
};

/// Parses a DSN; fails with the reason on anything but an http(s) DSN with a
/// public key, a host and a project id.
base::Result<DSN> parseDSN(std::string_view dsn);

/// Client settings.
struct Options {
  std::string dsn;
  std::string release;  ///< "velkora@<version>"
  std::string environment = "production";
  std::string clientVersion;               ///< names the client in X-Sentry-Auth
  std::function<Event(Event)> beforeSend;  ///< run on every event just before sending; none when empty
  std::size_t queueCapacity = 64;          ///< events waiting beyond this are dropped
  std::size_t maxBreadcrumbs = 100;
  std::chrono::milliseconds httpTimeout{5000};  ///< whole request, per event
};

/// The reporting client: capture never blocks on delivery and never throws.
class Client {
 public:
  /// Starts the sender; fails when the DSN does not parse.
  static base::Result<std::unique_ptr<Client>> create(Options opts);
  /// Stops the sender at once, aborting a request in flight; queued events are dropped.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sets a tag on the global scope (applies to every later event).
  void setTag(const std::string& key, const std::string& value);
  /// Sets the global scope's user id; empty removes the user.
  void setUser(const std::string& id);
  /// The process scope: tag "proc" and, when `userID` yields a non-empty id, the user.
  void setProcessScope(const std::string& proc, const std::function<base::Result<std::string>()>& userID);
  /// Adds a breadcrumb to the global scope (the oldest go beyond maxBreadcrumbs).
  void addBreadcrumb(const std::string& message, const std::string& category = "");

  /// An error event with exception {type "error", value `err`'s text}; "op" tag when `op` is not empty.
  void captureError(const base::Error& err, std::string_view op);
  /// A fatal event for a caught fault with exception {type, value}; does not wait.
  void captureFault(std::string_view type, std::string_view value, std::string_view op);
  /// A message event at the given level.
  void captureMessage(std::string_view message, std::string_view op, std::string_view level = "error");

  /// Waits until every queued event has been handled or `limit` passed; true when all were.
  bool flush(std::chrono::milliseconds limit);

 private:
  Client(Options opts, DSN dsn);
  Event newEvent(std::string_view level, std::string_view op);
  void enqueue(Event ev);
  void run();
  void send(const CurlAPI& api, void* curl, Event ev);

  Options opts_;
  DSN dsn_;
  std::string url_;
  std::string auth_;

  std::mutex scopeMu_;
  std::map<std::string, std::string> tags_;
  std::string userID_;
  std::deque<Breadcrumb> breadcrumbs_;

  std::mutex mu_;
  std::condition_variable wake_;     // sender: work or stop
  std::condition_variable drained_;  // flush: pending_ reached 0
  std::deque<Event> queue_;
  std::size_t pending_ = 0;        // queued plus in flight
  std::atomic<bool> stop_{false};  // also read by the transfer's progress callback
  std::thread sender_;
  std::chrono::steady_clock::time_point retryAfter_{};  // sender only: rate-limited until then
};

}  // namespace errs
