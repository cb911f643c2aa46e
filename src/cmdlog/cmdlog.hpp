#pragma once
// The command log: "commands.jsonl" in the shared directory, one JSON line
// per command line sent and per read-back query made, oldest first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/timefmt.hpp"

namespace cmdlog {

/// What an entry records: "write" (a command line sent) or "query" (a read-back query).
using Kind = std::string;
inline constexpr std::string_view KindWrite = "write";
inline constexpr std::string_view KindQuery = "query";

/// One command-log record.
struct Entry {
  /// When the entry was made; empty means "now" to Append (and the zero time in a file).
  std::optional<base::SysTime> Time;
  cmdlog::Kind Kind;
  /// The command line sent, or the query's name.
  std::string Command;
  bool Success = false;
  /// The failure's text; empty on success (then no "error" key is written).
  std::string Error;
  /// Seconds east of UTC the time was recorded in; empty means the local
  /// offset at that time.
  std::optional<int> UTCOffset;
  /// The backup files made in the exports' undo folder before the line was
  /// sent; none: no "backup" key is written.
  std::vector<std::string> Backup;
};

/// The biggest file that is left alone, in bytes.
inline constexpr std::uintmax_t kMaxBytes = 204800;
/// How many entries a trim keeps.
inline constexpr size_t kKeepEntries = 500;
/// The longest line ReadAll accepts, in bytes without its line feed.
inline constexpr size_t kMaxLine = 1 << 20;
/// The longest command or error text Append writes; a longer one keeps its
/// head and its last kKeptTail bytes around the marker "…[N bytes cut]…", so
/// every line stays far below kMaxLine and its end stays visible.
inline constexpr size_t kMaxField = 8192;
/// How much of a cut text's end is kept, in bytes.
inline constexpr size_t kKeptTail = 1024;

/// The log's file name in the shared directory; readers that watch the folder match it.
inline constexpr std::string_view kFileName = "commands.jsonl";

/// The log file in a directory: dir joined with kFileName (UTF-8 paths).
std::string Path(std::string_view dir);

/// Adds one entry as a line to the log in `dir` (creating the directory and
/// the file as needed), then cuts the log back to its newest 500 entries when
/// it has grown past 204,800 bytes. The log stays open for the process's life
/// and is opened anew when its name no longer leads to the open file; a
/// symbolic link under the log's name is never written through. Each append
/// briefly takes the lock on "<log>.lock" that a trim (of any process) holds,
/// and goes on without it when that file cannot be had. When the
/// newest 500 entries alone pass the limit, the next trim waits until the
/// file has grown by another quarter. Fails with the directory's, the file's
/// or the trim's error; a failed trim leaves the new entry written.
base::Result<void> Append(std::string_view dir, Entry entry);

/// What ReadAll found: the entries in file order and, when reading stopped
/// early, why.
struct ReadResult {
  std::vector<Entry> entries;
  std::optional<base::Error> error;
};

/// Reads the whole log, oldest first, skipping blank and undecodable lines and
/// lines of 1 MiB or more. A missing file gives no entries and no error; a
/// file that cannot be read (or is not a plain file) gives the entries read
/// before the failure and an error.
ReadResult ReadAll(std::string_view path);

/// One entry as its log line, line feed included.
base::Result<std::string> encodeLine(const Entry& entry);
/// One log line (without its line feed) as an entry; empty when it does not decode.
std::optional<Entry> decodeLine(std::string_view line);

/// True when the file is larger than 204,800 bytes; false when its size cannot be read.
bool shouldTrim(std::string_view path);
/// Replaces the log with its newest 500 readable entries when it holds more:
/// written under a fresh name created exclusively and renamed over the log (a
/// stale "<log>.tmp" removed afterwards). Holds the lock on "<log>.lock" from
/// its read to its rename, as every Append takes it too, so no other
/// process's line is lost between them. Fails, changing nothing, when the log
/// cannot be read, else with the write's or the rename's error.
base::Result<void> trim(std::string_view path);

}  // namespace cmdlog
