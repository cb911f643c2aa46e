#pragma once
// The exports folder: the only place the report and export tools read from
// or write to. Names are bare file names; anything that could lead elsewhere
// is refused before the file system sees it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace server {

/// The shared directory joined with "exports".
std::filesystem::path exportsDir(std::string_view sharedDir);

/// The exports folder as the tools use it: exportsDir(sharedDir) when it
/// does not exist yet or is a plain folder; where a link there leads when
/// that is inside the shared directory. Fails with "exports folder <path>
/// leads outside the shared folder <shared>" otherwise.
base::Result<std::filesystem::path> resolveExportsDir(std::string_view sharedDir);

/// True for a bare file name: not empty, not "." or "..", and free of slashes,
/// backslashes, colons (drive and stream names on Windows) and NUL bytes.
bool isPlainName(std::string_view name);

/// Creates the folder with its missing parents (0755); "mkdir <path>: <reason>".
base::Result<void> makeExportsDir(const std::filesystem::path& dir);

/// The largest export file read back.
inline constexpr std::uint64_t kMaxExportBytes = std::uint64_t(1) << 30;

/// Creates the folder and writes the file whole (0644): the folder is opened
/// without following a link and held, the file created in it exclusively
/// under a fresh name and renamed over the target, so a crash never leaves
/// half a file and nothing is written through a link. Fails with "mkdir …",
/// "open …", "write …" or "rename …" texts.
base::Result<void> writeExport(const std::filesystem::path& dir, std::string_view name,
                               std::string_view text);

/// The whole content of a plain-named regular file in the folder. Fails with
/// "open <path>: <reason>", or "read <path>: …" when the name is not plain, is
/// not a regular file or resolves to somewhere outside the folder.
base::Result<std::string> readExport(const std::filesystem::path& dir, std::string_view name);

}  // namespace server
