#include "server/tools.hpp"

namespace server {

mcp::ToolDef& withVerify(mcp::ToolDef& def) {
  return def.boolean("verify",
                     {mcp::description("Read the result back from the console and include it in the result "
                                       "(default true). Set false to skip the extra round-trip when you "
                                       "don't need confirmation.")});
}

void registerTools(mcp::Server& server, const ServerContext& ctx) {
  registerCmdTools(server, ctx);
  // The control, inspection and report tools, the resources and the resource
  // template follow here, in their announced order.
}

}  // namespace server
