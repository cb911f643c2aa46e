#include <windows.h>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {

base::Result<void*> openLibrary(const std::vector<std::string>& names) {
  std::string why = "no library named";
  for (const auto& name : names) {
    // Only the system's search path, never the current folder; never freed:
    // the functions taken from it may be in use until exit.
    if (HMODULE lib = ::LoadLibraryExW(win::widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
      return static_cast<void*>(lib);
    why = name + ": cannot be loaded (error " + std::to_string(::GetLastError()) + ")";
  }
  return base::fail(why);
}

void* librarySymbol(void* library, const char* symbol) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), symbol));
}

}  // namespace platform
