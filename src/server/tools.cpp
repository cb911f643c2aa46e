#include "server/tools.hpp"

#include "server/resources.hpp"
#include "server/tools_control.hpp"
#include "server/tools_inspect.hpp"
#include "server/tools_report.hpp"
#include "server/undo.hpp"

namespace server {

mcp::ToolDef& withVerify(mcp::ToolDef& def) {
  return def.boolean("verify",
                     {mcp::description("Read the result back from the console and include it in the result "
                                       "(default true). Set false to skip the extra round-trip when you "
                                       "don't need confirmation.")});
}

void registerTools(mcp::Server& server, const ServerContext& ctx) {
  registerCmdTools(server, ctx);
  registerControlTools(server, ctx);
  registerInspectTools(server, ctx);
  registerReportTools(server, ctx);
  registerUndoTools(server, ctx);
  registerResources(server, ctx);
}

}  // namespace server
