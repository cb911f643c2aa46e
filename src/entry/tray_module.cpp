// The tray in a module beside the executable, loaded only in tray mode: Qt and
// its forty-odd libraries then stay out of the MCP server's start.
#include <filesystem>
#include <string>

#include "base/log.hpp"
#include "entry/tray.hpp"
#include "platform/platform.hpp"

namespace entry {

int runTrayApp() {
  auto exe = platform::executablePath();
  if (!exe) {
    base::logLine("tray: " + exe.error().message());
    return 1;
  }
  // A full path, so the loader searches nowhere else for it.
  auto path = std::filesystem::path(*exe).parent_path() / "velkora-tray.so";
  auto lib = platform::openLibrary({path.string()});
  if (!lib) {
    base::logLine("tray: the tray application's module could not be loaded: " + lib.error().message());
    return 1;
  }
  auto run = reinterpret_cast<int (*)()>(platform::librarySymbol(*lib, "velkora_tray_run"));
  if (!run) {
    base::logLine("tray: " + path.string() + " has no entry point");
    return 1;
  }
  return run();
}

}  // namespace entry
