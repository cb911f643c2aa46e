// ma3_cmd: the write pipeline exposed directly, for what no named tool covers.
#include "mcp/args.hpp"
#include "server/tools.hpp"
#include "server/write_pipeline.hpp"

namespace server {

void registerCmdTools(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_cmd",
      "ESCAPE HATCH — raw command line, for operations no other tool covers. Prefer the named tool when "
      "one exists: it validates the arguments and reads the result back. The batch is validated first: "
      "if any command is destructive and confirm is not true, nothing is sent.");
  def.array("commands", {mcp::description("Ordered grandMA3 command-line strings."),
                         mcp::items(mcp::schemaOf(mcp::Kind::String)), mcp::minItems(1), mcp::required()})
      .boolean("confirm",
               {mcp::description("Must be true for destructive commands (Delete/Remove/Overwrite).")})
      .boolean("backup", {mcp::description(std::string(kBackupArgDescription))});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    std::vector<std::string> commands = mcp::argStringList(call.arguments, "commands");
    if (commands.empty()) return mcp::toolErr("commands must be a non-empty array of strings");
    return runWrite(ctx, commands, mcp::argBool(call.arguments, "confirm", false), ConfirmArg::Offered,
                    mcp::argBool(call.arguments, "backup", true));
  });
}

}  // namespace server
