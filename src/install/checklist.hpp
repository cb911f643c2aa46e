#pragma once
// The setup checklist behind the tray application's Setup tab: one record of
// the installation's state (Snapshot), the steps it shows (Groups) and the one
// line that says what most needs attention (Attention). Only ComputeStatus and
// ShouldShowWindow look at files and processes; the rest are pure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.hpp"

namespace install {

enum StepState : int { StepWaiting = 0, StepTodo = 1, StepDone = 2, StepProblem = 3 };
enum PingState : int { PingUnknown = 0, PingOK = 1, PingFailed = 2 };
enum ClaudeState : int { ClaudeNotRegistered = 0, ClaudeRegistered = 1, ClaudeLoaded = 2 };
enum StepID : int {
  StepCopyPlugin = 0,
  StepEnableOSC = 1,
  StepLoadPlugin = 2,
  StepRegisterClaude = 3,
  StepRestartClaude = 4,
  StepConnected = 5,
};
enum GroupID : int { GroupMA3 = 0, GroupClaude = 1 };

/// One checklist step; an empty Action means no button.
struct Step {
  StepID ID = StepCopyPlugin;
  std::string Title;
  std::string Detail;
  StepState State = StepWaiting;
  std::string Action;
  bool Busy = false;

  bool operator==(const Step&) const = default;
};

/// One group of steps in display order.
struct Group {
  GroupID ID = GroupMA3;
  std::string Title;
  std::vector<Step> Steps;
};

/// The steps whose state drives the attention line and the window at start.
inline constexpr StepID requiredSteps[] = {StepCopyPlugin, StepRegisterClaude, StepRestartClaude};

/// The state of the installation at one moment.
struct Snapshot {
  ClaudeState Claude = ClaudeNotRegistered;
  bool PluginInstalled = false;
  bool PluginOutdated = false;
  bool MA3Installed = false;
  bool MA3Running = false;
  PingState Ping = PingUnknown;
  bool PluginLoadStale = false;
  std::string PluginWarning;
  std::string ClaudeWarning;
  std::string Version;
  std::string ClaudeVersion;
  bool ClaudeVersionStale = false;
  bool ClaudeMoved = false;
  bool ClaudeRestarting = false;
  std::int64_t OSCPort = 8000;  ///< the port the console is tested and registered with
  bool Testing = false;         ///< a connection test is under way
  bool Copying = false;         ///< the plugin is being copied
  bool Registering = false;     ///< the registration is being written

  /// "Load the plugin in MA3".
  Step stepPlugin() const;
  /// "Restart Claude Desktop".
  Step stepRestartClaude() const;
  /// "Connected".
  Step stepConnected() const;
};

/// The grandMA3 image names, in trial order.
std::vector<std::string> ma3ProcessNames();
/// True when a grandMA3 process runs.
bool MA3Running();

/// Loaded when registered and a server started at or after the registration time
/// (any start when no registration time is known); zero times mean none.
ClaudeState claudeStateFor(bool registered, base::SysTime started, base::SysTime written);

/// Gathers the snapshot from the files and processes; the caller's fields stay zero.
Snapshot ComputeStatus(std::string_view version, std::string_view pluginFingerprint);

/// The two groups, "MA3" first, with their steps.
std::vector<Group> Groups(const Snapshot& s);
/// Every step of Groups(s), group by group.
std::vector<Step> Steps(const Snapshot& s);
/// What most needs attention; "" when nothing does.
std::string Attention(const Snapshot& s);
/// True when setup was never completed or a required step is not done.
bool shouldShowWindowFor(const Snapshot& s, bool setupCompleted);
/// shouldShowWindowFor(s, SetupCompleted()).
bool ShouldShowWindow(const Snapshot& s);

}  // namespace install
