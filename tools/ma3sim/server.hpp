#pragma once
// The stand-in as a process: its command line, the OSC listener loop, and the
// log and state files that let tests see what the console did.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ma3sim/console.hpp"

namespace ma3sim {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8000;  ///< 0 picks a free port
  std::string prefix;
  std::string showFile;  ///< empty: the demo show
  std::string library;   ///< empty: $HOME/MALightingTechnology/gma3_library
  std::string logFile;
  std::string stateFile;
  bool cachePlugins = false;
  bool help = false;
};

/// The usage text.
std::string usage();

/// Reads the arguments after the program name; fails with a usage error.
base::Result<ServerOptions> parseArgs(const std::vector<std::string>& args);

/// Appends {"time","command","result"} as one JSON line.
base::Result<void> appendLog(const std::filesystem::path& file, std::string_view command, Outcome result,
                             std::chrono::system_clock::time_point when);

/// Rewrites the file with the show as indented JSON, through a temporary file
/// and a rename so readers never see half a state.
base::Result<void> writeState(const std::filesystem::path& file, const Show& show);

/// Listens until `stop` becomes true; calls `ready` with the bound port once
/// listening. Returns the exit status (0, or 1 when start-up fails).
int runServer(const ServerOptions& options, const std::atomic<bool>& stop,
              const std::function<void(int port)>& ready);

}  // namespace ma3sim
