#include "cmdlog/cmdlog.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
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

ReadResult readAllLocked(std::string_view path) {
  ReadResult out;
  const fs::path p = platform::u8path(path);
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found) return out;
  if (st.type() == fs::file_type::directory) {
    out.error = base::Error("read " + std::string(path) + ": is a directory");
    return out;
  }
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    int e = errno;
    if (e == ENOENT) return out;  // removed since the status check
    out.error = base::Error("open " + std::string(path) + ": " + errnoText(e, "cannot open"));
    return out;
  }

  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = decodeLine(line)) out.entries.push_back(std::move(*e));
  };
  std::string buf;
  size_t start = 0;
  std::string chunk(64 * 1024, '\0');
  while (true) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    buf.append(chunk.data(), n);
    const auto tooLong = [&] {
      out.error = base::Error("read " + std::string(path) + ": line longer than 1 MiB");
      return out;
    };
    for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start >= kMaxLine) return tooLong();
      take(std::string_view(buf).substr(start, nl - start));
    }
    if (buf.size() - start >= kMaxLine) return tooLong();
    buf.erase(0, start);
    start = 0;
  }
  if (in.bad()) {
    out.error = base::Error("read " + std::string(path) + ": " + errnoText(errno, "read failed"));
    return out;
  }
  if (start < buf.size()) take(std::string_view(buf).substr(start));
  return out;
}

base::Result<void> trimLocked(std::string_view path) {
  auto all = readAllLocked(path);
  if (all.error) return base::fail(*all.error);
  if (all.entries.size() <= kKeepEntries) return {};

  std::string content;
  for (size_t i = all.entries.size() - kKeepEntries; i < all.entries.size(); ++i) {
    auto line = encodeLine(all.entries[i]);
    if (!line) return base::fail(line.error());
    content += *line;
  }

  const fs::path p = platform::u8path(path);
  errno = 0;
  // In and out: opens the file for writing without creating or truncating it.
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return base::fail("open " + std::string(path) + ": " + errnoText(errno, "cannot open"));
  f.seekp(0);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  f.flush();
  if (!f) {
    int e = errno;
    f.close();
    return base::fail("write " + std::string(path) + ": " + errnoText(e, "write failed"));
  }
  std::error_code ec;
  fs::resize_file(p, content.size(), ec);
  if (ec) {
    f.close();
    return base::fail("truncate " + std::string(path) + ": " + ec.message());
  }
  fs::remove(platform::u8path(std::string(path) + ".tmp"), ec);
  errno = 0;
  f.close();
  if (f.fail()) return base::fail("close " + std::string(path) + ": " + errnoText(errno, "close failed"));
  return {};
}

}  // namespace

std::string Path(std::string_view dir) {
  return platform::pathText(platform::u8path(dir) / "commands.jsonl");
}

base::Result<std::string> encodeLine(const Entry& e) {
  try {
    base::OrderedJson j = base::OrderedJson::object();
    if (e.Time) {
      int off = e.UtcOffset ? *e.UtcOffset : platform::localUtcOffset(*e.Time);
      j["time"] = base::formatRFC3339Nano(*e.Time, off);
    } else {
      j["time"] = kZeroTime;
    }
    j["kind"] = e.Kind;
    j["command"] = e.Command;
    j["success"] = e.Success;
    if (!e.Error.empty()) j["error"] = e.Error;
    return base::writeJSON(j) + "\n";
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
        e.UtcOffset.reset();
        continue;
      }
      auto t = base::parseRFC3339(s);
      if (!t) return std::nullopt;
      e.Time = *t;
      e.UtcOffset = offsetOf(s);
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
    }
  }
  return e;
}

base::Result<void> Append(std::string_view dir, Entry entry) {
  if (!entry.Time) entry.Time = std::chrono::system_clock::now();
  auto line = encodeLine(entry);

  std::lock_guard lock(logMutex());
  if (auto r = makeDirs(platform::u8path(dir)); !r) return r;

  const std::string path = Path(dir);
  const fs::path p = platform::u8path(path);
  std::error_code ec;
  const bool existed = fs::exists(p, ec);
  std::ofstream out;
  // Unbuffered, so the line goes to the file in one write call: concurrent
  // appenders in other processes each land whole lines.
  out.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  out.open(p, std::ios::binary | std::ios::app);
  if (!out.is_open()) return base::fail("open " + path + ": " + errnoText(errno, "cannot open"));
  if (!existed) dropSharedWrite(p);
  if (!line) {
    out.close();
    return base::fail(line.error());
  }

  errno = 0;
  out.write(line->data(), static_cast<std::streamsize>(line->size()));
  if (!out) {
    int e = errno;
    out.close();
    return base::fail("write " + path + ": " + errnoText(e, "write failed"));
  }
  errno = 0;
  out.close();
  if (out.fail()) return base::fail("close " + path + ": " + errnoText(errno, "close failed"));

  if (shouldTrim(path)) return trimLocked(path);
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
  return trimLocked(path);
}

}  // namespace cmdlog
