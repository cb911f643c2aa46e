// What crosses the OS boundary when Velkora drives other processes: argument
// quoting, program lookup, window close requests, lock names. The children are
// this test executable running one of the disabled helper tests below.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

using testutil::ChildGuard;
using testutil::selfPath;
using testutil::waitUntil;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kOutVar = "VELKORA_TEST_CHILD_OUT";
const char* const kMarker = "--velkora-args--";

// This process's arguments as the OS hands them over, in UTF-8.
std::vector<std::string> ownArguments() {
  std::vector<std::string> out;
#ifdef _WIN32
  int n = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 0; argv && i < n; ++i) {
    int len = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(len > 0 ? len - 1 : 0), '\0');
    if (len > 1) ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), len, nullptr, nullptr);
    out.push_back(s);
  }
  if (argv) ::LocalFree(argv);
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
#endif
  return out;
}

void writeOut(const std::string& text) {
  auto path = platform::getEnv(kOutVar);
  if (!path) std::exit(2);
  std::ofstream out(platform::u8path(*path), std::ios::binary);
  out << text;
}

// Child: writes every argument after the marker, each ended by a NUL.
TEST(BoundaryChild, DISABLED_EchoArgs) {
  auto args = ownArguments();
  std::string text;
  bool after = false;
  for (const auto& a : args) {
    if (after) text += a + '\0';
    if (a == kMarker) after = true;
  }
  writeOut(text);
  std::exit(after ? 0 : 3);
}

#ifdef _WIN32
LRESULT CALLBACK closeWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_CLOSE) {
    ::DestroyWindow(h);
    return 0;
  }
  if (msg == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(h, msg, w, l);
}
#endif

// Child: owns a hidden top-level window, as the tray application does, and
// ends when it is asked to close; says "ready" once it can be asked.
TEST(BoundaryChild, DISABLED_WindowUntilClosed) {
#ifdef _WIN32
  WNDCLASSW wc{};
  wc.lpfnWndProc = closeWindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelkoraTestWindow";
  if (!::RegisterClassW(&wc)) std::exit(4);
  HWND h = ::CreateWindowExW(0, wc.lpszClassName, L"Velkora test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                             nullptr, nullptr, wc.hInstance, nullptr);
  if (!h) std::exit(5);
  ::SetTimer(h, 1, 60000, nullptr);  // never outlive a failed test by long
  writeOut("ready");
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) std::exit(1);
    ::DispatchMessageW(&msg);
  }
  std::exit(0);
#else
  writeOut("ready");
  std::this_thread::sleep_for(60s);
  std::exit(1);
#endif
}

std::vector<std::string> childArgs(const std::string& test) {
  return testutil::childTestArgs("BoundaryChild.DISABLED_" + test);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST(Boundary, ArgumentsArriveExactlyAsGiven) {
  testutil::TempDir dir;
  fs::path out = dir.path() / "args";
  testutil::ScopedEnv env(kOutVar, out.string());
  const std::vector<std::string> given = {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "trailing\\",
      "trailing space\\",
      "C:\\Program Files\\Velkora\\",
      "back\\\\\"slash",
      "\\\\server\\share",
      "semi;colon & pipe | caret ^ percent %PATH%",
      "Zo\xC3\xAB \xCE\xA9 \xF0\x9F\x8E\xAD",
      "line\nbreak",
  };
  auto args = childArgs("EchoArgs");
  args.push_back(kMarker);
  args.insert(args.end(), given.begin(), given.end());
  auto rc = platform::runProcess(selfPath(), args);
  ASSERT_OK(rc);
  ASSERT_EQ(*rc, 0);
  std::string text = testutil::readFile(out);
  std::vector<std::string> got;
  for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    got.push_back(text.substr(start, end - start));
  EXPECT_EQ(got, given);
}

// A bare program name is found on the system's search path.
TEST(Boundary, BareProgramNamesAreLookedUp) {
#ifdef _WIN32
  auto rc = platform::runProcess("cmd", {"/c", "exit", "5"});
#else
  auto rc = platform::runProcess("sh", {"-c", "exit 5"});
#endif
  ASSERT_OK(rc);
  EXPECT_EQ(*rc, 5);
  EXPECT_FALSE(platform::runProcess("velkora-no-such-program", {}).has_value());
}

#ifdef _WIN32
// A program planted in the current folder never stands in for a bare name.
TEST(Boundary, TheCurrentFolderIsNotSearched) {
  testutil::TempDir dir;
  fs::copy_file(platform::u8path(selfPath()), dir.path() / "velkora-planted.exe");
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto rc = platform::runProcess("velkora-planted", childArgs("EchoArgs"));
  fs::current_path(old);
  EXPECT_FALSE(rc.has_value());
}
#endif

TEST(Boundary, SnapshotFindsAChildByNameIgnoringCase) {
  testutil::TempDir dir;
  testutil::ScopedEnv env(kOutVar, (dir.path() / "ready").string());
  std::string self = selfPath();
  std::string name = lower(platform::pathText(platform::u8path(self).filename()));
  auto pid = platform::startProcess(self, childArgs("WindowUntilClosed"));
  ASSERT_OK(pid);
  ChildGuard guard{*pid};
  auto find = [&](const std::string& wanted) {
    std::vector<platform::ProcessInfo> found;
    for (const auto& p : platform::listProcesses())
      if (lower(p.name) == lower(wanted)) found.push_back(p);
    return found;
  };
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  bool seen = waitUntil([&] {
    for (const auto& p : find(upper))
      if (p.pid == *pid) return p.exePath == self;
    return false;
  });
  EXPECT_TRUE(seen) << "child " << *pid << " as " << upper;

  ASSERT_OK(platform::forceKill(*pid));
  EXPECT_TRUE(waitUntil([&] {
    for (const auto& p : find(name))
      if (p.pid == *pid) return false;
    return true;
  })) << "an ended child is still listed";
}

TEST(Boundary, CloseRequestEndsAChildWithAWindow) {
  testutil::TempDir dir;
  fs::path ready = dir.path() / "ready";
  testutil::ScopedEnv env(kOutVar, ready.string());
  auto pid = platform::startProcess(selfPath(), childArgs("WindowUntilClosed"));
  ASSERT_OK(pid);
  ChildGuard guard{*pid};
  ASSERT_TRUE(waitUntil([&] { return testutil::readFile(ready) == "ready"; })) << "the child never got ready";
  EXPECT_TRUE(platform::processAlive(*pid));
  ASSERT_OK(platform::requestClose(*pid));
  EXPECT_TRUE(waitUntil([&] { return !platform::processAlive(*pid); }));
}

TEST(Boundary, LockNamesKeepTheirNamespaceAndStayDistinct) {
  const std::string base = "Velkora-boundary-test-" + std::to_string(platform::processID());
  auto local = platform::acquireInstanceLock("Local\\" + base);
  ASSERT_OK(local);
  ASSERT_TRUE(*local);
  auto again = platform::acquireInstanceLock("Local\\" + base);
  ASSERT_OK(again);
  EXPECT_FALSE(*again);
#ifdef _WIN32
  // Local\ is the session's own namespace, where plain names live too.
  auto plain = platform::acquireInstanceLock(base);
  ASSERT_OK(plain);
  EXPECT_FALSE(*plain) << "the namespace prefix was not kept";
  // Kernel object names hold a backslash only after the namespace; the rest
  // is escaped, and the escaping keeps names that differ only there apart.
  std::vector<std::unique_ptr<platform::InstanceLock>> held;
  for (std::string suffix : {"a\\b", "a/b", "a%5Cb", "a%b", "a%25b"}) {
    auto l = platform::acquireInstanceLock(base + "-" + suffix);
    ASSERT_OK(l);
    EXPECT_TRUE(*l) << suffix;
    held.push_back(std::move(*l));
  }
#endif
}

}  // namespace
