/*
 * Exercises registration and removal of the Velkora entry in Claude Desktop's JSON config, the
 * lookup of the client's install, the merging of the entry's environment, and the way files are
 * replaced on disk. Tests that touch the disk first build a FakeProfile, which points the
 * environment variables into a temporary folder, and then call the install functions, which find
 * their paths through those variables. Results are mostly compared byte for byte with the written
 * file, so key order, indentation and number format are part of what is checked. Failure cases
 * also check that the earlier content is still there and whether the written-time marker was
 * recorded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>

#include "base/json.hpp"
#include "install/claude_config.hpp"
#include "install/markers.hpp"
#include "install/settings.hpp"
#include "install_env.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using installtest::FakeProfile;

// No test creates a file at this path: registration succeeds without it. entryText inserts the
// text unescaped, so it must hold no backslash or quote.
const std::string kExe = "/opt/Velkora/velkora";

// The entry as registration writes it for this profile; `extraEnv` holds kept variables
// that sort between MA3_PLUGIN_TRIGGER and MA3_SHARED_DIR.
// A path as a JSON string's content: Windows paths carry backslashes.
std::string jsonPath(const std::string& path) {
  // Only backslashes are doubled, so C:\a becomes C:\\a. Quotes and control characters pass
  // through unchanged, which means the profile path must not contain them.
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// Builds the expected entry byte for byte, with keys in sorted order. The indent is that of the
// entry's closing brace; the opening brace gets none because it follows the key on the same line.
// extraEnv is pasted in as it stands, so it must bring its own indentation, trailing comma and
// newline.
std::string entryText(const FakeProfile& p, const std::string& indent, const std::string& extraEnv = "") {
  std::string i = indent;
  return "{\n" + i + "  \"args\": [\n" + i + "    \"--mcp\"\n" + i + "  ],\n" + i + "  \"command\": \"" +
         kExe + "\",\n" + i + "  \"env\": {\n" + i + "    \"MA3_OSC_ADDRESS\": \"/cmd\",\n" + i +
         "    \"MA3_OSC_HOST\": \"127.0.0.1\",\n" + i + "    \"MA3_OSC_PORT\": \"8000\",\n" + i +
         "    \"MA3_PLUGIN_TRIGGER\": \"Plugin \\\"Velkora\\\"\",\n" + extraEnv + i +
         "    \"MA3_SHARED_DIR\": \"" + jsonPath(p.shared().string()) + "\",\n" + i +
         "    \"VELKORA_STATE_DIR\": \"" + jsonPath(p.root().string()) + "/state\"\n" + i + "  }\n" + i + "}";
}

// The profile starts with only its home folder, so success here means that the config's parent
// folders were created as well.
TEST(RegisterClaude, CreatesTheConfigWithItsFoldersAndTheMarker) {
  FakeProfile p;
  ASSERT_OK(install::RegisterClaude(kExe, p.shared().string()));
  // The expected text ends at the closing brace, without a final newline.
  EXPECT_EQ(testutil::readFile(p.claudeConfig()),
            "{\n  \"mcpServers\": {\n    \"Velkora\": " + entryText(p, "    ") + "\n  }\n}");
  // The config is written under a temporary name first; a leftover .tmp would mean that the rename
  // did not happen.
  EXPECT_FALSE(fs::exists(p.claudeConfig().string() + ".tmp"));
  // A default SysTime stands for "no marker recorded", so any other value shows that the marker
  // was written and can be read back.
  EXPECT_NE(install::configWrittenTime(), base::SysTime{});
  EXPECT_EQ(install::registeredCommand(), kExe);
}

TEST(RegisterClaude, KeepsOtherServersAndMembersSortedAndIsStable) {
  FakeProfile p;
  fs::create_directories(p.claudeConfig().parent_path());
  // The input mixes what must survive with what must not: number spellings that change when
  // rewritten, characters that get escaped, a second server, and an old Velkora entry with an
  // extra member and env values that are not strings.
  testutil::writeFile(
      p.claudeConfig(),
      "{\"zeta\": [1, 2.50, 1e21, \"<a&b>\"], \"globalShortcut\": \"Ctrl+Space\",\n"
      " \"mcpServers\": {\"other\": {\"command\": \"node\", \"args\": [\"x.js\"], \"env\": {\"K\": \"v\"}},\n"
      "  \"Velkora\": {\"command\": \"/old/velkora\", \"disabled\": true,\n"
      "   \"env\": {\"MA3_READ_ONLY\": \"1\", \"MA3_OSC_PORT\": \"9000\", \"COUNT\": 3, \"N\": null}}}}");
  ASSERT_OK(install::RegisterClaude(kExe, p.shared().string()));
  // The old entry is rebuilt rather than patched: "disabled" is gone, the port 9000 gives way to
  // 8000, and COUNT and N are dropped because they are not strings, while MA3_READ_ONLY is kept.
  // Keys sort by byte value, so "Velkora" precedes "other". Outside the entry the values stay
  // equal but are respelled: 2.50 becomes 2.5 and 1e21 becomes 1e+21.
  std::string want =
      "{\n  \"globalShortcut\": \"Ctrl+Space\",\n  \"mcpServers\": {\n    \"Velkora\": " +
      entryText(p, "    ", "        \"MA3_READ_ONLY\": \"1\",\n") +
      ",\n    \"other\": {\n      \"args\": [\n        \"x.js\"\n      ],\n      \"command\": \"node\",\n"
      "      \"env\": {\n        \"K\": \"v\"\n      }\n    }\n  },\n"
      "  \"zeta\": [\n    1,\n    2.5,\n    1e+21,\n    \"\\u003ca\\u0026b\\u003e\"\n  ]\n}";
  std::string got = testutil::readFile(p.claudeConfig());
  EXPECT_EQ(got, want);
  // Registering again over its own output must give the same bytes, so repeated runs do not make
  // the config drift.
  ASSERT_OK(install::RegisterClaude(kExe, p.shared().string()));
  EXPECT_EQ(testutil::readFile(p.claudeConfig()), got);
}

TEST(RegisterClaude, ReplacesAServerListThatIsNotAnObject) {
  FakeProfile p;
  fs::create_directories(p.claudeConfig().parent_path());
  // An array, a null and a string each parse as JSON but cannot hold named servers, so
  // registration puts a fresh object in their place.
  for (const char* servers : {"[1, 2]", "null", "\"x\""}) {
    testutil::writeFile(p.claudeConfig(), std::string("{\"mcpServers\": ") + servers + "}");
    ASSERT_OK(install::RegisterClaude(kExe, p.shared().string()));
    auto cfg = base::parseJSON(testutil::readFile(p.claudeConfig()));
    ASSERT_TRUE(cfg.has_value());
    // A size of one shows that nothing of the old value was carried over, such as the two array
    // elements.
    EXPECT_EQ((*cfg)["mcpServers"].size(), 1u) << servers;
    EXPECT_EQ((*cfg)["mcpServers"]["Velkora"]["command"], kExe);
  }
  // A top-level null counts as an empty config, unlike the top-level array and number that the
  // next test expects to be refused.
  testutil::writeFile(p.claudeConfig(), "null");
  ASSERT_OK(install::RegisterClaude(kExe, p.shared().string()));
  EXPECT_EQ(testutil::readFile(p.claudeConfig()),
            "{\n  \"mcpServers\": {\n    \"Velkora\": " + entryText(p, "    ") + "\n  }\n}");
}

TEST(RegisterClaude, LeavesAConfigItCannotReadOrParse) {
  FakeProfile p;
  fs::create_directories(p.claudeConfig().parent_path());
  // The first text is cut off and is not JSON at all; the other two are valid JSON whose top level
  // is not an object. All three must be refused, but only the first carries ErrConfigNotJSON.
  for (const char* text : {"{\"mcpServers\": ", "[]", "42"}) {
    testutil::writeFile(p.claudeConfig(), text);
    auto r = install::RegisterClaude(kExe, p.shared().string());
    ASSERT_FALSE(r.has_value()) << text;
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // parser's own wording open.
    EXPECT_EQ(r.error().message().rfind("update Claude Desktop config: parse existing config: ", 0), 0u)
        << r.error().message();
    // Text that is not JSON is told apart, so the tray can name the file and the fix.
    EXPECT_EQ(r.error().is(install::ErrConfigNotJSON), std::string_view(text) == "{\"mcpServers\": ") << text;
    EXPECT_EQ(testutil::readFile(p.claudeConfig()), text);
    // Removal has to refuse the same texts, since rewriting them would lose what the user had
    // there.
    EXPECT_FALSE(install::UnregisterClaude().has_value());
    EXPECT_EQ(testutil::readFile(p.claudeConfig()), text);
  }
  // A config that exists but cannot be read is never replaced.
  fs::remove(p.claudeConfig());
  // A folder at the config's path exists but cannot be read as a file. The child "x" shows
  // afterwards that the folder was neither removed nor replaced.
  fs::create_directories(p.claudeConfig() / "x");
  auto r = install::RegisterClaude(kExe, p.shared().string());
  ASSERT_FALSE(r.has_value());
  if (platform::hostIsWindows()) {  // Windows refuses to open a folder as a file, in its own words
    EXPECT_EQ(r.error().message().rfind("update Claude Desktop config: ", 0), 0u) << r.error().message();
  } else {
    EXPECT_EQ(r.error().message(),
              "update Claude Desktop config: read " + p.claudeConfig().string() + ": Is a directory");
  }
  auto u = install::UnregisterClaude();
  ASSERT_FALSE(u.has_value());
  EXPECT_TRUE(fs::exists(p.claudeConfig() / "x"));
  // The marker is written only after the config, so a run of failed registrations leaves none.
  EXPECT_EQ(install::configWrittenTime(), base::SysTime{});
  EXPECT_EQ(install::registeredCommand(), std::nullopt);
}

TEST(RegisterClaude, MarkerFailureComesAfterTheConfigWrite) {
  FakeProfile p;
  // A regular file where a parent folder is needed makes creating the shared folder fail, and with
  // it the marker.
  testutil::writeFile(p.root() / "blocker", "");
  auto r = install::RegisterClaude(kExe, (p.root() / "blocker" / "shared").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("update Claude Desktop config: record config write time: mkdir ", 0),
            0u)
      << r.error().message();
  // The error does not undo the config: the entry is already in place when the marker fails, so a
  // caller that sees this error must not assume that nothing changed.
  EXPECT_EQ(install::registeredCommand(), kExe);
}

TEST(UnregisterClaude, RemovesOnlyTheEntryAndWritesNothingWhenThereIsNone) {
  FakeProfile p;
  // With no config there is nothing to remove. That counts as success, and neither the file nor
  // its folder may appear as a side effect.
  ASSERT_OK(install::UnregisterClaude());
  EXPECT_FALSE(fs::exists(p.claudeConfig()));
  EXPECT_FALSE(fs::exists(p.claudeConfig().parent_path()));

  fs::create_directories(p.claudeConfig().parent_path());
  // The odd spacing, the final newline and the 1.0 would all change in a rewrite, so equal bytes
  // prove that nothing was written. After a real rewrite further down, the same number reads 1.
  const std::string untouched = "{ \"mcpServers\" : {\"other\": {\"command\": \"x\"}},\n\"n\": 1.0 }\n";
  testutil::writeFile(p.claudeConfig(), untouched);
  ASSERT_OK(install::UnregisterClaude());
  EXPECT_EQ(testutil::readFile(p.claudeConfig()), untouched);

  ASSERT_OK(install::RegisterClaude(kExe, p.shared().string()));
  ASSERT_OK(install::UnregisterClaude());
  EXPECT_EQ(testutil::readFile(p.claudeConfig()),
            "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }\n  },\n  \"n\": 1\n}");
  // The written-time marker stays.
  EXPECT_NE(install::configWrittenTime(), base::SysTime{});

  // Removing the last server leaves an empty mcpServers object instead of dropping the key.
  testutil::writeFile(p.claudeConfig(), "{\"mcpServers\": {\"Velkora\": {}}}");
  ASSERT_OK(install::UnregisterClaude());
  EXPECT_EQ(testutil::readFile(p.claudeConfig()), "{\n  \"mcpServers\": {}\n}");
}

TEST(ClaudeCommandStale, ComparesTheRegisteredCommandExactly) {
  FakeProfile p;
  EXPECT_FALSE(install::ClaudeCommandStale(kExe));  // nothing registered
  ASSERT_OK(install::RegisterClaude(kExe, p.shared().string()));
  // The comparison is exact and case-sensitive, even on a host whose file system ignores case. An
  // empty own path is never reported as stale, since there is nothing to compare with.
  struct Case {
    std::string own;
    bool stale;
  } cases[] = {
      {kExe, false},
      {"/opt/velkora/Velkora", true},
      {"/opt/Velkora/velkora2", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(install::ClaudeCommandStale(c.own), c.stale) << c.own;

  // An empty string and nullopt mean different things here. An entry that is an object or null but
  // has no command yields "", so it still counts as registered. A command or entry of the wrong
  // type, a key in other case, a list that is no object, or text that is not JSON yields nullopt.
  struct Entry {
    const char* config;
    std::optional<std::string> registered;
  } entries[] = {
      {"{\"mcpServers\": {\"Velkora\": {\"command\": \"/x\"}}}", "/x"},
      {"{\"mcpServers\": {\"Velkora\": {}}}", ""},
      {"{\"mcpServers\": {\"Velkora\": null}}", ""},
      {"{\"mcpServers\": {\"Velkora\": {\"command\": 5}}}", std::nullopt},
      {"{\"mcpServers\": {\"Velkora\": \"x\"}}", std::nullopt},
      {"{\"mcpServers\": {\"velkora\": {\"command\": \"/x\"}}}", std::nullopt},
      {"{\"mcpServers\": []}", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& e : entries) {
    testutil::writeFile(p.claudeConfig(), e.config);
    EXPECT_EQ(install::registeredCommand(), e.registered) << e.config;
  }
  // The empty command differs from kExe, so the entry is stale; with nullopt, as at the start of
  // the test, it would not be.
  testutil::writeFile(p.claudeConfig(), "{\"mcpServers\": {\"Velkora\": {}}}");
  EXPECT_TRUE(install::ClaudeCommandStale(kExe));  // registered without a command
}

TEST(ClaudeInstallWindows, PackageFamiliesAndCandidates) {
  // The name is split at its last underscore and both halves must be non-empty: "Claude_a_b" gives
  // "Claude_a" and "b", while "Claude_" and "_Claude" give nothing.
  struct Family {
    const char* name;
    bool valid;
    const char* first;
    const char* second;
  } families[] = {
      {"Claude_pzs8sxrjxfjjc", true, "Claude", "pzs8sxrjxfjjc"},
      {"Claude_a_b", true, "Claude_a", "b"},
      {"Claude_", false, "", ""},
      {"_Claude", false, "", ""},
      {"Claude", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& f : families) {
    auto s = install::splitPackageFamily(f.name);
    EXPECT_EQ(s.has_value(), f.valid) << f.name;
    if (s) {
      EXPECT_EQ(*s, std::make_pair(std::string(f.first), std::string(f.second)));
    }
  }
  // The prefix match is case-sensitive, a name with nothing after the underscore is dropped, and
  // the result is sorted whatever the order of the input.
  EXPECT_EQ(install::packagedClaudeDirNames(
                {"Claude_zz", "claude_lower", "Claude_", "Claude_aa", "Other_x", "Claude"}),
            (std::vector<std::string>{"Claude_aa", "Claude_zz"}));

  // The expected paths use backslashes on every host, so these functions must join them as Windows
  // text and not through the host's path type.
  auto pkg = install::packagedClaudeInstall("C:\\Users\\u\\AppData\\Local\\Packages", "Claude_pzs8sxrjxfjjc");
  EXPECT_EQ(pkg.configPath,
            "C:\\Users\\u\\AppData\\Local\\Packages\\Claude_pzs8sxrjxfjjc\\LocalCache\\Roaming\\Claude\\"
            "claude_desktop_config.json");
  EXPECT_EQ(pkg.appID, "Claude_pzs8sxrjxfjjc!Claude");
  EXPECT_EQ(pkg.packageFamily, "Claude_pzs8sxrjxfjjc");
  EXPECT_EQ(pkg.exePath, "");

  EXPECT_EQ(install::classicClaudeExes("C:\\Users\\u\\AppData\\Local"),
            (std::vector<std::string>{"C:\\Users\\u\\AppData\\Local\\AnthropicClaude\\Claude.exe",
                                      "C:\\Users\\u\\AppData\\Local\\Programs\\Claude\\Claude.exe"}));
  // Without a local data folder there are no candidates, rather than paths that start at the root
  // or the current folder.
  EXPECT_TRUE(install::classicClaudeExes("").empty());
  auto classic = install::classicClaudeInstall("C:\\Users\\u\\AppData\\Local\\AnthropicClaude\\Claude.exe",
                                               "C:\\Users\\u\\AppData\\Roaming");
  EXPECT_EQ(classic.configPath, "C:\\Users\\u\\AppData\\Roaming\\Claude\\claude_desktop_config.json");
  EXPECT_EQ(classic.installDir, "C:\\Users\\u\\AppData\\Local\\AnthropicClaude");
  EXPECT_EQ(classic.appID, "");
}

TEST(ClaudeInstallUnix, CandidatesInTrialOrder) {
  if (platform::hostIsWindows()) GTEST_SKIP() << "the Linux and macOS rules join paths the POSIX way";
  using V = std::vector<std::string>;
  // A configured executable replaces the whole list; the usual places are not tried after it.
  EXPECT_EQ(install::unixClaudeExesFrom("/opt/c", "/home/u"), V{"/opt/c"});
  EXPECT_EQ(
      install::unixClaudeExesFrom("", "/home/u"),
      (V{"/home/u/.local/bin/claude-desktop", "/usr/local/bin/claude-desktop", "/usr/bin/claude-desktop"}));
  // With no home folder the per-user candidate is left out, and the system-wide ones keep their
  // order.
  EXPECT_EQ(install::unixClaudeExesFrom("", ""),
            (V{"/usr/local/bin/claude-desktop", "/usr/bin/claude-desktop"}));
}

TEST(ClaudeInstallUnix, FoundAtTheConfiguredExecutable) {
  SKIP_WITHOUT_SYMLINKS();
  FakeProfile p;
  // FakeProfile sets VELKORA_CLAUDE_EXE to a path that does not exist, which keeps a client really
  // installed on the machine from being found. The config path is known all the same.
  EXPECT_FALSE(install::findClaudeInstall().has_value());
  EXPECT_EQ(install::claudeConfigPath(), p.claudeConfig().string());
  {
    // With XDG_CONFIG_HOME unset, the path falls back to .config under the home folder, which is
    // where FakeProfile had pointed the variable.
    testutil::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(install::claudeConfigPath(), p.claudeConfig().string());
  }
  fs::create_directories(p.root() / "opt" / "claude");
  testutil::writeFile(p.root() / "opt" / "claude" / "claude-desktop", "");
  fs::create_directories(p.root() / "bin");
  // The link and its target differ in both folder and name, so the checks below can tell which one
  // each field comes from: exePath keeps the link, while installDir and processName follow it to
  // opt/claude/claude-desktop.
  fs::create_symlink(p.root() / "opt" / "claude" / "claude-desktop", p.root() / "bin" / "claude");
  testutil::ScopedEnv exe("VELKORA_CLAUDE_EXE", (p.root() / "bin" / "claude").string());
  auto ci = install::findClaudeInstall();
  ASSERT_TRUE(ci.has_value());
  EXPECT_EQ(ci->exePath, (p.root() / "bin" / "claude").string());
  EXPECT_EQ(ci->installDir, (p.root() / "opt" / "claude").string());
  EXPECT_EQ(ci->processName, "claude-desktop");
  EXPECT_EQ(ci->configPath, p.claudeConfig().string());
}

}  // namespace

namespace {

TEST(MergeEnv, KeepsAnEarlierStateDirWhenNoneCanBeLocated) {
  FakeProfile p;
  // X is an array and must be dropped, and the host must give way to the default. The old state
  // folder is used only when no current one can be found.
  auto old = base::parseJSON(R"({"VELKORA_STATE_DIR": "/old", "MA3_OSC_HOST": "10.0.0.1", "X": ["a"]})");
  ASSERT_TRUE(old.has_value());
  auto env = install::mergeEnv(*old, "/s");
  EXPECT_EQ(env["VELKORA_STATE_DIR"], p.root().string() + "/state");
  EXPECT_EQ(env["MA3_OSC_HOST"], "127.0.0.1");
  EXPECT_FALSE(env.contains("X"));
  // The state folder can be derived from any of these variables, so all of them have to be unset
  // before the earlier value is used.
  testutil::ScopedEnv state("VELKORA_STATE_DIR", std::nullopt);
  testutil::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  testutil::ScopedEnv home(platform::homeVariable(), std::nullopt);
  testutil::ScopedEnv appData("APPDATA", std::nullopt);
  env = install::mergeEnv(*old, "/s");
  EXPECT_EQ(env["VELKORA_STATE_DIR"], "/old");
  EXPECT_EQ(env["MA3_SHARED_DIR"], "/s");
  // Six are left: three OSC settings, the plugin trigger, the shared folder and the state folder.
  // X does not return in the second merge.
  EXPECT_EQ(env.size(), 6u);
}

TEST(MergeEnv, RegistersTheConsoleTheTrayTestsWith) {
  FakeProfile p;
  auto defaults = install::mergeEnv(base::JSON::object(), "/s");
  EXPECT_EQ(defaults["MA3_OSC_HOST"], "127.0.0.1");
  EXPECT_EQ(defaults["MA3_OSC_PORT"], "8000");
  EXPECT_EQ(defaults["MA3_OSC_ADDRESS"], "/cmd");
  // An earlier registration's values give way to what the tray now tests with.
  auto old = base::parseJSON(R"({"MA3_OSC_HOST": "127.0.0.1", "MA3_OSC_PORT": "8000"})");
  ASSERT_TRUE(old.has_value());
  // All three values differ from the defaults, so a field that was not passed on would show up as
  // a default.
  const osc::Config desk{.Host = "192.168.1.40", .Port = 18757, .Address = "/gma3/cmd"};
  ASSERT_OK(install::RegisterClaude(kExe, p.shared().string(), desk));
  auto cfg = base::parseJSON(testutil::readFile(p.claudeConfig()));
  ASSERT_TRUE(cfg.has_value());
  // The direct merge and the env read back from the written config must agree, which shows that
  // RegisterClaude hands its console settings on. The port is stored as text, "18757", not as a
  // number.
  for (const auto& env : {install::mergeEnv(*old, "/s", desk), (*cfg)["mcpServers"]["Velkora"]["env"]}) {
    EXPECT_EQ(env["MA3_OSC_HOST"], "192.168.1.40");
    EXPECT_EQ(env["MA3_OSC_PORT"], "18757");
    EXPECT_EQ(env["MA3_OSC_ADDRESS"], "/gma3/cmd");
  }
}

}  // namespace

// Owners and mode bits are POSIX notions.
#ifndef _WIN32
// Every writer that replaces a file by a temporary one and a rename: what a
// user set up around the file (a link into dotfiles, a private mode, an
// owner) survives the rewrite.
TEST(ReplacedFiles, KeepTheirLinkModeAndOwner) {
  // Both callbacks are plain function pointers, so the lambdas cannot capture; what they need
  // comes from the profile passed in. The text in before must be something that the writer really
  // changes, or the check for a rewrite fails.
  struct Writer {
    const char* name;
    fs::path (*file)(const FakeProfile&);
    std::string before;
    base::Result<void> (*write)(const FakeProfile&);
  };
  const Writer writers[] = {
      {"unregister", [](const FakeProfile& p) { return p.claudeConfig(); },
       "{\"mcpServers\": {\"Velkora\": {}, \"other\": {\"env\": {\"API_KEY\": \"secret\"}}}}",
       [](const FakeProfile&) { return install::UnregisterClaude(); }},
      {"register", [](const FakeProfile& p) { return p.claudeConfig(); }, "{}",
       [](const FakeProfile& p) { return install::RegisterClaude(kExe, p.shared().string()); }},
      {"settings", [](const FakeProfile& p) { return p.root() / "state" / "settings.json"; }, "{}",
       [](const FakeProfile&) { return install::MarkSetupCompleted(); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    // Each round gets a new profile, so a link, mode or owner from the previous one cannot leak
    // in.
    for (bool viaLink : {false, true}) {
      FakeProfile p;
      const fs::path file = w.file(p);
      fs::create_directories(file.parent_path());
      // Through a relative link into a dotfiles folder, or the file itself.
      const fs::path real = viaLink ? p.root() / "dotfiles" / "real.json" : file;
      fs::create_directories(real.parent_path());
      testutil::writeFile(real, w.before);
      // A relative target is resolved from the folder that holds the link, not from the current
      // one: state/settings.json leads to ../dotfiles/real.json.
      if (viaLink) fs::create_symlink(fs::relative(real, file.parent_path()), file);
      fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
      // Giving a file to another user normally needs root, so under an ordinary account the test
      // fails at this point, before the writer runs.
      ASSERT_EQ(::chown(real.c_str(), 4321, 4321), 0);

      ASSERT_OK(w.write(p));
      EXPECT_EQ(fs::is_symlink(file), viaLink);
      EXPECT_NE(testutil::readFile(real), w.before) << "the file the link leads to is the one rewritten";
      // A rename puts a new file in place of the old one, so mode and owner survive only if the
      // writer copies them to the temporary file.
      EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask,
                fs::perms::owner_read | fs::perms::owner_write);
      struct stat st {};
      ASSERT_EQ(::stat(real.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 4321u);
      // The temporary file may sit beside the target or beside the link, so both places are
      // checked. The += adds to the file name, where / would add a path component.
      EXPECT_FALSE(fs::exists(fs::path(real) += ".tmp"));
      EXPECT_FALSE(fs::exists(fs::path(file) += ".tmp"));
    }
  }
}
#endif

TEST(ReplacedFiles, ANewFileIsWrittenAndAStaleTemporaryOneReplaced) {
  SKIP_WITHOUT_SYMLINKS();
  FakeProfile p;
  fs::create_directories(p.claudeConfig().parent_path());
  // A stale temporary name that is a link: never written through.
  const fs::path outside = p.root() / "outside.txt";
  testutil::writeFile(outside, "keep");
  // Opening the temporary name for writing without removing the link first would overwrite
  // outside.txt.
  fs::create_symlink(outside, fs::path(p.claudeConfig()) += ".tmp");
  ASSERT_OK(install::RegisterClaude(kExe, p.shared().string()));
  EXPECT_EQ(testutil::readFile(outside), "keep");
  // Had the link itself been renamed into place, the config would now be a link to outside.txt.
  EXPECT_FALSE(fs::is_symlink(p.claudeConfig()));
  EXPECT_NE(testutil::readFile(p.claudeConfig()).find("\"Velkora\""), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(p.claudeConfig()) += ".tmp"));
}
