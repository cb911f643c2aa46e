// Build settings, compiled in from the CMake cache (VELKORA_BUILD_ENV, VELKORA_SENTRY_DSN).
#include "errs/errs.hpp"

#if !defined(VELKORA_BUILD_ENV) || !defined(VELKORA_SENTRY_DSN)
#error "build settings missing: errs/CMakeLists.txt defines them"
#endif

namespace errs {

std::string buildEnv() { return VELKORA_BUILD_ENV; }
std::string buildDSN() { return VELKORA_SENTRY_DSN; }
bool devBuild() { return buildEnv() != "production"; }

}  // namespace errs
