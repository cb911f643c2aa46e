#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "base/textform.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {

using win::narrow;
using win::widen;

namespace {

// ---- image paths ----

using QueryImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

// Looked up by name at first use, as the function is absent from old kernel32 builds.
QueryImageNameFn queryImageName() {
  static const QueryImageNameFn kFn = [] {
    HMODULE k32 = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC p = k32 ? ::GetProcAddress(k32, "QueryFullProcessImageNameW") : nullptr;
    return reinterpret_cast<QueryImageNameFn>(reinterpret_cast<void (*)()>(p));
  }();
  return kFn;
}

bool validPID(std::int64_t pid) { return pid > 0 && pid <= static_cast<std::int64_t>(MAXDWORD); }

// ---- command lines ----

// One argument as the C runtime and CommandLineToArgvW read it back: quoted
// when it is empty or holds blanks or quotes; backslashes doubled only where
// they precede a quote.
void appendArg(std::wstring& cmd, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      cmd.append(backslashes * 2 + 1, L'\\');
    else
      cmd.append(backslashes, L'\\');
    cmd += c;
    backslashes = 0;
  }
  cmd.append(backslashes * 2, L'\\');
  cmd += L'"';
}

// The program name is read up to the next quote, without escapes.
void appendProgram(std::wstring& cmd, std::wstring_view exe) {
  if (!exe.empty() && exe.find_first_of(L" \t") == std::wstring_view::npos) {
    cmd += exe;
    return;
  }
  cmd += L'"';
  cmd += exe;
  cmd += L'"';
}

bool isFile(const std::wstring& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool endsWithNoCase(std::wstring_view s, std::wstring_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::towlower(s[s.size() - suffix.size() + i]) != std::towlower(suffix[i])) return false;
  return true;
}

std::wstring joinDir(std::wstring dir, std::wstring_view name) {
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  return dir + std::wstring(name);
}

// Finds a bare program name ("taskkill", "explorer.exe") in the system
// folders, then in the absolute entries of PATH. The current folder is never
// searched, so a file planted there cannot stand in for a system program.
std::optional<std::wstring> lookPath(std::wstring_view name) {
  std::vector<std::wstring> names;
  if (endsWithNoCase(name, L".exe") || endsWithNoCase(name, L".com"))
    names.emplace_back(name);
  else
    names = {std::wstring(name) + L".exe", std::wstring(name) + L".com"};

  std::vector<std::wstring> dirs;
  wchar_t buf[MAX_PATH + 1];
  if (UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1); n > 0 && n <= MAX_PATH) dirs.emplace_back(buf, n);
  if (UINT n = ::GetWindowsDirectoryW(buf, MAX_PATH + 1); n > 0 && n <= MAX_PATH) dirs.emplace_back(buf, n);
  if (auto path = getEnv("PATH")) {
    std::wstring wpath = widen(*path);
    for (size_t start = 0; start <= wpath.size();) {
      size_t end = wpath.find(L';', start);
      if (end == std::wstring::npos) end = wpath.size();
      std::wstring entry = wpath.substr(start, end - start);
      if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
        entry = entry.substr(1, entry.size() - 2);
      bool absolute = (entry.size() >= 3 && entry[1] == L':' && (entry[2] == L'\\' || entry[2] == L'/')) ||
                      (entry.size() >= 2 && entry[0] == L'\\' && entry[1] == L'\\');
      if (absolute) dirs.push_back(entry);
      start = end + 1;
    }
  }
  for (const auto& d : dirs)
    for (const auto& n : names)
      if (auto candidate = joinDir(d, n); isFile(candidate)) return candidate;
  return std::nullopt;
}

// A started child: its handle (closed by the owner) and id.
struct Child {
  win::Handle process;
  DWORD pid = 0;
};

// Starts exe with args without a console window. Standard input and output go
// to the NUL device, so a child never writes into the protocol stream of an
// MCP server and never waits on its input; only that one handle is inherited.
// With `out`, standard output goes to that (inheritable) handle instead.
base::Result<Child> spawn(const std::string& exe, const std::vector<std::string>& args,
                          HANDLE out = nullptr) {
  const std::string shown = "start " + base::quote(exe);
  if (exe.empty()) return base::fail("start process: no program given");
  if (exe.find('\0') != std::string::npos) return base::fail(shown + ": the name contains a NUL character");
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos)
      return base::fail(shown + ": an argument contains a NUL character");

  std::wstring app = widen(exe);
  if (app.find_first_of(L"\\/:") == std::wstring::npos) {
    auto found = lookPath(app);
    if (!found) return base::fail("exec: " + base::quote(exe) + ": executable file not found in %PATH%");
    app = *found;
  }
  if (app.find(L'"') != std::wstring::npos) return base::fail(shown + ": the name contains a quote");
  std::wstring cmd;
  appendProgram(cmd, app);
  for (const auto& a : args) {
    cmd += L' ';
    appendArg(cmd, widen(a));
  }

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win::Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                OPEN_EXISTING, 0, nullptr));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  std::vector<char> attrBuf;
  HANDLE inherit[2] = {nul.get(), out};
  const size_t inheritBytes = out ? sizeof inherit : sizeof(HANDLE);
  bool attrs = false;
  if (nul.valid()) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.get();
    if (out) si.StartupInfo.hStdOutput = out;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrBuf.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (size > 0 && ::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      attrs = true;
      if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, inheritBytes,
                                      nullptr, nullptr)) {
        si.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
    }
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, nul.valid() ? TRUE : FALSE, flags,
                             nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD err = ok ? 0 : ::GetLastError();
  if (attrs) ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data()));
  if (!ok) return base::fail(shown + ": " + win::errorText(err));
  ::CloseHandle(pi.hThread);
  return Child{win::Handle(pi.hProcess), pi.dwProcessId};
}

// Runs taskkill with the arguments, waits, and turns a failure into an error.
base::Result<void> taskkill(std::vector<std::string> args) {
  std::string shown = "taskkill";
  for (const auto& a : args) shown += " " + a;
  auto rc = runProcess("taskkill", args);
  if (!rc) return base::fail(rc.error().wrap(shown));
  if (*rc != 0) return base::fail(shown + ": exit status " + std::to_string(*rc));
  return {};
}

}  // namespace

std::vector<ProcessInfo> listProcesses() {
  std::vector<ProcessInfo> out;
  win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(PROCESSENTRY32W);
  if (!::Process32FirstW(snap.get(), &entry)) return out;
  do {
    size_t len = 0;
    while (len < MAX_PATH && entry.szExeFile[len] != L'\0') ++len;
    ProcessInfo info;
    info.pid = static_cast<std::int64_t>(entry.th32ProcessID);
    info.name = narrow(std::wstring_view(entry.szExeFile, len));
    info.exePath = processImagePath(info.pid);
    out.push_back(std::move(info));
    entry.dwSize = sizeof(PROCESSENTRY32W);
  } while (::Process32NextW(snap.get(), &entry));
  return out;
}

std::string processImagePath(std::int64_t pid) {
  if (!validPID(pid)) return "";
  QueryImageNameFn query = queryImageName();
  if (!query) return "";
  win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h.valid()) return "";
  // An ended process stays openable while anyone holds a handle to it; it has no image any more.
  DWORD code = 0;
  if (!::GetExitCodeProcess(h.get(), &code) || code != STILL_ACTIVE) return "";
  for (DWORD cap : {DWORD{1024}, DWORD{32768}}) {
    std::wstring buf(cap, L'\0');
    DWORD n = cap;
    if (query(h.get(), 0, buf.data(), &n)) return narrow(std::wstring_view(buf.data(), n));
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return "";
  }
  return "";
}

bool processAlive(std::int64_t pid) {
  if (!validPID(pid)) return false;
  win::Handle h(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;  // exists, but is not ours to open
  return ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

base::Result<std::int64_t> startProcess(const std::string& exe, const std::vector<std::string>& args) {
  auto child = spawn(exe, args);
  if (!child) return base::fail(child.error());
  return static_cast<std::int64_t>(child->pid);
}

base::Result<int> runProcess(const std::string& exe, const std::vector<std::string>& args) {
  auto child = spawn(exe, args);
  if (!child) return base::fail(child.error());
  if (::WaitForSingleObject(child->process.get(), INFINITE) != WAIT_OBJECT_0)
    return base::fail("wait for " + base::quote(exe) + ": " + win::lastErrorText());
  DWORD code = 0;
  if (!::GetExitCodeProcess(child->process.get(), &code))
    return base::fail("exit status of " + base::quote(exe) + ": " + win::lastErrorText());
  return static_cast<int>(code);
}

base::Result<CapturedRun> runCapture(const std::string& exe, const std::vector<std::string>& args,
                                     std::size_t maxOutput, std::chrono::milliseconds limit) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) return base::fail("create pipe: " + win::lastErrorText());
  win::Handle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  auto child = spawn(exe, args, writeEnd);
  writer = win::Handle();  // the child holds the only write end now
  if (!child) return base::fail(child.error());
  CapturedRun run;
  // Polled rather than read blocking: the pipe is drained while the child
  // runs (it never blocks on a full pipe), and a grandchild that keeps the
  // write end open cannot hold us past the child's end.
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  char buf[8192];
  for (;;) {
    // Exit is looked at before the pipe, so nothing written before it is missed.
    bool exited = ::WaitForSingleObject(child->process.get(), 0) == WAIT_OBJECT_0;
    DWORD avail = 0;
    bool open = ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) != 0;
    if (open && avail > 0) {
      DWORD n = 0;
      if (!::ReadFile(readEnd, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr)) break;
      size_t room = maxOutput - std::min(maxOutput, run.output.size());
      run.output.append(buf, std::min<size_t>(room, n));
      continue;
    }
    if (!open || exited) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      ::TerminateProcess(child->process.get(), 1);
      ::WaitForSingleObject(child->process.get(), INFINITE);
      break;
    }
    ::Sleep(10);
  }
  if (timedOut) return base::fail(exe + " did not finish within " + std::to_string(limit.count()) + " ms");
  ::WaitForSingleObject(child->process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(child->process.get(), &code))
    return base::fail("exit status of " + base::quote(exe) + ": " + win::lastErrorText());
  run.exitCode = static_cast<int>(code);
  return run;
}

// What Windows users know as a polite close: taskkill without /F posts
// WM_CLOSE to the process's top-level windows; the application may decline.
base::Result<void> requestClose(std::int64_t pid) {
  if (!validPID(pid)) return base::fail("close process " + std::to_string(pid) + ": no such process");
  return taskkill({"/PID", std::to_string(pid)});
}

base::Result<void> forceKill(std::int64_t pid) {
  if (!validPID(pid)) return base::fail("kill process " + std::to_string(pid) + ": no such process");
  return taskkill({"/F", "/PID", std::to_string(pid)});
}

base::Result<void> openFolder(const std::string& path) {
  auto pid = startProcess("explorer", {path});
  if (!pid) return base::fail(pid.error());
  return {};
}

}  // namespace platform
