#include <aclapi.h>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

FileId idOf(const BY_HANDLE_FILE_INFORMATION& fi) {
  return {fi.dwVolumeSerialNumber, (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

class WinAppendFile final : public AppendFile {
 public:
  WinAppendFile(win::Handle h, FileId id) : h_(std::move(h)), id_(id) {}
  FileId id() const override { return id_; }
  base::Result<std::uint64_t> append(std::string_view bytes) override {
    if (!writeAll(h_.get(), bytes)) return base::fail(win::lastErrorText());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h_.get(), &size)) return base::fail(win::lastErrorText());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

 private:
  win::Handle h_;
  FileId id_;
};

}  // namespace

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

base::Result<std::unique_ptr<AppendFile>> openAppend(const fs::path& p) {
  win::Handle h(::CreateFileW(p.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
  if (!h.valid()) return base::fail(win::lastErrorText());
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h.get(), &fi)) return base::fail(win::lastErrorText());
  if (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::fail("is a symbolic link");
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return base::fail("not a regular file");
  FileId id = idOf(fi);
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
