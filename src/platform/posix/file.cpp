#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "platform/platform.hpp"

namespace platform {
namespace {

std::string errnoText(int e) { return std::generic_category().message(e); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

FileStamp stampOf(const struct stat& st) {
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.fileId = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

std::string freshName() {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return ".velkora-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(rng() % 1000000000) + ".tmp";
}

}  // namespace

base::Result<FileRead> readRegularFile(const fs::path& p, std::uint64_t maxBytes,
                                       const std::optional<FileStamp>& unchangedSince) {
  const std::string shown = pathText(p);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd f{::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ELOOP) return base::fail(shown + ": not a regular file");
    return base::fail(shown + ": " + errnoText(errno));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return base::fail(shown + ": " + errnoText(errno));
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
      return base::fail(shown + ": " + errnoText(errno));
    }
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  bytes.resize(got);
  out.bytes = std::move(bytes);
  return out;
}

base::Result<void> replaceFile(const fs::path& p, std::string_view bytes) {
  const fs::path temp = p.parent_path() / freshName();
  const std::string shown = pathText(temp);
  Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (f.fd < 0) return base::fail("open " + shown + ": " + errnoText(errno));
  auto fail = [&](const std::string& what, int err) {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(temp.c_str());
    return base::fail(what + " " + shown + ": " + errnoText(err));
  };
  while (!bytes.empty()) {
    ssize_t k = ::write(f.fd, bytes.data(), bytes.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(k));
  }
  if (::fchmod(f.fd, 0644) != 0) return fail("chmod", errno);  // whatever the umask
  if (::close(f.fd) != 0) {
    f.fd = -1;
    int err = errno;
    ::unlink(temp.c_str());
    return base::fail("write " + shown + ": " + errnoText(err));
  }
  f.fd = -1;
  if (::rename(temp.c_str(), p.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return base::fail("rename " + shown + " " + pathText(p) + ": " + errnoText(err));
  }
  return {};
}

}  // namespace platform
