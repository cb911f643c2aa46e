#pragma once
// Tool registration. Each group of tools lives in its own file with its own
// register function; registerTools() calls them in the announced order.
#include "mcp/server.hpp"
#include "server/context.hpp"

namespace server {

/// Registers every tool, then the resources and the resource template, in order.
void registerTools(mcp::Server& server, const ServerContext& ctx);

/// ma3_cmd, the raw-command tool (tools_cmd.cpp).
void registerCmdTools(mcp::Server& server, const ServerContext& ctx);

/// Adds the shared "verify" parameter as the tool's last property.
mcp::ToolDef& withVerify(mcp::ToolDef& def);

}  // namespace server
