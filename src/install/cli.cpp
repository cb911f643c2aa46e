#include "install/cli.hpp"

#include <string>

#include "base/log.hpp"
#include "install/claude_config.hpp"
#include "install/locations.hpp"
#include "install/plugin_files.hpp"
#include "install/process_control.hpp"
#include "platform/platform.hpp"

namespace install {

int installPluginCLI(std::string_view lua, std::string_view xml) {
  std::string shared = DefaultSharedDir();
  if (auto r = InstallPlugin(lua, xml, shared); !r) {
    base::logLine("install plugin: " + r.error().message());
    return 1;
  }
  base::logLine("copied Velkora.lua + Velkora.xml into MA3 (BASE=" + shared +
                ", fingerprint=" + PluginFingerprint(lua) + ") — reload the plugin in the console");
  return 0;
}

int uninstallCLI() {
  auto self = platform::executablePath();
  if (!self) {
    base::logLine("uninstall: " + self.error().message());
    return 0;
  }
  StopOtherInstances(*self);
  if (ClaudeCommandStale(*self)) {
    base::logLine(
        "uninstall: Claude Desktop runs a different Velkora; leaving it and the MA3 plugin in place");
    return 0;
  }
  if (auto r = UnregisterClaude(); !r) base::logLine("uninstall: " + r.error().message());
  if (auto r = RemovePlugin(); !r && !r.error().is(ErrPluginDirNotFound))
    base::logLine("uninstall: remove plugin: " + r.error().message());
  return 0;
}

}  // namespace install
