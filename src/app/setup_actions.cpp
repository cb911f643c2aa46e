#include "app/setup_actions.hpp"

#include "base/log.hpp"
#include "errs/errs.hpp"
#include "install/checklist.hpp"
#include "install/claude_config.hpp"
#include "install/locations.hpp"
#include "install/plugin_files.hpp"
#include "install/process_control.hpp"
#include "install/settings.hpp"
#include "osc/osc.hpp"
#include "platform/platform.hpp"
#include "plugin/plugin.hpp"
#include "readback/bridge.hpp"

namespace app {

namespace {
constexpr int kPingTimeoutMs = 4000;
}  // namespace

CopyResult copyPlugin(const std::string& lua, const std::string& xml) {
  auto r = install::InstallPlugin(lua, xml, install::DefaultSharedDir());
  if (r) return {};
  if (r.error().is(install::ErrPluginDirNotFound)) return {.warning = "", .noConsole = true};
  errs::Report(r.error(), "install.plugin");
  return {.warning = "Copying the plugin failed: " + r.error().message()};
}

std::string registerClaude(const std::string& self, const osc::Config& console) {
  if (self.empty()) return "Registration failed: could not determine Velkora's own path.";
  auto r = install::RegisterClaude(self, install::DefaultSharedDir(), console);
  if (r) return "";
  errs::Report(r.error(), "install.registerClaude");
  if (r.error().is(install::ErrConfigNotJSON))
    return configNotJSONText(install::claudeConfigPath(), r.error().message());
  return "Registration failed: " + r.error().message();
}

std::string restartClaude() {
  auto r = install::RestartClaudeDesktop();
  return r ? "" : restartFailureText(r.error().message());
}

PingResult testConnection(const std::string& ownFingerprint, const osc::Config& console) {
  osc::Sender sender = osc::NewSender(console);
  auto bridge =
      readback::NewBridge(sender, std::string(plugin::kTrigger), readback::loadSettings(platform::getEnv));
  auto r = bridge->Query("ping", {}, kPingTimeoutMs);
  bridge->Close();
  if (!r) return {.reached = false, .ma3Running = install::MA3Running()};
  PingResult out{.reached = true, .pluginStale = pluginLoadStale(ownFingerprint, pingFingerprint(r->data))};
  if (auto m = install::MarkSetupCompleted(); !m) {
    base::logLine("[Velkora] could not record setup completion: " + m.error().message());
    errs::Report(m.error(), "install.markSetupCompleted");
  }
  return out;
}

}  // namespace app
