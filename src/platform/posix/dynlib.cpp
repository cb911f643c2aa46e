#include <dlfcn.h>

#include "platform/platform.hpp"

namespace platform {

base::Result<void*> openLibrary(const std::vector<std::string>& names) {
  std::string why = "no library named";
  for (const auto& name : names) {
    // Never closed: the functions taken from it may be in use until exit.
    if (void* lib = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    const char* err = ::dlerror();
    why = err ? err : name + ": cannot be loaded";
  }
  return base::fail(why);
}

void* librarySymbol(void* library, const char* symbol) {
  return library ? ::dlsym(library, symbol) : nullptr;
}

}  // namespace platform
