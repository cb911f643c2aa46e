#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"
#include "platform/worker.hpp"

namespace platform {

namespace {

// Everything the watcher thread touches lives here, shared with the thread,
// so a stop() from inside the callback can let the thread finish on its own.
struct WatchState {
  int inotifyFd = -1;
  int wakeFd = -1;  // eventfd: stop() wakes poll() through it, never waiting on inotify
  std::atomic<bool> stopping{false};
  std::function<void(const std::string&)> onChange;

  ~WatchState() {
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

constexpr uint32_t kWatchMask =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;
// Without the events of each write: a file kept open and appended to (the
// command log) then wakes nobody who waits only for whole files.
constexpr uint32_t kFinishedMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

void watchLoop(const std::shared_ptr<WatchState>& st) {
  alignas(struct inotify_event) char buf[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
  pollfd fds[2] = {{st->inotifyFd, POLLIN, 0}, {st->wakeFd, POLLIN, 0}};
  while (!st->stopping.load()) {
    fds[0].revents = fds[1].revents = 0;
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || st->stopping.load()) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t len = ::read(st->inotifyFd, buf, sizeof buf);
    if (len < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    for (ssize_t off = 0; off < len;) {
      auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->len == 0 || (ev->mask & kWatchMask) == 0) continue;  // events about the folder itself
      if (st->stopping.load()) return;
      st->onChange(std::string(ev->name, ::strnlen(ev->name, ev->len)));
    }
  }
}

class InotifyWatcher final : public DirWatcher {
 public:
  InotifyWatcher(std::shared_ptr<WatchState> st) : st_(std::move(st)) {
    thread_ = std::thread([st = st_] { watchLoop(st); });
  }
  ~InotifyWatcher() override { stop(); }

  void stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) return;
    st_->stopping.store(true);
    uint64_t one = 1;
    ssize_t w;
    do {
      w = ::write(st_->wakeFd, &one, sizeof one);
    } while (w < 0 && errno == EINTR);
    detail::joinUnlessSelf(thread_);
  }

 private:
  std::shared_ptr<WatchState> st_;
  std::thread thread_;
  std::mutex mu_;
};

}  // namespace

base::Result<std::unique_ptr<DirWatcher>> watchDir(const fs::path& dir,
                                                   std::function<void(const std::string&)> onChange,
                                                   WatchEvents events) {
  auto st = std::make_shared<WatchState>();
  st->onChange = std::move(onChange);
  st->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (st->inotifyFd < 0) return base::fail(std::string("inotify_init1: ") + std::strerror(errno));
  const uint32_t mask = events == WatchEvents::Finished ? kFinishedMask : kWatchMask;
  if (::inotify_add_watch(st->inotifyFd, dir.c_str(), mask | IN_ONLYDIR) < 0)
    return base::fail("watch " + pathText(dir) + ": " + std::strerror(errno));
  st->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (st->wakeFd < 0) return base::fail(std::string("eventfd: ") + std::strerror(errno));
  try {
    return std::unique_ptr<DirWatcher>(new InotifyWatcher(std::move(st)));
  } catch (const std::system_error& e) {  // the thread could not be started
    return base::fail(std::string("start watcher: ") + e.what());
  }
}

}  // namespace platform
