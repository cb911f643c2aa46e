#pragma once
// What Velkora needs of the operating system. One implementation per OS
// (posix/, windows/), chosen by CMake; callers never #ifdef. Text is UTF-8.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace platform {

namespace fs = std::filesystem;

// ---- environment and folders (env.cpp) ----

/// The variable's value; empty optional when unset.
std::optional<std::string> getEnv(std::string_view name);
/// Sets or (with nullopt) removes a variable of this process.
void setEnv(std::string_view name, const std::optional<std::string>& value);
/// The user's home folder (USERPROFILE on Windows, HOME on POSIX); error when unknown.
base::Result<std::string> homeDir();
/// The user's roaming configuration folder (APPDATA; XDG_CONFIG_HOME or ~/.config).
base::Result<std::string> configDir();
/// The user's local application-data folder (LOCALAPPDATA; XDG_DATA_HOME or ~/.local/share).
base::Result<std::string> localDataDir();
/// The temporary folder.
fs::path tempDir();
/// A path from UTF-8 text (never through a narrow code page).
fs::path u8path(std::string_view utf8);
/// UTF-8 text of a path.
std::string pathText(const fs::path& p);
/// The operating system's raw machine id (/etc/machine-id, MachineGuid); empty when unknown.
std::string rawMachineId();
/// The running executable as the OS reports it (links not resolved).
base::Result<std::string> executablePath();
/// The absolute path with every link resolved (symbolic links; on Windows also
/// junctions, and the letter case as stored); fails when the path does not exist.
base::Result<fs::path> realPath(const fs::path& p);
/// This process's id.
std::int64_t processId();
/// The local UTC offset in seconds at the given instant.
int localUtcOffset(std::chrono::system_clock::time_point t);

// ---- network (net.cpp) ----

/// Sends `bytes` as one UDP datagram to host:port from a fresh socket that is
/// closed again; fails with the resolver's, the socket's or the write's error.
base::Result<void> sendUdp(std::string_view host, std::int64_t port, std::string_view bytes);

// ---- directory watcher (watcher.cpp) ----

/// Watches one directory, not recursively, for every kind of change.
class DirWatcher {
 public:
  virtual ~DirWatcher() = default;
  /// Stops watching; the callback is not called after this returns. Idempotent.
  virtual void stop() = 0;
};
/// Starts a watcher calling `onChange` (from a background thread) with the
/// changed entry's file name; fails when the directory cannot be watched.
base::Result<std::unique_ptr<DirWatcher>> watchDir(const fs::path& dir,
                                                   std::function<void(const std::string& name)> onChange);

// ---- processes (process.cpp) ----

struct ProcessInfo {
  std::int64_t pid = 0;
  std::string name;     ///< image file name, e.g. "claude.exe" / "claude"
  std::string exePath;  ///< full image path; empty when it cannot be read
};
/// A snapshot of running processes; empty on failure.
std::vector<ProcessInfo> listProcesses();
/// The full image path of a process; empty when it cannot be read.
std::string processImagePath(std::int64_t pid);
/// True while the process exists.
bool processAlive(std::int64_t pid);
/// Starts a detached child without a console window; returns its pid.
base::Result<std::int64_t> startProcess(const std::string& exe, const std::vector<std::string>& args);
/// Runs a child without a console window and waits; returns its exit code.
base::Result<int> runProcess(const std::string& exe, const std::vector<std::string>& args);
/// Asks a process to close (WM_CLOSE-like / SIGTERM).
base::Result<void> requestClose(std::int64_t pid);
/// Ends a process at once (TerminateProcess / SIGKILL).
base::Result<void> forceKill(std::int64_t pid);
/// Opens a folder in the desktop's file manager (explorer.exe / xdg-open) without
/// waiting; fails only when the program cannot be started.
base::Result<void> openFolder(const std::string& path);

// ---- single instance (instance.cpp) ----

/// Holds the per-session single-instance lock while alive.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};
/// Takes the named lock; empty pointer (no error) when another holder exists.
base::Result<std::unique_ptr<InstanceLock>> acquireInstanceLock(std::string_view name);

// ---- standard streams (stdio.cpp) ----

/// Standard input for a long-running server: an interrupt or termination
/// request (SIGINT/SIGTERM, Ctrl+C or console close) ends the pending or next
/// read with an error naming it; the default handling is restored at once, so
/// a second request ends the process outright.
class StdinReader {
 public:
  virtual ~StdinReader() = default;
  /// Reads up to n bytes: how many were read, 0 at the end of input, or the error.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
};
/// Installs the signal handling and opens the reader; one per process.
base::Result<std::unique_ptr<StdinReader>> openStdinReader();
/// Writes all bytes to standard output, unbuffered and untranslated; fails
/// with the OS error (a closed pipe is an error, never a signal).
base::Result<void> writeStdout(std::string_view bytes);

}  // namespace platform
