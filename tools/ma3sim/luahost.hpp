#pragma once
// Runs user plugins the way the console does: finds the plugin's descriptor
// in the library's plugin folder, loads the Lua file it names into an
// embedded Lua 5.4 and calls the Main that the chunk returns, with the
// console's plugin interface bound to the stand-in's show.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "ma3sim/console.hpp"

namespace ma3sim {

struct HostOptions {
  std::filesystem::path library;  ///< the gma3_library folder
  bool cachePlugins = false;      ///< keep loaded code until ReloadPlugins, as the console does
};

class LuaHost : public PluginRunner {
 public:
  /// A host for `console`'s show; registers itself as the console's plugin runner.
  LuaHost(Console& console, HostOptions options);
  ~LuaHost() override;
  LuaHost(const LuaHost&) = delete;
  LuaHost& operator=(const LuaHost&) = delete;

  /// Runs the named plugin; IllegalCommand when the library has none of that
  /// name. A Lua error is printed like the console does and still answers Ok.
  Outcome runPlugin(const std::string& name, const std::string& argument) override;
  void reloadPlugins() override;

  /// The Lua file of the plugin `name`: from "<Name>.xml" in
  /// <library>/datapools/plugins, else from any descriptor there naming it.
  base::Result<std::filesystem::path> findPlugin(const std::string& name) const;

  Console& console() { return console_; }

  /// The patch, the UI channels and the selection laid out for look-ups by
  /// position. Plugins cannot change the show, so it is built once per run.
  struct RunIndex;
  const RunIndex& runIndex();

 private:
  struct Loaded;
  base::Result<std::unique_ptr<Loaded>> load(const std::string& name, const std::filesystem::path& file);

  Console& console_;
  HostOptions options_;
  std::map<std::string, std::unique_ptr<Loaded>> cache_;
  std::unique_ptr<RunIndex> index_;
  bool running_ = false;
};

}  // namespace ma3sim
