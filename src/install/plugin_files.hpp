#pragma once
// Copies the console plugin ("Velkora.lua", "Velkora.xml") into grandMA3's
// plugin folder with its shared folder and fingerprint filled in, removes it
// again, and tells whether and which copy is installed.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace install {

/// grandMA3's library was not found; recognise it with Error::is, never by text.
extern const base::Sentinel ErrPluginDirNotFound;

/// Creates `shared`/exports, then writes the patched plugin and the descriptor into the
/// MA3 plugin folder. Fails with ErrPluginDirNotFound, "create shared dir: %w",
/// "copy Velkora.lua: %w", "copy Velkora.xml: %w", or a refusal of a shared folder
/// that cannot stand in a Lua string (double quote, line break) before anything is written.
base::Result<void> InstallPlugin(std::string_view lua, std::string_view xml, const std::string& shared);

/// Deletes both plugin files (missing ones are fine); ErrPluginDirNotFound or "remove %s: %w".
base::Result<void> RemovePlugin();

/// True when the plugin folder is found and both plugin files exist in it.
bool PluginFilesInstalled();

/// The first eight lower-case hex digits of the SHA-256 of the plugin text.
std::string PluginFingerprint(std::string_view lua);

/// The FINGERPRINT value of the installed "Velkora.lua"; nothing when not found or unreadable.
std::optional<std::string> installedPluginFingerprint();

/// Replaces every BASE line with the folder (backslashes turned into slashes), verbatim.
std::string patchLuaBase(std::string_view text, std::string_view shared);
/// Replaces every FINGERPRINT line with the fingerprint, verbatim.
std::string patchLuaFingerprint(std::string_view text, std::string_view fingerprint);

}  // namespace install
