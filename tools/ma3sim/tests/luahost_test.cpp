#include "ma3sim/luahost.hpp"

#include <cstdlib>
#include <optional>
#include <regex>

#include "base/json.hpp"
#include "test_show.hpp"
#include "test_util.hpp"

namespace ma3sim {
namespace {

namespace fs = std::filesystem;

/// A plugin library in a temporary folder and a console with a host on it.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(pluginDir()); }

  fs::path pluginDir() const { return tmp_.path() / "library" / "datapools" / "plugins"; }

  void install(const std::string& name, const std::string& lua, const std::string& luaFile = "") {
    std::string file = luaFile.empty() ? name + ".lua" : luaFile;
    testutil::writeFile(pluginDir() / (name + ".xml"),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GMA3 DataVersion=\"2.4.2.2\">\r\n"
                        "    <UserPlugin Name=\"" +
                            name + "\" Author=\"test\" Version=\"0.0.1\">\r\n        <ComponentLua Name=\"" +
                            name + "\" FileName=\"" + file + "\"/>\r\n    </UserPlugin>\r\n</GMA3>\r\n");
    testutil::writeFile(pluginDir() / file, lua);
  }

  void start(std::string_view showJSON = testshow::kShow, bool cache = false) {
    auto show = loadShow(showJSON);
    ASSERT_OK(show);
    host_.reset();  // the host unregisters from the console it was made for
    console_ = std::make_unique<Console>(std::move(*show), [this](std::string_view t, bool err) {
      (err ? errors_ : printed_).push_back(std::string(t));
    });
    host_ = std::make_unique<LuaHost>(*console_, HostOptions{tmp_.path() / "library", cache});
  }

  Outcome run(const std::string& line) { return console_->execute(line); }

  testutil::TempDir tmp_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<LuaHost> host_;
  std::vector<std::string> printed_, errors_;
};

// The console interface a plugin sees, read through a tiny plugin.
TEST_F(HostFixture, PluginSeesTheConsoleInterface) {
  install("Probe", R"LUA(
local function Main(display, argument)
  Printf("arg=%s", tostring(argument))
  local line = ObjectList("Macro 1.2")[1]
  Printf("%s|%s|%s|%s", line:GetClass(), line:ToAddr(), line:Get("Command"), tostring(line:Get("Wait")))
  local cue = ObjectList("Sequence 1 Cue 2.5")[1]
  Printf("%s|%s|%s|%s", cue:Get("No"), cue.name, cue:Get("TrigType"), cue:Get("No", Enums.Roles.Display))
  Printf("none=%d", #ObjectList("Macro 99"))
  local kids = DataPool().Sequences[1]:Children()
  Printf("%d|%s|%s|%s|%s", #kids, kids[1]:Get("Name"), kids[2]:Get("No"), kids[3]:Children()[1]:GetClass(),
         kids[6]:Children()[1]:Get("Command"))
  local total = 0
  for _, stage in ipairs(Patch().Stages:Children()) do
    for _, f in ipairs(stage.fixtures:Children()) do total = total + 1 end
  end
  local f = GetSubfixture(4)
  Printf("%d|%s|%s|%s|%s|%s", total, f.fid, f.fixturetype.name, f.patch, f.mode, tostring(f.cid))
  local sel = {}
  local idx = SelectionFirst()
  while idx do sel[#sel + 1] = idx; idx = SelectionNext(idx) end
  Printf("sel=%s", table.concat(sel, ","))
  local pan = GetAttributeIndex("Pan")
  Printf("pan=%s|%s|%s", GetProgPhaser(GetUIChannelIndex(4, pan))[1].absolute,
         tostring(GetUIChannelIndex(0, pan)), tostring(GetProgPhaser(GetUIChannelIndex(4, pan + 1))[1]))
  ErrPrintf("done %d", 1)
end
return Main
)LUA");
  start();
  ASSERT_EQ(run("Fixture 11 + 1 At 50; Attribute \"Pan\" At 30"), Outcome::Ok);
  EXPECT_EQ(run("Plugin \"Probe\" \"hello\""), Outcome::Ok);
  EXPECT_EQ(printed_, (std::vector<std::string>{
                          "arg=hello",
                          "MacroLine|Macro 1.2|At 25|1",
                          "2500|Follow On|Follow|2.5",
                          "none=0",
                          "6|OffCue|0|Part|Go+ Executor 202",
                          "6|11|Spot|2.001|Standard|nil",
                          "sel=4,0",
                          "pan=30|nil|nil",
                      }));
  EXPECT_EQ(errors_, (std::vector<std::string>{"done 1"}));
}

// A Lua error is printed like the console does and the stand-in goes on.
TEST_F(HostFixture, LuaErrorsArePrintedAndTheConsoleGoesOn) {
  install("Bad", "return function() error('boom') end\n");
  install("Broken", "return function(\n");
  install("NoMain", "return 5\n");
  start();
  EXPECT_EQ(run("Plugin \"Bad\""), Outcome::Ok);
  EXPECT_EQ(run("Plugin \"Broken\""), Outcome::Ok);
  EXPECT_EQ(run("Plugin \"NoMain\""), Outcome::Ok);
  EXPECT_EQ(run("Plugin \"Missing\""), Outcome::IllegalCommand);
  ASSERT_EQ(errors_.size(), 4u);
  EXPECT_EQ(errors_[0], "Error in plugin \"Bad\": [string \"Bad.lua\"]:1: boom");
  EXPECT_EQ(errors_[1].rfind("Error in plugin \"Broken\": [string \"Broken.lua\"]:2:", 0), 0u) << errors_[1];
  EXPECT_EQ(errors_[2], "Error in plugin \"NoMain\": the plugin's chunk returned no Main function");
  EXPECT_EQ(errors_[3], "Illegal Command: no plugin \"Missing\"");
  EXPECT_EQ(run("Store Macro 9"), Outcome::Ok);
}

// A cached plugin can keep a handle across runs; once its object is deleted
// the handle fails with a clear error instead of reading freed memory.
TEST_F(HostFixture, StaleHandlesFailCleanly) {
  install("Stale", "local h = ObjectList('Macro 2')[1]\nreturn function() Printf('%s', h:GetClass()) end\n");
  start(testshow::kShow, true);
  EXPECT_EQ(run("Plugin \"Stale\""), Outcome::Ok);
  EXPECT_EQ(run("Delete Macro 2; Plugin \"Stale\""), Outcome::Ok);
  EXPECT_EQ(printed_, (std::vector<std::string>{"Macro"}));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Error in plugin \"Stale\": GetClass: the object no longer exists");
}

// The stand-in reads the plugin file on every run unless asked to cache it
// like the console, where only ReloadPlugins picks up an edit.
TEST_F(HostFixture, ReloadsOnEveryRunUnlessCaching) {
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "caching" : "reloading");
    install("V", "return function() Printf('v1') end\n");
    start(testshow::kShow, cache);
    ASSERT_EQ(run("Plugin \"V\""), Outcome::Ok);
    install("V", "return function() Printf('v2') end\n");
    ASSERT_EQ(run("Plugin \"V\""), Outcome::Ok);
    ASSERT_EQ(run("ReloadPlugins; Plugin \"V\""), Outcome::Ok);
    EXPECT_EQ(printed_, (std::vector<std::string>{"v1", cache ? "v1" : "v2", "v2"}));
    printed_.clear();
  }
}

// The descriptor names the Lua file and the plugin's name, whatever the
// descriptor's own file is called.
TEST_F(HostFixture, FindsPluginsByTheirDescriptor) {
  install("Other", "return function() Printf('other') end\n", "impl.lua");
  fs::rename(pluginDir() / "Other.xml", pluginDir() / "descriptor.xml");
  testutil::writeFile(pluginDir() / "junk.xml", "<not xml");
  start();
  auto found = host_->findPlugin("Other");
  ASSERT_OK(found);
  EXPECT_EQ(found->filename(), "impl.lua");
  EXPECT_EQ(run("Plugin \"Other\""), Outcome::Ok);
  EXPECT_EQ(printed_, (std::vector<std::string>{"other"}));
  EXPECT_FALSE(host_->findPlugin("other").has_value());  // names are case-sensitive
}

TEST_F(HostFixture, ExportWritesConsoleStyleXML) {
  std::string dir = (tmp_.path() / "exports").string();
  fs::create_directories(dir);
  install("Exp",
          "return function(_, dir)\n"
          "  Printf('%s', tostring(ObjectList('Macro 1')[1]:Export(dir, 'macro1.xml')))\n"
          "  Printf('%s', tostring(ObjectList('Sequence 2')[1]:Export(dir, 'seq2.xml')))\n"
          "  Printf('%s', tostring(ObjectList('Macro 1')[1]:Export(dir .. '/missing', 'x.xml')))\n"
          "end\n");
  start();
  ASSERT_EQ(run("Set Macro 1.1 Property \"Command\" \"Label Macro 2 'a<b&c'\""), Outcome::Ok);
  ASSERT_EQ(run("Plugin \"Exp\" \"" + dir + "\""), Outcome::Ok);
  EXPECT_EQ(printed_, (std::vector<std::string>{"true", "true", "false"}));
  EXPECT_EQ(testutil::readFile(fs::path(dir) / "macro1.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<GMA3 DataVersion=\"2.4.2.2\">\n"
            "    <Macro No=\"1\" Name=\"One\">\n"
            "        <MacroLine No=\"1\" Command=\"Label Macro 2 'a&lt;b&amp;c'\"/>\n"
            "        <MacroLine No=\"2\" Command=\"At 25\" Wait=\"1\"/>\n"
            "    </Macro>\n"
            "</GMA3>\n");
  std::string seq = testutil::readFile(fs::path(dir) / "seq2.xml");
  EXPECT_NE(seq.find("    <Sequence No=\"2\" Name=\"Other\" CommandEnable=\"Yes\">\n"
                     "        <Cue Name=\"OffCue\" TrigType=\"Go\">\n"
                     "            <Part No=\"0\" Name=\"Main\" Command=\"\"/>\n"
                     "        </Cue>\n"
                     "        <Cue No=\"0\" Name=\"CueZero\" TrigType=\"Go\">\n"),
            std::string::npos)
      << seq;
  EXPECT_NE(seq.find("<Cue No=\"2\" Name=\"B\" TrigType=\"Go\" TrigTime=\"0\" CueFade=\"0\" CueDelay=\"0\">"),
            std::string::npos)
      << seq;
}

// Import reads an export back: a deleted sequence, created again in its pool,
// gets every cue with its values and command; a group and a preset replace
// what they hold now. Each import counts as a change of the show.
TEST_F(HostFixture, ImportPutsBackWhatExportWrote) {
  std::string dir = (tmp_.path() / "exports").string();
  fs::create_directories(dir);
  install("Save",
          "return function(_, dir)\n"
          "  for _, a in ipairs({'Sequence 1', 'Group 1', 'Preset 1.1'}) do\n"
          "    ObjectList(a)[1]:Export(dir, a .. '.xml')\n"
          "  end\n"
          "end\n");
  install("Load",
          "return function(_, dir)\n"
          "  local seq = DataPool().Sequences:Create(1)\n"
          "  Printf('%s', tostring(seq:Import(dir, 'Sequence 1.xml')))\n"
          "  Printf('%s', tostring(ObjectList('Group 1')[1]:Import(dir, 'Group 1.xml')))\n"
          "  Printf('%s', tostring(ObjectList('Preset 1.1')[1]:Import(dir, 'Preset 1.1.xml')))\n"
          "  Printf('%s', tostring(ObjectList('Macro 1')[1]:Import(dir, 'Group 1.xml')))\n"
          "end\n");
  start();
  ASSERT_EQ(run("Fixture 1; At 40; Store Sequence 1 Cue 9 /o; Store Group 1 /o; Store Preset 1.1 /o"),
            Outcome::Ok);
  const Show saved = console_->show();
  ASSERT_EQ(run("Plugin \"Save\" \"" + dir + "\""), Outcome::Ok);
  ASSERT_EQ(run("Delete Sequence 1; Fixture 2; At 70; Store Group 1 /o; Store Preset 1.1 /o"), Outcome::Ok);
  ASSERT_EQ(console_->show().sequence(1), nullptr);
  const auto revision = console_->revision();
  ASSERT_EQ(run("Plugin \"Load\" \"" + dir + "\""), Outcome::Ok);
  EXPECT_EQ(printed_, (std::vector<std::string>{"true", "true", "true", "false"}));
  EXPECT_GT(console_->revision(), revision);
  ASSERT_NE(console_->show().sequence(1), nullptr);
  EXPECT_EQ(console_->show().sequence(1)->cues, saved.sequence(1)->cues);
  EXPECT_EQ(console_->show().sequence(1)->name, saved.sequence(1)->name);
  EXPECT_EQ(*console_->show().group(1), *saved.group(1));
  EXPECT_EQ(*console_->show().presetPool(1), *saved.presetPool(1));
}

// The real Velkora plugin, installed the way Velkora installs it, answers
// queries about the demo show through the request and response files.
class RealPluginTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    const char* src = std::getenv("VELKORA_SOURCE_DIR");
    fs::path lua = fs::path(src ? src : "") / "src" / "plugin" / "Velkora.lua";
    if (!src || !fs::exists(lua)) GTEST_SKIP() << "src/plugin/Velkora.lua is not there yet; skipping";
    shared_ = tmp_.path() / "shared";
    fs::create_directories(shared_ / "exports");
    std::string text = testutil::readFile(lua);
    text = std::regex_replace(text, std::regex("local BASE = \"[^\"\\r\\n]*\""),
                              "local BASE = \"" + shared_.generic_string() + "\"");
    install("Velkora", text);
    start(demoShowJSON());
  }

  base::JSON query(const std::string& id, const std::string& request) {
    testutil::writeFile(shared_ / "request.txt", id + "\n" + request);
    fs::remove(shared_ / "response.json");
    EXPECT_EQ(run("Plugin \"Velkora\""), Outcome::Ok);
    auto j = base::parseJSON(testutil::readFile(shared_ / "response.json"));
    EXPECT_TRUE(j.has_value()) << "no response; console errors: " << ::testing::PrintToString(errors_);
    if (!j) return base::JSON();
    EXPECT_EQ((*j)["id"], id);
    EXPECT_EQ((*j)["ok"], true) << j->dump();
    return (*j)["data"];
  }

  fs::path shared_;
};

TEST_F(RealPluginTest, AnswersPingAndListQueries) {
  base::JSON ping = query("1-1", "ping");
  EXPECT_EQ(ping["pong"], true);
  EXPECT_EQ(ping["plugin"], "Velkora");

  base::JSON seqs = query("2-2", "list_sequences");
  EXPECT_EQ(seqs["count"], 3);
  ASSERT_EQ(seqs["sequences"].size(), 3u);
  EXPECT_EQ(seqs["sequences"][0]["name"], "Main Show");
  // OffCue and CueZero are children of a sequence, as on the console.
  EXPECT_EQ(seqs["sequences"][0]["cueCount"], 9);

  base::JSON cue = query("3-3", "inspect_cue\n1\n2.5");
  EXPECT_EQ(cue["no"], 2.5);
  EXPECT_EQ(cue["trigType"], "Follow");

  base::JSON patch = query("4-4", "get_patch\n2");
  EXPECT_EQ(patch["total"], 38);
  EXPECT_EQ(patch["returned"], 2);
  EXPECT_EQ(patch["fixtures"][1]["patch"], "1.002");

  ASSERT_EQ(run("Fixture 101 At 50; Attribute \"Pan\" At 20"), Outcome::Ok);
  base::JSON prog = query("5-5", "get_programmer\nDimmer\nPan\nTilt");
  ASSERT_EQ(prog["fixtures"].size(), 1u);
  EXPECT_EQ(prog["fixtures"][0]["fid"], 101);
  EXPECT_EQ(prog["fixtures"][0]["values"]["Dimmer"], 50);
  EXPECT_EQ(prog["fixtures"][0]["values"]["Pan"], 20);
  EXPECT_FALSE(prog["fixtures"][0]["values"].contains("Tilt"));

  base::JSON exported = query("6-6", "export_object\nMacro 1\nmacro1.xml");
  EXPECT_EQ(exported["exported"], true);
  EXPECT_TRUE(fs::exists(shared_ / "exports" / "macro1.xml"));
}

// Each selected fixture gets its own values, in selection order, however far
// into the patch it sits (the UI channels count every attribute before it).
TEST_F(RealPluginTest, ProgrammerValuesLandOnTheirOwnFixtures) {
  for (const char* line :
       {"Fixture 1 At 11", "Fixture 12 At 22", "Fixture 101 At 33; Attribute \"Pan\" At 44",
        "Fixture 108 At 55", "Fixture 108 + 1 + 101 + 12"})
    ASSERT_EQ(run(line), Outcome::Ok) << line;
  base::JSON prog = query("7-7", "get_programmer\nDimmer\nPan");
  struct Want {
    int fid;
    double dimmer;
    std::optional<double> pan;
  };
  const std::vector<Want> want = {{108, 55, {}}, {1, 11, {}}, {101, 33, 44}, {12, 22, {}}};
  ASSERT_EQ(prog["fixtures"].size(), want.size()) << prog.dump();
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& f = prog["fixtures"][i];
    EXPECT_EQ(f["fid"], want[i].fid) << i;
    EXPECT_EQ(f["values"]["Dimmer"], want[i].dimmer) << want[i].fid;
    if (want[i].pan)
      EXPECT_EQ(f["values"]["Pan"], *want[i].pan) << want[i].fid;
    else
      EXPECT_FALSE(f["values"].contains("Pan")) << want[i].fid;
  }
  base::JSON sel = query("8-8", "get_selection");
  EXPECT_EQ(sel["count"], 4);
  EXPECT_EQ(sel["fixtures"][3]["fid"], 12);
}

}  // namespace
}  // namespace ma3sim
