#pragma once
// The server on the process's standard input and output.
#include "base/error.hpp"
#include "mcp/server.hpp"

namespace mcp {

/// Serves on standard input and output until the input ends (success) or an
/// interrupt or termination signal arrives (an error naming it).
base::Result<void> serveStdio(Server& server);

}  // namespace mcp
