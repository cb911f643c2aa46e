#pragma once
// Where grandMA3's library lives and where Velkora keeps its own small files.
// Plain functions of the environment and the file system; nothing is cached.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace install {

/// The user's home folder; "" when it cannot be found (joined paths then become relative).
std::string homeOrEmpty();

/// Home joined with "MALightingTechnology", "gma3_library", "velkora"; ignores MA3_SHARED_DIR. Never fails.
std::string DefaultSharedDir();

/// VELKORA_STATE_DIR verbatim when set, else the configuration folder joined with "Velkora";
/// fails with "locating config dir: %w" when neither configuration folder nor home is known.
base::Result<std::string> StateDir();
/// StateDir's rule over given values: `stateVar` when not empty, else `configDir` joined with
/// "Velkora" when it is known and not empty, else home's ".config/Velkora".
base::Result<std::string> stateDirFrom(std::string_view stateVar, const base::Result<std::string>& configDir,
                                       const base::Result<std::string>& home);

/// The variable's value when not empty, else home joined with "AppData" and `fallback`; "" without home.
std::string knownFolder(std::string_view variable, std::string_view fallback);
/// knownFolder's rule over given values ("" stands for an unset variable and an unknown home).
std::string knownFolderFrom(std::string_view value, std::string_view home, std::string_view fallback);

/// The Windows library candidates in trial order, as pure text.
std::vector<std::string> ma3LibraryCandidatesWindows(std::string_view home, std::string_view appData);
/// The library candidates of this OS in trial order (on Linux and macOS only the home one).
std::vector<std::string> ma3LibraryCandidates();

/// The first library candidate that exists (a folder holding only Velkora's "velkora" does not count);
/// "MA3 library directory not found; expected one of: %s" otherwise.
base::Result<std::string> MA3LibraryDir();
/// The library folder joined with "datapools", "plugins" (need not exist); the library's error unchanged.
base::Result<std::string> MA3PluginDir();

}  // namespace install
