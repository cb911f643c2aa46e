#include "platform/platform.hpp"

namespace platform {

base::Result<std::unique_ptr<DirWatcher>> watchDir(const fs::path&, std::function<void(const std::string&)>) {
  return base::fail("directory watching is not available");
}

}  // namespace platform
