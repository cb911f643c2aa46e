#pragma once
// Velkora's side of read-back: a request file in the shared directory, the
// plugin trigger sent to the console, and a wait for the matching response.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"

namespace osc {
class Sender;
}

namespace readback {

/// The error of a query whose caller cancelled it.
inline constexpr std::string_view kCancelled = "read-back cancelled";
/// A "response.json" larger than this is never read (nor taken as an answer).
inline constexpr std::uint64_t kMaxResponseBytes = 32u << 20;

/// The console plugin's answer, as decoded from "response.json".
struct Response {
  std::string id;     ///< "id": the request id this answers
  bool ok = false;    ///< "ok": the query succeeded
  base::JSON data;    ///< "data" (null when absent); numbers are doubles
  std::string error;  ///< "error" (empty when absent)
};

/// How every refusal of a plugin answer begins.
inline constexpr std::string_view kRefusedAnswer = "the console plugin's answer was refused: ";

/// A response file's text as the answer for `id`; empty when it is no
/// complete JSON object for that id (not yet written, or another request's);
/// an error beginning with kRefusedAnswer when it can never be taken: nested
/// deeper than 256 levels, or an answer for `id` whose "ok" is not a boolean
/// or whose "error" is not a string. Bytes that are not UTF-8 are read as U+FFFD.
base::Result<std::optional<Response>> checkResponse(std::string_view text, std::string_view id);

/// checkResponse's answer, with a refusal as no answer.
std::optional<Response> decodeResponse(std::string_view text, std::string_view id);

/// Sends one command line to the console (the OSC sender in production);
/// its error text is shown after "OSC trigger failed: ".
using TriggerSender = std::function<base::Result<void>(const std::string& commandLine)>;

/// MA3_SHARED_DIR in `env` when set and not empty, else home/MALightingTechnology/
/// gma3_library/velkora (relative when the home folder is unknown).
std::string SharedDir(const base::Env& env);

/// The poll interval when MA3_READBACK_POLL_MS is unset or unusable.
inline constexpr int kDefaultPollMs = 10;

/// How a bridge finds the plugin's answer.
struct Settings {
  /// The shared directory (SharedDir).
  std::string sharedDir;
  /// Watch the directory for the answer; MA3_READBACK_WATCH=0 (exactly) switches it off.
  bool watch = true;
  /// Look for the answer this often (ms) besides the watcher: the leading whole
  /// number of MA3_READBACK_POLL_MS (blanks and a sign allowed ahead of it);
  /// anything unreadable, and zero or less, keeps kDefaultPollMs.
  int pollMs = kDefaultPollMs;
};

/// The bridge settings from MA3_SHARED_DIR, MA3_READBACK_WATCH and MA3_READBACK_POLL_MS in `env`.
Settings loadSettings(const base::Env& env);

/// One query at a time through the shared directory. Thread-safe; lives as
/// long as its owner, which must keep the trigger sender's target alive.
class Bridge {
 public:
  Bridge(TriggerSender send, std::string triggerCmd, Settings settings);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// Creates the shared directory and starts the watcher; fails only with
  /// the directory-creation error (a watcher that cannot start is no error).
  base::Result<void> Warmup();

  /// Writes the request, sends the trigger and waits up to `timeoutMs`
  /// (<= 0: 5000) for the response with the same id. An "ok": false answer
  /// is a Response, not an error. Fails on a line break in an argument, an
  /// unwritable directory or request, a failed trigger, or the time-out; at
  /// once (kRefusedAnswer) when "response.json" is no regular file, is larger
  /// than kMaxResponseBytes, or fails checkResponse.
  /// The calling thread's cancellation (base::currentCancel) ends the wait
  /// for the bridge and for the answer at once with kCancelled.
  base::Result<Response> Query(std::string_view query, const std::vector<base::JSON>& args, int timeoutMs);

  /// Stops the watcher and its task; later queries work by polling. Idempotent.
  void Close();

  /// The command line that runs the plugin.
  const std::string& trigger() const { return triggerCmd_; }

 private:
  struct Signal;  // a wake-up queue holding at most one empty signal

  // The steps of Query: take the bridge for one query, turn the query into
  // the request file's lines, write that file, and wait for the answer.
  base::Result<void> acquire(base::Cancel& cancel);
  void release();
  static base::Result<std::vector<std::string>> requestLines(std::string_view query,
                                                             const std::vector<base::JSON>& args);
  static base::Result<void> writeRequest(const std::filesystem::path& dir, const std::string& id,
                                         const std::vector<std::string>& lines);
  base::Result<Response> await(Signal& sig, const std::filesystem::path& responsePath, const std::string& id,
                               int timeoutMs);

  void ensureWatcher(const std::string& dir);
  void notifyAll();
  std::shared_ptr<Signal> subscribe(const std::string& id);
  void unsubscribe(const std::string& id);
  std::string makeRequestID();

  TriggerSender send_;
  std::string triggerCmd_;
  Settings settings_;
  std::unique_ptr<platform::DirWatcher> watcher_;  // guarded by mu_
  bool watchTried_ = false;                        // guarded by mu_
  bool closed_ = false;                            // guarded by mu_
  std::mutex busyMu_;                              // guards busy_: one Query at a time; taken before mu_
  std::condition_variable busyCv_;
  bool busy_ = false;
  std::mutex mu_;  // watcher fields and subscribers; held briefly
  std::map<std::string, std::shared_ptr<Signal>> subscribers_;
  std::mt19937_64 rng_;  // used while busy_
};

/// A bridge with no subscribers, no watcher yet and the watcher not tried.
std::unique_ptr<Bridge> NewBridge(TriggerSender send, std::string triggerCmd, Settings settings);

/// The same, sending the trigger through `sender` (shared, not owned: it must outlive the bridge).
std::unique_ptr<Bridge> NewBridge(const osc::Sender& sender, std::string triggerCmd, Settings settings);

}  // namespace readback
