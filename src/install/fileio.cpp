#include "install/fileio.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.hpp"

namespace install::fileio {
namespace fs = std::filesystem;
namespace {

std::string reason(int err) {
  if (err == 0) err = EIO;
  return std::generic_category().message(err);
}

}  // namespace

base::Result<std::string> readFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  errno = 0;
  std::ifstream in(platform::u8path(path), std::ios::binary);
  if (!in) {
    int err = errno;
    std::error_code ec;
    if (err == 0 && !fs::exists(platform::u8path(path), ec)) err = ENOENT;
    if (missing) *missing = (err == ENOENT);
    return base::fail("open " + path + ": " + reason(err));
  }
  std::ostringstream ss;
  errno = 0;
  ss << in.rdbuf();
  if (in.bad()) return base::fail("read " + path + ": " + reason(errno));
  // A folder opens on POSIX but yields nothing readable.
  std::error_code ec;
  if (fs::is_directory(platform::u8path(path), ec)) return base::fail("read " + path + ": " + reason(EISDIR));
  return ss.str();
}

base::Result<void> writeFile(const std::string& path, std::string_view data) {
  errno = 0;
  std::ofstream out(platform::u8path(path), std::ios::binary | std::ios::trunc);
  if (!out) return base::fail("open " + path + ": " + reason(errno));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.flush();
  if (!out) return base::fail("write " + path + ": " + reason(errno));
  out.close();
  if (out.fail()) return base::fail("close " + path + ": " + reason(errno));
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

base::Result<void> renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(platform::u8path(from), platform::u8path(to), ec);
  if (ec) return base::fail("rename " + from + " " + to + ": " + ec.message());
  return {};
}

base::Result<void> removeFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  std::error_code ec;
  fs::path p = platform::u8path(path);
  auto st = fs::symlink_status(p, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    if (missing) *missing = true;
    return base::fail("remove " + path + ": " + reason(ENOENT));
  }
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
