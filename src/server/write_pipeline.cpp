#include "server/write_pipeline.hpp"

#include <chrono>
#include <cstdio>

#include "base/cancel.hpp"
#include "base/textform.hpp"
#include "base/values.hpp"
#include "cmdlog/cmdlog.hpp"
#include "platform/platform.hpp"
#include "safety/safety.hpp"
#include "server/journal.hpp"
#include "server/read_pipeline.hpp"

namespace server {

std::string guardCheck(std::string_view command, bool confirm, ConfirmArg arg) {
  // The console reads control characters as white space or line breaks, so
  // the line it runs would not be the line the log and the guard see.
  if (auto c = safety::controlCharacter(command)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04lX", static_cast<unsigned long>(*c));
    return base::quote(command) + " contains the control character " + code +
           "; a console command line never needs one.";
  }
  if (safety::Classify(command) != safety::Destructive || confirm) return "";
  if (arg == ConfirmArg::NotOffered)
    return base::quote(command) +
           " looks destructive, and this tool cannot confirm it. Ask the user; if they agree, send the "
           "line with ma3_cmd and confirm=true.";
  return base::quote(command) +
         " looks destructive. Confirm intent with the user, then re-run with confirm=true.";
}

long long batchDelayMs(const base::Env& env) {
  auto v = env("MA3_BATCH_DELAY_MS");
  auto ms = v ? base::parseDecimalInt(*v) : std::nullopt;
  return ms && *ms > 0 ? *ms : 0;
}

mcp::ToolResult runWriteVerify(const ServerContext& ctx, const std::vector<std::string>& commands,
                               bool confirm, const std::optional<ReadBack>& readBack, ConfirmArg arg) {
  if (ctx.readOnly)
    return mcp::toolErr("Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.");
  for (const auto& c : commands) {
    if (std::string refusal = guardCheck(c, confirm, arg); !refusal.empty())
      return mcp::toolErr("Refused (nothing sent): " + refusal);
  }
  const long long pause = ctx.batchDelayMs;
  base::Cancel& cancel = base::currentCancel();
  for (size_t i = 0; i < commands.size(); ++i) {
    // A cancelled call or a stopping server sends no further line.
    if (cancel.cancelled() || platform::stopRequested())
      return mcp::toolErr("Cancelled after " + std::to_string(i) + " of " + std::to_string(commands.size()) +
                          " command(s) were sent.");
    auto sent = ctx.send(commands[i]);
    logCommand(ctx, cmdlog::KindWrite, commands[i],
               sent ? std::nullopt : std::optional<base::Error>(sent.error()));
    if (!sent) return mcp::toolErr("OSC send failed: " + sent.error().message());
    if (pause > 0 && i + 1 < commands.size()) cancel.sleepFor(std::chrono::milliseconds(pause));
  }
  const int n = static_cast<int>(commands.size());
  if (readBack && ctx.bridge) return mcp::toolOK(verifyReadBack(ctx, n, *readBack));
  return mcp::toolOK("Sent " + std::to_string(n) + " command(s) via " + ctx.dest + ".");
}

mcp::ToolResult runWrite(const ServerContext& ctx, const std::vector<std::string>& commands, bool confirm,
                         ConfirmArg arg) {
  return runWriteVerify(ctx, commands, confirm, std::nullopt, arg);
}

}  // namespace server
