/*
 * Runs the install and uninstall modes as separate processes and checks their exit status, what
 * they print to stderr, and what they leave on disk. FakeProfile changes this process's
 * environment and the child inherits it, so the tool works inside the temporary profile. For
 * uninstall, the tool is copied into that profile and other copies are started in "sleep" mode,
 * because which processes are stopped depends on where their executables lie. A Reaper ends copies
 * that are still running when such a test finishes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "cli_fixture.hpp"
#include "install/claude_config.hpp"
#include "install/plugin_files.hpp"
#include "install/process_control.hpp"
#include "install_env.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using installtest::FakeProfile;

// Holds the exit code, or -1 if the tool did not exit normally, and the text it wrote to stderr.
struct Run {
  int status;
  std::string log;
};

// Runs the tool at `exe` in `mode`, with this process's environment.
Run runTool(const FakeProfile& p, const std::string& exe, const std::string& mode) {
  fs::path err = p.root() / "stderr.txt";
  // Single quotes keep spaces in the paths intact, but a path that itself holds a single quote
  // would break the command.
  std::string cmd = "'" + exe + "' " + mode + " >/dev/null 2>'" + err.string() + "'";
  int st = std::system(cmd.c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, testutil::readFile(err)};
}

// The tool copied to `to`, as the executable under test.
std::string placeTool(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(INSTALL_CLI_PATH, to, fs::copy_options::overwrite_existing);
  // The canonical path is returned because startCopy compares it for equality with the image path
  // that the system reports, in which links are already resolved.
  return fs::canonical(to).string();
}

// Must be declared after the FakeProfile, so that it is destroyed first: canonical throws once the
// folder is gone, and an exception leaving a destructor ends the test program.
struct Reaper {
  fs::path root;
  ~Reaper() {
    // The final slash keeps out sibling folders whose names merely begin alike: "/tmp/a/" does not
    // match "/tmp/ab/velkora".
    std::string prefix = fs::canonical(root).string() + "/";
    for (const auto& p : platform::listProcesses())
      if (p.exePath.rfind(prefix, 0) == 0) (void)platform::forceKill(p.pid);
  }
};

std::int64_t startCopy(const std::string& exe) {
  auto pid = platform::startProcess(exe, {"sleep"});
  EXPECT_TRUE(pid.has_value());
  if (!pid) return 0;
  // A process just started may still show its parent's image, so the test waits until the new path
  // appears. Otherwise an uninstall run straight afterwards could miss the copy.
  EXPECT_TRUE(
      install::waitFor(std::chrono::seconds(30), [&] { return platform::processImagePath(*pid) == exe; }));
  return *pid;
}

TEST(InstallPluginCLI, FailsWithoutGrandMA3) {
  FakeProfile p;
  auto r = runTool(p, INSTALL_CLI_PATH, "install");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.log, "install plugin: MA3 plugin directory not found\n");
}

TEST(InstallPluginCLI, InstallsForTheDefaultSharedFolderTwiceAlike) {
  FakeProfile p;
  p.makeLibrary();
  // The variable is set to a different folder to show that the command ignores it: BASE must name
  // the default shared folder, and "elsewhere" must not appear.
  testutil::ScopedEnv shared("MA3_SHARED_DIR", (p.root() / "elsewhere").string());
  auto first = runTool(p, INSTALL_CLI_PATH, "install");
  EXPECT_EQ(first.status, 0);
  // The fingerprint is taken from the text as carried, with its placeholders still in it, so it
  // does not depend on the user's shared folder.
  std::string fp = install::PluginFingerprint(installtest::kCLILua);
  EXPECT_EQ(first.log, "copied Velkora.lua + Velkora.xml into MA3 (BASE=" + p.shared().string() +
                           ", fingerprint=" + fp + ") — reload the plugin in the console\n");
  std::string lua = testutil::readFile(p.pluginDir() / "Velkora.lua");
  EXPECT_NE(lua.find("local BASE = \"" + p.shared().string() + "\"\r\n"), std::string::npos);
  auto second = runTool(p, INSTALL_CLI_PATH, "install");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.log, first.log);
  EXPECT_EQ(testutil::readFile(p.pluginDir() / "Velkora.lua"), lua);
  EXPECT_FALSE(fs::exists(p.root() / "elsewhere"));
  EXPECT_FALSE(fs::exists(p.claudeConfig()));
}

// An empty profile has no entry, plugin or folders for either, and none of that counts as a
// failure.
TEST(UninstallCLI, NothingInstalledLogsNothingAndWritesNothing) {
  FakeProfile p;
  auto r = runTool(p, INSTALL_CLI_PATH, "uninstall");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log, "");
  EXPECT_FALSE(fs::exists(p.claudeConfig()));
}

TEST(UninstallCLI, StopsCopiesAndRemovesRegistrationAndPlugin) {
  FakeProfile p;
  Reaper reaper{p.root()};
  std::string self = placeTool(p.root() / "bin" / "velkora");
  // Three copies mark the limits: the same executable and velkora.old beside it must be stopped,
  // while the one of the same name in another folder must keep running.
  std::int64_t copy = startCopy(self);
  std::int64_t old = startCopy(placeTool(p.root() / "bin" / "velkora.old"));
  std::int64_t other = startCopy(placeTool(p.root() / "other" / "velkora"));
  p.makeLibrary();
  ASSERT_OK(install::InstallPlugin(installtest::kCLILua, installtest::kCLIXML, p.shared().string()));
  fs::create_directories(p.claudeConfig().parent_path());
  testutil::writeFile(p.claudeConfig(), "{\"mcpServers\": {\"x\": {\"command\": \"y\"}}}");
  // The entry has to name the very executable that runs the uninstall; otherwise the registration
  // and the plugin are left alone, as the next test shows.
  ASSERT_OK(install::RegisterClaude(self, p.shared().string()));

  auto r = runTool(p, self, "uninstall");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log, "");
  EXPECT_FALSE(platform::processAlive(copy));
  EXPECT_FALSE(platform::processAlive(old));
  EXPECT_TRUE(platform::processAlive(other));
  EXPECT_EQ(testutil::readFile(p.claudeConfig()),
            "{\n  \"mcpServers\": {\n    \"x\": {\n      \"command\": \"y\"\n    }\n  }\n}");
  EXPECT_FALSE(fs::exists(p.pluginDir() / "Velkora.lua"));
  EXPECT_FALSE(fs::exists(p.pluginDir() / "Velkora.xml"));
  // The shared folder and its contents stay.
  EXPECT_TRUE(fs::exists(p.shared() / "velkora-config-written.json"));
}

TEST(UninstallCLI, LeavesAnotherCopysRegistrationAndPlugin) {
  FakeProfile p;
  Reaper reaper{p.root()};
  std::string self = placeTool(p.root() / "bin" / "velkora");
  std::int64_t copy = startCopy(self);
  p.makeLibrary();
  ASSERT_OK(install::InstallPlugin(installtest::kCLILua, installtest::kCLIXML, p.shared().string()));
  // The command names a path where no file exists, so the decision rests on the registered text
  // alone.
  ASSERT_OK(install::RegisterClaude((p.root() / "elsewhere" / "velkora").string(), p.shared().string()));
  std::string config = testutil::readFile(p.claudeConfig());

  auto r = runTool(p, self, "uninstall");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log,
            "uninstall: Claude Desktop runs a different Velkora; leaving it and the MA3 plugin in place\n");
  // Copies of this executable are stopped even though the registration belongs to another one.
  EXPECT_FALSE(platform::processAlive(copy));
  EXPECT_EQ(testutil::readFile(p.claudeConfig()), config);
  EXPECT_TRUE(install::PluginFilesInstalled());
}

TEST(UninstallCLI, LogsFailuresAndGoesOn) {
  SKIP_WITHOUT_SYMLINKS();
  FakeProfile p;
  std::string self = placeTool(p.root() / "bin" / "velkora");
  p.makeLibrary();
  fs::create_directories(p.claudeConfig().parent_path());
  // The broken config makes the first removal step fail; the plugin file must still go, and the
  // exit status stays 0.
  testutil::writeFile(p.claudeConfig(), "{broken");
  testutil::writeFile(p.pluginDir() / "Velkora.xml", "x");
  auto r = runTool(p, self, "uninstall");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log.rfind("uninstall: update Claude Desktop config: parse existing config: ", 0), 0u) << r.log;
  EXPECT_FALSE(fs::exists(p.pluginDir() / "Velkora.xml"));
  EXPECT_EQ(testutil::readFile(p.claudeConfig()), "{broken");

  // A folder that is not empty cannot be deleted as a single file, which forces the plugin step to
  // fail too. The newline that starts the expected text shows that this message follows the
  // config's on a line of its own.
  fs::create_directories(p.pluginDir() / "Velkora.lua" / "keep");
  r = runTool(p, self, "uninstall");
  EXPECT_NE(r.log.find("\nuninstall: remove plugin: remove Velkora.lua: remove "), std::string::npos)
      << r.log;

  // A plugin folder that cannot be searched is no missing file: the failure is logged.
  fs::remove_all(p.pluginDir());
  // The target is relative to the link's own folder, so "plugins" leads back to itself, and any
  // lookup beneath it fails with a loop error instead of "not found".
  fs::create_directory_symlink("plugins", p.pluginDir());  // a link to itself
  r = runTool(p, self, "uninstall");
  EXPECT_NE(r.log.find("uninstall: remove plugin: remove Velkora.lua: remove " +
                       (p.pluginDir() / "Velkora.lua").string() + ": Too many levels of symbolic links"),
            std::string::npos)
      << r.log;
}

}  // namespace
