// Mode dispatch only: each mode builds just what it uses, and the MCP server
// never touches a GUI.
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/version.hpp"
#include "entry/mode.hpp"
#include "entry/tray.hpp"
#include "errs/errs.hpp"
#include "install/cli.hpp"
#include "platform/platform.hpp"
#include "plugin/plugin.hpp"
#include "server/server.hpp"

namespace {

int runMCP() {
  auto flush = errs::Init("mcp", base::version(), errs::devBuild(), errs::machineID);
  int status = server::runMCPServer(platform::getEnv, flush);
  if (status == 0) flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Log lines are bare text on standard error; standard output belongs to MCP.
  std::vector<std::string> args(argv + 1, argv + argc);
  auto mode = entry::parseMode(args);
  // On Windows the tray's build opens no console window; the command-line
  // modes still talk to the prompt that started them.
  if (mode != entry::Mode::Tray) platform::attachParentConsole();
  switch (mode) {
    case entry::Mode::MCP:
      return runMCP();
    case entry::Mode::InstallPlugin:
      return install::installPluginCLI(plugin::luaText(), plugin::xmlText());
    case entry::Mode::Uninstall:
      return install::uninstallCLI();
    case entry::Mode::Tray:
      return entry::runTrayApp();
  }
  return 1;
}
