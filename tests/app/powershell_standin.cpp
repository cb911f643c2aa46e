// A stand-in for Windows PowerShell under wine, whose powershell.exe is a stub
// that does nothing: it runs the one script an update's relaunch hands it,
//   Wait-Process -Id PID -ErrorAction SilentlyContinue; Start-Process -FilePath 'PATH'
// as PowerShell does (wait until that process has ended, then start the
// program), and refuses any other script with status 1.
// scripts/test-windows-tray.sh puts it first on wine's PATH.
#include <windows.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

std::wstring widen(const std::string& s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string script;
  for (int i = 1; i + 1 < argc; ++i)
    if (_wcsicmp(argv[i], L"-Command") == 0) script = narrow(argv[i + 1]);
  static const std::regex relaunch(
      R"(Wait-Process -Id (\d+) -ErrorAction SilentlyContinue; Start-Process -FilePath '((?:[^']|'')*)')");
  std::smatch m;
  if (!std::regex_match(script, m, relaunch)) {
    std::fprintf(stderr, "powershell stand-in: not the relaunch script: %s\n", script.c_str());
    return 1;
  }
  const auto pid = static_cast<DWORD>(std::stoul(m[1].str()));
  const std::string path = std::regex_replace(m[2].str(), std::regex("''"), "'");
  if (HANDLE p = ::OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    ::WaitForSingleObject(p, INFINITE);
    ::CloseHandle(p);
  }
  std::wstring cmd = L"\"" + widen(path) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "powershell stand-in: cannot start %s (error %lu)\n", path.c_str(),
                 ::GetLastError());
    return 1;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 0;
}
