#include "app/model.hpp"

#include <algorithm>
#include <regex>

#include "base/textform.hpp"
#include "platform/platform.hpp"

namespace app {

std::string logRowText(const cmdlog::Entry& e) {
  std::string clock = "00:00:00";
  if (e.Time) {
    int off = e.UTCOffset ? *e.UTCOffset : platform::localUTCOffset(*e.Time);
    // "YYYY-MM-DDTHH:MM:SS…": the time of day in the offset it was recorded in.
    clock = base::formatRFC3339(*e.Time, off).substr(11, 8);
  }
  std::string kind = e.Kind;
  if (kind.size() < 5) kind.resize(5, ' ');
  std::string row = clock + "  " + (e.Success ? "\u2713" : "\u2717") + "  " + kind + "  " + e.Command;
  if (!e.Error.empty()) row += "  \u2014 " + e.Error;
  return row;
}

install::StepState groupState(const std::vector<install::Step>& steps) {
  auto any = [&](install::StepState st) {
    return std::any_of(steps.begin(), steps.end(), [&](const install::Step& s) { return s.State == st; });
  };
  if (any(install::StepProblem)) return install::StepProblem;
  if (any(install::StepTodo)) return install::StepTodo;
  if (any(install::StepWaiting)) return install::StepWaiting;
  return install::StepDone;
}

std::vector<TrayItem> trayItems(std::string_view attention) {
  using enum TrayItem;
  if (attention.empty()) return {Open, Separator, CheckUpdates, Quit};
  return {Warn, Separator, Open, Separator, CheckUpdates, Quit};
}

std::string warnLabel(std::string_view attention) { return "\u26a0 " + std::string(attention); }

std::string warningIconSVG(std::string_view svg) {
  static const std::regex black("#000(000)?\\b");
  return std::regex_replace(std::string(svg), black, "#c8641a");
}

std::string pingFingerprint(const base::JSON& data) {
  if (!data.is_object()) return "";
  auto it = data.find("fingerprint");
  if (it == data.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool pluginLoadStale(std::string_view ownFingerprint, std::string_view answered) {
  return !ownFingerprint.empty() && ownFingerprint != answered;
}

namespace {

constexpr Rgba rgb(std::uint32_t hex, std::uint8_t alpha = 0xff) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
          static_cast<std::uint8_t>(hex), alpha};
}

}  // namespace

const std::vector<ThemeColour>& colourTable() {
  static const std::vector<ThemeColour> kTable = {
      {"background", rgb(0x141210)},
      {"button", rgb(0x211d19)},
      {"menu background", rgb(0x211d19)},
      {"overlay background", rgb(0x211d19)},
      {"disabled button", rgb(0x1c1916)},
      {"input background", rgb(0x1c1916)},
      {"header background", rgb(0x1c1916)},
      {"scroll bar background", rgb(0x1c1916)},
      {"separator", rgb(0x322c25)},
      {"scroll bar", rgb(0x322c25)},
      {"input border", rgb(0x322c25)},
      {"foreground", rgb(0xefe9e1)},
      {"foreground on error", rgb(0xefe9e1)},
      {"disabled", rgb(0xa89e90)},
      {"placeholder", rgb(0xa89e90)},
      {"primary", rgb(0xf5b53d)},
      {"hyperlink", rgb(0xf5b53d)},
      {"focus", rgb(0xf5b53d, 0x1f)},
      {"hover", rgb(0xf5b53d, 0x1f)},
      {"selection", rgb(0xf5b53d, 0x1f)},
      {"pressed", rgb(0xf5b53d, 0x40)},
      {"foreground on primary", rgb(0x1a1206)},
      {"foreground on success", rgb(0x1a1206)},
      {"foreground on warning", rgb(0x1a1206)},
      {"error", rgb(0xee8888)},
  };
  return kTable;
}

std::optional<Rgba> themeColour(std::string_view role) {
  for (const auto& row : colourTable())
    if (row.role == role) return row.colour;
  return std::nullopt;
}

std::string hexColour(Rgba c) {
  const unsigned char rgb[] = {c.r, c.g, c.b};
  return "#" + base::hexBytes(rgb, sizeof rgb);
}

std::string errorDialogText(std::string_view message) {
  std::string out(message);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string aboutTitle(std::string_view version) { return "Velkora v" + std::string(version); }

std::string revealRequestText(base::SysTime now, int utcOffsetSeconds) {
  return base::formatRFC3339(now, utcOffsetSeconds) + "\n";
}

bool namesFile(std::string_view changed, std::string_view file) { return changed.ends_with(file); }

void fillFrameFields(install::Snapshot& s, const FrameState& f, bool claudeMoved, base::SysTime now,
                     std::int64_t oscPort) {
  s.Ping = f.ping;
  s.PluginLoadStale = f.ping == install::PingOK && f.pluginLoadStale;
  s.ClaudeMoved = claudeMoved;
  s.PluginWarning = f.pluginWarning;
  s.ClaudeWarning = f.claudeWarning;
  s.ClaudeRestarting = now < f.claudeRestartingUntil;
  s.Testing = f.testsRunning > 0;
  s.Copying = f.copying;
  s.Registering = f.registering;
  s.OSCPort = oscPort;
}

bool applyRenderRule(install::Snapshot& s, FrameState& f) {
  bool started = s.MA3Running && !f.ma3Running;
  bool stopped = !s.MA3Running && f.ma3Running;
  // A console that just started has not been tested; a passed test does not outlive the console.
  // Only the change counts: a console on another machine never shows as a local process.
  bool untested = (started && s.Ping == install::PingFailed) || (stopped && s.Ping == install::PingOK);
  if (untested) {
    f.ping = install::PingUnknown;
    f.pluginLoadStale = false;
    s.Ping = install::PingUnknown;
    s.PluginLoadStale = false;
  }
  f.ma3Running = s.MA3Running;
  return started;
}

void applyPing(FrameState& f, const PingResult& r) {
  f.ping = r.reached ? install::PingOK : install::PingFailed;
  f.pluginLoadStale = r.reached && r.pluginStale;
  // A test that reached the plugin says nothing new about the process.
  if (!r.reached) f.ma3Running = r.ma3Running;
}

std::string restartFailureText(std::string_view cause) {
  return "could not restart Claude Desktop: " + std::string(cause) +
         " \u2014 quit and reopen it yourself to finish setup";
}

bool displayAvailable(const base::Env& env, bool needsDisplay) {
  if (!needsDisplay) return true;
  auto set = [&](std::string_view name) {
    auto v = env(name);
    return v && !v->empty();
  };
  if (auto qpa = env("QT_QPA_PLATFORM");
      qpa && !qpa->empty() && !qpa->starts_with("xcb") && !qpa->starts_with("wayland"))
    return true;  // offscreen, vnc, eglfs and the like bring their own screen
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

bool setupFinished(const install::Snapshot& s) {
  if (s.Ping != install::PingOK) return false;
  for (const auto& st : install::Steps(s))
    if (st.State != install::StepDone) return false;
  return true;
}

std::string finishedText(std::int64_t oscPort) {
  return "Velkora is talking to grandMA3 onPC on port " + std::to_string(oscPort) +
         ", and Claude Desktop has the Velkora tools.";
}

std::string lastTestText(base::SysTime t, int utcOffsetSeconds) {
  if (t == base::SysTime{}) return "";
  // RFC 3339's "YYYY-MM-DDTHH:MM:SS…": the time of day is characters 11 to 18.
  return "Last tested at " + base::formatRFC3339(t, utcOffsetSeconds).substr(11, 8) + ".";
}

const std::vector<std::string>& examplePrompts() {
  static const std::vector<std::string> kPrompts = {
      "\u201cWhich sequences does this show have, and what is on executor 201?\u201d",
      "\u201cSelect fixtures 1 thru 4 and set them to 50 percent.\u201d",
  };
  return kPrompts;
}

std::string configNotJSONText(std::string_view path, std::string_view cause, std::string_view retry) {
  static const std::regex kWhere(R"(line (\d+), column (\d+))");
  std::string where;
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(cause.begin(), cause.end(), m, kWhere))
    where = " (line " + m[1].str() + ", column " + m[2].str() + ")";
  return "Claude Desktop's configuration " + std::string(path) + " is not valid JSON" + where +
         "; Velkora left it untouched. Correct the file (or move it aside), then " + std::string(retry) + ".";
}

}  // namespace app
