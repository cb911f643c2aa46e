#pragma once
// Finding, closing, restarting and stopping processes: the desktop client
// after registration, and Velkora's own other copies before an uninstall.
// The ownership rules are kept as plain functions of path text (Windows rules
// included) so they are tested on every OS.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "install/claude_config.hpp"
#include "platform/platform.hpp"

namespace install {

/// Every wait polls this often.
inline constexpr std::chrono::milliseconds kPollInterval{200};
/// How long the client gets to close after the request.
inline constexpr std::chrono::seconds kCloseTimeout{10};
/// How long the client gets to come back after the start.
inline constexpr std::chrono::seconds kStartTimeout{25};
/// How long other Velkora instances get to end after the forced stop.
inline constexpr std::chrono::seconds kStopTimeout{5};

/// Running processes whose image name satisfies the predicate, with their image paths.
std::vector<platform::ProcessInfo> findProcessesFunc(const std::function<bool(std::string_view)>& pred);
/// Running processes whose image name equals `name` ignoring letter case.
std::vector<platform::ProcessInfo> findProcesses(std::string_view name);
/// True when a process with that image name runs.
bool processRunning(std::string_view name);

/// The folder after the first "WindowsApps" component (ignoring case); "" when there is none.
std::string windowsAppsFolder(std::string_view path);
/// True when the path lies in a WindowsApps package folder of the family (any version and processor).
bool inPackage(std::string_view path, std::string_view family);
/// True when the cleaned path starts with the cleaned folder and a backslash, ignoring case.
bool underDir(std::string_view path, std::string_view dir);
/// The POSIX form: the cleaned path starts with the cleaned folder and a slash (exact case).
bool underDirPosix(std::string_view path, std::string_view dir);

/// Polls `cond` every kPollInterval until it holds (true) or the deadline passes (false);
/// tests at least once, the first time at once.
bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& cond);

/// Closes the running client, waits, starts it and waits for it to come back.
base::Result<void> RestartClaudeDesktop();
/// The same flow with other deadlines, for tests.
base::Result<void> restartClaude(const ClaudeInstall& ci, std::chrono::milliseconds closeTimeout,
                                 std::chrono::milliseconds startTimeout);

/// Which path rules a selection follows.
enum class PathRules { Windows, Posix };
/// The processes that are other copies of `ownPath`: not `ownPID`, known image, same folder
/// (ignoring case on Windows), image name the own name ignoring case, optionally followed by
/// something ending in ".old".
std::vector<platform::ProcessInfo> otherInstances(const std::vector<platform::ProcessInfo>& procs,
                                                  std::string_view ownPath, std::int64_t ownPID,
                                                  PathRules rules);
/// Force-stops the other copies of the executable at `ownPath` and set-aside ".old" copies beside
/// it, then waits up to kStopTimeout for them to end.
void StopOtherInstances(const std::string& ownPath);

}  // namespace install
