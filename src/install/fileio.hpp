#pragma once
// Small file operations whose failures read like the system's own messages
// ("open <path>: <reason>"); internal to the install library.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace install::fileio {

/// The largest file readFile reads.
inline constexpr std::uint64_t kMaxReadBytes = 16u << 20;
/// Whether a symbolic link at the path's end is followed.
enum class Links { NotFollowed, Followed };
/// Whole regular file as bytes, read without blocking and of at most
/// kMaxReadBytes; a link is refused unless `links` follows it (then to the
/// end of its chain). "open <path>: <reason>" when nothing is there,
/// "read <path>: <reason>" for a folder, a link, a pipe or device, a larger
/// file or a failed read. `missing` (optional) tells whether the failure was
/// a file that does not exist.
base::Result<std::string> readFile(const std::string& path, bool* missing = nullptr,
                                   Links links = Links::NotFollowed);
/// Writes the bytes as a new file (0644) renamed over the old one; a link
/// at the name is replaced, never followed. "open <tmp>: …", "write <tmp>: …"
/// or "rename <tmp> <path>: …".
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
