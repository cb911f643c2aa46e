#include "server/exports.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"

namespace server {
namespace fs = std::filesystem;
namespace {

std::string errnoText(int err) { return std::generic_category().message(err != 0 ? err : EIO); }

// Group and others lose write access: the OS default less the umask becomes
// 0644 for files and 0755 for folders.
void dropSharedWrite(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
}

}  // namespace

fs::path exportsDir(std::string_view sharedDir) { return platform::u8path(sharedDir) / "exports"; }

base::Result<fs::path> resolveExportsDir(std::string_view sharedDir) {
  const fs::path dir = exportsDir(sharedDir);
  std::error_code ec;
  auto st = fs::symlink_status(dir, ec);
  if (st.type() == fs::file_type::not_found) return dir;  // created as a plain folder on first write
  auto real = platform::realPath(dir);
  auto realShared = platform::realPath(platform::u8path(sharedDir));
  if (real && realShared) {
    if (*real == *realShared / "exports") return dir;
    auto [s, r] = std::mismatch(realShared->begin(), realShared->end(), real->begin(), real->end());
    if (s == realShared->end() && r != real->end()) return *real;
  }
  return base::fail("exports folder " + platform::pathText(dir) + " leads outside the shared folder " +
                    std::string(sharedDir));
}

bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

base::Result<void> makeExportsDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) return base::fail("mkdir " + platform::pathText(dir) + ": " + ec.message());
  if (!fs::is_directory(dir, ec)) return base::fail("mkdir " + platform::pathText(dir) + ": not a directory");
  for (const auto& p : missing) dropSharedWrite(p);
  return {};
}

base::Result<void> writeExport(const fs::path& dir, std::string_view name, std::string_view text) {
  if (!isPlainName(name))
    return base::fail("write " + platform::pathText(dir / platform::u8path(name)) +
                      ": not a file name in the exports folder");
  if (auto made = makeExportsDir(dir); !made) return made;
  // Held from here to the rename: a link put in the folder's place since the
  // call began cannot redirect the file.
  auto folder = platform::holdFolder(dir);
  if (!folder) return base::fail("open " + folder.error().message());
  return (*folder)->replaceFile(name, text);
}

base::Result<std::string> readExport(const fs::path& dir, std::string_view name) {
  const fs::path target = dir / platform::u8path(name);
  const std::string shown = platform::pathText(target);
  if (!isPlainName(name)) return base::fail("read " + shown + ": not a file name in the exports folder");
  std::error_code ec;
  auto st = fs::status(target, ec);
  if (st.type() == fs::file_type::not_found) return base::fail("open " + shown + ": " + errnoText(ENOENT));
  if (ec) return base::fail("open " + shown + ": " + ec.message());
  // A link inside the folder must not lead the tools to files elsewhere.
  auto real = platform::realPath(target);
  auto realDir = platform::realPath(dir);
  if (!real || !realDir || real->parent_path() != *realDir)
    return base::fail("read " + shown + ": leads outside the exports folder");
  if (st.type() == fs::file_type::directory) return base::fail("read " + shown + ": " + errnoText(EISDIR));
  // A pipe or device would block or never end.
  if (st.type() != fs::file_type::regular) return base::fail("read " + shown + ": not a regular file");
  // Read as a regular file that cannot block, whatever replaced it since the checks.
  auto file = platform::readRegularFile(*real, kMaxExportBytes);
  if (!file) return base::fail("read " + file.error().message());
  return std::move(*file->bytes);
}

}  // namespace server
