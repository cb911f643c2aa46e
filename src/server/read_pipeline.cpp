#include "server/read_pipeline.hpp"

#include "cmdlog/cmdlog.hpp"
#include "server/journal.hpp"

namespace server {

base::Result<base::JSON> queryData(const ServerContext& ctx, std::string_view query,
                                   const std::vector<base::JSON>& args) {
  base::Result<readback::Response> answer = base::fail("read-back is not available");
  if (ctx.bridge) answer = ctx.bridge->Query(query, args, kQueryTimeoutMs);
  std::optional<base::Error> outcome;
  if (!answer)
    outcome = answer.error();
  else if (!answer->ok)
    outcome = base::Error(answer->error);  // an empty text logs a failure without "error"
  logCommand(ctx, cmdlog::KindQuery, query, outcome);
  return answerData(query, answer);
}

mcp::ToolResult runQuery(const ServerContext& ctx, std::string_view query,
                         const std::vector<base::JSON>& args) {
  auto data = queryData(ctx, query, args);
  if (!data) return mcp::toolErr(data.error().message());
  return mcp::toolOK(formatData(*data));
}

std::string verifyReadBack(const ServerContext& ctx, int sent, const ReadBack& request) {
  return verifyText(sent, queryData(ctx, request.query, request.args));
}

}  // namespace server
