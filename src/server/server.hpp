#pragma once
// Velkora's MCP server: start-up, the fault guard around every tool, serving.
#include <functional>
#include <memory>

#include "mcp/server.hpp"
#include "server/context.hpp"

namespace server {

/// The server's name and version as announced.
inline constexpr const char* kServerName = "Velkora";

/// The tool-handler guard: runs the handler; an exception escaping it is
/// reported as "tool.<name>" and answered with the error result
/// "internal error in <name> — this has been reported.".
mcp::ToolResult reportPanics(const mcp::ToolCall& call, const mcp::ToolHandler& next);

/// The MCP server "Velkora" with its capabilities, the guard and every tool
/// registered; `ctx` must outlive it.
std::unique_ptr<mcp::Server> newMCPServer(const ServerContext& ctx);

/// Runs MCP mode on standard input and output with the settings in `env`: 0
/// when the client closes the input or a stop request (SIGINT, SIGTERM,
/// SIGHUP, Ctrl+C) ends it, logged "stopped: <why>"; 1 after logging,
/// reporting ("mcp.serve") and `flush` when serving fails.
int runMCPServer(const base::Env& env, const std::function<void()>& flush);

}  // namespace server
