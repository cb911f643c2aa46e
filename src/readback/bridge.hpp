#pragma once
// Velkora's side of read-back: a request file in the shared directory, the
// plugin trigger sent to the console, and a wait for the matching response.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"

namespace osc {
class Sender;
}

namespace readback {

/// The console plugin's answer, as decoded from "response.json".
struct Response {
  std::string id;     ///< "id": the request id this answers
  bool ok = false;    ///< "ok": the query succeeded
  base::Json data;    ///< "data" (null when absent); numbers are doubles
  std::string error;  ///< "error" (empty when absent)
};

/// Sends one command line to the console (the OSC sender in production);
/// its error text is shown after "OSC trigger failed: ".
using TriggerSender = std::function<base::Result<void>(const std::string& commandLine)>;

/// MA3_SHARED_DIR when set and not empty, else home/MALightingTechnology/
/// gma3_library/velkora (relative when the home folder is unknown). Never cached.
std::string SharedDir();

/// One query at a time through the shared directory. Thread-safe; lives as
/// long as its owner, which must keep the trigger sender's target alive.
class Bridge {
 public:
  Bridge(TriggerSender send, std::string triggerCmd);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// Creates the shared directory and starts the watcher; fails only with
  /// the directory-creation error (a watcher that cannot start is no error).
  base::Result<void> Warmup();

  /// Writes the request, sends the trigger and waits up to `timeoutMs`
  /// (<= 0: 5000) for the response with the same id. An "ok": false answer
  /// is a Response, not an error. Fails on a line break in an argument, an
  /// unwritable directory or request, a failed trigger, or the time-out.
  base::Result<Response> Query(std::string_view query, const std::vector<base::Json>& args, int timeoutMs);

  /// Stops the watcher and its task; later queries work by polling. Idempotent.
  void Close();

  /// The command line that runs the plugin.
  const std::string& trigger() const { return triggerCmd_; }

 private:
  struct Signal;  // a wake-up queue holding at most one empty signal

  void ensureWatcher(const std::string& dir);
  void notifyAll();
  std::shared_ptr<Signal> subscribe(const std::string& id);
  void unsubscribe(const std::string& id);
  std::string makeRequestId();

  TriggerSender send_;
  std::string triggerCmd_;
  std::unique_ptr<platform::DirWatcher> watcher_;  // guarded by mu_
  bool watchTried_ = false;                        // guarded by mu_
  bool closed_ = false;                            // guarded by mu_
  std::mutex queryMu_;                             // one Query at a time; taken before mu_
  std::mutex mu_;                                  // watcher fields and subscribers; held briefly
  std::map<std::string, std::shared_ptr<Signal>> subscribers_;
  std::mt19937_64 rng_;  // used under queryMu_
};

/// A bridge with no subscribers, no watcher yet and the watcher not tried.
std::unique_ptr<Bridge> NewBridge(TriggerSender send, std::string triggerCmd);

/// The same, sending the trigger through `sender` (shared, not owned: it must outlive the bridge).
std::unique_ptr<Bridge> NewBridge(const osc::Sender& sender, std::string triggerCmd);

}  // namespace readback
