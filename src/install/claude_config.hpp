#pragma once
// The desktop MCP client ("Claude Desktop"): where it is installed, and the
// "Velkora" entry in its "claude_desktop_config.json".
//
// Windows: the Microsoft Store package under %LOCALAPPDATA%\Packages\Claude_*
// or the installer build's Claude.exe under %LOCALAPPDATA%.
// Linux: the configuration is $XDG_CONFIG_HOME/Claude (default ~/.config); the
// installation is the first existing executable of VELKORA_CLAUDE_EXE (when set,
// the only candidate), ~/.local/bin/claude-desktop, /usr/local/bin/claude-desktop,
// /usr/bin/claude-desktop. Links are resolved, and the running client is a
// process whose image has the resolved executable's file name and lies under
// its folder (a launcher script that starts another program is therefore not
// seen as running).
// macOS: the configuration is ~/Library/Application Support/Claude; the
// installation is found the same way as on Linux.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "osc/osc.hpp"
#include "platform/platform.hpp"

namespace install {

/// One installation of the desktop client.
struct ClaudeInstall {
  std::string configPath;
  std::string exePath;        ///< installer build (and Linux/macOS): the executable found
  std::string installDir;     ///< the folder of exePath (resolved on Linux/macOS)
  std::string appID;          ///< packaged build: "<package folder>!Claude"
  std::string packageFamily;  ///< packaged build: the package folder's name
  std::string processName;    ///< image name of its processes ("claude.exe" on Windows)

  /// True when a process with this image path belongs to the installation; "" never does.
  bool owns(std::string_view path) const;
  /// The running processes with the installation's image name that it owns.
  std::vector<platform::ProcessInfo> processes() const;
  /// Starts the client without waiting; the start error, if any.
  base::Result<void> launch() const;
};

/// A package family "Name_PublisherId" split at its last underscore; nullopt when invalid.
std::optional<std::pair<std::string, std::string>> splitPackageFamily(std::string_view family);

/// The packaged-build folder names among `names` ("Claude_" prefix, valid family), in byte order.
std::vector<std::string> packagedClaudeDirNames(std::vector<std::string> names);
/// The installer-build candidates under the local application-data folder ("" gives none).
std::vector<std::string> classicClaudeExes(std::string_view localAppData);
/// The packaged installation for the folder `name` under `packagesDir` (Windows path rules).
ClaudeInstall packagedClaudeInstall(std::string_view packagesDir, std::string_view name);
/// The installer installation for the executable `exe`, with its config under `roamingAppData`.
ClaudeInstall classicClaudeInstall(std::string_view exe, std::string_view roamingAppData);
/// The Linux/macOS executable candidates in trial order.
std::vector<std::string> unixClaudeExes();
/// unixClaudeExes's rule: `configured` (VELKORA_CLAUDE_EXE) alone when not empty, else the
/// user's and the system's "claude-desktop" ("" stands for an unknown home).
std::vector<std::string> unixClaudeExesFrom(std::string_view configured, std::string_view home);

/// The installation of this machine, if one is found.
std::optional<ClaudeInstall> findClaudeInstall();
/// The found installation's configuration path, else where the installer build keeps it.
std::string claudeConfigPath();

/// The kind of "parse existing config: %w": the configuration is not JSON.
extern const base::Sentinel ErrConfigNotJSON;

/// The entry's environment: the old string variables, then the six that Velkora
/// sets, the OSC ones from `console`: the console the tray tests with, so
/// that a passed test speaks for the desktop client's server too.
base::JSON mergeEnv(const base::JSON& oldEnv, const std::string& shared, const osc::Config& console = {});

/// Adds or refreshes the "Velkora" entry and records the write time in `shared`;
/// "update Claude Desktop config: %w". A file that exists but cannot be read or
/// does not hold a JSON object is left as it is.
/// `console` is where the server is to send to: where the tray tests.
base::Result<void> RegisterClaude(const std::string& command, const std::string& shared,
                                  const osc::Config& console = {});
/// Deletes the "Velkora" entry; writes nothing when there is none. "update Claude Desktop config: %w".
base::Result<void> UnregisterClaude();

/// The registered entry's command ("" for an entry without one); nothing when no entry is registered.
std::optional<std::string> registeredCommand();
/// True when an entry is registered whose command differs from `ownPath` (exact comparison).
bool ClaudeCommandStale(const std::string& ownPath);

}  // namespace install
