#include <windows.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

std::string winError(DWORD e) { return "Windows error " + std::to_string(e); }

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

std::string freshName() {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return ".velkora-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(rng() % 1000000000) + ".tmp";
}

}  // namespace

base::Result<FileRead> readRegularFile(const fs::path& p, std::uint64_t maxBytes,
                                       const std::optional<FileStamp>& unchangedSince) {
  const std::string shown = pathText(p);
  // FILE_FLAG_OPEN_REPARSE_POINT: a link or junction is opened as itself, never followed.
  Handle f{CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return base::fail(shown + ": no such file or directory");
    return base::fail(shown + ": " + winError(e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(f.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(f.h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return base::fail(shown + ": not a regular file");
  FileRead out;
  out.stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.stamp.mtimeNs =
      static_cast<std::int64_t>(((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                 info.ftLastWriteTime.dwLowDateTime) *
                                100);
  out.stamp.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (out.stamp.size > maxBytes)
    return base::fail(shown + ": larger than " + std::to_string(maxBytes) + " bytes");
  if (unchangedSince && *unchangedSince == out.stamp) return out;
  std::string bytes;
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > maxBytes)
        return base::fail(shown + ": larger than " + std::to_string(maxBytes) + " bytes");
      bytes.resize(static_cast<size_t>(std::min<std::uint64_t>(maxBytes + 1, bytes.size() + 65536)));
    }
    DWORD k = 0;
    if (!ReadFile(f.h, bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &k, nullptr))
      return base::fail(shown + ": " + winError(GetLastError()));
    if (k == 0) break;
    got += k;
  }
  bytes.resize(got);
  out.bytes = std::move(bytes);
  return out;
}

base::Result<void> replaceFile(const fs::path& p, std::string_view bytes) {
  const fs::path temp = p.parent_path() / fs::path(win::widen(freshName()));
  const std::string shown = pathText(temp);
  Handle f{CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return base::fail("open " + shown + ": " + winError(GetLastError()));
  while (!bytes.empty()) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(f.h, bytes.data(), chunk, &wrote, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(f.h);
      f.h = INVALID_HANDLE_VALUE;
      DeleteFileW(temp.c_str());
      return base::fail("write " + shown + ": " + winError(e));
    }
    bytes.remove_prefix(wrote);
  }
  CloseHandle(f.h);
  f.h = INVALID_HANDLE_VALUE;
  // MoveFileEx replaces a link at the target, not the file it points to.
  if (!MoveFileExW(temp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD e = GetLastError();
    DeleteFileW(temp.c_str());
    return base::fail("rename " + shown + " " + pathText(p) + ": " + winError(e));
  }
  return {};
}

}  // namespace platform
