#pragma once
// What every tool of the MCP server shares: the process-wide objects made once
// at start-up and never changed while serving.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"
#include "readback/bridge.hpp"
#include "server/read_render.hpp"

namespace server {

struct ServerContext {
  /// Sends one command line to the console as one OSC message (the OSC sender).
  std::function<base::Result<void>(std::string_view commandLine)> send;
  /// Sends a batch's closing line ("ChangeDestination Root") even after the
  /// call was cancelled or the server told to stop, when `send` no longer
  /// sends; unset: `send`.
  std::function<base::Result<void>(std::string_view commandLine)> sendClosing;
  /// The sender's destination text, such as "/cmd -> 127.0.0.1:8000".
  std::string dest;
  /// The command line that runs the console plugin.
  std::string trigger;
  /// MA3_READ_ONLY: every write is refused.
  bool readOnly = false;
  /// MA3_BATCH_DELAY_MS: the pause between the lines of a batch.
  long long batchDelayMs = 0;
  /// The read-back bridge; null where no reading is wanted (some tests).
  std::shared_ptr<readback::Bridge> bridge;
  /// The shared directory as the server sees it (MA3_SHARED_DIR first).
  std::string sharedDir;
};

/// Builds the context from the settings in `env`, read once here: the OSC
/// sender (LoadConfig, NewSender), the trigger command, read-only mode, the
/// batch pause, the bridge and the shared directory.
ServerContext makeContext(const base::Env& env);

/// Writes one log line of MCP mode to standard error, prefixed "[Velkora] ".
void serverLog(std::string_view line);

}  // namespace server
