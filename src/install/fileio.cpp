#include "install/fileio.hpp"

#include <cerrno>
#include <filesystem>

#include "platform/platform.hpp"

namespace install::fileio {
namespace fs = std::filesystem;
namespace {

std::string reason(int err) {
  if (err == 0) err = EIO;
  return std::generic_category().message(err);
}

}  // namespace

base::Result<void> writeFile(const std::string& path, std::string_view data) {
  // Through a fresh, exclusively created name renamed over the file: a link
  // planted under the name is replaced, never written through.
  return platform::replaceFile(platform::u8path(path), data);
}

namespace {

// The file a chain of symbolic links ends at (the path itself when it is no
// link); the end need not exist yet.
base::Result<fs::path> linkTarget(const fs::path& start) {
  fs::path p = start;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (ec || st.type() != fs::file_type::symlink) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) {
      // Where links cannot be read one by one, the end of a chain that exists still can be.
      auto real = platform::realPath(p);
      if (!real) return base::fail("resolve " + platform::pathText(start) + ": " + ec.message());
      return *real;
    }
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return base::fail("resolve " + platform::pathText(start) + ": " + reason(ELOOP));
}

}  // namespace

base::Result<std::string> readFile(const std::string& path, bool* missing, Links links) {
  if (missing) *missing = false;
  fs::path p = platform::u8path(path);
  if (links == Links::Followed) {
    auto target = linkTarget(p);
    if (!target) return base::fail(target.error());
    p = *target;
  }
  // Never blocks on a pipe, never follows a link, never reads without end.
  auto file = platform::readRegularFile(p, kMaxReadBytes);
  if (file) return std::move(*file->bytes);
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (st.type() == fs::file_type::not_found) {
    if (missing) *missing = true;
    return base::fail("open " + path + ": " + reason(ENOENT));
  }
  if (st.type() == fs::file_type::directory) return base::fail("read " + path + ": " + reason(EISDIR));
  return base::fail("read " + file.error().message());
}

base::Result<void> replaceFile(const std::string& path, std::string_view data) {
  auto target = linkTarget(platform::u8path(path));
  if (!target) return base::fail(target.error());
  const fs::path tmp = fs::path(*target) += ".tmp";
  const std::string tmpText = platform::pathText(tmp), targetText = platform::pathText(*target);
  std::error_code ec;
  // A stale temporary file (or anything else under its name) is never written through.
  fs::remove(tmp, ec);
  if (auto w = platform::writeNewFile(tmp, data); !w)
    return base::fail("write " + tmpText + ": " + w.error().message());
  // The replacement keeps who may read the file: a 0600 file with someone's keys stays 0600.
  if (fs::exists(*target, ec)) platform::copyFileAccess(*target, tmp);
  fs::rename(tmp, *target, ec);
  if (ec) return base::fail("rename " + tmpText + " " + targetText + ": " + ec.message());
  return {};
}

base::Result<void> mkdirAll(const std::string& path) {
  std::error_code ec;
  fs::path p = platform::u8path(path);
  if (fs::is_directory(p, ec)) return {};
  fs::create_directories(p, ec);
  if (ec) return base::fail("mkdir " + path + ": " + ec.message());
  return {};
}

base::Result<void> removeFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  std::error_code ec;
  fs::path p = platform::u8path(path);
  auto st = fs::symlink_status(p, ec);
  // Only a file that is not there is missing; a folder that cannot be
  // searched (or a broken path) is a failure of its own.
  if (st.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory) {
    if (missing) *missing = true;
    return base::fail("remove " + path + ": " + reason(ENOENT));
  }
  if (ec) return base::fail("remove " + path + ": " + ec.message());
  if (!fs::remove(p, ec) || ec)
    return base::fail("remove " + path + ": " + (ec ? ec.message() : reason(ENOENT)));
  return {};
}

bool exists(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(platform::u8path(path), ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace install::fileio
