// Files the way the rest of Velkora needs them: read without following links
// or blocking, replaced by rename, appended to, created only when new.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "platform/platform.hpp"

namespace platform {
namespace {

// errno 0 (a failure the call did not explain) reads as an I/O error.
std::string errText(int err) { return std::generic_category().message(err != 0 ? err : EIO); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

FileStamp stampOf(const struct stat& st) {
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.fileID = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

FileID idOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string freshName() {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char rand[17];
  std::snprintf(rand, sizeof rand, "%016llx", static_cast<unsigned long long>(rng()));
  return ".velkora-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + rand + ".tmp";
}

class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(int fd, FileID id) : fd_(fd), id_(id) {}
  ~PosixAppendFile() override { ::close(fd_); }
  FileID id() const override { return id_; }
  base::Result<std::uint64_t> append(std::string_view bytes) override {
    if (!writeAll(fd_, bytes)) return base::fail(errText(errno));
    // In append mode the offset after a write is the end of the file.
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0) return base::fail(errText(errno));
    return static_cast<std::uint64_t>(end);
  }
  base::Result<void> write(std::string_view bytes) override {
    if (!writeAll(fd_, bytes)) return base::fail(errText(errno));
    return {};
  }
  base::Result<void> lock() override {
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) return base::fail(errText(errno));
    return {};
  }
  void unlock() override { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
  FileID id_;
};

}  // namespace

base::Result<FileRead> readRegularFile(const fs::path& p, std::uint64_t maxBytes,
                                       const std::optional<FileStamp>& unchangedSince) {
  const std::string shown = pathText(p);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd f{::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ELOOP) return base::fail(shown + ": not a regular file");
    return base::fail(shown + ": " + errText(errno));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return base::fail(shown + ": " + errText(errno));
  if (!S_ISREG(st.st_mode)) return base::fail(shown + ": not a regular file");
  FileRead out;
  out.stamp = stampOf(st);
  if (out.stamp.size > maxBytes)
    return base::fail(shown + ": larger than " + std::to_string(maxBytes) + " bytes");
  if (unchangedSince && *unchangedSince == out.stamp) return out;
  std::string bytes(static_cast<size_t>(out.stamp.size), '\0');
  size_t got = 0;
  // One byte more than allowed tells a file that grew since fstat.
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > maxBytes)
        return base::fail(shown + ": larger than " + std::to_string(maxBytes) + " bytes");
      bytes.resize(std::min<std::uint64_t>(maxBytes + 1, bytes.size() + 65536));
    }
    ssize_t k = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      return base::fail(shown + ": " + errText(errno));
    }
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  bytes.resize(got);
  out.bytes = std::move(bytes);
  return out;
}

namespace {

// Writes `bytes` under a fresh name (relative to `dirfd`), created
// exclusively so nothing prepared under it is ever written through, then
// renames it over `target`.
base::Result<void> replaceAt(int dirfd, const fs::path& temp, const fs::path& target,
                             const std::string& shown, const std::string& shownTarget,
                             std::string_view bytes) {
  Fd f{::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (f.fd < 0) return base::fail("open " + shown + ": " + errText(errno));
  auto fail = [&](const std::string& what, int err) {
    ::close(f.fd);
    f.fd = -1;
    ::unlinkat(dirfd, temp.c_str(), 0);
    return base::fail(what + " " + shown + ": " + errText(err));
  };
  if (!writeAll(f.fd, bytes)) return fail("write", errno);
  if (::fchmod(f.fd, 0644) != 0) return fail("chmod", errno);  // whatever the umask
  if (::close(f.fd) != 0) {
    f.fd = -1;
    int err = errno;
    ::unlinkat(dirfd, temp.c_str(), 0);
    return base::fail("write " + shown + ": " + errText(err));
  }
  f.fd = -1;
  if (::renameat(dirfd, temp.c_str(), dirfd, target.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dirfd, temp.c_str(), 0);
    return base::fail("rename " + shown + " " + shownTarget + ": " + errText(err));
  }
  return {};
}

class PosixFolder final : public Folder {
 public:
  PosixFolder(int fd, fs::path dir) : fd_(fd), dir_(std::move(dir)) {}
  ~PosixFolder() override { ::close(fd_); }
  base::Result<void> replaceFile(std::string_view name, std::string_view bytes) override {
    const fs::path n = u8path(name), temp = freshName();
    return replaceAt(fd_, temp, n, pathText(dir_ / temp), pathText(dir_ / n), bytes);
  }

 private:
  int fd_;
  fs::path dir_;
};

}  // namespace

base::Result<void> replaceFile(const fs::path& p, std::string_view bytes) {
  const fs::path temp = p.parent_path() / freshName();
  return replaceAt(AT_FDCWD, temp, p, pathText(temp), pathText(p), bytes);
}

base::Result<std::unique_ptr<Folder>> holdFolder(const fs::path& dir) {
  const std::string shown = pathText(dir);
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return base::fail(shown + ": not a directory");
    return base::fail(shown + ": " + errText(errno));
  }
  return std::unique_ptr<Folder>(new PosixFolder(fd, dir));
}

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

bool renameReplacesOpenFiles() { return true; }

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
