#include "install/locations.hpp"

#include <filesystem>

#include "install/fileio.hpp"
#include "install/paths.hpp"
#include "platform/platform.hpp"

namespace install {

std::string homeOrEmpty() {
  auto h = platform::homeDir();
  return h ? *h : std::string();
}

std::string DefaultSharedDir() {
  return joinPath({homeOrEmpty(), "MALightingTechnology", "gma3_library", "velkora"});
}

base::Result<std::string> stateDirFrom(std::string_view stateVar, const base::Result<std::string>& configDir,
                                       const base::Result<std::string>& home) {
  if (!stateVar.empty()) return std::string(stateVar);
  if (configDir && !configDir->empty()) return joinPath({*configDir, "Velkora"});
  if (!home) {
    base::Error cause = configDir ? base::Error("configuration folder is empty") : configDir.error();
    return base::fail(cause.wrap("locating config dir"));
  }
  return joinPath({*home, ".config", "Velkora"});
}

base::Result<std::string> StateDir() {
  return stateDirFrom(platform::getEnv("VELKORA_STATE_DIR").value_or(""), platform::configDir(),
                      platform::homeDir());
}

std::string knownFolderFrom(std::string_view value, std::string_view home, std::string_view fallback) {
  if (!value.empty()) return std::string(value);
  if (home.empty()) return "";
  return joinPath({home, "AppData", fallback});
}

std::string knownFolder(std::string_view variable, std::string_view fallback) {
  return knownFolderFrom(platform::getEnv(variable).value_or(""), homeOrEmpty(), fallback);
}

std::vector<std::string> ma3LibraryCandidatesWindows(std::string_view home, std::string_view appData) {
  std::string roaming = appData.empty() ? winpath::join({home, "AppData", "Roaming"}) : std::string(appData);
  return {
      "C:\\ProgramData\\MALightingTechnology\\gma3_library",
      winpath::join({home, "MALightingTechnology", "gma3_library"}),
      winpath::join({roaming, "MALightingTechnology", "gma3_library"}),
  };
}

std::vector<std::string> ma3LibraryCandidates() {
  std::string home = homeOrEmpty();
  if (platform::hostIsWindows())
    return ma3LibraryCandidatesWindows(home, platform::getEnv("APPDATA").value_or(""));
  // grandMA3 onPC keeps its library in the home folder on the other systems.
  return {joinPath({home, "MALightingTechnology", "gma3_library"})};
}

namespace {

// The default shared folder lies inside the home candidate, so Velkora's own
// writes create that folder; a candidate holding nothing but "velkora" is
// Velkora's doing and does not show that grandMA3 is installed.
bool libraryPresent(const std::string& path) {
  if (!fileio::exists(path)) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::u8path(path), ec), end;
  if (ec || it == end) return true;
  if (platform::pathText(it->path().filename()) != "velkora") return true;
  it.increment(ec);
  return ec || it != end;
}

}  // namespace

base::Result<std::string> MA3LibraryDir() {
  auto cands = ma3LibraryCandidates();
  std::string list;
  for (const auto& c : cands) {
    if (libraryPresent(c)) return c;
    if (!list.empty()) list += ", ";
    list += c;
  }
  return base::fail("MA3 library directory not found; expected one of: " + list);
}

base::Result<std::string> MA3PluginDir() {
  auto lib = MA3LibraryDir();
  if (!lib) return base::fail(lib.error());
  return joinPath({*lib, "datapools", "plugins"});
}

}  // namespace install
