#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/platform.hpp"

namespace platform {
namespace {

// Self-pipe: the signal handler only writes the signal number, the reader
// sees it through poll() beside standard input.
int sigPipe[2] = {-1, -1};
// The first stop request's signal, set in the handler: a lock-free atomic is
// safe there, and readers see it without going through the pipe.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Clients end a session with SIGTERM, a terminal with SIGINT, a closed
// terminal or session with SIGHUP: each asks for the same orderly end.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void restoreDefault() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

extern "C" void onStopSignal(int sig) {
  int saved = errno;
  int none = 0;
  stopSignal.compare_exchange_strong(none, sig);
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = ::write(sigPipe[1], &b, 1);
  (void)ignored;
  restoreDefault();  // a second request ends the process outright
  errno = saved;
}

std::string errnoText(int e) { return std::generic_category().message(e); }

void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string signalText(int sig) {
  if (sig == SIGINT) return "interrupted (SIGINT)";
  if (sig == SIGTERM) return "terminated (SIGTERM)";
  if (sig == SIGHUP) return "hung up (SIGHUP)";
  return "stopped by signal " + std::to_string(sig);
}

class PosixStdin final : public StdinReader {
 public:
  base::Result<size_t> read(char* buf, size_t n) override {
    if (!stopped_.empty()) return base::fail(stopped_);
    for (;;) {
      pollfd fds[2] = {{0, POLLIN, 0}, {sigPipe[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return base::fail("read standard input: " + errnoText(errno));
      }
      if (fds[1].revents & POLLIN) {  // a stop request wins over pending input
        unsigned char sig = 0;
        if (::read(sigPipe[0], &sig, 1) == 1) {
          stopped_ = signalText(sig);
          return base::fail(stopped_);
        }
      }
      if (fds[0].revents == 0) continue;
      ssize_t k = ::read(0, buf, n);
      if (k < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::fail("read standard input: " + errnoText(errno));
      }
      return static_cast<size_t>(k);
    }
  }

 private:
  std::string stopped_;
};

}  // namespace

std::optional<std::string> stopRequested() {
  int sig = stopSignal.load();
  if (sig == 0) return std::nullopt;
  return signalText(sig);
}

base::Result<std::unique_ptr<StdinReader>> openStdinReader() {
  if (sigPipe[0] < 0) {
    if (::pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) return base::fail("signal pipe: " + errnoText(errno));
  }
  ignoreSigpipe();
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  // Blocked while the handler runs: a second request waits until the default
  // handling is back, and then ends the process.
  for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) {
    if (sigaction(sig, &sa, nullptr) != 0) return base::fail("install signal handlers: " + errnoText(errno));
  }
  return std::unique_ptr<StdinReader>(new PosixStdin());
}

base::Result<void> writeStdout(std::string_view bytes) {
  ignoreSigpipe();
  while (!bytes.empty()) {
    ssize_t k = ::write(1, bytes.data(), bytes.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // a non-blocking pipe that is full: wait until it drains
        pollfd p{1, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return base::fail("write standard output: " + errnoText(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(k));
  }
  return {};
}

void attachParentConsole() {}  // a POSIX program always keeps the streams it was given

}  // namespace platform
