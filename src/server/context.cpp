#include "server/context.hpp"

#include "base/log.hpp"
#include "osc/osc.hpp"
#include "platform/platform.hpp"
#include "server/read_pipeline.hpp"

namespace server {

ServerContext makeContext() {
  ServerContext ctx;
  auto sender = std::make_shared<const osc::Sender>(osc::NewSender(osc::LoadConfig()));
  ctx.send = [sender](std::string_view line) { return sender->Send(line); };
  ctx.dest = sender->Dest();
  auto trigger = platform::getEnv("MA3_PLUGIN_TRIGGER");
  ctx.trigger = trigger && !trigger->empty() ? *trigger : std::string(kDefaultTrigger);
  ctx.bridge =
      readback::NewBridge([sender](const std::string& line) { return sender->Send(line); }, ctx.trigger);
  ctx.sharedDir = readback::SharedDir();
  // Verification reads through the same bridge and command log as every query.
  ctx.verify = [bridge = ctx.bridge, dir = ctx.sharedDir](int sent, const readback::ReadBack& request) {
    ServerContext reader;
    reader.bridge = bridge;
    reader.sharedDir = dir;
    return verifyReadBack(reader, sent, request);
  };
  return ctx;
}

void serverLog(std::string_view line) {
  std::string s = "[Velkora] ";
  s += line;
  base::logLine(s);
}

}  // namespace server
