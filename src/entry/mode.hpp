#pragma once
#include <string>
#include <vector>

namespace entry {

enum class Mode { MCP, InstallPlugin, Uninstall, Tray };

/// The first argument after the program name that is exactly a mode switch
/// decides; none (or none matching) means the tray application.
Mode parseMode(const std::vector<std::string>& argsAfterProgram);

}  // namespace entry
