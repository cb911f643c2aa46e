#include <windows.h>

#include <cstdlib>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {

using win::narrow;
using win::widen;

std::optional<std::string> getEnv(std::string_view name) {
  const std::wstring wname = widen(name);
  // The first call sizes the buffer. An empty variable needs one unit (its
  // NUL) on Windows but yields 0 under wine: only the error code tells it
  // from an unset one. Loop in case the value grows between calls.
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  for (;;) {
    std::wstring buf(size, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    DWORD got = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), size);
    if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (got < size) {
      buf.resize(got);
      return narrow(buf);
    }
    size = got;
  }
}

bool hostIsWindows() { return true; }
bool hostIsMac() { return false; }

void setEnv(std::string_view name, const std::optional<std::string>& value) {
  const std::wstring wname = widen(name);
  // The C runtime keeps its own copy of the environment; _wputenv_s updates both
  // it and the process's block, but an empty value removes the variable there,
  // so the Win32 call sets an empty one explicitly.
  const std::wstring wvalue = value ? widen(*value) : std::wstring();
  ::_wputenv_s(wname.c_str(), wvalue.c_str());
  if (value && value->empty()) ::SetEnvironmentVariableW(wname.c_str(), L"");
}

namespace {

// A folder named by an environment variable, failing as the variable's name says.
base::Result<std::string> folderVariable(std::string_view name, std::string_view shown) {
  auto v = getEnv(name);
  if (!v || v->empty()) return base::fail("%" + std::string(shown) + "% is not defined");
  return *v;
}

}  // namespace

const char* homeVariable() { return "USERPROFILE"; }
base::Result<std::string> homeDir() { return folderVariable(homeVariable(), "userprofile"); }
base::Result<std::string> configDir() { return folderVariable("APPDATA", "AppData"); }
base::Result<std::string> localDataDir() { return folderVariable("LOCALAPPDATA", "LocalAppData"); }

fs::path tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) {
    std::error_code ec;
    auto p = fs::temp_directory_path(ec);
    return ec ? fs::path(L"C:\\Windows\\Temp") : p;
  }
  std::wstring w(buf, n);
  // GetTempPathW ends with a backslash; keep it only for a drive root ("C:\").
  if (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
  return fs::path(w);
}

fs::path u8path(std::string_view utf8) { return fs::path(widen(utf8)); }

std::string pathText(const fs::path& p) { return narrow(p.native()); }

std::string rawMachineID() {
  // The 64-bit view: a 32-bit build would otherwise read a redirected key.
  wchar_t buf[128];
  DWORD bytes = sizeof buf;
  LSTATUS rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                              RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &bytes);
  if (rc != ERROR_SUCCESS || bytes < sizeof(wchar_t)) return "";
  return narrow(std::wstring_view(buf, bytes / sizeof(wchar_t) - 1));  // without the NUL
}

base::Result<std::string> executablePath() {
  // GetModuleFileNameW truncates silently and returns the buffer size; grow and retry.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::fail("executable path: " + win::lastErrorText());
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    if (buf.size() >= 65536) return base::fail("executable path: the path is too long");
    buf.resize(buf.size() * 2);
  }
}

base::Result<fs::path> realPath(const fs::path& p) {
  const std::string shown = "resolve " + pathText(p);
  // Opening follows every link and junction; the handle then knows the final name.
  win::Handle h(::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return base::fail(shown + ": " + win::lastErrorText());
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return base::fail(shown + ": " + win::lastErrorText());
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // n is the size needed, with the NUL
  }
  // The answer is in the long-path form: \\?\C:\... or \\?\UNC\server\share\...
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
    buf = L"\\\\" + buf.substr(8);
  else if (buf.rfind(L"\\\\?\\", 0) == 0 && buf.size() >= 6 && buf[5] == L':')
    buf = buf.substr(4);
  return fs::path(buf);
}

std::int64_t processID() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

int localUTCOffset(std::chrono::system_clock::time_point t) {
  // FILETIME counts 100 ns ticks from 1601-01-01; the system clock counts from 1970.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  constexpr std::int64_t kEpochDiff = 116444736000000000LL;
  std::int64_t ticks = std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count() + kEpochDiff;
  if (ticks < 0) return 0;
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(ticks);
  FILETIME ft{u.LowPart, u.HighPart};
  SYSTEMTIME utc, local;
  if (!::FileTimeToSystemTime(&ft, &utc)) return 0;
  // The current zone, with the daylight-saving rules of that year where Windows keeps them.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  FILETIME lft;
  if (!::SystemTimeToFileTime(&local, &lft)) return 0;
  ULARGE_INTEGER lu;
  lu.LowPart = lft.dwLowDateTime;
  lu.HighPart = lft.dwHighDateTime;
  // Whole seconds: the sub-second part of the instant cancels out.
  std::int64_t diff =
      static_cast<std::int64_t>(lu.QuadPart) / 10000000 - static_cast<std::int64_t>(u.QuadPart) / 10000000;
  return static_cast<int>(diff);
}

}  // namespace platform
