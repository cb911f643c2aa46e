#include "install/checklist.hpp"

#include "install/claude_config.hpp"
#include "install/locations.hpp"
#include "install/markers.hpp"
#include "install/paths.hpp"
#include "install/plugin_files.hpp"
#include "install/process_control.hpp"
#include "install/settings.hpp"
#include "platform/platform.hpp"

namespace install {
namespace {

constexpr const char* kStartMA3 = "Start grandMA3 onPC to continue.";
constexpr const char* kWaitingPluginFiles = "Waiting on the plugin files.";

Step makeStep(StepID id, const char* title, StepState state, std::string detail, std::string action = "",
              bool busy = false) {
  return Step{id, title, std::move(detail), state, std::move(action), busy};
}

Step stepCopyPlugin(const Snapshot& s) {
  const char* t = "Copy the plugin into MA3";
  if (!s.MA3Installed)
    return makeStep(StepCopyPlugin, t, StepProblem,
                    "grandMA3 onPC not found. Install it, then copy the plugin again.", "Copy plugin");
  if (!s.PluginWarning.empty())
    return makeStep(StepCopyPlugin, t, StepProblem, s.PluginWarning, "Copy plugin again");
  if (s.PluginInstalled && s.PluginOutdated)
    return makeStep(
        StepCopyPlugin, t, StepTodo,
        "A newer plugin ships with this version of Velkora. Copy it into MA3 again, then reload it in "
        "the console.",
        "Copy plugin again");
  if (s.PluginInstalled) return makeStep(StepCopyPlugin, t, StepDone, "");
  return makeStep(StepCopyPlugin, t, StepTodo, "", "Copy plugin");
}

Step stepEnableOSC(const Snapshot& s) {
  const char* t = "Enable OSC in MA3";
  if (s.Ping == PingOK)
    return makeStep(StepEnableOSC, t, StepDone,
                    "MA3 is receiving commands on port " + std::to_string(s.OSCPort) + ".");
  if (s.PluginInstalled && s.MA3Running)
    return makeStep(
        StepEnableOSC, t, StepTodo,
        "In MA3: Menu → In & Out → OSC → add a line with Port " + std::to_string(s.OSCPort) +
            ", and set Receive and Receive Command to Yes. Then turn on Enable Input at the top of "
            "the window.");
  if (s.PluginInstalled) return makeStep(StepEnableOSC, t, StepProblem, kStartMA3);
  return makeStep(StepEnableOSC, t, StepWaiting, kWaitingPluginFiles);
}

Step stepRegisterClaude(const Snapshot& s) {
  const char* t = "Register with Claude Desktop";
  if (!s.ClaudeWarning.empty())
    return makeStep(StepRegisterClaude, t, StepProblem, s.ClaudeWarning, "Register again");
  if (s.ClaudeMoved)
    return makeStep(
        StepRegisterClaude, t, StepTodo,
        "Velkora has moved since it was registered. Register again so Claude Desktop launches it from "
        "its new location.",
        "Register again");
  if (s.Claude != ClaudeNotRegistered)
    return makeStep(StepRegisterClaude, t, StepDone,
                    "Velkora is listed as an MCP server in Claude Desktop's config.");
  return makeStep(StepRegisterClaude, t, StepTodo, "Add Velkora to Claude Desktop's MCP server config.",
                  "Register");
}

// A step whose action runs now shows it busy on its button until it ends.
Step busyWhileRunning(Step st, const Snapshot& s) {
  if (st.Action.empty()) return st;
  const char* busy = st.ID == StepCopyPlugin && s.Copying           ? "Copying…"
                     : st.ID == StepRegisterClaude && s.Registering ? "Registering…"
                     : st.ID == StepConnected && s.Testing          ? "Testing…"
                                                                    : nullptr;
  if (!busy) return st;
  st.Action = busy;
  st.Busy = true;
  return st;
}

bool isRequired(StepID id) {
  for (StepID r : requiredSteps)
    if (r == id) return true;
  return false;
}

}  // namespace

Step Snapshot::stepPlugin() const {
  const char* t = "Load the plugin in MA3";
  if (Ping == PingOK && PluginLoadStale)
    return makeStep(
        StepLoadPlugin, t, StepTodo,
        "MA3 has an older version of the plugin loaded. Reload the Velkora plugin in the console to pick "
        "up the new version.");
  if (Ping == PingOK)
    return makeStep(StepLoadPlugin, t, StepDone, "The Velkora plugin is loaded and answering.");
  if (PluginInstalled && MA3Running)
    return makeStep(StepLoadPlugin, t, StepTodo,
                    "In MA3, create or reload a Plugin object named \"Velkora\".");
  if (PluginInstalled) return makeStep(StepLoadPlugin, t, StepProblem, kStartMA3);
  return makeStep(StepLoadPlugin, t, StepWaiting, kWaitingPluginFiles);
}

Step Snapshot::stepRestartClaude() const {
  const char* t = "Restart Claude Desktop";
  if (Claude == ClaudeNotRegistered || ClaudeMoved)
    return makeStep(StepRestartClaude, t, StepWaiting, "Waiting on registration.");
  if (Claude == ClaudeLoaded && !ClaudeVersionStale)
    return makeStep(StepRestartClaude, t, StepDone, "Claude Desktop has loaded the Velkora tools.");
  if (ClaudeRestarting)
    return makeStep(
        StepRestartClaude, t, StepTodo,
        "Quitting and relaunching Claude Desktop. It takes a few seconds to come back and load the "
        "Velkora tools.",
        "Restarting…", true);
  if (!ClaudeVersionStale)
    return makeStep(StepRestartClaude, t, StepTodo,
                    "Claude Desktop needs a restart to load the Velkora tools.", "Restart Claude Desktop");
  return makeStep(StepRestartClaude, t, StepTodo,
                  "Claude Desktop is running Velkora v" + ClaudeVersion + "; this is v" + Version +
                      ". Restart to pick up the new version.",
                  "Restart Claude Desktop");
}

Step Snapshot::stepConnected() const {
  const char* t = "Connected";
  if (Claude != ClaudeLoaded || ClaudeVersionStale || ClaudeMoved)
    return makeStep(StepConnected, t, StepWaiting,
                    "Waiting on Claude Desktop: this step tests the whole way from Claude to MA3 once Claude "
                    "Desktop has loaded the Velkora tools (Claude, below).");
  if (PluginLoadStale)
    return makeStep(StepConnected, t, StepTodo,
                    "MA3 has an older plugin version loaded. Reload it in the console, then test again.",
                    "Test connection");
  if (Ping == PingOK)
    return makeStep(StepConnected, t, StepDone, "Velkora is talking to the console. You're ready to go.");
  if (!MA3Running) return makeStep(StepConnected, t, StepProblem, kStartMA3);
  if (Ping == PingFailed)
    return makeStep(StepConnected, t, StepTodo,
                    "No response from the plugin. Check the MA3 steps above, then test again.",
                    "Test connection");
  if (Testing)
    return makeStep(StepConnected, t, StepTodo, "Testing the connection to MA3…", "Test connection");
  return makeStep(StepConnected, t, StepTodo, "Not tested yet.", "Test connection");
}

std::vector<std::string> ma3ProcessNames() {
  if (platform::hostIsWindows()) return {"app_gma3.exe", "gma3.exe", "grandMA3.exe"};
  // The same programs without the Windows file-name extension.
  return {"app_gma3", "gma3", "grandMA3"};
}

bool MA3Running() {
  for (const auto& name : ma3ProcessNames())
    if (processRunning(name)) return true;
  return false;
}

ClaudeState claudeStateFor(bool registered, base::SysTime started, base::SysTime written) {
  if (!registered) return ClaudeNotRegistered;
  if (started != base::SysTime{} && started >= written) return ClaudeLoaded;
  return ClaudeRegistered;
}

Snapshot ComputeStatus(std::string_view version, std::string_view pluginFingerprint) {
  Snapshot s;
  MCPMarker marker = readMCPMarker().value_or(MCPMarker{});
  bool registered = registeredCommand().has_value();
  s.Claude = claudeStateFor(registered, marker.StartedAt, configWrittenTime());
  s.PluginInstalled = PluginFilesInstalled();
  if (s.PluginInstalled && !pluginFingerprint.empty()) {
    auto installed = installedPluginFingerprint();
    s.PluginOutdated = !installed || *installed != pluginFingerprint;
  }
  s.MA3Installed = MA3PluginDir().has_value();
  s.MA3Running = MA3Running();
  s.Version = std::string(version);
  s.ClaudeVersion = marker.Version;
  s.ClaudeVersionStale = s.Claude == ClaudeLoaded && !s.Version.empty() && !s.ClaudeVersion.empty() &&
                         s.Version != s.ClaudeVersion;
  return s;
}

std::vector<Group> Groups(const Snapshot& s) {
  return {
      Group{GroupMA3,
            "MA3",
            {busyWhileRunning(stepCopyPlugin(s), s), stepEnableOSC(s), s.stepPlugin(),
             busyWhileRunning(s.stepConnected(), s)}},
      Group{GroupClaude, "Claude", {busyWhileRunning(stepRegisterClaude(s), s), s.stepRestartClaude()}},
  };
}

std::vector<Step> Steps(const Snapshot& s) {
  std::vector<Step> out;
  for (auto& g : Groups(s))
    for (auto& st : g.Steps) out.push_back(std::move(st));
  return out;
}

std::string Attention(const Snapshot& s) {
  for (const Step& st : Steps(s)) {
    if (!isRequired(st.ID) || st.State == StepDone) continue;
    switch (st.ID) {
      case StepCopyPlugin:
        return s.PluginOutdated ? "MA3 plugin out of date" : "MA3 plugin not installed";
      case StepRegisterClaude:
        return s.ClaudeMoved ? "Velkora moved — re-register with Claude" : "Claude Desktop not set up";
      case StepRestartClaude:
        return "Claude Desktop needs a restart";
      default:
        break;
    }
  }
  if (!s.MA3Running) return "grandMA3 onPC not running";
  if (s.Ping == PingFailed) return "No response from MA3";
  return "";
}

bool shouldShowWindowFor(const Snapshot& s, bool setupCompleted) {
  if (!setupCompleted) return true;
  for (const Step& st : Steps(s))
    if (isRequired(st.ID) && st.State != StepDone) return true;
  return false;
}

bool ShouldShowWindow(const Snapshot& s) { return shouldShowWindowFor(s, SetupCompleted()); }

}  // namespace install
