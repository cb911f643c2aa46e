#include "base/version.hpp"

#ifndef VELKORA_VERSION
#error "VELKORA_VERSION missing: base/CMakeLists.txt defines it"
#endif

namespace base {

std::string version() { return VELKORA_VERSION; }

}  // namespace base
