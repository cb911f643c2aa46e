#include "cmdlog/cmdlog.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/json.hpp"
#include "base/textform.hpp"
#include "platform/platform.hpp"

namespace cmdlog {
namespace {

namespace fs = std::filesystem;

// How an entry without a time is written, and read back.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// Appends and trims within this process take turns, so a trim never drops a
// line appended by another thread between its read and its cut. Other
// processes are not excluded.
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

std::string errnoText(int e, const char* fallback) {
  return e != 0 ? std::generic_category().message(e) : std::string(fallback);
}

// Group and others lose write access, so the OS default (0666 or 0777, less
// the umask) becomes 0644 for files and 0755 for folders, less the umask.
void dropSharedWrite(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
}

base::Result<void> makeDirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) return base::fail("mkdir " + platform::pathText(dir) + ": " + ec.message());
  for (const auto& p : missing) dropSharedWrite(p);
  return {};
}

// The offset written at the end of an RFC 3339 text that parsed.
int offsetOf(std::string_view s) {
  char last = s.back();
  if (last == 'Z' || last == 'z') return 0;
  std::string_view z = s.substr(s.size() - 6);
  int secs = ((z[1] - '0') * 10 + (z[2] - '0')) * 3600 + ((z[4] - '0') * 10 + (z[5] - '0')) * 60;
  return z[0] == '-' ? -secs : secs;
}

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A text of at most kMaxField bytes plus a marker that says how much is
// missing: the head and the last kKeptTail bytes, cut on character
// boundaries. The middle goes, because a line's end is where a command that
// follows a long name shows ("Label ... \"<long>\"; Delete Sequence 3").
std::string capField(std::string s) {
  if (s.size() <= kMaxField) return s;
  size_t head = kMaxField - kKeptTail;
  while (head > 0 && continuationByte(s[head])) --head;
  size_t tail = s.size() - kKeptTail;
  while (tail < s.size() && continuationByte(s[tail])) ++tail;
  const size_t cut = tail - head;
  return s.substr(0, head) + "…[" + std::to_string(cut) + " bytes cut]…" + s.substr(tail);
}

// Hands each line of the log (without its line end and a CR before it) to
// `take`, in order; nothing when there is no log. A line too long to be an
// entry is passed over up to its line feed, so one bad line costs only
// itself and memory stays bounded.
template <class Take>
std::optional<base::Error> forEachLine(std::string_view path, Take&& take) {
  const fs::path p = platform::u8path(path);
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found) return std::nullopt;
  if (st.type() == fs::file_type::directory)
    return base::Error("read " + std::string(path) + ": is a directory");
  // A pipe or a device (a link to /dev/zero) would never end.
  if (!ec && st.type() != fs::file_type::regular)
    return base::Error("read " + std::string(path) + ": not a regular file");
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    int e = errno;
    if (e == ENOENT) return std::nullopt;  // removed since the status check
    return base::Error("open " + std::string(path) + ": " + errnoText(e, "cannot open"));
  }

  auto line = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    take(l);
  };
  std::string buf;
  bool skipping = false;
  std::string chunk(std::size_t{64} * 1024, '\0');
  while (true) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    std::string_view got(chunk.data(), n);
    while (!got.empty()) {
      size_t nl = got.find('\n');
      std::string_view part = got.substr(0, nl);
      if (!skipping) {
        if (buf.size() + part.size() >= kMaxLine) {
          skipping = true;
          buf.clear();
        } else if (nl != std::string_view::npos && buf.empty()) {
          line(part);  // whole in this chunk: no copy
          got.remove_prefix(nl + 1);
          continue;
        } else {
          buf.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      if (!skipping) line(buf);
      buf.clear();
      skipping = false;
      got.remove_prefix(nl + 1);
    }
  }
  if (in.bad()) return base::Error("read " + std::string(path) + ": " + errnoText(errno, "read failed"));
  if (!skipping && !buf.empty()) line(buf);
  return std::nullopt;
}

ReadResult readAllLocked(std::string_view path) {
  ReadResult out;
  out.error = forEachLine(path, [&](std::string_view line) {
    if (auto e = decodeLine(line)) out.entries.push_back(std::move(*e));
  });
  return out;
}

// The log of one directory as this process holds it open, and how many
// appends over the size limit may pass before the next trim looks at the
// file again. A look that finds N entries (N up to 500) cannot cut anything
// before 500 - N more appends; a cut that leaves the newest 500 entries over
// the limit (long entries) lets a quarter as many again come in before the
// next cut. Without that, each append would read or rewrite the whole file.
struct OpenLog {
  std::unique_ptr<platform::AppendFile> file;
  std::unique_ptr<platform::AppendFile> lockFile;  // "<log>.lock", held open for its lock
  size_t skipChecks = 0;
  fs::path filePath, lockPath;  // the log's and the lock's, made once
};

std::map<std::string, OpenLog, std::less<>>& openLogs() {
  static std::map<std::string, OpenLog, std::less<>> logs;
  return logs;
}

// Few folders are ever used in one process; beyond that, let the rest go.
constexpr size_t kMaxOpenLogs = 8;

constexpr size_t kCutSlack = kKeepEntries / 4;

// Writes `content` as the new log: under a fresh name created exclusively,
// then renamed over the log, so that a link is replaced rather than followed,
// nothing planted under a fixed name can stop a trim, and readers see the
// old log or the new one, never half of one. A stale "<log>.tmp" of earlier
// versions goes too.
base::Result<void> replaceLog(const std::string& path, const std::string& content) {
  if (auto r = platform::replaceFile(platform::u8path(path), content); !r) return r;
  std::error_code ec;
  fs::remove(platform::u8path(path + ".tmp"), ec);
  return {};
}

// Holds the lock that makes a trim (from its read to its rename) and the
// appends of other processes exclude each other. The lock lives on a file of
// its own, "<log>.lock", which is never renamed, so every process locks the
// same file however often the log is replaced. Empty when it cannot be had.
class CrossProcessLock {
 public:
  explicit CrossProcessLock(OpenLog& log) {
    const fs::path& lp = log.lockPath;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!log.lockFile) {
        auto f = platform::openAppend(lp);
        if (!f) return;
        log.lockFile = std::move(*f);
      }
      if (!log.lockFile->lock()) {
        log.lockFile.reset();
        return;
      }
      // Removed or replaced since it was opened: lock the file the name leads to now.
      auto info = platform::pathInfo(lp);
      if (info && !info->isLink && info->id == log.lockFile->id()) {
        held_ = log.lockFile.get();
        return;
      }
      log.lockFile->unlock();
      log.lockFile.reset();
    }
  }
  ~CrossProcessLock() {
    if (held_) held_->unlock();
  }
  CrossProcessLock(const CrossProcessLock&) = delete;
  CrossProcessLock& operator=(const CrossProcessLock&) = delete;

 private:
  platform::AppendFile* held_ = nullptr;
};

base::Result<void> trimLocked(std::string_view path, OpenLog* log) {
  // Only the newest entries are decoded: the lines are kept as text, and
  // decoding walks back from the end until one entry more than is kept has
  // been found, so the older lines of a long log cost no parse.
  std::vector<std::string> lines;
  if (auto err = forEachLine(path, [&](std::string_view line) { lines.emplace_back(line); })) {
    if (log) log->skipChecks = kCutSlack;  // not again at every append
    return base::fail(*err);
  }
  std::vector<Entry> newest;  // newest first
  bool more = false;
  for (size_t i = lines.size(); i-- > 0;) {
    auto e = decodeLine(lines[i]);
    if (!e) continue;
    if (newest.size() == kKeepEntries) {
      more = true;
      break;
    }
    newest.push_back(std::move(*e));
  }
  if (!more) {
    if (log) log->skipChecks = kKeepEntries - newest.size();
    return {};
  }

  std::string content;
  for (size_t i = newest.size(); i-- > 0;) {
    auto line = encodeLine(newest[i]);
    if (!line) return base::fail(line.error());
    content += *line;
  }
  // Let go of the old file first (Windows renames more readily over a file
  // nobody holds); the next append opens the new one. The lock is held on a
  // file of its own, so it stays taken through the rename.
  if (log) log->file.reset();
  if (auto r = replaceLog(std::string(path), content); !r) {
    if (log) log->skipChecks = kCutSlack;
    return r;
  }
  if (log) log->skipChecks = content.size() > kMaxBytes ? kCutSlack - 1 : 0;
  return {};
}

// What this process holds of the log at `path`.
OpenLog& entryFor(const std::string& path) {
  auto& logs = openLogs();
  auto it = logs.find(path);
  if (it == logs.end()) {
    if (logs.size() >= kMaxOpenLogs) logs.clear();
    it = logs.emplace(path, OpenLog{}).first;
    it->second.filePath = platform::u8path(path);
    it->second.lockPath = platform::u8path(path + ".lock");
  }
  return it->second;
}

// Opens the log anew when there is none yet or the name no longer leads to
// the file held open (removed, rotated, replaced by a trim). The file's size
// when the one held open was kept (the look at the name tells it), else none.
base::Result<std::optional<std::uint64_t>> openLog(std::string_view dir, const std::string& path,
                                                   OpenLog& log) {
  if (log.file) {
    auto info = platform::pathInfo(log.filePath);
    if (info && !info->isLink && info->id == log.file->id()) return std::optional<std::uint64_t>(info->size);
  }
  const bool reopening = log.file != nullptr;
  log.file.reset();
  // Another file under the name (rotated, removed): what was known of the old one no longer holds.
  if (reopening) log.skipChecks = 0;
  if (auto r = makeDirs(platform::u8path(dir)); !r) return base::fail(r.error());
  const fs::path& p = log.filePath;
  const bool existed = platform::pathInfo(p).has_value();
  auto file = platform::openAppend(p);
  if (!file) return base::fail("open " + path + ": " + file.error().message());
  if (!existed) dropSharedWrite(p);
  log.file = std::move(*file);
  return std::optional<std::uint64_t>();
}

}  // namespace

std::string Path(std::string_view dir) {
  return platform::pathText(platform::u8path(dir) / platform::u8path(kFileName));
}

base::Result<std::string> encodeLine(const Entry& e) {
  try {
    // Written member by member in the record's order, as the JSON writer
    // writes the object, without building one per entry.
    std::string out = "{\"time\":";
    if (e.Time) {
      int off = e.UTCOffset ? *e.UTCOffset : platform::localUTCOffset(*e.Time);
      out += base::jsonString(base::formatRFC3339Nano(*e.Time, off));
    } else {
      out += base::jsonString(kZeroTime);
    }
    out.append(",\"kind\":").append(base::jsonString(e.Kind));
    out.append(",\"command\":").append(base::jsonString(e.Command));
    out.append(",\"success\":").append(e.Success ? "true" : "false");
    if (!e.Error.empty()) out.append(",\"error\":").append(base::jsonString(e.Error));
    if (!e.Backup.empty()) {
      out.append(",\"backup\":[");
      for (size_t i = 0; i < e.Backup.size(); ++i) {
        if (i > 0) out += ',';
        out += base::jsonString(e.Backup[i]);
      }
      out += ']';
    }
    out += "}\n";
    return out;
  } catch (const std::exception& ex) {
    return base::fail(std::string("encode entry: ") + ex.what());
  }
}

std::optional<Entry> decodeLine(std::string_view line) {
  auto parsed = base::parseJSON(line);
  // Bytes that are not UTF-8 become U+FFFD rather than costing the entry.
  if (!parsed) {
    std::string valid = base::toValidUTF8(line);
    if (valid != line) parsed = base::parseJSON(valid);
  }
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Entry e;
  // Keys match in any letter case; null leaves a field empty; a value of the
  // wrong type makes the line undecodable.
  for (const auto& [key, v] : parsed->items()) {
    if (base::equalFoldASCII(key, "time")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return std::nullopt;
      const auto& s = v.get_ref<const std::string&>();
      if (s == kZeroTime) {
        e.Time.reset();
        e.UTCOffset.reset();
        continue;
      }
      auto t = base::parseRFC3339(s);
      if (!t) return std::nullopt;
      e.Time = *t;
      e.UTCOffset = offsetOf(s);
    } else if (base::equalFoldASCII(key, "kind") || base::equalFoldASCII(key, "command") ||
               base::equalFoldASCII(key, "error")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return std::nullopt;
      std::string& field = base::equalFoldASCII(key, "kind")      ? e.Kind
                           : base::equalFoldASCII(key, "command") ? e.Command
                                                                  : e.Error;
      field = v.get<std::string>();
    } else if (base::equalFoldASCII(key, "success")) {
      if (v.is_null()) continue;
      if (!v.is_boolean()) return std::nullopt;
      e.Success = v.get<bool>();
    } else if (base::equalFoldASCII(key, "backup")) {
      if (v.is_null()) continue;
      if (!v.is_array()) return std::nullopt;
      for (const auto& f : v) {
        if (!f.is_string()) return std::nullopt;
        e.Backup.push_back(f.get<std::string>());
      }
    }
  }
  return e;
}

base::Result<void> Append(std::string_view dir, Entry entry) {
  if (!entry.Time) entry.Time = std::chrono::system_clock::now();
  entry.Command = capField(std::move(entry.Command));
  entry.Error = capField(std::move(entry.Error));
  auto line = encodeLine(entry);
  if (!line) return base::fail(line.error());

  std::lock_guard lock(logMutex());
  // The path of the folder last written to is kept: a process writes to one.
  static std::string lastDir, lastPath;
  if (lastPath.empty() || dir != lastDir) {
    lastPath = Path(dir);
    lastDir = dir;
  }
  const std::string& path = lastPath;
  OpenLog& log = entryFor(path);
  if (!log.lockFile)
    if (auto r = makeDirs(platform::u8path(dir)); !r) return base::fail(r.error());
  // Taken before the log is opened: a trim of another process that renamed a
  // new log in meanwhile is then seen, and this line lands in the new file.
  CrossProcessLock held(log);
  auto before = openLog(dir, path, log);
  if (!before) return base::fail(before.error());
  // Under the lock no other process appends, so a size seen just now plus
  // this line is the size after it, and the write needs no query of it.
  auto size = *before ? log.file->write(*line).map([&] { return std::uint64_t{**before + line->size()}; })
                      : log.file->append(*line);
  if (!size) {
    log.file.reset();
    return base::fail("write " + path + ": " + size.error().message());
  }
  if (*size > kMaxBytes) {
    if (log.skipChecks > 0) {
      --log.skipChecks;
    } else {
      // The line is in the log; a trim that fails (another process holds the
      // file where that blocks the rename) is tried again a while later.
      (void)trimLocked(path, &log);
    }
  }
  // Where a held file blocks another process's trim, hold it only while the
  // lock is ours.
  if (!platform::renameReplacesOpenFiles()) log.file.reset();
  return {};
}

ReadResult ReadAll(std::string_view path) {
  std::lock_guard lock(logMutex());
  return readAllLocked(path);
}

bool shouldTrim(std::string_view path) {
  std::error_code ec;
  auto size = fs::file_size(platform::u8path(path), ec);
  return !ec && size > kMaxBytes;
}

base::Result<void> trim(std::string_view path) {
  std::lock_guard lock(logMutex());
  const std::string p(path);
  OpenLog& log = entryFor(p);
  CrossProcessLock held(log);
  return trimLocked(path, nullptr);
}

}  // namespace cmdlog
