#pragma once
// The Setup tab's background work: each action runs on a background thread,
// touches files, processes or the console, and returns a plain result that
// the tray controller records on the UI thread.
#include <string>

#include "app/model.hpp"
#include "osc/osc.hpp"

namespace app {

/// How copying the plugin ended.
struct CopyResult {
  std::string warning;     ///< the checklist's failure text; empty on success and without grandMA3
  bool noConsole = false;  ///< grandMA3's plugin folder cannot be found: nothing was copied
};
/// Copies the plugin into grandMA3's library.
CopyResult copyPlugin(const std::string& lua, const std::string& xml);
/// Registers `self` with the desktop client, the server to send to `console`;
/// the checklist's failure text, empty on success.
std::string registerClaude(const std::string& self, const osc::Config& console);
/// Closes and starts the desktop client again; the error dialog's text, empty on success.
std::string restartClaude();
/// Asks the plugin for a ping through `console` (4 s at most) and, on
/// success, records that setup completed once.
PingResult testConnection(const std::string& ownFingerprint, const osc::Config& console);

}  // namespace app
