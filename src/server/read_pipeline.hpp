#pragma once
// The one path by which tools read from the console: one plugin query
// through the bridge with the server's time-out, recorded in the command log.
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/tool.hpp"
#include "server/context.hpp"
#include "server/read_render.hpp"

namespace server {

/// Every query waits this long for the plugin's answer.
inline constexpr int kQueryTimeoutMs = 5000;

/// One query as a whole tool answer: the rendered data when the plugin
/// answers ok; an error result with the bridge's text or "MA3 query %q failed: %s".
mcp::ToolResult runQuery(const ServerContext& ctx, std::string_view query,
                         const std::vector<base::JSON>& args);

/// One query whose data the caller works on: the data of an ok answer, the
/// bridge's failure unchanged, or a failure with "MA3 query %q failed: %s".
base::Result<base::JSON> queryData(const ServerContext& ctx, std::string_view query,
                                   const std::vector<base::JSON>& args);

/// The write pipeline's verification step: the plain text after `sent`
/// commands with what the request reads back (or why it could not).
std::string verifyReadBack(const ServerContext& ctx, int sent, const ReadBack& request);

}  // namespace server
