#include "platform/platform.hpp"

namespace platform {

base::Result<std::unique_ptr<InstanceLock>> acquireInstanceLock(std::string_view) {
  return base::fail("not implemented");
}

}  // namespace platform
