#pragma once
// The undo net: before a confirmed destructive command line is sent, the
// console plugin exports every object it names into the exports folder's
// "undo" folder, and a backup can be imported back to where it came from.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/timefmt.hpp"
#include "mcp/server.hpp"
#include "mcp/tool.hpp"
#include "server/context.hpp"

namespace server {

/// The undo folder's name inside the exports folder.
inline constexpr std::string_view kUndoDirName = "undo";
/// Retention: the newest this many backups are kept ...
inline constexpr size_t kKeepBackups = 200;
/// ... and together no more than this many bytes.
inline constexpr std::uintmax_t kKeepBackupBytes = std::uintmax_t(200) * 1000 * 1000;

/// The pool addresses whose objects the destructive commands of the line
/// would destroy ("Sequence 3", "Macro 1 Thru 3", "Preset 4.2"): a cue or a
/// macro line stands for its sequence or macro. Fails with why no backup can
/// be made: a destructive command that names nothing, an object of another
/// kind, a cue without its sequence, or an object given by name.
base::Result<std::vector<std::string>> backupTargets(std::string_view line);

/// The UTC time as the backups' file names carry it: "20261217T211500Z".
std::string backupStamp(base::SysTime t);

/// One backup file made, and the address it came from.
struct Backup {
  std::string address;
  std::string file;
};

/// Has the plugin export each target's existing objects into `undoDir` and
/// checks that each file is there; then trims the folder to its retention,
/// sparing the new files and those named in `spare`. Fails with why (the
/// plugin's or the bridge's failure, an export that failed or left no file).
base::Result<std::vector<Backup>> makeBackups(const ServerContext& ctx, const std::filesystem::path& undoDir,
                                              const std::vector<std::string>& targets,
                                              const std::set<std::string>& spare = {});

/// The undo folder of the shared directory's exports folder, created when missing.
base::Result<std::filesystem::path> undoDir(std::string_view sharedDir);

/// Removes the oldest backups (by the time in the name, then modification
/// time) until at most `keep` files and `keepBytes` bytes remain, never one
/// named in `spare`; returns how many went. Other files stay.
size_t pruneBackups(const std::filesystem::path& dir, size_t keep, std::uintmax_t keepBytes,
                    const std::set<std::string>& spare = {});

/// The address a backup file came from ("Sequence_3-20261217T211500Z.xml" is
/// "Sequence 3", "Preset_4.2-…" "Preset 4.2"); fails when the name is not a
/// backup's.
base::Result<std::string> backupAddress(std::string_view file);

/// ma3_restore_backup: imports a backup of the undo folder back to the
/// address it came from, after backing up what is there now.
mcp::ToolResult restoreBackupTool(const ServerContext& ctx, const base::JSON& args);

/// Registers ma3_restore_backup.
void registerUndoTools(mcp::Server& server, const ServerContext& ctx);

/// The lines that name the backups in a tool result, with how to restore them.
std::string backupNote(const std::vector<Backup>& backups);

}  // namespace server
