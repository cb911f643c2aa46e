#include "install/process_control.hpp"

#include <thread>

#include "base/textform.hpp"
#include "install/locations.hpp"
#include "install/paths.hpp"
#include "platform/platform.hpp"

namespace install {
namespace {

PathRules hostRules() { return platform::hostIsWindows() ? PathRules::Windows : PathRules::Posix; }

// Asks (or, with `force`, makes) the processes end. On Windows one taskkill
// run covers them all, as an application may answer a polite request by
// hiding instead of quitting; its outcome is not needed.
void endProcesses(const std::vector<platform::ProcessInfo>& procs, bool force) {
  if (procs.empty()) return;
  if (platform::hostIsWindows()) {
    std::vector<std::string> args;
    if (force) args.emplace_back("/F");
    for (const auto& p : procs) {
      args.emplace_back("/PID");
      args.push_back(std::to_string(p.pid));
    }
    (void)platform::runProcess("taskkill", args);
    return;
  }
  for (const auto& p : procs) (void)(force ? platform::forceKill(p.pid) : platform::requestClose(p.pid));
}

std::string notFoundMessage() {
  if (platform::hostIsWindows()) {
    std::string local = knownFolder("LOCALAPPDATA", "Local");
    std::string classic;
    for (const auto& c : classicClaudeExes(local)) classic += (classic.empty() ? "" : " or ") + c;
    return "Claude Desktop not found; looked for the Microsoft Store build under " +
           joinPath({local, "Packages", "Claude_*"}) + " and the installer's build at " + classic;
  }
  std::string list;
  for (const auto& c : unixClaudeExes()) list += (list.empty() ? "" : " or ") + c;
  return "Claude Desktop not found; looked for its executable at " + list;
}

}  // namespace

std::vector<platform::ProcessInfo> findProcessesFunc(const std::function<bool(std::string_view)>& pred) {
  std::vector<platform::ProcessInfo> out;
  for (auto& p : platform::listProcesses())
    if (pred(p.name)) out.push_back(std::move(p));
  return out;
}

std::vector<platform::ProcessInfo> findProcesses(std::string_view name) {
  return findProcessesFunc([&](std::string_view n) { return base::equalFoldASCII(n, name); });
}

bool processRunning(std::string_view name) { return !findProcesses(name).empty(); }

std::string windowsAppsFolder(std::string_view path) {
  std::vector<std::string_view> parts;
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string_view rest(p);
  while (true) {
    size_t i = rest.find('/');
    parts.push_back(rest.substr(0, i));
    if (i == std::string_view::npos) break;
    rest.remove_prefix(i + 1);
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (base::equalFoldASCII(parts[i], "WindowsApps")) return std::string(parts[i + 1]);
  return "";
}

bool inPackage(std::string_view path, std::string_view family) {
  auto split = splitPackageFamily(family);
  if (!split) return false;
  std::string folder = base::lowerASCII(windowsAppsFolder(path));
  if (folder.empty()) return false;
  std::string prefix = base::lowerASCII(split->first) + "_";
  std::string suffix = "__" + base::lowerASCII(split->second);
  return folder.size() >= suffix.size() && folder.rfind(prefix, 0) == 0 &&
         folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool underDir(std::string_view path, std::string_view dir) {
  if (path.empty() || dir.empty()) return false;
  return base::lowerASCII(winpath::clean(path)).rfind(base::lowerASCII(winpath::clean(dir)) + "\\", 0) == 0;
}

bool underDirPosix(std::string_view path, std::string_view dir) {
  if (path.empty() || dir.empty()) return false;
  std::string d = posixpath::clean(dir);
  if (d != "/") d += "/";
  return posixpath::clean(path).rfind(d, 0) == 0;
}

bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool ClaudeInstall::owns(std::string_view path) const {
  if (path.empty()) return false;
  if (!platform::hostIsWindows()) return underDirPosix(path, installDir);
  if (!packageFamily.empty()) return inPackage(path, packageFamily);
  return underDir(path, installDir);
}

std::vector<platform::ProcessInfo> ClaudeInstall::processes() const {
  std::vector<platform::ProcessInfo> out;
  for (auto& p : findProcesses(processName))
    if (owns(p.exePath)) out.push_back(std::move(p));
  return out;
}

base::Result<void> ClaudeInstall::launch() const {
  base::Result<std::int64_t> r = platform::hostIsWindows() && !appID.empty()
                                     ? platform::startProcess("explorer.exe", {"shell:AppsFolder\\" + appID})
                                     : platform::startProcess(exePath, {});
  if (!r) return base::fail(r.error());
  return {};
}

base::Result<void> restartClaude(const ClaudeInstall& ci, std::chrono::milliseconds closeTimeout,
                                 std::chrono::milliseconds startTimeout) {
  if (auto running = ci.processes(); !running.empty()) {
    endProcesses(running, false);
    if (!waitFor(closeTimeout, [&] { return ci.processes().empty(); }))
      return base::fail(
          "it did not close when asked, and may have gone to the notification area instead of quitting");
  }
  if (auto r = ci.launch(); !r) return base::fail(r.error().wrap("relaunch Claude Desktop"));
  if (!waitFor(startTimeout, [&] { return !ci.processes().empty(); }))
    return base::fail("Claude Desktop did not come back after being launched");
  return {};
}

base::Result<void> RestartClaudeDesktop() {
  auto ci = findClaudeInstall();
  if (!ci) return base::fail(notFoundMessage());
  return restartClaude(*ci, kCloseTimeout, kStartTimeout);
}

std::vector<platform::ProcessInfo> otherInstances(const std::vector<platform::ProcessInfo>& procs,
                                                  std::string_view ownPath, std::int64_t ownPID,
                                                  PathRules rules) {
  bool win = rules == PathRules::Windows;
  auto clean = [&](std::string_view p) { return win ? winpath::clean(p) : posixpath::clean(p); };
  auto dir = [&](std::string_view p) { return win ? winpath::dir(p) : posixpath::dir(p); };
  auto base = [&](std::string_view p) { return win ? winpath::base(p) : posixpath::base(p); };
  std::string ownClean = clean(ownPath);
  std::string ownDir = dir(ownClean);
  std::string ownName = base(ownClean);
  std::vector<platform::ProcessInfo> out;
  for (const auto& p : procs) {
    if (p.pid == ownPID || p.exePath.empty()) continue;
    std::string c = clean(p.exePath);
    std::string d = dir(c);
    if (win ? !base::equalFoldASCII(d, ownDir) : d != ownDir) continue;
    std::string name = base(c);
    if (!base::hasPrefixFoldASCII(name, ownName)) continue;
    std::string rest = base::lowerASCII(std::string_view(name).substr(ownName.size()));
    if (rest.empty() || (rest.size() >= 4 && rest.compare(rest.size() - 4, 4, ".old") == 0)) out.push_back(p);
  }
  return out;
}

void StopOtherInstances(const std::string& ownPath) {
  std::string ownName = base::lowerASCII(basePath(ownPath));
  auto find = [&] {
    return otherInstances(
        findProcessesFunc([&](std::string_view n) { return base::lowerASCII(n).rfind(ownName, 0) == 0; }),
        ownPath, platform::processID(), hostRules());
  };
  auto others = find();
  if (others.empty()) return;
  endProcesses(others, true);
  // A killed process loses its image path before it is gone: wait for the
  // processes themselves, not only for the listing to forget them.
  (void)waitFor(kStopTimeout, [&] {
    for (const auto& p : others)
      if (platform::processAlive(p.pid)) return false;
    return find().empty();
  });
}

}  // namespace install
