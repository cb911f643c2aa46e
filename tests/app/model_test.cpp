#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app/model.hpp"
#include "base/timefmt.hpp"

using namespace app;
using install::Snapshot;
using install::Step;
using install::StepState;

namespace {

cmdlog::Entry entry(const char* time, const char* kind, const char* command, bool ok,
                    const char* error = "") {
  cmdlog::Entry e;
  if (*time) {
    e.Time = *base::parseRFC3339(time);
    // The offset the time was written with, as ReadAll keeps it.
    std::string t = time;
    int off = 0;
    if (t.back() != 'Z') {
      int sign = t[t.size() - 6] == '-' ? -1 : 1;
      off = sign * (std::stoi(t.substr(t.size() - 5, 2)) * 3600 + std::stoi(t.substr(t.size() - 2, 2)) * 60);
    }
    e.UTCOffset = off;
  }
  e.Kind = kind;
  e.Command = command;
  e.Success = ok;
  e.Error = error;
  return e;
}

}  // namespace

TEST(LogRow, FormatsTimeMarkKindCommandAndError) {
  struct Case {
    cmdlog::Entry e;
    std::string want;
  } cases[] = {
      {entry("2026-03-01T09:05:42+01:00", "write", "Go+ Executor 201", true),
       "09:05:42  ✓  write  Go+ Executor 201"},
      // The time of day as recorded, not converted to this machine's zone.
      {entry("2026-03-01T23:59:59-07:00", "query", "ping", true), "23:59:59  ✓  query  ping"},
      {entry("2026-03-01T00:00:01.25Z", "write", "Delete Cue 5", false, "refused: destructive"),
       "00:00:01  ✗  write  Delete Cue 5  — refused: destructive"},
      // A kind of four letters gets one space of padding, a longer one stays whole.
      {entry("2026-03-01T12:00:00Z", "read", "List", true), "12:00:00  ✓  read   List"},
      {entry("2026-03-01T12:00:00Z", "destructive", "Delete", true), "12:00:00  ✓  destructive  Delete"},
      {entry("2026-03-01T12:00:00Z", "", "x", true), "12:00:00  ✓         x"},
      // A failure without error text ends with its command.
      {entry("2026-03-01T12:00:00Z", "write", "At 50", false), "12:00:00  ✗  write  At 50"},
      {entry("", "write", "At 50", true), "00:00:00  ✓  write  At 50"},
  };
  for (const auto& c : cases) EXPECT_EQ(logRowText(c.e), c.want);
}

TEST(GroupState, ProblemBeatsTodoBeatsWaiting) {
  auto steps = [](std::initializer_list<StepState> states) {
    std::vector<Step> out;
    for (auto s : states) {
      Step step;
      step.State = s;
      out.push_back(step);
    }
    return out;
  };
  using namespace install;
  struct Case {
    std::vector<Step> steps;
    StepState want;
  } cases[] = {
      {{}, StepDone},
      {steps({StepDone, StepDone}), StepDone},
      {steps({StepDone, StepWaiting}), StepWaiting},
      {steps({StepWaiting, StepTodo, StepDone}), StepTodo},
      {steps({StepTodo, StepDone, StepProblem, StepWaiting}), StepProblem},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(groupState(cases[i].steps), cases[i].want) << i;
}

TEST(TrayMenu, WarningLineOnlyWithAttention) {
  using enum TrayItem;
  EXPECT_EQ(trayItems(""), (std::vector<TrayItem>{Open, Separator, CheckUpdates, Quit}));
  EXPECT_EQ(trayItems("No response from MA3"),
            (std::vector<TrayItem>{Warn, Separator, Open, Separator, CheckUpdates, Quit}));
  EXPECT_EQ(warnLabel("MA3 plugin not installed"), "⚠ MA3 plugin not installed");
}

TEST(WarningIcon, OnlyBlackWrittenWithThreeOrSixZerosTurnsOrange) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(fill="#000")", R"(fill="#c8641a")"},
      {R"(fill="#000000")", R"(fill="#c8641a")"},
      {"fill:#000;stroke:#000000", "fill:#c8641a;stroke:#c8641a"},
      {R"(fill="#0000ff")", R"(fill="#0000ff")"},  // blue begins with zeros
      {R"(fill="#00000")", R"(fill="#00000")"},
      {R"(fill="#0001")", R"(fill="#0001")"},
      {R"(fill="#000a")", R"(fill="#000a")"},
      {"#000", "#c8641a"},
      {R"(fill="#fff")", R"(fill="#fff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(warningIconSVG(c.in), c.want) << c.in;
}

TEST(WarningIcon, TheShippedMarkIsBlackFillsOnlyAndTurnsWhollyOrange) {
  std::string svg(markSVG());
  EXPECT_NE(svg.find(R"(viewBox="0 0 100 100")"), std::string::npos);
  EXPECT_EQ(svg.find("stroke="), std::string::npos);
  std::regex fill(R"re(fill="([^"]*)")re");
  int fills = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), fill); it != std::sregex_iterator(); ++it) {
    ++fills;
    EXPECT_TRUE((*it)[1] == "#000" || (*it)[1] == "#000000") << (*it)[1];
  }
  EXPECT_GE(fills, 4);
  std::string warned = warningIconSVG(svg);
  EXPECT_EQ(warned.find("#000"), std::string::npos);
  size_t orange = 0;
  for (size_t p = warned.find("#c8641a"); p != std::string::npos; p = warned.find("#c8641a", p + 1)) ++orange;
  EXPECT_EQ(orange, static_cast<size_t>(fills));
}

TEST(Ping, FingerprintAndStaleness) {
  struct Case {
    const char* data;
    std::string want;
  } cases[] = {
      {R"({"fingerprint":"1a2b3c4d","version":"0.7.5"})", "1a2b3c4d"},
      {R"({"fingerprint":12345678})", ""},
      {R"({"version":"0.7.5"})", ""},
      {R"(["fingerprint"])", ""},
      {R"("1a2b3c4d")", ""},
      {"null", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pingFingerprint(*base::parseJSON(c.data)), c.want) << c.data;

  EXPECT_FALSE(pluginLoadStale("1a2b3c4d", "1a2b3c4d"));
  EXPECT_TRUE(pluginLoadStale("1a2b3c4d", "99999999"));
  EXPECT_TRUE(pluginLoadStale("1a2b3c4d", ""));  // an old plugin that sends none
  EXPECT_FALSE(pluginLoadStale("", "99999999"));
}

TEST(Theme, ColourTable) {
  struct Case {
    const char* role;
    Rgba want;
  } cases[] = {
      {"background", {0x14, 0x12, 0x10, 0xff}},
      {"foreground", {0xef, 0xe9, 0xe1, 0xff}},
      {"primary", {0xf5, 0xb5, 0x3d, 0xff}},
      {"button", {0x21, 0x1d, 0x19, 0xff}},
      {"foreground on primary", {0x1a, 0x12, 0x06, 0xff}},
      {"hover", {0xf5, 0xb5, 0x3d, 31}},
      {"focus", {0xf5, 0xb5, 0x3d, 31}},
      {"selection", {0xf5, 0xb5, 0x3d, 31}},
      {"pressed", {0xf5, 0xb5, 0x3d, 64}},
      {"disabled", {0xa8, 0x9e, 0x90, 0xff}},
      {"error", {0xee, 0x88, 0x88, 0xff}},
  };
  for (const auto& c : cases) {
    auto got = themeColour(c.role);
    ASSERT_TRUE(got) << c.role;
    EXPECT_EQ(*got, c.want) << c.role;
  }
  EXPECT_EQ(colourTable().size(), 25u);
  // Roles outside the table are left to the toolkit's dark defaults.
  EXPECT_FALSE(themeColour("success"));
  EXPECT_FALSE(themeColour("shadow"));
  EXPECT_EQ(hexColour(*themeColour("background")), "#141210");
}

TEST(Texts, DialogsAboutAndRevealRequest) {
  EXPECT_EQ(errorDialogText("could not remove the plugin: gone"), "Could not remove the plugin: gone");
  EXPECT_EQ(errorDialogText("Update failed"), "Update failed");
  EXPECT_EQ(errorDialogText(""), "");
  EXPECT_EQ(errorDialogText("ünicode"), "ünicode");
  EXPECT_EQ(aboutTitle("0.7.5"), "Velkora v0.7.5");
  auto t = *base::parseRFC3339("2026-03-01T09:05:42.75+01:00");
  EXPECT_EQ(revealRequestText(t, 3600), "2026-03-01T09:05:42+01:00\n");
  EXPECT_EQ(revealRequestText(t, 0), "2026-03-01T08:05:42Z\n");
  EXPECT_TRUE(namesFile("reveal.request", "reveal.request"));
  EXPECT_TRUE(namesFile("/tmp/x/reveal.request", "reveal.request"));
  EXPECT_FALSE(namesFile("reveal.request.tmp", "reveal.request"));
}

TEST(Frame, SnapshotFieldsFromTheFrame) {
  auto now = std::chrono::system_clock::now();
  FrameState f;
  f.ping = install::PingFailed;
  f.pluginLoadStale = true;  // only counts with a working connection
  f.pluginWarning = "Copying the plugin failed: disk full";
  f.claudeWarning = "Registration failed: x";
  f.claudeRestartingUntil = now + std::chrono::seconds(45);
  Snapshot s;
  fillFrameFields(s, f, true, now);
  EXPECT_EQ(s.Ping, install::PingFailed);
  EXPECT_FALSE(s.PluginLoadStale);
  EXPECT_TRUE(s.ClaudeMoved);
  EXPECT_EQ(s.PluginWarning, f.pluginWarning);
  EXPECT_EQ(s.ClaudeWarning, f.claudeWarning);
  EXPECT_TRUE(s.ClaudeRestarting);

  f.ping = install::PingOK;
  fillFrameFields(s, f, false, now + std::chrono::seconds(46));
  EXPECT_TRUE(s.PluginLoadStale);
  EXPECT_FALSE(s.ClaudeRestarting);  // the restart window lapsed
  EXPECT_FALSE(s.ClaudeMoved);
  EXPECT_FALSE(s.Testing || s.Copying || s.Registering);
  EXPECT_EQ(s.OSCPort, 8000);

  // Running actions show busy; the port is the one the tray tests with.
  f.testsRunning = 2;
  f.copying = f.registering = true;
  fillFrameFields(s, f, false, now, 18757);
  EXPECT_TRUE(s.Testing && s.Copying && s.Registering);
  EXPECT_EQ(s.OSCPort, 18757);
}

TEST(Frame, ConsoleStartingAfterAFailedTestReadsUntested) {
  struct Case {
    bool wasRunning, running;
    install::PingState ping, want;
  } cases[] = {
      {false, true, install::PingFailed, install::PingUnknown},  // grandMA3 just started
      {true, true, install::PingFailed, install::PingFailed},    // ran during the test: no answer stands
      {false, false, install::PingFailed, install::PingFailed},
      {false, true, install::PingOK, install::PingOK},
      // A passed test does not outlive the console; one never seen locally keeps it (another machine).
      {true, false, install::PingOK, install::PingUnknown},
      {false, false, install::PingOK, install::PingOK},
      {true, true, install::PingOK, install::PingOK},
  };
  for (const auto& c : cases) {
    FrameState f;
    f.ping = c.ping;
    f.ma3Running = c.wasRunning;
    f.pluginLoadStale = c.ping == install::PingOK;
    Snapshot s;
    s.MA3Running = c.running;
    s.Ping = c.ping;
    EXPECT_EQ(applyRenderRule(s, f), c.running && !c.wasRunning);  // seen starting
    EXPECT_EQ(s.Ping, c.want);
    EXPECT_EQ(f.ping, c.want);
    EXPECT_EQ(f.ma3Running, c.running);
    if (c.want == install::PingUnknown) {
      EXPECT_FALSE(f.pluginLoadStale);
    }
  }
}

TEST(Frame, ConnectionTestIsRecorded) {
  struct Case {
    PingResult r;
    bool wasRunning;
    install::PingState ping;
    bool stale, running;
  } cases[] = {
      {{.reached = true, .pluginStale = false}, true, install::PingOK, false, true},
      {{.reached = true, .pluginStale = true}, true, install::PingOK, true, true},
      // The process check is taken only when the test failed.
      {{.reached = false, .ma3Running = true, .pluginStale = true}, false, install::PingFailed, false, true},
      {{.reached = false, .ma3Running = false}, true, install::PingFailed, false, false},
  };
  for (const auto& c : cases) {
    FrameState f;
    f.ma3Running = c.wasRunning;
    f.pluginLoadStale = true;
    applyPing(f, c.r);
    EXPECT_EQ(f.ping, c.ping);
    EXPECT_EQ(f.pluginLoadStale, c.stale);
    EXPECT_EQ(f.ma3Running, c.running);
  }
  EXPECT_EQ(
      restartFailureText("no such file"),
      "could not restart Claude Desktop: no such file \u2014 quit and reopen it yourself to finish setup");
}

TEST(Tray, DisplayIsAskedForBeforeTheToolkitStarts) {
  struct Case {
    const char *display, *wayland, *qpa;
    bool needs, want;
  } cases[] = {
      {nullptr, nullptr, nullptr, true, false}, {"", "", nullptr, true, false},
      {":0", nullptr, nullptr, true, true},     {nullptr, "wayland-0", nullptr, true, true},
      {nullptr, nullptr, "xcb", true, false},   {nullptr, nullptr, "offscreen", true, true},
      {nullptr, nullptr, nullptr, false, true},  // Windows and macOS have no display variable
  };
  for (const auto& c : cases) {
    base::Env env = [&](std::string_view name) -> std::optional<std::string> {
      const char* v = name == "DISPLAY"           ? c.display
                      : name == "WAYLAND_DISPLAY" ? c.wayland
                      : name == "QT_QPA_PLATFORM" ? c.qpa
                                                  : nullptr;
      if (!v) return std::nullopt;
      return std::string(v);
    };
    EXPECT_EQ(displayAvailable(env, c.needs), c.want)
        << (c.display ? c.display : "-") << " " << (c.qpa ? c.qpa : "-");
  }
}

TEST(Tray, FinishedScreen) {
  Snapshot s;
  s.MA3Installed = s.PluginInstalled = s.MA3Running = true;
  s.Claude = install::ClaudeLoaded;
  s.Ping = install::PingOK;
  EXPECT_TRUE(setupFinished(s));
  s.OSCPort = 18757;
  EXPECT_TRUE(setupFinished(s));
  for (auto change : std::vector<std::function<void(Snapshot&)>>{
           [](Snapshot& x) { x.Ping = install::PingUnknown; },
           [](Snapshot& x) { x.PluginLoadStale = true; },
           [](Snapshot& x) { x.Claude = install::ClaudeRegistered; },
           [](Snapshot& x) { x.PluginOutdated = true; },
       }) {
    Snapshot t = s;
    change(t);
    EXPECT_FALSE(setupFinished(t));
  }
  EXPECT_EQ(finishedText(18757),
            "Velkora is talking to grandMA3 onPC on port 18757, and Claude Desktop has the Velkora tools.");
  auto t = *base::parseRFC3339("2026-12-18T02:41:53Z");
  EXPECT_EQ(lastTestText(t, 3600), "Last tested at 03:41:53.");
  EXPECT_EQ(lastTestText({}, 0), "");
  EXPECT_EQ(examplePrompts().size(), 2u);
}

TEST(Tray, AConfigThatIsNotJSONIsNamedWithItsFix) {
  const std::string tail =
      "; Velkora left it untouched. Correct the file (or move it aside), then register again.";
  EXPECT_EQ(configNotJSONText(
                "/h/.config/Claude/claude_desktop_config.json",
                "update Claude Desktop config: parse existing config: [json.exception.parse_error.101] "
                "parse error at line 3, column 5: syntax error while parsing object key"),
            "Claude Desktop's configuration /h/.config/Claude/claude_desktop_config.json is not valid JSON "
            "(line 3, "
            "column 5)" +
                tail);
  EXPECT_EQ(configNotJSONText("c.json", "parse existing config: nested deeper than 256"),
            "Claude Desktop's configuration c.json is not valid JSON" + tail);
  EXPECT_EQ(configNotJSONText("c.json", "", "remove Velkora again"),
            "Claude Desktop's configuration c.json is not valid JSON; Velkora left it untouched. Correct the "
            "file (or "
            "move it aside), then remove Velkora again.");
}
