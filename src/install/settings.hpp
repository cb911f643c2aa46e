#pragma once
// The tray application's own settings, "settings.json" in the state folder.
#include <string>

#include "base/error.hpp"
#include "base/timefmt.hpp"

namespace install {

/// The settings record; the zero time means setup was never completed.
struct Settings {
  base::SysTime SetupCompletedAt{};
};

/// The state folder joined with "settings.json", creating the folder;
/// "creating %s: %w" when it cannot be made, StateDir's error unchanged.
base::Result<std::string> settingsPath();

/// The stored settings; the zero record when the file is missing, unreadable or malformed. Never fails.
Settings LoadSettings();
/// True when setup was completed at some time.
bool SetupCompleted();
/// Records the current time as the setup completion, once: a stored time stays for good.
base::Result<void> MarkSetupCompleted();

/// Writes the record to "settings.json.tmp" and renames it over "settings.json"; errors unwrapped.
base::Result<void> saveSettings(const Settings& s);

}  // namespace install
