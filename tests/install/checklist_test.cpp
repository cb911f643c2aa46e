#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "install/checklist.hpp"
#include "install/claude_config.hpp"
#include "install/markers.hpp"
#include "install/plugin_files.hpp"
#include "install/process_control.hpp"
#include "install/settings.hpp"
#include "install_env.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace install;
using namespace std::chrono;

const std::string kStartMA3 = "Start grandMA3 onPC to continue.";
const std::string kWaitingFiles = "Waiting on the plugin files.";

// Plugin copied, registered, loaded, grandMA3 running, last test answered.
Snapshot allDone() {
  Snapshot s;
  s.Claude = ClaudeLoaded;
  s.PluginInstalled = true;
  s.MA3Installed = true;
  s.MA3Running = true;
  s.Ping = PingOK;
  s.Version = "0.7.5";
  s.ClaudeVersion = "0.7.5";
  return s;
}

Snapshot with(Snapshot s, const std::function<void(Snapshot&)>& f) {
  f(s);
  return s;
}

Step stepOf(const Snapshot& s, StepID id) {
  for (const Step& st : Steps(s))
    if (st.ID == id) return st;
  ADD_FAILURE() << "no step " << id;
  return {};
}

struct Row {
  const char* name;
  Snapshot snap;
  StepID id;
  StepState state;
  std::string detail;
  std::string action;
  bool busy = false;
};

const std::string kWaitingOnClaude =
    "Waiting on Claude Desktop: this step tests the whole way from Claude to MA3 once Claude Desktop has "
    "loaded the Velkora tools (Claude, below).";

TEST(Checklist, EveryRowOfEveryStep) {
  Snapshot zero;
  Snapshot ma3 = with(zero, [](Snapshot& s) { s.MA3Installed = true; });
  Snapshot installed = with(ma3, [](Snapshot& s) { s.PluginInstalled = true; });
  Snapshot running = with(installed, [](Snapshot& s) { s.MA3Running = true; });
  Snapshot loaded = with(running, [](Snapshot& s) { s.Claude = ClaudeLoaded; });
  Snapshot registered = with(running, [](Snapshot& s) { s.Claude = ClaudeRegistered; });
  const Row rows[] = {
      // Copy the plugin into MA3
      {"no grandMA3", zero, StepCopyPlugin, StepProblem,
       "grandMA3 onPC not found. Install it, then copy the plugin again.", "Copy plugin"},
      {"no grandMA3 beats a warning",
       with(zero, [](Snapshot& s) { s.PluginWarning = "Copying the plugin failed: x"; }), StepCopyPlugin,
       StepProblem, "grandMA3 onPC not found. Install it, then copy the plugin again.", "Copy plugin"},
      {"copy warning", with(installed, [](Snapshot& s) { s.PluginWarning = "Copying the plugin failed: x"; }),
       StepCopyPlugin, StepProblem, "Copying the plugin failed: x", "Copy plugin again"},
      {"outdated", with(installed, [](Snapshot& s) { s.PluginOutdated = true; }), StepCopyPlugin, StepTodo,
       "A newer plugin ships with this version of Velkora. Copy it into MA3 again, then reload it in the "
       "console.",
       "Copy plugin again"},
      {"copied", installed, StepCopyPlugin, StepDone, "", ""},
      {"not copied", ma3, StepCopyPlugin, StepTodo, "", "Copy plugin"},
      // Enable OSC in MA3
      {"osc ping ok", with(zero, [](Snapshot& s) { s.Ping = PingOK; }), StepEnableOSC, StepDone,
       "MA3 is receiving commands on port 8000.", ""},
      {"osc todo", running, StepEnableOSC, StepTodo,
       "In MA3: Menu → In & Out → OSC → add a line with Port 8000, and set Receive and Receive Command to "
       "Yes. Then "
       "turn on Enable Input at the top of the window.",
       ""},
      {"osc not running", installed, StepEnableOSC, StepProblem, kStartMA3, ""},
      {"osc waiting", ma3, StepEnableOSC, StepWaiting, kWaitingFiles, ""},
      // Load the plugin in MA3
      {"load stale",
       with(running,
            [](Snapshot& s) {
              s.Ping = PingOK;
              s.PluginLoadStale = true;
            }),
       StepLoadPlugin, StepTodo,
       "MA3 has an older version of the plugin loaded. Reload the Velkora plugin in the console to pick up "
       "the new "
       "version.",
       ""},
      {"load ok", with(zero, [](Snapshot& s) { s.Ping = PingOK; }), StepLoadPlugin, StepDone,
       "The Velkora plugin is loaded and answering.", ""},
      {"load todo", running, StepLoadPlugin, StepTodo,
       "In MA3, create or reload a Plugin object named \"Velkora\".", ""},
      {"load not running", installed, StepLoadPlugin, StepProblem, kStartMA3, ""},
      {"load waiting", zero, StepLoadPlugin, StepWaiting, kWaitingFiles, ""},
      // Connected
      {"connected not loaded", registered, StepConnected, StepWaiting, kWaitingOnClaude, ""},
      {"connected version stale",
       with(loaded,
            [](Snapshot& s) {
              s.ClaudeVersionStale = true;
              s.Ping = PingOK;
            }),
       StepConnected, StepWaiting, kWaitingOnClaude, ""},
      {"connected moved", with(loaded, [](Snapshot& s) { s.ClaudeMoved = true; }), StepConnected, StepWaiting,
       kWaitingOnClaude, ""},
      {"connected stale plugin",
       with(loaded,
            [](Snapshot& s) {
              s.Ping = PingOK;
              s.PluginLoadStale = true;
            }),
       StepConnected, StepTodo,
       "MA3 has an older plugin version loaded. Reload it in the console, then test again.",
       "Test connection"},
      {"connected", with(loaded, [](Snapshot& s) { s.Ping = PingOK; }), StepConnected, StepDone,
       "Velkora is talking to the console. You're ready to go.", ""},
      {"connected not running",
       with(loaded,
            [](Snapshot& s) {
              s.MA3Running = false;
              s.Ping = PingFailed;
            }),
       StepConnected, StepProblem, kStartMA3, ""},
      {"connected failed", with(loaded, [](Snapshot& s) { s.Ping = PingFailed; }), StepConnected, StepTodo,
       "No response from the plugin. Check the MA3 steps above, then test again.", "Test connection"},
      {"connected testing", with(loaded, [](Snapshot& s) { s.Testing = true; }), StepConnected, StepTodo,
       "Testing the connection to MA3…", "Testing…", true},
      // No test runs: the state says so instead of claiming one.
      {"connected untested", loaded, StepConnected, StepTodo, "Not tested yet.", "Test connection"},
      {"connected retesting", with(loaded, [](Snapshot& s) { s.Testing = true, s.Ping = PingFailed; }),
       StepConnected, StepTodo, "No response from the plugin. Check the MA3 steps above, then test again.",
       "Testing…", true},
      {"osc on another port",
       with(running,
            [](Snapshot& s) {
              s.OSCPort = 18757;
              s.Ping = PingOK;
            }),
       StepEnableOSC, StepDone, "MA3 is receiving commands on port 18757.", ""},
      {"osc todo on another port", with(running, [](Snapshot& s) { s.OSCPort = 9000; }), StepEnableOSC,
       StepTodo,
       "In MA3: Menu → In & Out → OSC → add a line with Port 9000, and set Receive and Receive Command to "
       "Yes. "
       "Then turn on Enable Input at the top of the window.",
       ""},
      {"copying", with(installed, [](Snapshot& s) { s.Copying = true, s.PluginOutdated = true; }),
       StepCopyPlugin, StepTodo,
       "A newer plugin ships with this version of Velkora. Copy it into MA3 again, then reload it in the "
       "console.",
       "Copying…", true},
      {"copying without grandMA3", with(zero, [](Snapshot& s) { s.Copying = true; }), StepCopyPlugin,
       StepProblem, "grandMA3 onPC not found. Install it, then copy the plugin again.", "Copying…", true},
      {"copying a done step stays done", with(installed, [](Snapshot& s) { s.Copying = true; }),
       StepCopyPlugin, StepDone, "", ""},
      {"registering", with(zero, [](Snapshot& s) { s.Registering = true; }), StepRegisterClaude, StepTodo,
       "Add Velkora to Claude Desktop's MCP server config.", "Registering…", true},
      // Register with Claude Desktop
      {"register warning",
       with(loaded,
            [](Snapshot& s) {
              s.ClaudeWarning = "Registering failed: x";
              s.ClaudeMoved = true;
            }),
       StepRegisterClaude, StepProblem, "Registering failed: x", "Register again"},
      {"register moved", with(loaded, [](Snapshot& s) { s.ClaudeMoved = true; }), StepRegisterClaude,
       StepTodo,
       "Velkora has moved since it was registered. Register again so Claude Desktop launches it from its new "
       "location.",
       "Register again"},
      {"registered", registered, StepRegisterClaude, StepDone,
       "Velkora is listed as an MCP server in Claude Desktop's config.", ""},
      {"not registered", zero, StepRegisterClaude, StepTodo,
       "Add Velkora to Claude Desktop's MCP server config.", "Register"},
      // Restart Claude Desktop
      {"restart not registered", with(zero, [](Snapshot& s) { s.ClaudeRestarting = true; }),
       StepRestartClaude, StepWaiting, "Waiting on registration.", ""},
      {"restart moved", with(loaded, [](Snapshot& s) { s.ClaudeMoved = true; }), StepRestartClaude,
       StepWaiting, "Waiting on registration.", ""},
      {"restart done while restarting", with(loaded, [](Snapshot& s) { s.ClaudeRestarting = true; }),
       StepRestartClaude, StepDone, "Claude Desktop has loaded the Velkora tools.", ""},
      {"restarting", with(registered, [](Snapshot& s) { s.ClaudeRestarting = true; }), StepRestartClaude,
       StepTodo,
       "Quitting and relaunching Claude Desktop. It takes a few seconds to come back and load the Velkora "
       "tools.",
       "Restarting…", true},
      {"restart needed", registered, StepRestartClaude, StepTodo,
       "Claude Desktop needs a restart to load the Velkora tools.", "Restart Claude Desktop"},
      {"restart version",
       with(loaded,
            [](Snapshot& s) {
              s.Version = "0.7.5";
              s.ClaudeVersion = "0.7.4";
              s.ClaudeVersionStale = true;
            }),
       StepRestartClaude, StepTodo,
       "Claude Desktop is running Velkora v0.7.4; this is v0.7.5. Restart to pick up the new version.",
       "Restart Claude Desktop"},
  };
  for (const Row& r : rows) {
    Step st = stepOf(r.snap, r.id);
    EXPECT_EQ(st.State, r.state) << r.name;
    EXPECT_EQ(st.Detail, r.detail) << r.name;
    EXPECT_EQ(st.Action, r.action) << r.name;
    EXPECT_EQ(st.Busy, r.busy) << r.name;
  }
}

TEST(Checklist, GroupsInOrderWithTitles) {
  auto groups = Groups(Snapshot{});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].ID, GroupMA3);
  EXPECT_EQ(groups[0].Title, "MA3");
  EXPECT_EQ(groups[1].ID, GroupClaude);
  EXPECT_EQ(groups[1].Title, "Claude");
  std::vector<std::pair<StepID, std::string>> got;
  for (const auto& g : groups)
    for (const auto& s : g.Steps) got.emplace_back(s.ID, s.Title);
  EXPECT_EQ(got, (std::vector<std::pair<StepID, std::string>>{
                     {StepCopyPlugin, "Copy the plugin into MA3"},
                     {StepEnableOSC, "Enable OSC in MA3"},
                     {StepLoadPlugin, "Load the plugin in MA3"},
                     {StepConnected, "Connected"},
                     {StepRegisterClaude, "Register with Claude Desktop"},
                     {StepRestartClaude, "Restart Claude Desktop"},
                 }));
  Snapshot s = allDone();
  EXPECT_EQ(s.stepPlugin(), stepOf(s, StepLoadPlugin));
  EXPECT_EQ(s.stepRestartClaude(), stepOf(s, StepRestartClaude));
  EXPECT_EQ(s.stepConnected(), stepOf(s, StepConnected));
}

TEST(Checklist, AttentionFollowsThePriority) {
  Snapshot done = allDone();
  struct Case {
    const char* name;
    Snapshot snap;
    std::string want;
  } cases[] = {
      {"zero", Snapshot{}, "MA3 plugin not installed"},
      {"copy failed", with(done, [](Snapshot& s) { s.PluginWarning = "x"; }), "MA3 plugin not installed"},
      {"outdated",
       with(done,
            [](Snapshot& s) {
              s.PluginOutdated = true;
              s.Claude = ClaudeNotRegistered;
            }),
       "MA3 plugin out of date"},
      {"not registered", with(done, [](Snapshot& s) { s.Claude = ClaudeNotRegistered; }),
       "Claude Desktop not set up"},
      {"register failed", with(done, [](Snapshot& s) { s.ClaudeWarning = "x"; }),
       "Claude Desktop not set up"},
      {"moved", with(done, [](Snapshot& s) { s.ClaudeMoved = true; }),
       "Velkora moved — re-register with Claude"},
      {"restart", with(done, [](Snapshot& s) { s.Claude = ClaudeRegistered; }),
       "Claude Desktop needs a restart"},
      {"version", with(done, [](Snapshot& s) { s.ClaudeVersionStale = true; }),
       "Claude Desktop needs a restart"},
      {"not running",
       with(done,
            [](Snapshot& s) {
              s.MA3Running = false;
              s.Ping = PingFailed;
            }),
       "grandMA3 onPC not running"},
      {"no answer", with(done, [](Snapshot& s) { s.Ping = PingFailed; }), "No response from MA3"},
      {"untested", with(done, [](Snapshot& s) { s.Ping = PingUnknown; }), ""},
      {"all done", done, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Attention(c.snap), c.want) << c.name;
}

TEST(Checklist, WindowShowsUntilSetupIsCompleteAndRequiredStepsAreDone) {
  Snapshot done = allDone();
  EXPECT_FALSE(shouldShowWindowFor(done, true));
  EXPECT_FALSE(shouldShowWindowFor(with(done, [](Snapshot& s) { s.Ping = PingFailed; }), true));
  EXPECT_TRUE(shouldShowWindowFor(done, false));
  EXPECT_TRUE(shouldShowWindowFor(with(done, [](Snapshot& s) { s.Claude = ClaudeRegistered; }), true));
  EXPECT_TRUE(shouldShowWindowFor(with(done, [](Snapshot& s) { s.PluginOutdated = true; }), true));

  installtest::FakeProfile p;
  EXPECT_TRUE(ShouldShowWindow(done));
  ASSERT_OK(MarkSetupCompleted());
  EXPECT_FALSE(ShouldShowWindow(done));
}

TEST(ClaudeState, StartAtOrAfterTheRegistrationCountsAsLoaded) {
  auto t = sys_days(2025y / 3 / 4) + hours(10);
  base::SysTime zero{};
  EXPECT_EQ(claudeStateFor(false, t, zero), ClaudeNotRegistered);
  EXPECT_EQ(claudeStateFor(true, zero, zero), ClaudeRegistered);
  EXPECT_EQ(claudeStateFor(true, t, zero), ClaudeLoaded);
  EXPECT_EQ(claudeStateFor(true, t, t), ClaudeLoaded);
  EXPECT_EQ(claudeStateFor(true, t - nanoseconds(1), t), ClaudeRegistered);
  EXPECT_EQ(claudeStateFor(true, t + seconds(1), t), ClaudeLoaded);
}

const std::string kLua = "local BASE = \"@MA3_SHARED_DIR@\"\r\nlocal FINGERPRINT = \"dev\"\r\n";

TEST(ComputeStatus, GathersTheStateFromFiles) {
  installtest::FakeProfile p;
  std::string fp = PluginFingerprint(kLua);
  Snapshot s = ComputeStatus("0.7.5", fp);
  EXPECT_EQ(s.Claude, ClaudeNotRegistered);
  EXPECT_FALSE(s.PluginInstalled);
  EXPECT_FALSE(s.MA3Installed);
  EXPECT_EQ(s.Version, "0.7.5");
  EXPECT_EQ(s.ClaudeVersion, "");

  p.makeLibrary();
  ASSERT_OK(InstallPlugin(kLua, "<xml/>", p.shared().string()));
  ASSERT_OK(RegisterClaude("/opt/velkora", p.shared().string()));
  // A server started before the registration.
  ASSERT_OK(WriteMCPMarker(p.shared().string(), "0.7.4", system_clock::now() - hours(1)));
  s = ComputeStatus("0.7.5", fp);
  EXPECT_EQ(s.Claude, ClaudeRegistered);
  EXPECT_TRUE(s.PluginInstalled);
  EXPECT_FALSE(s.PluginOutdated);
  EXPECT_TRUE(s.MA3Installed);
  EXPECT_EQ(s.ClaudeVersion, "0.7.4");
  EXPECT_FALSE(s.ClaudeVersionStale);  // only once loaded
  EXPECT_EQ(s.Ping, PingUnknown);
  EXPECT_FALSE(s.ClaudeMoved);

  ASSERT_OK(WriteMCPMarker(p.shared().string(), "0.7.4", system_clock::now() + seconds(1)));
  s = ComputeStatus("0.7.5", fp);
  EXPECT_EQ(s.Claude, ClaudeLoaded);
  EXPECT_TRUE(s.ClaudeVersionStale);
  EXPECT_FALSE(ComputeStatus("0.7.4", fp).ClaudeVersionStale);

  EXPECT_TRUE(ComputeStatus("0.7.5", "00000000").PluginOutdated);
  EXPECT_FALSE(ComputeStatus("0.7.5", "").PluginOutdated);
  testutil::writeFile(p.pluginDir() / "Velkora.lua", "print(1)");
  EXPECT_TRUE(ComputeStatus("0.7.5", fp).PluginOutdated);
}

TEST(ComputeStatus, SeesARunningGrandMA3) {
  installtest::FakeProfile p;
  std::string exe = (p.root() / ma3ProcessNames()[1]).string();
  fs::copy_file(INSTALL_STANDIN_PATH, exe);
  auto pid = platform::startProcess(exe, {});
  ASSERT_OK(pid);
  bool seen = waitFor(seconds(30), [] { return MA3Running(); });
  (void)platform::forceKill(*pid);
  EXPECT_TRUE(seen);
}

}  // namespace
