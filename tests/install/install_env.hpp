#pragma once
// A user profile in a temporary folder: every variable the install library
// reads points inside it, so tests touch only their own files.
#include <filesystem>
#include <string>

#include "test_util.hpp"

namespace installtest {

class FakeProfile {
 public:
  FakeProfile()
      : home_(platform::homeVariable(), tmp_.str() + "/home"),
        // Windows keeps the desktop client's configuration under APPDATA.
        appData_("APPDATA",
                 windows() ? std::optional<std::string>(tmp_.str() + "/home/AppData/Roaming") : std::nullopt),
        localAppData_("LOCALAPPDATA", windows()
                                          ? std::optional<std::string>(tmp_.str() + "/home/AppData/Local")
                                          : std::nullopt),
        xdgConfig_("XDG_CONFIG_HOME", tmp_.str() + "/home/.config"),
        stateDir_("VELKORA_STATE_DIR", tmp_.str() + "/state"),
        sharedDir_("MA3_SHARED_DIR", std::nullopt),
        claudeExe_("VELKORA_CLAUDE_EXE", tmp_.str() + "/no-claude/claude-desktop") {
    std::filesystem::create_directories(tmp_.path() / "home");
  }
  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path home() const { return tmp_.path() / "home"; }
  std::filesystem::path library() const { return home() / "MALightingTechnology" / "gma3_library"; }
  std::filesystem::path pluginDir() const { return library() / "datapools" / "plugins"; }
  std::filesystem::path shared() const { return library() / "velkora"; }
  std::filesystem::path claudeConfig() const {
    return (windows() ? home() / "AppData" / "Roaming" : home() / ".config") / "Claude" /
           "claude_desktop_config.json";
  }
  /// Creates grandMA3's library with its plugin folder.
  void makeLibrary() const { std::filesystem::create_directories(pluginDir()); }

 private:
  static bool windows() { return platform::hostIsWindows(); }
  testutil::TempDir tmp_;
  testutil::ScopedEnv home_, appData_, localAppData_, xdgConfig_, stateDir_, sharedDir_, claudeExe_;
};

}  // namespace installtest
