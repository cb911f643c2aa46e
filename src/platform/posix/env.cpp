#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/platform.hpp"

namespace platform {

std::optional<std::string> getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool hostIsWindows() { return false; }

bool hostIsMac() {
#if defined(__APPLE__)
  return true;
#else
  return false;
#endif
}

void setEnv(std::string_view name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(std::string(name).c_str(), value->c_str(), 1);
  else
    ::unsetenv(std::string(name).c_str());
}

const char* homeVariable() { return "HOME"; }

base::Result<std::string> homeDir() {
  auto h = getEnv(homeVariable());
  if (!h || h->empty()) return base::fail("$HOME is not defined");
  return *h;
}

base::Result<std::string> configDir() {
  auto x = getEnv("XDG_CONFIG_HOME");
  if (x && !x->empty()) {
    if ((*x)[0] != '/') return base::fail("path in $XDG_CONFIG_HOME is relative");
    return *x;
  }
  auto h = homeDir();
  if (!h) return base::fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return *h + "/.config";
}

base::Result<std::string> localDataDir() {
  auto x = getEnv("XDG_DATA_HOME");
  if (x && !x->empty() && (*x)[0] == '/') return *x;
  auto h = homeDir();
  if (!h) return base::fail("neither $XDG_DATA_HOME nor $HOME are defined");
  return *h + "/.local/share";
}

fs::path tempDir() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

fs::path u8path(std::string_view utf8) { return fs::path(std::string(utf8)); }
std::string pathText(const fs::path& p) { return p.string(); }

std::string rawMachineID() {
  for (const char* f : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(f);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  return "";
}

base::Result<std::string> executablePath() {
  std::error_code ec;
  // /proc/self/exe is itself a link; its target is what the kernel started.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail("executable path: " + ec.message());
  return p.string();
}

base::Result<fs::path> realPath(const fs::path& p) {
  std::error_code ec;
  auto real = fs::canonical(p, ec);
  if (ec) return base::fail("resolve " + p.string() + ": " + ec.message());
  return real;
}

std::int64_t processID() { return static_cast<std::int64_t>(::getpid()); }

int localUTCOffset(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (!::localtime_r(&tt, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace platform
