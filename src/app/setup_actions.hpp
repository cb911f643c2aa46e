#pragma once
// The Setup tab's background work: each action runs on a background thread,
// touches files, processes or the console, and returns a plain result that
// the tray controller records on the UI thread.
#include <string>

#include "app/model.hpp"

namespace app {

/// Copies the plugin into grandMA3's library; the checklist's failure text,
/// empty on success and when no grandMA3 library exists (the checklist says so).
std::string copyPlugin(const std::string& lua, const std::string& xml);
/// Registers `self` with the desktop client; the checklist's failure text, empty on success.
std::string registerClaude(const std::string& self);
/// Closes and starts the desktop client again; the error dialog's text, empty on success.
std::string restartClaude();
/// Asks the plugin for a ping (4 s at most) and, on success, records that setup completed once.
PingResult testConnection(const std::string& ownFingerprint);

}  // namespace app
