#pragma once
// The two command-line modes for installers and scripts.
#include <string_view>

namespace install {

/// `--install-plugin`: installs the plugin for the default shared folder and logs the
/// outcome; returns the exit status (1 when installation fails).
int installPluginCLI(std::string_view lua, std::string_view xml);

/// `--uninstall`: stops the other copies of this executable, removes the registration
/// and the plugin unless another copy owns them; logs failures; always returns 0.
int uninstallCLI();

}  // namespace install
