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
/// Replaces the file's content as a whole: written to the file's name with
/// ".tmp" appended, given the old file's permissions and owner, then renamed
/// over it. A symbolic link is written through: the file it leads to is the
/// one replaced, with the temporary file beside it, and the link stays.
/// Fails with "write <tmp>: …" or "rename <tmp> <file>: …" (a failed rename
/// leaves the temporary file), or "resolve <path>: …" for a broken link chain.
base::Result<void> replaceFile(const std::string& path, std::string_view data);
/// Deletes one file; "remove <path>: <reason>". `missing` tells whether it did
/// not exist; any other failure (a folder that cannot be searched) is not that.
base::Result<void> removeFile(const std::string& path, bool* missing = nullptr);
/// True when a file-status query on the path succeeds (file or folder).
bool exists(const std::string& path);

}  // namespace install::fileio
