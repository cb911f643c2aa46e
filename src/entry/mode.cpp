#include "entry/mode.hpp"

namespace entry {

Mode parseMode(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--mcp") return Mode::MCP;
    if (a == "--install-plugin") return Mode::InstallPlugin;
    if (a == "--uninstall") return Mode::Uninstall;
  }
  return Mode::Tray;
}

}  // namespace entry
