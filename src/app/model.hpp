#pragma once
// The tray application's decisions that need no toolkit: the text of a
// command-log row, a checklist group's state, the tray menu's items, the
// warning icon, the plugin fingerprint a ping answers with, the colour table,
// and the frame's own snapshot fields. Pure functions, table-tested.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/json.hpp"
#include "base/timefmt.hpp"
#include "cmdlog/cmdlog.hpp"
#include "install/checklist.hpp"

namespace app {

/// The drawing the tray icon, the window logo and the application icon are made of (SVG text).
std::string_view markSVG();

/// "HH:MM:SS  ✓  kind   command" with "  — error" appended when the entry has an error;
/// the time of day as recorded (its own offset), the kind padded to five characters.
std::string logRowText(const cmdlog::Entry& e);

/// Problem beats Todo beats Waiting; otherwise (also without steps) Done.
install::StepState groupState(const std::vector<install::Step>& steps);

/// One entry of the tray menu.
enum class TrayItem { Warn, Separator, Open, CheckUpdates, Quit };
/// The menu for an attention text: with a warning line on top when it is not empty.
std::vector<TrayItem> trayItems(std::string_view attention);
/// The warning line's label: "⚠ " and the attention text.
std::string warnLabel(std::string_view attention);

/// The SVG with every black written "#000" or "#000000" (then a word boundary) turned orange.
std::string warningIconSVG(std::string_view svg);

/// The "fingerprint" member of a ping's data when the data is an object and it is a string; "" otherwise.
std::string pingFingerprint(const base::JSON& data);
/// The console runs another plugin build: this build's fingerprint is known and differs.
bool pluginLoadStale(std::string_view ownFingerprint, std::string_view answered);

/// A colour as 8-bit red, green, blue and (not premultiplied) alpha.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
  bool operator==(const Rgba&) const = default;
};
/// One row of the theme's colour table.
struct ThemeColour {
  std::string_view role;
  Rgba colour;
};
/// Every colour role the theme decides, in table order.
const std::vector<ThemeColour>& colourTable();
/// The theme's colour for a role; empty for roles the toolkit's dark defaults answer.
std::optional<Rgba> themeColour(std::string_view role);
/// "#rrggbb" (alpha left out).
std::string hexColour(Rgba c);

/// An error's text as an error dialog shows it: the first letter in upper case.
std::string errorDialogText(std::string_view message);
/// "Velkora v<version>".
std::string aboutTitle(std::string_view version);
/// The content of a reveal request: the local time with whole seconds and one LF.
std::string revealRequestText(base::SysTime now, int utcOffsetSeconds);
/// True when a watched entry's name is the file `file` (the watcher reports names or paths).
bool namesFile(std::string_view changed, std::string_view file);

/// What the frame knows beyond ComputeStatus: the last connection test, the
/// restart window and the last action failures. Written on the UI thread only.
struct FrameState {
  install::PingState ping = install::PingUnknown;
  bool pluginLoadStale = false;
  bool ma3Running = false;
  base::SysTime claudeRestartingUntil{};
  std::string pluginWarning;
  std::string claudeWarning;
  int testsRunning = 0;      // connection tests under way
  bool copying = false;      // the plugin is being copied
  bool registering = false;  // the registration is being written
  base::SysTime lastTest{};  // when the last connection test ended; zero before the first
};
/// Fills the caller fields of a snapshot from the frame's state: the six the
/// checklist needs, the busy states and the port the tray tests with.
void fillFrameFields(install::Snapshot& s, const FrameState& f, bool claudeMoved, base::SysTime now,
                     std::int64_t oscPort = 8000);
/// A console seen starting after a failed test, or seen quitting after a passed
/// one, reads as untested again (in the state and in the snapshot); then
/// remembers whether it runs. True when the console was seen starting.
bool applyRenderRule(install::Snapshot& s, FrameState& f);

/// What one connection test learnt.
struct PingResult {
  bool reached = false;      ///< the plugin answered
  bool ma3Running = false;   ///< a grandMA3 process ran when it did not
  bool pluginStale = false;  ///< it answered with another plugin build's fingerprint
  bool operator==(const PingResult&) const = default;
};
/// Records a connection test in the frame's state.
void applyPing(FrameState& f, const PingResult& r);
/// The error dialog's text when restarting the desktop client failed with `cause`.
std::string restartFailureText(std::string_view cause);
/// The registration's failure text when the desktop client's configuration at
/// `path` is not JSON: the file, where the parser stopped (read from `cause`,
/// the parser's text, when it says) and the fix, ending with `retry` ("register again").
std::string configNotJSONText(std::string_view path, std::string_view cause,
                              std::string_view retry = "register again");
/// The information for "Copy plugin" when grandMA3's plugin folder cannot be found.
inline constexpr std::string_view kNoConsoleToCopyTo =
    "grandMA3 onPC was not found on this computer, so there is no plugin folder to copy to. Install "
    "grandMA3 onPC, start it once, then copy the plugin again.";

/// True when a display can be reached: always where the system has no display
/// variable (`needsDisplay` false); otherwise when DISPLAY or WAYLAND_DISPLAY
/// is set, or QT_QPA_PLATFORM names a platform that needs neither.
bool displayAvailable(const base::Env& env, bool needsDisplay);

/// Every step of the checklist is done and the console answered: the finished screen shows.
bool setupFinished(const install::Snapshot& s);
/// The finished screen's status line.
std::string finishedText(std::int64_t oscPort);
/// "Last tested at HH:MM:SS." in the given offset; "" for a zero time.
std::string lastTestText(base::SysTime t, int utcOffsetSeconds);
/// Two prompts to try in the desktop client.
const std::vector<std::string>& examplePrompts();

}  // namespace app
