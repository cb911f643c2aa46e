// Mode dispatch only: each mode builds just what it uses.
#include <string>
#include <vector>

#include "base/log.hpp"
#include "main/mode.hpp"

namespace {

int notBuilt(const char* what) {
  base::logLine(std::string(what) + " is not available in this build");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  switch (entry::parseMode(args)) {
    case entry::Mode::Mcp:
      return notBuilt("MCP mode");
    case entry::Mode::InstallPlugin:
      return notBuilt("plugin installation");
    case entry::Mode::Uninstall:
      return notBuilt("uninstallation");
    case entry::Mode::Tray:
      return notBuilt("the tray application");
  }
  return 1;
}
