#include "platform/platform.hpp"

namespace platform {

std::vector<ProcessInfo> listProcesses() { return {}; }
std::string processImagePath(std::int64_t) { return ""; }
bool processAlive(std::int64_t) { return false; }
base::Result<std::int64_t> startProcess(const std::string&, const std::vector<std::string>&) {
  return base::fail("not implemented");
}
base::Result<int> runProcess(const std::string&, const std::vector<std::string>&) {
  return base::fail("not implemented");
}
base::Result<void> requestClose(std::int64_t) { return base::fail("not implemented"); }
base::Result<void> forceKill(std::int64_t) { return base::fail("not implemented"); }

}  // namespace platform
