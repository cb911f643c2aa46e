/*
 * Checks where the install code looks for its folders and how it records that setup was finished.
 * The rules are tested first through functions that take each input as an argument, such as
 * stateDirFrom and knownFolderFrom, and then through the wrappers that read the process's own
 * environment. Tests that touch variables or the disk build a FakeProfile first and take the
 * expected paths from it. A ScopedEnv that overrides one of its variables has to come after the
 * profile.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/locations.hpp"
#include "install/markers.hpp"
#include "install/settings.hpp"
#include "install_env.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using installtest::FakeProfile;

TEST(Locations, DefaultSharedDirIgnoresMA3SharedDir) {
  FakeProfile p;
  std::string want = p.shared().string();
  EXPECT_EQ(install::DefaultSharedDir(), want);
  testutil::ScopedEnv shared("MA3_SHARED_DIR", "/somewhere/else");
  EXPECT_EQ(install::DefaultSharedDir(), want);
  // With no home value the result is a relative path, not an error. It is compared as fs::path, so
  // the separator style does not matter on Windows.
  testutil::ScopedEnv noHome(platform::homeVariable(), std::nullopt);
  EXPECT_EQ(fs::path(install::DefaultSharedDir()),
            fs::path("MALightingTechnology") / "gma3_library" / "velkora");
}

// The explicit folder wins, then the config folder, then .config under home. Both lookups are
// passed in as results, so a failed lookup and an empty one can be told apart.
TEST(Locations, StateDirFallsBackInOrder) {
  const base::Result<std::string> cfg = std::string("/home/u/.config"), home = std::string("/home/u");
  const base::Result<std::string> noCfg = base::fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  const base::Result<std::string> noHome = base::fail("$HOME is not defined");
  // Verbatim, also when it does not exist yet.
  EXPECT_EQ(*install::stateDirFrom("relative//odd/", noCfg, noHome), "relative//odd/");
  // An empty override counts as not given, and Velkora is appended to the config folder. The
  // override itself gets nothing appended.
  EXPECT_EQ(fs::path(*install::stateDirFrom("", cfg, home)), fs::path("/home/u/.config/Velkora"));
  EXPECT_EQ(fs::path(*install::stateDirFrom("", std::string("/xdg"), noHome)), fs::path("/xdg/Velkora"));
  // A config lookup that succeeds with an empty string still falls back to home: "" with /home/u
  // gives /home/u/.config/Velkora.
  EXPECT_EQ(fs::path(*install::stateDirFrom("", std::string(""), home)), fs::path("/home/u/.config/Velkora"));
  // When home cannot help either, a failed config lookup passes on its own message, while an empty
  // one gets a text of its own. Both carry the same prefix.
  EXPECT_ERR(install::stateDirFrom("", noCfg, noHome),
             "locating config dir: neither $XDG_CONFIG_HOME nor $HOME are defined");
  EXPECT_ERR(install::stateDirFrom("", std::string(""), noHome),
             "locating config dir: configuration folder is empty");

  // The process's own variables, through the platform's folders.
  FakeProfile p;
  // Compared as plain text, because the value of the variable is handed back unaltered.
  EXPECT_EQ(*install::StateDir(), p.root().string() + "/state");
  // Asking for the folder must not create it.
  EXPECT_FALSE(fs::exists(p.root() / "state"));
  // Set but empty is the same as unset, so the platform's config folder is used again.
  testutil::ScopedEnv noState("VELKORA_STATE_DIR", "");
  const fs::path config = platform::hostIsWindows() ? p.home() / "AppData" / "Roaming" : p.home() / ".config";
  EXPECT_EQ(fs::path(*install::StateDir()), config / "Velkora");
}

TEST(Locations, KnownFolderTakesTheVariableElseAppDataUnderHome) {
  EXPECT_EQ(fs::path(install::knownFolderFrom("", "/home/u", "Local")), fs::path("/home/u/AppData/Local"));
  EXPECT_EQ(install::knownFolderFrom("/x/local", "/home/u", "Local"), "/x/local");
  EXPECT_EQ(install::knownFolderFrom("/x/local", "", "Local"), "/x/local");
  // With neither a variable nor a home the answer is empty, not a relative AppData/Roaming.
  EXPECT_EQ(install::knownFolderFrom("", "", "Roaming"), "");
  FakeProfile p;
  EXPECT_EQ(fs::path(install::knownFolder("LOCALAPPDATA", "Local")), p.home() / "AppData" / "Local");
}

TEST(Locations, WindowsLibraryCandidatesInOrder) {
  // The second argument is the roaming folder. Left empty, it is derived from home, which gives
  // the third candidate below; given, as D:\Roam further down, it replaces only that part.
  auto c = install::ma3LibraryCandidatesWindows("C:\\Users\\Zad", "");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], "C:\\ProgramData\\MALightingTechnology\\gma3_library");
  EXPECT_EQ(c[1], "C:\\Users\\Zad\\MALightingTechnology\\gma3_library");
  EXPECT_EQ(c[2], "C:\\Users\\Zad\\AppData\\Roaming\\MALightingTechnology\\gma3_library");
  c = install::ma3LibraryCandidatesWindows("C:\\Users\\Zad", "D:\\Roam");
  EXPECT_EQ(c[2], "D:\\Roam\\MALightingTechnology\\gma3_library");
  c = install::ma3LibraryCandidatesWindows("", "");
  EXPECT_EQ(c[1], "MALightingTechnology\\gma3_library");
}

TEST(Locations, LibraryAndPluginDirFollowTheHomeCandidate) {
  FakeProfile p;
  // Windows also names the machine-wide and the roaming candidates.
  const std::string missing =
      platform::hostIsWindows()
          ? "MA3 library directory not found; expected one of: " +
                install::ma3LibraryCandidatesWindows(p.home().string(), "")[0] + ", " + p.library().string() +
                ", " + (p.home() / "AppData" / "Roaming" / "MALightingTechnology" / "gma3_library").string()
          : "MA3 library directory not found; expected one of: " + p.library().string();
  // No library exists yet, so both lookups fail with the same text, which lists the candidates in
  // the order they are tried.
  auto lib = install::MA3LibraryDir();
  EXPECT_ERR(lib, missing);
  EXPECT_ERR(install::MA3PluginDir(), missing);
  // The library alone is enough; the plugin folder need not exist.
  fs::create_directories(p.library());
  EXPECT_EQ(*install::MA3LibraryDir(), p.library().string());
  EXPECT_EQ(*install::MA3PluginDir(), p.pluginDir().string());
  EXPECT_FALSE(fs::exists(p.pluginDir()));
  // A file in the library's place counts as well.
  fs::remove_all(p.library());
  testutil::writeFile(p.library(), "");
  EXPECT_TRUE(install::MA3LibraryDir().has_value());
}

TEST(Settings, FirstCompletionStaysForGood) {
  FakeProfile p;
  EXPECT_FALSE(install::SetupCompleted());
  EXPECT_FALSE(fs::exists(p.root() / "state" / "settings.json"));
  ASSERT_OK(install::MarkSetupCompleted());
  fs::path file = p.root() / "state" / "settings.json";
  std::string first = testutil::readFile(file);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  EXPECT_EQ(first.rfind("{\n  \"setup_completed_at\": \"", 0), 0u) << first;
  EXPECT_EQ(first.back(), '}');
  // No temporary file may stay behind after a successful write.
  EXPECT_FALSE(fs::exists(p.root() / "state" / "settings.json.tmp"));
  EXPECT_TRUE(install::SetupCompleted());
  auto at = install::LoadSettings().SetupCompletedAt;
  EXPECT_NE(at, base::SysTime{});

  // The pause lets the clock move on, so a second write would carry a different time. Identical
  // bytes then show that the first time was kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_OK(install::MarkSetupCompleted());
  EXPECT_EQ(testutil::readFile(file), first);
  EXPECT_EQ(install::LoadSettings().SetupCompletedAt, at);
}

TEST(Settings, InvalidFileCountsAsNeverCompletedAndIsReplaced) {
  FakeProfile p;
  fs::create_directories(p.root() / "state");
  fs::path file = p.root() / "state" / "settings.json";
  // One sample for each way to fail: not JSON, not an object, a member that is not a string, and a
  // string that is not a time.
  for (const char* bad :
       {"{not json", "[1]", "{\"setup_completed_at\": 12}", "{\"setup_completed_at\": \"x\"}"}) {
    testutil::writeFile(file, bad);
    EXPECT_FALSE(install::SetupCompleted()) << bad;
  }
  // The last bad text is still in the file here. Were it kept as an earlier completion, the check
  // below would stay false.
  ASSERT_OK(install::MarkSetupCompleted());
  EXPECT_TRUE(install::SetupCompleted());
}

TEST(Settings, UnwritableStateFolderIsReportedAndLoadsAsZero) {
  FakeProfile p;
  // A regular file cannot hold a folder, so creating anything below it has to fail.
  testutil::writeFile(p.root() / "blocker", "");
  testutil::ScopedEnv state("VELKORA_STATE_DIR", (p.root() / "blocker" / "state").string());
  auto r = install::MarkSetupCompleted();
  ASSERT_FALSE(r.has_value());
  std::string dir = (p.root() / "blocker" / "state").string();
  // Only the beginning is compared, since the rest is the system's own wording.
  EXPECT_EQ(r.error().message().rfind("creating " + dir + ": mkdir " + dir + ": ", 0), 0u)
      << r.error().message();
  EXPECT_FALSE(install::SetupCompleted());
}

}  // namespace

namespace {

TEST(Locations, ALibraryHoldingOnlyTheSharedFolderIsNotGrandMA3) {
  FakeProfile p;
  // The shared folder lies inside the library folder, so creating it creates the library folder
  // too. That alone must not count as an installed console, because InstallPlugin makes the shared
  // folder before it looks for the library. Any sibling such as datapools settles it.
  fs::create_directories(p.shared() / "exports");
  EXPECT_FALSE(install::MA3LibraryDir().has_value());
  fs::create_directories(p.library() / "datapools");
  EXPECT_EQ(*install::MA3LibraryDir(), p.library().string());
}

}  // namespace
