// The single-instance lock on POSIX: an exclusive flock on a file in the
// user's runtime folder (or the temporary folder), released when the holder
// ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/platform.hpp"

namespace platform {
namespace {

class FileLock : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

std::string lockFileName(std::string_view name, bool shared) {
  std::string safe;
  for (char c : name) safe += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  if (safe.empty()) safe = "velkora";
  // The temporary folder is shared between users; keep their locks apart.
  if (shared) safe += "-" + std::to_string(::getuid());
  return safe + ".lock";
}

}  // namespace

base::Result<std::unique_ptr<InstanceLock>> acquireInstanceLock(std::string_view name) {
  fs::path file;
  auto rt = getEnv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (rt && !rt->empty() && (*rt)[0] == '/' && fs::is_directory(*rt, ec))
    file = fs::path(*rt) / lockFileName(name, false);
  else
    file = tempDir() / lockFileName(name, true);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return base::fail("instance lock " + file.string() + ": " + std::generic_category().message(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return base::fail("instance lock " + file.string() + ": " + std::generic_category().message(err));
  }
  return std::unique_ptr<InstanceLock>(std::make_unique<FileLock>(fd));
}

}  // namespace platform
