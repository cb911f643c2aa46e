#pragma once
#include <string>

namespace base {

/// The program's version ("0.7.5" in this build), from the CMake cache's VELKORA_VERSION.
std::string version();

}  // namespace base
