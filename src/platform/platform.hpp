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

/// True when this build runs on Windows.
bool hostIsWindows();
/// True when this build runs on macOS.
bool hostIsMac();

/// The variable's value; empty optional when unset.
std::optional<std::string> getEnv(std::string_view name);
/// Sets or (with nullopt) removes a variable of this process.
void setEnv(std::string_view name, const std::optional<std::string>& value);
/// The variable the user's home folder comes from: USERPROFILE on Windows, HOME on POSIX.
const char* homeVariable();
/// The user's home folder, from homeVariable(); error when unknown.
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
std::string rawMachineID();
/// The running executable as the OS reports it (links not resolved).
base::Result<std::string> executablePath();
/// The absolute path with every link resolved (symbolic links; on Windows also
/// junctions, and the letter case as stored); fails when the path does not exist.
base::Result<fs::path> realPath(const fs::path& p);
/// This process's id.
std::int64_t processID();
/// The local UTC offset in seconds at the given instant.
int localUTCOffset(std::chrono::system_clock::time_point t);

// ---- files (files.cpp) ----

/// Which file a name leads to: equal ids on one machine mean the same file.
struct FileID {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileID&) const = default;
};
/// What a path itself names, a link at its end not followed.
struct PathInfo {
  FileID id;
  std::uint64_t size = 0;
  bool isLink = false;     ///< a symbolic link (on Windows any reparse point)
  bool isRegular = false;  ///< a plain file
};
/// Information on the path without following a link at its end; empty when
/// nothing is there or it cannot be queried.
std::optional<PathInfo> pathInfo(const fs::path& p);

/// A file held open for appending: every write lands whole at its end.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  /// The file this handle writes to.
  virtual FileID id() const = 0;
  /// Writes all bytes at the end in one call; the file's size after it, or
  /// the OS error's text.
  virtual base::Result<std::uint64_t> append(std::string_view bytes) = 0;
  /// The same write at the end, for a caller that knows the size: no query of it.
  virtual base::Result<void> write(std::string_view bytes) = 0;
  /// Takes an exclusive advisory lock on the file (not its name), waiting
  /// while another process holds it (flock / LockFileEx); fails with the OS
  /// error's text. Held until unlock() or the handle closes.
  virtual base::Result<void> lock() = 0;
  /// Releases the lock taken by lock().
  virtual void unlock() = 0;
};
/// Opens a plain file for appending, creating it (0644 less the umask) when
/// missing; never follows a link at the path's end ("is a symbolic link").
/// Fails with the OS error's text.
base::Result<std::unique_ptr<AppendFile>> openAppend(const fs::path& p);

/// Whether a file may be renamed over while other processes hold it open.
/// Windows refuses that rename, so a file that others rewrite by renaming
/// must not be held open between writes there.
bool renameReplacesOpenFiles();

/// Creates a new file (0644 less the umask) and writes all bytes to it; fails
/// with the OS error's text when anything, a link included, already has the
/// name, so a write never goes through a name someone else prepared.
base::Result<void> writeNewFile(const fs::path& p, std::string_view bytes);

/// A folder held open by handle: files replaced in it land in that very
/// folder even when its path is renamed or replaced by a link meanwhile.
class Folder {
 public:
  virtual ~Folder() = default;
  /// Replaces the file `name` (a bare name) in the folder with `bytes`, as
  /// replaceFile does: a fresh exclusive name, no link followed, 0644, rename.
  virtual base::Result<void> replaceFile(std::string_view name, std::string_view bytes) = 0;
};
/// Opens an existing folder without following a link at the path's end;
/// fails with "<path>: not a directory" for a link or anything else, or
/// with "<path>: <OS error>".
base::Result<std::unique_ptr<Folder>> holdFolder(const fs::path& dir);

/// Gives `to` the permissions and owner of `from` (POSIX: mode, then owner
/// and group as far as this user may; Windows: its access-control list).
/// Never fails: what cannot be copied stays as it was.
void copyFileAccess(const fs::path& from, const fs::path& to);

// ---- files shared with other programs (file.cpp) ----

/// What tells one version of a file from another without reading it.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;  ///< last modification, in the OS's own epoch
  std::uint64_t fileID = 0;  ///< inode / file index
  bool operator==(const FileStamp&) const = default;
};

/// A regular file read whole, or only its stamp when it had not changed.
struct FileRead {
  FileStamp stamp;
  std::optional<std::string> bytes;  ///< none when the stamp equals `unchangedSince`
};

/// Reads a regular file of at most maxBytes. Never follows a final symbolic
/// link and never blocks: a link, FIFO, device or folder fails with "<path>:
/// not a regular file", a larger file with "<path>: larger than N bytes",
/// both before anything is read. When the file's stamp equals
/// `unchangedSince` nothing is read.
base::Result<FileRead> readRegularFile(const fs::path& p, std::uint64_t maxBytes,
                                       const std::optional<FileStamp>& unchangedSince = std::nullopt);

/// Replaces `p` with a file holding `bytes` (mode 0644): written under a
/// fresh name in the same folder, created exclusively, then renamed over
/// `p`. A link at `p` is replaced, never followed; a crash leaves the old
/// file or the new one.
base::Result<void> replaceFile(const fs::path& p, std::string_view bytes);

// ---- network (net.cpp) ----

/// A UDP socket that sends datagrams to one resolved destination for as long
/// as it lives; send may be called from several threads at once.
class UDPSocket {
 public:
  virtual ~UDPSocket() = default;
  /// Sends `bytes` as one datagram; fails with the write's error. A refusal
  /// by the destination (nobody listening) never fails a later send.
  virtual base::Result<void> send(std::string_view bytes) = 0;
};
/// Resolves host:port (IPv4 first) and opens a socket for it; fails with the
/// resolver's or the socket's error.
base::Result<std::unique_ptr<UDPSocket>> openUDP(std::string_view host, std::int64_t port);
/// Sends `bytes` as one UDP datagram to host:port from a fresh socket that is
/// closed again; fails with the resolver's, the socket's or the write's error.
base::Result<void> sendUDP(std::string_view host, std::int64_t port, std::string_view bytes);

// ---- shared libraries (dynlib.cpp) ----

/// Opens the first of `names` (file names the system's loader searches for)
/// that loads, and keeps it loaded for the process's life; fails with the
/// loader's message for the last name tried.
base::Result<void*> openLibrary(const std::vector<std::string>& names);
/// The address of `symbol` in a library from openLibrary; null when it has none.
void* librarySymbol(void* library, const char* symbol);

// ---- directory watcher (watcher.cpp) ----

/// Watches one directory, not recursively, for every kind of change.
class DirWatcher {
 public:
  virtual ~DirWatcher() = default;
  /// Stops watching; the callback is not called after this returns. Idempotent.
  virtual void stop() = 0;
};
/// Which changes a watcher reports.
enum class WatchEvents {
  All,       ///< every change, each write to an open file included
  Finished,  ///< files created, closed after writing, renamed or removed (not each write, where told apart)
};
/// Starts a watcher calling `onChange` (from a background thread) with the
/// changed entry's file name; fails when the directory cannot be watched.
base::Result<std::unique_ptr<DirWatcher>> watchDir(const fs::path& dir,
                                                   std::function<void(const std::string& name)> onChange,
                                                   WatchEvents events = WatchEvents::All);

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
/// What a captured run printed on standard output, and its exit code.
struct CapturedRun {
  int exitCode = 0;
  std::string output;  ///< at most the cap; the rest is read and dropped
};
/// Runs a child without a console window and captures its standard output
/// (bounded, never blocking the child); kills it and fails after `limit`.
base::Result<CapturedRun> runCapture(const std::string& exe, const std::vector<std::string>& args,
                                     std::size_t maxOutput, std::chrono::milliseconds limit);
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
/// request (SIGINT/SIGTERM/SIGHUP, Ctrl+C or console close) ends the pending or next
/// read with an error naming it; the default handling is restored at once, so
/// a second request ends the process outright.
class StdinReader {
 public:
  virtual ~StdinReader() = default;
  /// Reads up to n bytes: how many were read, 0 at the end of input, or the error.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
};
/// Installs the signal handling and opens the reader; one per process.
/// From the moment a stop request arrives, stopRequested() names it, even
/// when nobody reads standard input any more.
base::Result<std::unique_ptr<StdinReader>> openStdinReader();
/// The first interrupt or termination request since openStdinReader(), as
/// the reader's error names it; none before. Safe from any thread.
std::optional<std::string> stopRequested();
/// Writes all bytes to standard output, unbuffered and untranslated; fails
/// with the OS error (a closed pipe is an error, never a signal).
base::Result<void> writeStdout(std::string_view bytes);
/// Windows, where the program is built without a console of its own: gives
/// the standard streams a parent passed none for to the console of the
/// process that started it (a command prompt), if it has one. Streams a
/// parent did pass (pipes, files) stay as they are. Nothing on POSIX.
void attachParentConsole();

}  // namespace platform
