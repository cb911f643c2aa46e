// Files the way the rest of Velkora needs them: read without following links
// or blocking, replaced by rename, appended to, created only when new.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string winError(DWORD e) { return "Windows error " + std::to_string(e); }

// Writes everything in chunks WriteFile accepts; false with GetLastError set.
bool writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &n, nullptr)) return false;
    if (n == 0) {  // no progress: an error rather than a loop
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(n);
  }
  return true;
}

FileID idOf(const BY_HANDLE_FILE_INFORMATION& fi) {
  return {fi.dwVolumeSerialNumber, (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow};
}

std::string freshName() {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char rand[17];
  std::snprintf(rand, sizeof rand, "%016llx", static_cast<unsigned long long>(rng()));
  return ".velkora-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + "-" + rand +
         ".tmp";
}

class WinAppendFile final : public AppendFile {
 public:
  WinAppendFile(win::Handle h, FileID id) : h_(std::move(h)), id_(id) {}
  FileID id() const override { return id_; }
  base::Result<std::uint64_t> append(std::string_view bytes) override {
    if (!writeAll(h_.get(), bytes)) return base::fail(win::lastErrorText());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h_.get(), &size)) return base::fail(win::lastErrorText());
    return static_cast<std::uint64_t>(size.QuadPart);
  }
  base::Result<void> write(std::string_view bytes) override {
    if (!writeAll(h_.get(), bytes)) return base::fail(win::lastErrorText());
    return {};
  }
  // One byte far past any content: Windows locks are mandatory for the range
  // they cover, and readers of the file must never be refused.
  base::Result<void> lock() override {
    OVERLAPPED ov{};
    ov.Offset = 0xFFFFFFFF;
    ov.OffsetHigh = 0x7FFFFFFF;
    if (!::LockFileEx(h_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov))
      return base::fail(win::lastErrorText());
    return {};
  }
  void unlock() override {
    OVERLAPPED ov{};
    ov.Offset = 0xFFFFFFFF;
    ov.OffsetHigh = 0x7FFFFFFF;
    ::UnlockFileEx(h_.get(), 0, 1, 0, &ov);
  }

 private:
  win::Handle h_;
  FileID id_;
};

}  // namespace

base::Result<FileRead> readRegularFile(const fs::path& p, std::uint64_t maxBytes,
                                       const std::optional<FileStamp>& unchangedSince) {
  const std::string shown = pathText(p);
  // FILE_FLAG_OPEN_REPARSE_POINT: a link or junction is opened as itself, never followed.
  win::Handle f(CreateFileW(p.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.valid()) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return base::fail(shown + ": no such file or directory");
    return base::fail(shown + ": " + winError(e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(f.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(f.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return base::fail(shown + ": not a regular file");
  FileRead out;
  out.stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.stamp.mtimeNs =
      static_cast<std::int64_t>(((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                 info.ftLastWriteTime.dwLowDateTime) *
                                100);
  out.stamp.fileID = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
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
    if (!ReadFile(f.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &k, nullptr))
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
  win::Handle f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valid()) return base::fail("open " + shown + ": " + winError(GetLastError()));
  if (!writeAll(f.get(), bytes)) {
    DWORD e = GetLastError();
    f.reset();
    DeleteFileW(temp.c_str());
    return base::fail("write " + shown + ": " + winError(e));
  }
  f.reset();
  // MoveFileEx replaces a link at the target, not the file it points to.
  if (!MoveFileExW(temp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD e = GetLastError();
    DeleteFileW(temp.c_str());
    return base::fail("rename " + shown + " " + pathText(p) + ": " + winError(e));
  }
  return {};
}

namespace {

// Held without FILE_SHARE_DELETE, the folder cannot be renamed or removed
// (nor its parents renamed) while it is open, so its path keeps leading to it.
class WinFolder final : public Folder {
 public:
  WinFolder(win::Handle h, fs::path dir) : h_(std::move(h)), dir_(std::move(dir)) {}
  base::Result<void> replaceFile(std::string_view name, std::string_view bytes) override {
    // Windows cannot create a file relative to a folder handle, and not every
    // file system keeps a held folder from being renamed: the path must still
    // lead to the very folder held open, or nothing is written.
    if (!stillHeld())
      return base::fail(pathText(dir_) + ": the folder was moved or replaced while it was being written to");
    return platform::replaceFile(dir_ / u8path(name), bytes);
  }

 private:
  bool stillHeld() const {
    win::Handle now(::CreateFileW(dir_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION held{}, seen{};
    if (!now.valid() || !::GetFileInformationByHandle(h_.get(), &held) ||
        !::GetFileInformationByHandle(now.get(), &seen))
      return false;
    return (seen.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
           seen.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
           seen.nFileIndexHigh == held.nFileIndexHigh && seen.nFileIndexLow == held.nFileIndexLow;
  }

  win::Handle h_;
  fs::path dir_;
};

}  // namespace

base::Result<std::unique_ptr<Folder>> holdFolder(const fs::path& dir) {
  const std::string shown = pathText(dir);
  win::Handle h(::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return base::fail(shown + ": " + win::lastErrorText());
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h.get(), &fi)) return base::fail(shown + ": " + win::lastErrorText());
  if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return base::fail(shown + ": not a directory");
  return std::unique_ptr<Folder>(new WinFolder(std::move(h), dir));
}

std::optional<PathInfo> pathInfo(const fs::path& p) {
  // The reparse point itself, not where it leads.
  win::Handle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h.get(), &fi)) return std::nullopt;
  PathInfo info;
  info.id = idOf(fi);
  info.size = (static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  info.isLink = (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.isRegular = !info.isLink && (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   (fi.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  return info;
}

// Even with FILE_SHARE_DELETE, MoveFileEx over a file another handle holds
// open fails (wine and Windows before POSIX rename semantics).
bool renameReplacesOpenFiles() { return false; }

base::Result<std::unique_ptr<AppendFile>> openAppend(const fs::path& p) {
  // FILE_READ_DATA besides appending: LockFileEx needs read or write access.
  win::Handle h(::CreateFileW(
      p.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return base::fail(win::lastErrorText());
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h.get(), &fi)) return base::fail(win::lastErrorText());
  if (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::fail("is a symbolic link");
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return base::fail("not a regular file");
  FileID id = idOf(fi);
  return std::unique_ptr<AppendFile>(new WinAppendFile(std::move(h), id));
}

base::Result<void> writeNewFile(const fs::path& p, std::string_view bytes) {
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::fail(win::lastErrorText());
  bool ok = writeAll(h, bytes);
  std::string err = ok ? std::string() : win::lastErrorText();
  if (!::CloseHandle(h) && ok) {
    ok = false;
    err = win::lastErrorText();
  }
  if (!ok) return base::fail(err);
  return {};
}

void copyFileAccess(const fs::path& from, const fs::path& to) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
  // A list that was protected from inheritance stays protected on the copy.
  if (::GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED))
    info |= PROTECTED_DACL_SECURITY_INFORMATION;
  else
    info |= UNPROTECTED_DACL_SECURITY_INFORMATION;
  ::SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT, info, nullptr, nullptr, dacl,
                          nullptr);
  ::LocalFree(sd);
}

}  // namespace platform
