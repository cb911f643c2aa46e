// Runs the embedded console plugin under Lua 5.4 against a small imitation
// of the console's plugin interface (ma3_imitation.lua), through real files.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "base/json.hpp"
#include "plugin/plugin.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using base::JSON;

const std::string kBaseLine = R"(local BASE = "@MA3_SHARED_DIR@")";
const std::string kFingerprintLine = R"(local FINGERPRINT = "dev")";

std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dofile(L, VELKORA_PLUGIN_TEST_DIR "/ma3_imitation.lua"), LUA_OK) << lua_tostring(L, -1);
    lua_setglobal(L, "Imitation");
    lua("Imitation.install(Imitation.defaultShow())");
    fs::create_directories(base / "exports");
    loadPlugin(std::string(plugin::luaText()));
  }
  void TearDown() override { lua_close(L); }

  // Loads the plugin as installation would leave it: BASE pointing at the
  // shared folder. The chunk name gives errors the console's prefix form.
  void loadPlugin(std::string text) {
    text = replaceOnce(text, kBaseLine, "local BASE = \"" + base.generic_string() + "\"");
    ASSERT_EQ(luaL_loadbuffer(L, text.data(), text.size(), "Velkora.lua"), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    ASSERT_TRUE(lua_isfunction(L, -1)) << "the chunk must return Main";
    lua_setglobal(L, "Main");
  }

  void lua(const std::string& code) {
    if (luaL_dostring(L, code.c_str()) != LUA_OK) {
      ADD_FAILURE() << code << ": " << lua_tostring(L, -1);
      lua_pop(L, 1);
    }
  }

  // Writes request.txt (unless nullopt), runs Main once, returns response.json.
  std::optional<std::string> runRaw(const std::optional<std::string>& request) {
    if (request) testutil::writeFile(base / "request.txt", *request);
    std::error_code ec;
    fs::remove(base / "response.json", ec);
    lua_getglobal(L, "Main");
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      ADD_FAILURE() << "Main raised: " << lua_tostring(L, -1);
      lua_pop(L, 1);
      return std::nullopt;
    }
    if (!fs::is_regular_file(base / "response.json")) return std::nullopt;
    return testutil::readFile(base / "response.json");
  }

  // The response, which must be valid JSON.
  JSON run(const std::string& request) {
    auto raw = runRaw(request);
    if (!raw) {
      ADD_FAILURE() << "no response to " << request;
      return JSON();
    }
    auto j = base::parseJSON(*raw);
    if (!j) {
      ADD_FAILURE() << "invalid JSON: " << *raw;
      return JSON();
    }
    return *j;
  }

  std::vector<std::string> luaStrings(const std::string& expr) {
    std::vector<std::string> out;
    if (luaL_dostring(L, ("return " + expr).c_str()) != LUA_OK) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_pop(L, 1);
      return out;
    }
    for (lua_Integer i = 1;; ++i) {
      lua_geti(L, -1, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return out;
      }
      out.emplace_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
  }

  lua_State* L = nullptr;
  testutil::TempDir tmp;
  fs::path base = tmp.path() / "shared";
};

JSON parse(const std::string& text) {
  auto j = base::parseJSON(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : JSON();
}

TEST_F(PluginTest, PingAnswersWithTheFingerprint) {
  auto raw = runRaw("1712-42\nping");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->rfind(R"({"id":"1712-42","ok":true,"data":{)", 0), 0u) << *raw;
  EXPECT_EQ(raw->find('\n'), std::string::npos);
  EXPECT_EQ(parse(*raw)["data"], parse(R"({"pong":true,"plugin":"Velkora","phase":2,"fingerprint":"dev"})"));
  EXPECT_EQ(luaStrings("Imitation.log"), std::vector<std::string>{"Velkora: handled 'ping' id=1712-42"});

  // Installation rewrites the fingerprint line; ping echoes the new value.
  loadPlugin(
      replaceOnce(std::string(plugin::luaText()), kFingerprintLine, R"(local FINGERPRINT = "0a1b2c3d")"));
  EXPECT_EQ(run("x\nping")["data"]["fingerprint"], "0a1b2c3d");
}

TEST_F(PluginTest, UnknownQueryAndMalformedRequests) {
  struct {
    std::string request;
    std::string response;
  } cases[] = {
      {"7-1\nfrobnicate", R"({"id":"7-1","ok":false,"error":"unknown query: frobnicate"})"},
      {"7-2\n", R"({"id":"7-2","ok":false,"error":"unknown query: "})"},
      {"7-3", R"({"id":"7-3","ok":false,"error":"unknown query: "})"},
      {"", R"({"id":"","ok":false,"error":"unknown query: "})"},
      {"7-4\nping\r", R"({"id":"7-4","ok":false,"error":"unknown query: ping\r"})"},
      {"7\"5\nPING", R"({"id":"7\"5","ok":false,"error":"unknown query: PING"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(runRaw(c.request), c.response) << c.request;
}

TEST_F(PluginTest, EveryQueryAnswersWithItsKeysOrItsError) {
  struct {
    std::string request;  // lines after the id
    std::string data;     // expected data, or empty when an error is expected
    std::string error = "";
  } cases[] = {
      // get_object
      {"get_object\nMacro 1",
       R"({"addr":"Macro 1","class":"Macro","name":"Intro","childCount":2,
           "children":[{"index":1,"class":"MacroLine"},{"index":2,"class":"MacroLine"}]})"},
      {"get_object\nSequence 2",
       R"({"addr":"Sequence 2","class":"Sequence","name":"Empty","childCount":0,"children":[]})"},
      {"get_object", "", "get_object requires an address argument"},
      {"get_object\n", "", "get_object requires an address argument"},
      {"get_object\nMacro 99", "", "object not found: Macro 99"},
      {"get_object\nBroken", "", "object not found: Broken"},
      // get_props
      {"get_props\nSequence 1 Cue 1\nCueFade\nName\nBogus",
       R"({"addr":"Sequence 1 Cue 1","props":{"CueFade":2,"Name":"Intro"}})"},
      {"get_props\nMacro 1", R"({"addr":"Macro 1","props":[]})"},
      {"get_props\nMacro 1\ncommand", R"({"addr":"Macro 1","props":[]})"},
      {"get_props\nMacro 2\nName", R"({"addr":"Macro 2","props":[]})"},
      {"get_props", "", "get_props requires an address argument"},
      {"get_props\nNope\nName", "", "object not found: Nope"},
      // get_props_batch
      {"get_props_batch\n Name , CueFade,,Bogus\nSequence 1 Cue 1\nNope\nSequence 1 Cue 1.5",
       R"({"count":3,"results":[
           {"addr":"Sequence 1 Cue 1","resolved":"Sequence 1 Cue 1","ok":true,"props":{"Name":"Intro","CueFade":2}},
           {"addr":"Nope","ok":false,"error":"not found"},
           {"addr":"Sequence 1 Cue 1.5","resolved":"Sequence 1 Cue 1.5","ok":true,"props":{"Name":"Verse"}}]})"},
      {"get_props_batch\n\nMacro 1",
       R"({"count":1,"results":[{"addr":"Macro 1","resolved":"Macro 1","ok":true,"props":[]}]})"},
      {"get_props_batch\nName", "",
       "get_props_batch requires comma-separated props and at least one address"},
      {"get_props_batch", "", "get_props_batch requires comma-separated props and at least one address"},
      // inspect_macro
      {"inspect_macro\n1",
       R"({"macro":1,"name":"Intro","lineCount":2,"lines":[{"line":1,"command":"Go+ Executor 1","wait":"Go"},
           {"line":2,"command":"Clear"}]})"},
      {"inspect_macro\n2", R"({"macro":2,"lineCount":0,"lines":[]})"},
      {"inspect_macro\n7", "", "Macro 7 not found"},
      {"inspect_macro\nx", "", "Macro x not found"},
      {"inspect_macro", "", "inspect_macro requires a macro number"},
      // list_macros, list_sequences
      {"list_macros",
       R"({"count":2,"macros":[{"no":1,"name":"Intro","lineCount":2},{"no":2,"lineCount":0}]})"},
      {"list_sequences",
       R"({"count":2,"sequences":[{"no":1,"name":"Main","cueCount":3},{"no":2,"name":"Empty","cueCount":0}]})"},
      // inspect_cue, inspect_cues, list_cues
      {"inspect_cue\n1\n1",
       R"({"no":1,"name":"Intro","trigType":"Go","trigTime":0,"fade":2,"delay":0.5,"command":"Macro 1"})"},
      {"inspect_cue\n1\n1.5", R"({"no":1.5,"name":"Verse","trigType":"Follow"})"},
      {"inspect_cue\n1\n9", "", "Sequence 1 Cue 9 not found"},
      {"inspect_cue\n1", "", "inspect_cue requires sequence and cue numbers"},
      {"inspect_cues\n1\n1\n9\n2.5",
       R"({"sequence":1,"count":3,"cues":[
           {"no":1,"name":"Intro","trigType":"Go","trigTime":0,"fade":2,"delay":0.5,"command":"Macro 1"},
           {"no":9,"error":"not found"},{"no":2.5}]})"},
      {"inspect_cues\nx\nabc", R"({"count":1,"cues":[{"error":"not found"}]})"},
      {"inspect_cues\n1", "", "inspect_cues requires a sequence number and at least one cue number"},
      {"list_cues\n1",
       R"({"sequence":1,"count":3,"cues":[
           {"no":1,"name":"Intro","trigType":"Go","trigTime":0,"fade":2,"delay":0.5,"command":"Macro 1"},
           {"no":1.5,"name":"Verse","trigType":"Follow"},{"no":2.5}]})"},
      {"list_cues\n2", R"({"sequence":2,"count":0,"cues":[]})"},
      {"list_cues\n3", "", "Sequence 3 not found"},
      {"list_cues", "", "list_cues requires a sequence number"},
      // get_selection
      {"get_selection",
       R"({"count":2,"fixtures":[{"index":5,"name":"Dim 1","fid":101},{"index":12,"name":"Spot 2","fid":201}]})"},
      // list_presets
      {"list_presets",
       R"({"poolCount":3,"pools":[{"no":1,"name":"Dimmer"},{"no":4,"name":"Color"},{"no":21,"name":"All"}]})"},
      {"list_presets\n",
       R"({"poolCount":3,"pools":[{"no":1,"name":"Dimmer"},{"no":4,"name":"Color"},{"no":21,"name":"All"}]})"},
      {"list_presets\n4",
       R"({"pool":4,"poolName":"Color","count":2,"presets":[{"no":1,"name":"Red"},{"no":2,"name":"Blue"}]})"},
      {"list_presets\n21", R"({"pool":21,"poolName":"All","count":0,"presets":[]})"},
      {"list_presets\n3", R"({"pool":3,"poolName":"All","count":0,"presets":[]})"},  // by position
      {"list_presets\n9", "", "preset pool 9 not found"},
      {"list_presets\nColor", "", "preset pool Color not found"},
      // get_patch
      {"get_patch\n2",
       R"({"total":5,"returned":2,"limit":2,"fixtures":[
           {"fid":1,"cid":1001,"name":"Dim 1","type":"Dimmer","mode":"Mode 0","patch":"1.001"},
           {"fid":2,"cid":1002,"name":"Dim 2","type":"Dimmer","mode":"Mode 0","patch":"1.002"}]})"},
      {"get_patch\n0", R"({"total":5,"returned":0,"limit":0,"fixtures":[]})"},
      // get_programmer
      {"get_programmer",
       R"({"count":3,"attributes":["Dimmer","Pan","Tilt","ColorRGB_R","ColorRGB_G","ColorRGB_B"],"fixtures":[
           {"index":5,"name":"Dim 1","fid":101,"values":{"Dimmer":100}},
           {"index":9,"values":[]},
           {"index":12,"name":"Spot 2","fid":201,"values":{"Dimmer":50,"Pan":-12.5,"ColorRGB_R":100}}]})"},
      {"get_programmer\nGobo1\nPan\nNoSuchAttribute",
       R"({"count":3,"attributes":["Gobo1","Pan","NoSuchAttribute"],"fixtures":[
           {"index":5,"name":"Dim 1","fid":101,"values":[]},
           {"index":9,"values":[]},
           {"index":12,"name":"Spot 2","fid":201,"values":{"Pan":-12.5}}]})"},
      // export_object arguments (the export itself is tested below)
      {"export_object\nMacro 1", "", "export_object requires address and filename"},
      {"export_object", "", "export_object requires address and filename"},
      {"export_object\nMacro 99\nm.xml", "", "object not found: Macro 99"},
      // the undo net's export and import arguments (both run end to end against ma3sim)
      {"backup_objects\nMacro 1", "", "backup_objects requires address and stamp"},
      {"backup_objects\nMacro 1\n../x", "", "backup_objects: invalid stamp"},
      {"backup_objects\nMacro 99\n20261217T211500Z", R"({"files":[]})"},
      {"import_object\nMacro 1", "", "import_object requires address and filename"},
      {"import_object\nMacro 1\n../Macro_1-20261217T211500Z.xml", "", "import_object: invalid filename"},
      {"import_object\nExecutor 99\nx.xml", "", "object not found: Executor 99"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "case-" + std::to_string(++n);
    JSON got = run(id + "\n" + c.request);
    EXPECT_EQ(got["id"], id);
    if (c.data.empty()) {
      EXPECT_EQ(got, JSON({{"id", id}, {"ok", false}, {"error", c.error}})) << c.request;
    } else {
      EXPECT_EQ(got, JSON({{"id", id}, {"ok", true}, {"data", parse(c.data)}})) << c.request;
    }
  }
}

TEST_F(PluginTest, GetPatchDefaultsToAThousandAndCountsEveryFixture) {
  for (std::string arg : {"", "\nabc", "\n"}) {
    JSON data = run("p\nget_patch" + arg)["data"];
    EXPECT_EQ(data["limit"], 1000) << arg;
    EXPECT_EQ(data["total"], 5);
    EXPECT_EQ(data["returned"], 5);
    ASSERT_EQ(data["fixtures"].size(), 5u);
    EXPECT_EQ(data["fixtures"][4], parse(R"({"fid":5,"cid":1005,"name":"Wash 1","type":"Wash","mode":"Mode 0",
                                              "patch":"1.005"})"));
  }
}

TEST_F(PluginTest, ProgrammerValuesNeedTheWholeConsoleInterface) {
  lua("GetProgPhaser = nil");
  JSON data = run("p\nget_programmer\nDimmer")["data"];
  ASSERT_EQ(data["fixtures"].size(), 3u);
  for (const auto& f : data["fixtures"]) EXPECT_EQ(f["values"], JSON::array()) << f.dump();
}

TEST_F(PluginTest, ValuesAreEncodedAsValidJSON) {
  lua(R"(
    local p = Imitation.show.probe._props
    p.Quote = 'say "hi"'
    p.Back = 'a\\b'
    p.Lines = "l1\nl2\r\n"
    p.Tab = "a\tb"
    p.Ctl = "\0\1\31\127"
    p.Utf = "\195\132\226\130\172"
    p.Nan = 0/0
    p.Inf = math.huge
    p.NegInf = -math.huge
    p.Int = 7
    p.Float = 1.5
    p.Whole = 2.0
    p.Big = 1e300
    p.False = false
    p.Arr = {1, "two", true}
    p.Obj = {a = 1}
    p.Sparse = {[2] = "x"}
    p.Empty = {}
    p.Nested = {{}, {k = {}}}
    p.Handle = io.stdout
    p.Fn = print
    p['we"ird'] = 1
  )");
  auto raw = runRaw(
      "e\nget_props\nProbe "
      "1\nQuote\nBack\nLines\nTab\nCtl\nUtf\nNan\nInf\nNegInf\nInt\nFloat\nWhole\nBig\nFalse\nArr\n"
      "Obj\nSparse\nEmpty\nNested\nHandle\nFn\nwe\"ird");
  ASSERT_TRUE(raw.has_value());
  for (const char* piece : {
           R"("Quote":"say \"hi\"")",
           R"("Back":"a\\b")",
           R"("Lines":"l1\nl2\r\n")",
           R"("Tab":"a\tb")",
           "\"Ctl\":\"\\u0000\\u0001\\u001f\x7f\"",
           "\"Utf\":\"\xC3\x84\xE2\x82\xAC\"",
           R"("Nan":null)",
           R"("Inf":null)",
           R"("NegInf":null)",
           R"("Int":7)",
           R"("Whole":2.0)",
           R"("Big":1e+300)",
           R"("Empty":[])",
           R"("Handle":null)",
           R"("we\"ird":1)",
       })
    EXPECT_NE(raw->find(piece), std::string::npos) << piece << " in " << *raw;
  auto j = base::parseJSON(*raw);
  ASSERT_TRUE(j.has_value()) << *raw;
  EXPECT_EQ((*j)["data"]["props"], parse(R"({
      "Quote":"say \"hi\"","Back":"a\\b","Lines":"l1\nl2\r\n","Tab":"a\tb","Ctl":"\u0000\u0001\u001f)"
                                         "\x7f"
                                         R"(","Utf":"\u00c4\u20ac",
      "Nan":null,"Inf":null,"NegInf":null,"Int":7,"Float":1.5,"Whole":2,"Big":1e300,"False":false,
      "Arr":[1,"two",true],"Obj":{"a":1},"Sparse":{"2":"x"},"Empty":[],"Nested":[[],{"k":[]}],
      "Handle":null,"Fn":null,"we\"ird":1})"));
}

TEST_F(PluginTest, ErrorsLoseTheSourcePositionAtTheirStartOnly) {
  struct {
    std::string hook;  // Lua expression for Macro 1's Children
    std::string error;
  } cases[] = {
      {R"lua(load("error('boom')", "ConsoleCore"))lua", "boom"},
      {R"lua(load("error('   spaced out')", "x"))lua", "spaced out"},
      {R"lua(function() error("plain", 0) end)lua", "plain"},
      {R"lua(load("error('[string \"x\"]:9: inner')", "=console"))lua",
       R"(console:1: [string "x"]:9: inner)"},
      {R"lua(load("error('boom', 0)", "x"))lua", "boom"},
  };
  for (const auto& c : cases) {
    lua("rawset(Imitation.show.addresses['Macro 1'], '_onChildren', " + c.hook + ")");
    JSON got = run("s\nget_object\nMacro 1");
    EXPECT_EQ(got["ok"], false);
    EXPECT_EQ(got["error"], c.error) << c.hook;
  }
  lua("rawset(Imitation.show.addresses['Macro 1'], '_onChildren', function() error({}) end)");
  JSON got = run("s\nget_object\nMacro 1");
  EXPECT_EQ(got["error"].get<std::string>().rfind("table: ", 0), 0u) << got.dump();

  // The plugin's own errors carry its chunk's position before stripping.
  got = run("s\ninspect_macro\n7");
  EXPECT_EQ(got["error"], "Macro 7 not found");
}

TEST_F(PluginTest, ExportObjectWritesIntoTheExportsFolderOnly) {
  std::string dir = (base / "exports").generic_string();
  JSON got = run("x\nexport_object\nSequence 1\nseq1.xml");
  EXPECT_EQ(got["data"],
            JSON({{"exported", true}, {"dir", dir}, {"filename", "seq1.xml"}, {"addr", "Sequence 1"}}));
  EXPECT_TRUE(fs::is_regular_file(base / "exports" / "seq1.xml"));

  // A console that refuses or fails the export answers "exported": false.
  for (std::string hook : {"function() return false end", "function() return nil end",
                           "function() error('disk full', 0) end", "function() return 'yes' end"}) {
    lua("rawset(Imitation.show.addresses['Macro 1'], '_onExport', " + hook + ")");
    got = run("x\nexport_object\nMacro 1\nm.xml");
    EXPECT_EQ(got["data"]["exported"], hook.find("'yes'") != std::string::npos) << hook;
  }

  // The file name must stay inside the exports folder.
  lua("Imitation.exportCalls = 0");
  for (std::string name :
       {"../escape.xml", "sub/x.xml", "sub\\x.xml", "..", "a..b.xml", "/abs.xml", "C:\\x.xml"}) {
    got = run("x\nexport_object\nSequence 1\n" + name);
    EXPECT_EQ(got, JSON({{"id", "x"}, {"ok", false}, {"error", "export_object: invalid filename"}})) << name;
  }
  EXPECT_EQ(luaStrings("{tostring(Imitation.exportCalls)}"), std::vector<std::string>{"0"});
  EXPECT_FALSE(fs::exists(tmp.path() / "escape.xml"));
}

TEST_F(PluginTest, MissingRequestAndUnwritableResponse) {
  EXPECT_EQ(runRaw(std::nullopt), std::nullopt);
  EXPECT_EQ(luaStrings("Imitation.log"), std::vector<std::string>{"Velkora: no request file at " +
                                                                  base.generic_string() + "/request.txt"});
  EXPECT_TRUE(luaStrings("Imitation.errors").empty());

  // A folder where the response should go: the plugin cannot open it.
  testutil::writeFile(base / "request.txt", "w\nping");
  fs::create_directory(base / "response.json");
  lua_getglobal(L, "Main");
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(luaStrings("Imitation.errors"),
            std::vector<std::string>{"Velkora: FAILED to write response at " + base.generic_string() +
                                     "/response.json"});
  EXPECT_EQ(luaStrings("Imitation.log").size(), 1u);  // no "handled" line
}

TEST_F(PluginTest, RequestAndResponseFilesStayBehind) {
  run("a\nping");
  EXPECT_EQ(testutil::readFile(base / "request.txt"), "a\nping");
  testutil::writeFile(base / "request.txt", "b\nlist_macros");
  lua_getglobal(L, "Main");
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_EQ(parse(testutil::readFile(base / "response.json"))["id"], "b");  // replaced, not appended
}

TEST(PluginFiles, EmbeddedBytesMatchTheSourceFiles) {
  std::string lua(plugin::luaText()), xml(plugin::xmlText());
  EXPECT_EQ(lua, testutil::readFile(VELKORA_PLUGIN_SOURCE_DIR "/Velkora.lua"));
  EXPECT_EQ(xml, testutil::readFile(VELKORA_PLUGIN_SOURCE_DIR "/Velkora.xml"));

  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<GMA3 DataVersion=\"2.4.2.2\">\r\n"
            "    <UserPlugin Name=\"Velkora\" Author=\"velkora\" Version=\"0.0.1\">\r\n"
            "        <ComponentLua Name=\"Velkora\" FileName=\"Velkora.lua\"/>\r\n"
            "    </UserPlugin>\r\n"
            "</GMA3>\r\n");

  // CRLF everywhere, and each setting line once, at the first column.
  for (size_t i = 0; i < lua.size(); ++i) {
    if (lua[i] == '\n') {
      ASSERT_TRUE(i > 0 && lua[i - 1] == '\r') << "bare LF at byte " << i;
    }
    if (lua[i] == '\r') {
      ASSERT_TRUE(i + 1 < lua.size() && lua[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
  for (const auto& line : {kBaseLine, kFingerprintLine}) {
    auto at = lua.find("\r\n" + line + "\r\n");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(lua.find(line, at + 2 + line.size()), std::string::npos) << line;
  }
  EXPECT_EQ(lua.find("local BASE ="), lua.find(kBaseLine));
  EXPECT_EQ(lua.find("local FINGERPRINT ="), lua.find(kFingerprintLine));
}

}  // namespace
