#pragma once
// Small file operations whose failures read like the system's own messages
// ("open <path>: <reason>"); internal to the install library.
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace install::fileio {

/// Whole file as bytes; "open <path>: <reason>" when it cannot be opened,
/// "read <path>: <reason>" when reading fails. `missing` (optional) tells
/// whether the failure was a file that does not exist.
base::Result<std::string> readFile(const std::string& path, bool* missing = nullptr);
/// Writes the bytes in place, creating or truncating the file.
base::Result<void> writeFile(const std::string& path, std::string_view data);
/// Creates the folder and its missing parents; "mkdir <path>: <reason>".
base::Result<void> mkdirAll(const std::string& path);
/// Renames over an existing target; "rename <from> <to>: <reason>".
base::Result<void> renameFile(const std::string& from, const std::string& to);
/// Deletes one file; "remove <path>: <reason>". `missing` tells whether it did not exist.
base::Result<void> removeFile(const std::string& path, bool* missing = nullptr);
/// True when a file-status query on the path succeeds (file or folder).
bool exists(const std::string& path);

}  // namespace install::fileio
