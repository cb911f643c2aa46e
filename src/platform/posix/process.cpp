// Processes on POSIX systems: the list comes from /proc (Linux), children are
// started with posix_spawn, and closing is a signal (SIGTERM asks, SIGKILL ends).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

std::string readLink(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() > 65536) return "";
    buf.resize(buf.size() * 2);
  }
}

// The image of a process as /proc resolves it. An image deleted or replaced
// since the start is reported at the path it was started from.
std::string exeOf(std::int64_t pid) {
  std::string p = readLink("/proc/" + std::to_string(pid) + "/exe");
  constexpr std::string_view kDeleted = " (deleted)";
  if (p.size() > kDeleted.size() && p.compare(p.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    p.resize(p.size() - kDeleted.size());
  return p;
}

std::string commOf(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string baseName(const std::string& path) {
  size_t i = path.rfind('/');
  return i == std::string::npos ? path : path.substr(i + 1);
}

bool isZombie(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return false;
  // "pid (comm) S ...": the state follows the last closing parenthesis.
  size_t i = stat.rfind(')');
  return i != std::string::npos && i + 2 < stat.size() && (stat[i + 2] == 'Z' || stat[i + 2] == 'X');
}

// Spawns `exe` (searched in PATH when it has no slash) with standard input
// and output on /dev/null (output on `outFd` when given); `detach` also puts
// it into a session of its own and sends its standard error to /dev/null.
base::Result<pid_t> spawn(const std::string& exe, const std::vector<std::string>& args, bool detach,
                          int outFd = -1) {
  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.push_back(exe);
  for (const auto& a : args) argvStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (detach) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  if (detach) flags |= POSIX_SPAWN_SETSID;
#else
  if (detach) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
#endif
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return base::fail("start " + exe + ": " + errnoText(err));
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

base::Result<void> sendSignal(std::int64_t pid, int sig) {
  if (pid <= 0) return base::fail("signal " + std::to_string(pid) + ": invalid process id");
  if (::kill(static_cast<pid_t>(pid), sig) != 0)
    return base::fail("signal " + std::to_string(pid) + ": " + errnoText(errno));
  return {};
}

}  // namespace

std::vector<ProcessInfo> listProcesses() {
  std::vector<ProcessInfo> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (!*n) continue;
    bool digits = true;
    for (const char* c = n; *c; ++c)
      if (*c < '0' || *c > '9') digits = false;
    if (!digits) continue;
    ProcessInfo p;
    p.pid = std::stoll(n);
    p.exePath = exeOf(p.pid);
    // The image's file name, as a process snapshot on Windows names it; the
    // kernel's short name when the image cannot be read.
    p.name = p.exePath.empty() ? commOf(p.pid) : baseName(p.exePath);
    if (p.name.empty()) continue;  // ended while listing
    out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

std::string processImagePath(std::int64_t pid) {
  if (pid <= 0) return "";
  return exeOf(pid);
}

bool processAlive(std::int64_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return !isZombie(pid);
}

base::Result<std::int64_t> startProcess(const std::string& exe, const std::vector<std::string>& args) {
  auto pid = spawn(exe, args, true);
  if (!pid) return base::fail(pid.error());
  // Nobody waits for a detached child, so reap it here to leave no zombie.
  pid_t child = *pid;
  std::thread([child] { (void)waitExit(child); }).detach();
  return static_cast<std::int64_t>(child);
}

base::Result<int> runProcess(const std::string& exe, const std::vector<std::string>& args) {
  auto pid = spawn(exe, args, false);
  if (!pid) return base::fail(pid.error());
  int code = waitExit(*pid);
  if (code < 0) return base::fail("wait " + exe + ": " + errnoText(errno));
  return code;
}

base::Result<void> requestClose(std::int64_t pid) { return sendSignal(pid, SIGTERM); }

base::Result<void> forceKill(std::int64_t pid) { return sendSignal(pid, SIGKILL); }

base::Result<void> openFolder(const std::string& path) {
  auto pid = startProcess("xdg-open", {path});
  if (!pid) return base::fail(pid.error());
  return {};
}

}  // namespace platform

namespace platform {

base::Result<CapturedRun> runCapture(const std::string& exe, const std::vector<std::string>& args,
                                     std::size_t maxOutput, std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail("pipe: " + errnoText(errno));
  auto pid = spawn(exe, args, false, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return base::fail(pid.error());
  }
  CapturedRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  bool timedOut = false;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;  // the deadline check above ends the wait
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the cap is read and dropped, so the child never blocks on a full pipe.
    size_t room = maxOutput - std::min(maxOutput, run.output.size());
    run.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fds[0]);
  if (timedOut) ::kill(*pid, SIGKILL);
  int code = waitExit(*pid);
  if (timedOut) return base::fail(exe + " did not finish within " + std::to_string(limit.count()) + " ms");
  if (code < 0) return base::fail("wait " + exe + ": " + errnoText(errno));
  run.exitCode = code;
  return run;
}

}  // namespace platform
