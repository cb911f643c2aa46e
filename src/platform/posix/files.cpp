#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/platform.hpp"

namespace platform {
namespace {

std::string errText(int err) { return std::generic_category().message(err != 0 ? err : EIO); }

FileId idOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Writes everything, resuming after short writes and interrupted calls.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(int fd, FileId id) : fd_(fd), id_(id) {}
  ~PosixAppendFile() override { ::close(fd_); }
  FileId id() const override { return id_; }
  base::Result<std::uint64_t> append(std::string_view bytes) override {
    if (!writeAll(fd_, bytes)) return base::fail(errText(errno));
    // In append mode the offset after a write is the end of the file.
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0) return base::fail(errText(errno));
    return static_cast<std::uint64_t>(end);
  }

 private:
  int fd_;
  FileId id_;
};

}  // namespace

std::optional<PathInfo> pathInfo(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  PathInfo info;
  info.id = idOf(st);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.isLink = S_ISLNK(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  return info;
}

base::Result<std::unique_ptr<AppendFile>> openAppend(const fs::path& p) {
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    struct stat st {};
    if (err == ELOOP && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return base::fail("is a symbolic link");
    return base::fail(errText(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return base::fail(errText(err));
  }
  // A pipe or device under the name would block or swallow the lines.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::fail("not a regular file");
  }
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  return std::unique_ptr<AppendFile>(new PosixAppendFile(fd, idOf(st)));
}

base::Result<void> writeNewFile(const fs::path& p, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::fail(errText(errno));
  bool ok = writeAll(fd, bytes);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return base::fail(errText(err));
  return {};
}

void copyFileAccess(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return;
  // Owner first: a change of owner may clear set-id bits that the mode then restores.
  if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0) {
    // Not allowed to give the file away: keep at least the group when this user is in it.
    [[maybe_unused]] int ignored = ::chown(to.c_str(), static_cast<uid_t>(-1), st.st_gid);
  }
  ::chmod(to.c_str(), st.st_mode & 07777);
}

}  // namespace platform
