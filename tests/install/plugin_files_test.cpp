/*
 * Checks how the console plugin's two files are installed, recognised and removed. InstallPlugin
 * makes the shared folder, finds the plugin folder, fills two setting lines into the Lua text and
 * writes Velkora.lua before Velkora.xml. The fingerprint is computed from the Lua text before it
 * is patched and can be read back from the installed file. Failures carry the name of their step,
 * except a missing library, which is a sentinel error recognised by identity.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "install/plugin_files.hpp"
#include "install_env.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using installtest::FakeProfile;

// A small stand-in for the shipped plugin: CRLF line ends and the two setting lines.
const std::string kLua =
    "-- Velkora console plugin\r\n"
    "local BASE = \"@MA3_SHARED_DIR@\"\r\n"
    "local FINGERPRINT = \"dev\" -- set on install\r\n"
    "local x = 'local BASE = \"keep\"'\r\n"
    "return main\r\n";
// Installed without changes, so it is compared byte for byte, line ends included.
const std::string kXML = "<?xml version=\"1.0\"?>\r\n<GMA3><Plugin Name=\"Velkora\"/></GMA3>\r\n";

TEST(PluginFingerprint, FirstEightHexDigitsOfSHA256) {
  // The digest of abc begins with ba7816bf, and that of empty input with e3b0c442, so empty text
  // still has a fingerprint.
  EXPECT_EQ(install::PluginFingerprint("abc"), "ba7816bf");
  EXPECT_EQ(install::PluginFingerprint(""), "e3b0c442");
  EXPECT_EQ(install::PluginFingerprint(kLua).size(), 8u);
  EXPECT_NE(install::PluginFingerprint(kLua), install::PluginFingerprint(kLua + " "));
}

TEST(PatchLua, RewritesOnlyTheSettingLinesVerbatim) {
  struct Case {
    const char* shared;
    const char* line;
  } cases[] = {
      {"C:\\Users\\Zad Edo\\MALightingTechnology\\gma3_library\\velkora",
       "local BASE = \"C:/Users/Zad Edo/MALightingTechnology/gma3_library/velkora\"\r\n"},
      {"/home/u/$1/\\0/&", "local BASE = \"/home/u/$1//0/&\"\r\n"},
      {"", "local BASE = \"\"\r\n"},
  };
  // Each backslash becomes one forward slash, so /\0/ turns into //0/. The $1 and & must come
  // through as they are; treated as replacement patterns they would expand to matched text.
  for (const auto& c : cases) {
    std::string out = install::patchLuaBase(kLua, c.shared);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // Only the line-start match changes; the embedded text stays.
    EXPECT_NE(out.find("local x = 'local BASE = \"keep\"'\r\n"), std::string::npos);
    EXPECT_EQ(out.find("@MA3_SHARED_DIR@"), std::string::npos);
  }
  std::string fp = install::patchLuaFingerprint(kLua, "1234abcd");
  // Only the quoted value is replaced. The comment behind it and the CRLF stay.
  EXPECT_NE(fp.find("local FINGERPRINT = \"1234abcd\" -- set on install\r\n"), std::string::npos);
  // Every matching line is rewritten.
  EXPECT_EQ(install::patchLuaBase("local BASE = \"a\"\nlocal BASE = \"b\"", "z"),
            "local BASE = \"z\"\nlocal BASE = \"z\"");
  // Without the lines nothing changes.
  EXPECT_EQ(install::patchLuaBase("print(1)\r\n  local BASE = \"a\"", "z"),
            "print(1)\r\n  local BASE = \"a\"");
  EXPECT_EQ(install::patchLuaFingerprint("print(1)", "z"), "print(1)");
}

TEST(InstallPlugin, WritesPatchedFilesTwiceIdentically) {
  FakeProfile p;
  // Without a library the install would stop at the sentinel error and write no plugin files.
  p.makeLibrary();
  std::string shared = p.shared().string();
  ASSERT_OK(install::InstallPlugin(kLua, kXML, shared));
  EXPECT_TRUE(fs::is_directory(p.shared() / "exports"));
  std::string lua = testutil::readFile(p.pluginDir() / "Velkora.lua");
  std::string want = kLua;
  // Taken from the unpatched text. A fingerprint of the patched file would depend on the shared
  // folder and on itself.
  std::string fp = install::PluginFingerprint(kLua);
  // The console reads the folder with forward slashes, on Windows too.
  want.replace(want.find("\"@MA3_SHARED_DIR@\""), 18, "\"" + p.shared().generic_string() + "\"");
  // The lengths include the quotes: 5 for "dev", and 18 for the placeholder of 16 characters
  // replaced above.
  want.replace(want.find("\"dev\""), 5, "\"" + fp + "\"");
  EXPECT_EQ(lua, want);
  EXPECT_EQ(testutil::readFile(p.pluginDir() / "Velkora.xml"), kXML);
  EXPECT_TRUE(install::PluginFilesInstalled());
  EXPECT_EQ(install::installedPluginFingerprint(), fp);
  // The fingerprint is the shipped text's, so a second install writes the same bytes.
  ASSERT_OK(install::InstallPlugin(kLua, kXML, shared));
  EXPECT_EQ(testutil::readFile(p.pluginDir() / "Velkora.lua"), lua);
  EXPECT_EQ(testutil::readFile(p.pluginDir() / "Velkora.xml"), kXML);
}

TEST(InstallPlugin, MissingLibraryIsTheSentinelAfterTheSharedFolderIsMade) {
  FakeProfile p;
  // The profile has no library here, yet the shared folder is created inside the place where it
  // would be. The lookup must still report it missing, although the library folder now exists on
  // disk.
  auto r = install::InstallPlugin(kLua, kXML, p.shared().string());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(install::ErrPluginDirNotFound));
  EXPECT_EQ(r.error().message(), "MA3 plugin directory not found");
  // Wrapping adds context to the message but keeps the identity, so callers can still test for the
  // sentinel.
  EXPECT_TRUE(r.error().wrap("install plugin").is(install::ErrPluginDirNotFound));
  // Same text, different identity: never recognised by text.
  EXPECT_FALSE(base::Error("MA3 plugin directory not found").is(install::ErrPluginDirNotFound));
  EXPECT_TRUE(fs::is_directory(p.shared() / "exports"));
  EXPECT_FALSE(install::PluginFilesInstalled());
  EXPECT_EQ(install::installedPluginFingerprint(), std::nullopt);

  // Removal reports the same sentinel, even with the shared folder left behind by the failed
  // install.
  auto rm = install::RemovePlugin();
  ASSERT_FALSE(rm.has_value());
  EXPECT_TRUE(rm.error().is(install::ErrPluginDirNotFound));
}

TEST(InstallPlugin, FailuresNameTheStep) {
  FakeProfile p;
  fs::create_directories(p.library() / "datapools");  // no plugins folder: not created here
  auto r = install::InstallPlugin(kLua, kXML, p.shared().string());
  ASSERT_FALSE(r.has_value());
  const std::string& msg = r.error().message();
  // The path that fails to open is a .velkora- name in the plugin folder, not Velkora.lua itself.
  // The rest of that name is not compared.
  EXPECT_EQ(msg.rfind("copy Velkora.lua: open " + (p.pluginDir() / ".velkora-").string(), 0), 0u) << msg;
  // The cause is the system's own text for a missing folder.
  if (!platform::hostIsWindows()) {
    EXPECT_NE(msg.find(": No such file or directory"), std::string::npos) << msg;
  }
  // The library was found and only its plugin folder is missing, so this is an ordinary failure of
  // the copy step.
  EXPECT_FALSE(r.error().is(install::ErrPluginDirNotFound));

  // This also creates the plugin folder, so the Lua file can now be written and the failure moves
  // on to the descriptor.
  fs::create_directories(p.pluginDir() / "Velkora.xml");  // a folder where the descriptor goes
  r = install::InstallPlugin(kLua, kXML, p.shared().string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("copy Velkora.xml: ", 0), 0u) << r.error().message();
  // The Lua file written before the failure stays in place; nothing is rolled back.
  EXPECT_TRUE(fs::is_regular_file(p.pluginDir() / "Velkora.lua"));

  // A regular file as parent makes the very first step fail, before the plugin folder matters.
  testutil::writeFile(p.root() / "blocker", "");
  r = install::InstallPlugin(kLua, kXML, (p.root() / "blocker" / "shared").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("create shared dir: mkdir ", 0), 0u) << r.error().message();
}

TEST(InstallPlugin, RefusesASharedFolderThatWouldBreakTheLuaString) {
  FakeProfile p;
  p.makeLibrary();
  // The folder is placed between double quotes on a single Lua line, so a quote or a line break
  // would end the string early.
  for (std::string bad : {"/tmp/a\"b", "/tmp/a\nb", "/tmp/a\rb"}) {
    std::string shared = (p.root() / "x").string() + bad;
    auto r = install::InstallPlugin(kLua, kXML, shared);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("contains a double quote or a line break"), std::string::npos);
    // The refusal comes before any work: neither the plugin file nor the shared folder may exist
    // afterwards.
    EXPECT_FALSE(fs::exists(p.pluginDir() / "Velkora.lua"));
    EXPECT_FALSE(fs::exists(shared));
  }
}

TEST(PluginFiles, PresenceNeedsBothAndRemovalToleratesMissingFiles) {
  FakeProfile p;
  p.makeLibrary();
  ASSERT_OK(install::RemovePlugin());  // nothing there
  testutil::writeFile(p.pluginDir() / "Velkora.lua", "local FINGERPRINT = \"dev\"\r\n");
  EXPECT_FALSE(install::PluginFilesInstalled());
  // Read from the Lua file alone, and returned as it stands; it need not be eight hex digits.
  EXPECT_EQ(install::installedPluginFingerprint(), "dev");
  testutil::writeFile(p.pluginDir() / "Velkora.xml", kXML);
  EXPECT_TRUE(install::PluginFilesInstalled());
  // A foreign file shows that removal deletes the two known names and leaves the folder and its
  // other contents.
  testutil::writeFile(p.pluginDir() / "Other.lua", "x");
  ASSERT_OK(install::RemovePlugin());
  EXPECT_FALSE(fs::exists(p.pluginDir() / "Velkora.lua"));
  EXPECT_FALSE(fs::exists(p.pluginDir() / "Velkora.xml"));
  EXPECT_TRUE(fs::exists(p.pluginDir() / "Other.lua"));
  EXPECT_TRUE(fs::exists(p.pluginDir()));

  // A Lua file without the setting line has no fingerprint, which is reported like a missing file.
  testutil::writeFile(p.pluginDir() / "Velkora.lua", "print(1)");
  EXPECT_EQ(install::installedPluginFingerprint(), std::nullopt);
}

TEST(PluginFiles, TheFingerprintIsNeverReadThroughALinkOrFromADevice) {
  SKIP_WITHOUT_SYMLINKS();
  FakeProfile p;
  p.makeLibrary();
  fs::create_directories(p.pluginDir());
  if (!platform::hostIsWindows()) {
    fs::create_symlink("/dev/zero", p.pluginDir() / "Velkora.lua");
    EXPECT_EQ(install::installedPluginFingerprint(), std::nullopt);
    // The name must be free again, as create_symlink fails on an existing entry.
    fs::remove(p.pluginDir() / "Velkora.lua");
  }
  // The target holds a well-formed line, so an empty result can come only from the refusal to
  // follow the link.
  testutil::writeFile(p.root() / "elsewhere.lua", "local FINGERPRINT = \"abcd1234\"\n");
  fs::create_symlink(p.root() / "elsewhere.lua", p.pluginDir() / "Velkora.lua");
  EXPECT_EQ(install::installedPluginFingerprint(), std::nullopt);
}

TEST(PluginFiles, RemovalStopsAtTheFirstFileThatCannotBeDeleted) {
  FakeProfile p;
  p.makeLibrary();
  // A folder with something in it cannot be deleted as a single file. As the Lua file is removed
  // first, the descriptor must survive.
  fs::create_directories(p.pluginDir() / "Velkora.lua" / "inside");  // cannot be deleted as a file
  testutil::writeFile(p.pluginDir() / "Velkora.xml", kXML);
  auto r = install::RemovePlugin();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("remove Velkora.lua: remove ", 0), 0u) << r.error().message();
  EXPECT_TRUE(fs::exists(p.pluginDir() / "Velkora.xml"));
}

}  // namespace
