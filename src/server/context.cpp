#include "server/context.hpp"

#include "base/cancel.hpp"
#include "base/log.hpp"
#include "osc/osc.hpp"
#include "platform/platform.hpp"
#include "plugin/plugin.hpp"
#include "safety/safety.hpp"
#include "server/write_pipeline.hpp"

namespace server {

ServerContext makeContext(const base::Env& env) {
  ServerContext ctx;
  auto sender = std::make_shared<const osc::Sender>(osc::NewSender(osc::LoadConfig(env)));
  // Nothing leaves once the user has stopped the server or the call was
  // cancelled, whatever a call was doing when that happened.
  auto send = [sender](std::string_view line) -> base::Result<void> {
    if (auto stop = platform::stopRequested()) return base::fail("not sent: " + *stop);
    if (base::currentCancel().cancelled()) return base::fail("not sent: cancelled");
    return sender->Send(line);
  };
  ctx.send = send;
  // The one line that still goes out after a stop: it takes the console out
  // of the destination a batch cut short had entered.
  ctx.sendClosing = [sender](std::string_view line) { return sender->Send(line); };
  ctx.dest = sender->Dest();
  ctx.trigger = base::envOr(env, "MA3_PLUGIN_TRIGGER", std::string(plugin::kTrigger));
  ctx.readOnly = safety::IsReadOnly(env);
  ctx.batchDelayMs = batchDelayMs(env);
  auto bridgeSettings = readback::loadSettings(env);
  ctx.sharedDir = bridgeSettings.sharedDir;
  ctx.bridge = readback::NewBridge([send](const std::string& line) { return send(line); }, ctx.trigger,
                                   std::move(bridgeSettings));
  return ctx;
}

void serverLog(std::string_view line) {
  std::string s = "[Velkora] ";
  s += line;
  base::logLine(s);
}

}  // namespace server
