#include "server/server.hpp"

#include <chrono>
#include <thread>

#include "base/textform.hpp"
#include "base/version.hpp"
#include "errs/errs.hpp"
#include "install/markers.hpp"
#include "mcp/stdio.hpp"
#include "platform/platform.hpp"
#include "server/tools.hpp"

namespace server {

mcp::ToolResult reportPanics(const mcp::ToolCall& call, const mcp::ToolHandler& next) {
  try {
    return next(call);
  } catch (...) {
    errs::ReportPanic(std::current_exception(), "tool." + call.name);
    return mcp::toolErr("internal error in " + call.name + " — this has been reported.");
  }
}

std::unique_ptr<mcp::Server> newMCPServer(const ServerContext& ctx) {
  mcp::Options o;
  o.name = kServerName;
  o.version = base::version();
  o.toolsListChanged = true;
  o.resourcesSubscribe = true;
  o.resourcesListChanged = false;
  o.middleware = reportPanics;
  o.log = serverLog;
  o.handlersWaitThroughCancel = true;  // read-backs and pauses wait through base::Cancel
  auto s = std::make_unique<mcp::Server>(std::move(o));
  registerTools(*s, ctx);
  return s;
}

int runMCPServer(const base::Env& env, const std::function<void()>& flush) {
  const auto startedAt = std::chrono::system_clock::now();
  ServerContext ctx = makeContext(env);

  if (auto r = install::WriteMCPMarker(ctx.sharedDir, base::version(), startedAt); !r)
    serverLog("could not write MCP marker (non-fatal): " + r.error().message());

  auto mcpServer = newMCPServer(ctx);

  std::thread warmup([bridge = ctx.bridge] {
    errs::runGuarded([&] {
      if (!bridge) return;
      if (auto r = bridge->Warmup(); !r) serverLog("warmup failed (non-fatal): " + r.error().message());
    });
  });

  serverLog("ready (read-only: " + base::vform(ctx.readOnly) + "). OSC -> " + ctx.dest +
            " | shared dir: " + ctx.sharedDir + " | trigger: " + ctx.trigger);

  auto served = mcp::serveStdio(*mcpServer);
  warmup.join();
  // Clients end a session by closing the input or by a termination signal;
  // either is a normal end, not a fault to report. A stop request that came
  // while the session was ending is still named.
  if (auto stop = platform::stopRequested()) {
    serverLog("stopped: " + *stop);
    return 0;
  }
  if (served) return 0;
  serverLog("server error: " + served.error().message());
  errs::Report(served.error(), "mcp.serve");
  if (flush) flush();
  return 1;
}

}  // namespace server
