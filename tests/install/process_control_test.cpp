#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/process_control.hpp"
#include "install_env.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install::PathRules;
using installtest::FakeProfile;

// windowsAppsFolder returns the path component after WindowsApps, whatever the case or slash
// style, and an empty string when nothing follows or the component is absent.
TEST(Ownership, WindowsAppsFolderAndPackages) {
  EXPECT_EQ(install::windowsAppsFolder(
                "C:\\Program Files\\WindowsApps\\Claude_1.2.3.0_x64__pzs8sxrjxfjjc\\app\\claude.exe"),
            "Claude_1.2.3.0_x64__pzs8sxrjxfjjc");
  EXPECT_EQ(install::windowsAppsFolder("C:/Program Files/windowsapps/X/claude.exe"), "X");
  EXPECT_EQ(install::windowsAppsFolder("C:\\Program Files\\WindowsApps"), "");
  EXPECT_EQ(install::windowsAppsFolder("C:\\Users\\u\\claude.exe"), "");

  struct Case {
    const char* path;
    const char* family;
    bool owned;
  } cases[] = {
      {"C:\\Program Files\\WindowsApps\\Claude_1.2.3.0_x64__pzs8sxrjxfjjc\\app\\claude.exe",
       "Claude_pzs8sxrjxfjjc", true},
      {"C:\\Program Files\\WindowsApps\\CLAUDE_0.9.0.0_arm64__PZS8SXRJXFJJC\\claude.exe",
       "Claude_pzs8sxrjxfjjc", true},
      {"C:\\Program Files\\WindowsApps\\Claude_1.2.3.0_x64__otherpublisher\\claude.exe",
       "Claude_pzs8sxrjxfjjc", false},
      {"C:\\Program Files\\WindowsApps\\ClaudeX_1.0_x64__pzs8sxrjxfjjc\\claude.exe", "Claude_pzs8sxrjxfjjc",
       false},
      {"C:\\Users\\u\\AppData\\Local\\AnthropicClaude\\claude.exe", "Claude_pzs8sxrjxfjjc", false},
      {"C:\\Program Files\\WindowsApps\\Claude_1.2.3.0_x64__pzs8sxrjxfjjc\\claude.exe", "Claude_", false},
      {"", "Claude_pzs8sxrjxfjjc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(install::inPackage(c.path, c.family), c.owned) << c.path << " " << c.family;
}

TEST(Ownership, UnderDirIgnoresCaseAndNeedsASeparator) {
  const char* dir = "C:\\Users\\u\\AppData\\Local\\AnthropicClaude";
  struct Case {
    const char* path;
    bool under;
  } cases[] = {
      {"C:\\Users\\u\\AppData\\Local\\AnthropicClaude\\app-1.0.0\\Claude.EXE", true},
      {"c:/users/U/appdata/local/anthropicclaude/claude.exe", true},
      {"C:\\Users\\u\\AppData\\Local\\AnthropicClaude2\\claude.exe", false},
      {"C:\\Users\\u\\AppData\\Local\\AnthropicClaude", false},
      {"C:\\Users\\u\\AppData\\Local\\AnthropicClaude\\..\\claude.exe", false},
      {"", false},
  };
  // The path is cleaned before the comparison, so AnthropicClaude\..\claude.exe counts as lying in
  // Local. The folder itself is not under itself, and AnthropicClaude2 fails because a separator
  // must follow the folder's name.
  for (const auto& c : cases) EXPECT_EQ(install::underDir(c.path, dir), c.under) << c.path;
  // An empty folder owns nothing; as a bare prefix it would match every path.
  EXPECT_FALSE(install::underDir("C:\\x\\claude.exe", ""));
  // The Posix variant accepts a trailing slash on the folder but, unlike the Windows one, respects
  // case.
  EXPECT_TRUE(install::underDirPosix("/opt/claude/sub/claude", "/opt/claude/"));
  EXPECT_FALSE(install::underDirPosix("/opt/Claude/claude", "/opt/claude"));
  EXPECT_FALSE(install::underDirPosix("/opt/claude2/claude", "/opt/claude"));
}

TEST(OtherInstances, SameFolderCopiesAndSetAsideExecutables) {
  std::vector<platform::ProcessInfo> procs = {
      {1, "velkora.exe", "C:\\Tools\\velkora.exe"},
      {2, "velkora.exe.old", "C:\\Tools\\velkora.exe.old"},
      {3, "Velkora.exe", "c:\\tools\\Velkora.exe"},
      {4, "velkora.exe", "D:\\Other\\velkora.exe"},
      {5, "velkora.exe.bak", "C:\\Tools\\velkora.exe.bak"},
      {6, "velkora.exe.3.OLD", "C:/Tools/sub/../velkora.exe.3.OLD"},
      {7, "velkora.exe", ""},
      {8, "velkora.exe", "C:\\Tools\\velkora.exe"},  // the caller itself
  };
  std::vector<std::int64_t> got;
  // Process 8 is left out by its id, 4 by its folder, 5 by its .bak ending and 7 because its path
  // is unknown. Process 6 stays in: its path cleans to C:\Tools, and a number before .old is
  // allowed in any case.
  for (const auto& p : install::otherInstances(procs, "C:\\Tools\\velkora.exe", 8, PathRules::Windows))
    got.push_back(p.pid);
  EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2, 3, 6}));

  std::vector<platform::ProcessInfo> posix = {
      {1, "velkora", "/opt/v/velkora"},   {2, "velkora.old", "/opt/v/velkora.old"},
      {3, "velkora", "/opt/V/velkora"},   {4, "velkora.bak", "/opt/v/velkora.bak"},
      {5, "velkora2", "/opt/v/velkora2"},
  };
  got.clear();
  // Here /opt/V is a different folder, and velkora2 is neither the same name nor a set-aside one.
  // The id 99 is not in the list, so nothing is left out as the caller.
  for (const auto& p : install::otherInstances(posix, "/opt/v/velkora", 99, PathRules::Posix))
    got.push_back(p.pid);
  EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2}));
}

TEST(WaitFor, TestsAtOnceAndUntilTheDeadline) {
  int calls = 0;
  // A zero timeout still tests the condition once, so something already true never counts as timed
  // out.
  EXPECT_TRUE(install::waitFor(0ms, [&] { return ++calls == 1; }));
  EXPECT_EQ(calls, 1);
  calls = 0;
  EXPECT_FALSE(install::waitFor(300ms, [&] { return ++calls < 0; }));
  EXPECT_GE(calls, 2);
  calls = 0;
  // The 30 seconds are only a limit; the wait ends with the third call, the first to succeed.
  EXPECT_TRUE(install::waitFor(30s, [&] { return ++calls == 3; }));
}

// ---- real processes ----

// Copies the stand-in program to `to` and returns the path.
std::string placeStandin(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(INSTALL_STANDIN_PATH, to, fs::copy_options::overwrite_existing);
  return to.string();
}

// The limit is wide enough for a slow machine and costs nothing otherwise, because the wait ends
// as soon as the condition holds.
bool waitUntil(const std::function<bool()>& cond) { return install::waitFor(30s, cond); }

// Ends every stand-in started from below `root` when the test ends.
struct Reaper {
  fs::path root;
  ~Reaper() {
    // The closing slash keeps a sibling folder, whose name merely starts with the same text, out
    // of the match.
    std::string prefix = root.string() + "/";
    for (const auto& p : platform::listProcesses())
      if (p.exePath.rfind(prefix, 0) == 0) (void)platform::forceKill(p.pid);
  }
};

// Starts a program and waits until the system lists it under its own path, since the code under
// test finds processes by path. The checks are not fatal, because the fatal ones need a function
// that returns void; a failed start gives 0 instead.
std::int64_t start(const std::string& exe) {
  auto pid = platform::startProcess(exe, {});
  EXPECT_TRUE(pid.has_value()) << pid.error().message();
  if (!pid) return 0;
  // Running once its image is visible.
  EXPECT_TRUE(waitUntil([&] { return platform::processImagePath(*pid) == exe; }));
  return *pid;
}

TEST(RestartClaude, ClosesStartsAgainAndLeavesOtherCopiesAlone) {
  if (platform::hostIsWindows())
    GTEST_SKIP() << "runs the client named by VELKORA_CLAUDE_EXE, which only Linux and macOS read";
  FakeProfile p;
  Reaper reaper{p.root()};
  std::string exe = placeStandin(p.root() / "claude" / "claude-desktop");
  // The same file name in another folder: only the folder tells this copy from the client.
  std::string elsewhere = placeStandin(p.root() / "other" / "claude-desktop");
  testutil::ScopedEnv claude("VELKORA_CLAUDE_EXE", exe);
  // Kept for the whole test, as processes() is called again after each restart to see what runs
  // from that installation.
  auto ci = install::findClaudeInstall();
  ASSERT_TRUE(ci.has_value());

  // Not running: just started.
  ASSERT_OK(install::RestartClaudeDesktop());
  auto first = ci->processes();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].exePath, exe);

  std::int64_t other = start(elsewhere);
  ASSERT_OK(install::RestartClaudeDesktop());
  auto second = ci->processes();
  ASSERT_EQ(second.size(), 1u);
  // A new id proves that the old process was replaced and not just left running.
  EXPECT_NE(second[0].pid, first[0].pid);
  EXPECT_TRUE(waitUntil([&] { return !platform::processAlive(first[0].pid); }));
  EXPECT_TRUE(platform::processAlive(other));
}

TEST(RestartClaude, AClientThatIgnoresTheCloseRequestIsNotStartedTwice) {
  if (platform::hostIsWindows())
    GTEST_SKIP() << "runs the client named by VELKORA_CLAUDE_EXE, which only Linux and macOS read";
  FakeProfile p;
  Reaper reaper{p.root()};
  std::string exe = placeStandin(p.root() / "claude" / "claude-desktop");
  testutil::ScopedEnv claude("VELKORA_CLAUDE_EXE", exe);
  std::int64_t pid;
  fs::path ready = p.root() / "ready";
  {
    // A child copies the environment when it starts, so both variables are needed only in this
    // block. They are gone before the restart, and a client started by it would not inherit them.
    testutil::ScopedEnv mode("VELKORA_STANDIN_MODE", "ignore-term");
    testutil::ScopedEnv readyFile("VELKORA_STANDIN_READY", ready.string());
    pid = start(exe);
  }
  // Only once it ignores the request.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(ready); }));
  EXPECT_ERR(install::RestartClaudeDesktop(),
             "it did not close when asked, and may have gone to the notification area instead of quitting");
  auto ci = install::findClaudeInstall();
  ASSERT_TRUE(ci.has_value());
  // Exactly the original process must remain. Starting the client again while the old one still
  // runs would leave two.
  auto running = ci->processes();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].pid, pid);
}

TEST(RestartClaude, NotFoundAndStartFailures) {
  if (platform::hostIsWindows())
    GTEST_SKIP() << "runs the client named by VELKORA_CLAUDE_EXE, which only Linux and macOS read";
  FakeProfile p;
  // The profile alone makes the lookup end at this path, which does not exist, so the message has
  // to name it.
  std::string missing = (p.root() / "no-claude" / "claude-desktop").string();
  EXPECT_ERR(install::RestartClaudeDesktop(),
             "Claude Desktop not found; looked for its executable at " + missing);

  fs::create_directories(p.root() / "claude");
  testutil::writeFile(p.root() / "claude" / "claude-desktop", "not a program");
  // Without the execute permission the file is found but cannot be started, which leads to the
  // relaunch error instead of the one for a missing client.
  fs::permissions(p.root() / "claude" / "claude-desktop", fs::perms::owner_read | fs::perms::owner_write);
  testutil::ScopedEnv claude("VELKORA_CLAUDE_EXE", (p.root() / "claude" / "claude-desktop").string());
  auto r = install::RestartClaudeDesktop();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("relaunch Claude Desktop: ", 0), 0u) << r.error().message();
}

TEST(StopOtherInstances, StopsCopiesAndSetAsideFilesInTheOwnFolderOnly) {
  FakeProfile p;
  Reaper reaper{p.root()};
  fs::path tools = p.root() / "Tools";
  // Three copies qualify, by the same name or by an .old ending in any case. The .bak file and the
  // copy in another folder must survive.
  std::int64_t same = start(placeStandin(tools / "velkora"));
  std::int64_t old = start(placeStandin(tools / "velkora.old"));
  std::int64_t numbered = start(placeStandin(tools / "velkora.3.OLD"));
  std::int64_t bak = start(placeStandin(tools / "velkora.bak"));
  std::int64_t other = start(placeStandin(p.root() / "Other" / "velkora"));

  install::StopOtherInstances((tools / "velkora").string());
  // Checked at once without waiting, so StopOtherInstances may return only when the processes have
  // really ended.
  for (auto pid : {same, old, numbered}) EXPECT_FALSE(platform::processAlive(pid)) << pid;
  for (auto pid : {bak, other}) EXPECT_TRUE(platform::processAlive(pid)) << pid;

  // Nothing left to stop: returns without waiting for anything.
  install::StopOtherInstances((tools / "velkora").string());
  EXPECT_TRUE(platform::processAlive(bak));
}

}  // namespace
