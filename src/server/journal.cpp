#include "server/journal.hpp"

#include "cmdlog/cmdlog.hpp"

namespace server {

void logCommand(const ServerContext& ctx, std::string_view kind, std::string_view command,
                const std::optional<base::Error>& error, std::vector<std::string> backup) {
  cmdlog::Entry e;
  e.Kind = std::string(kind);
  e.Command = std::string(command);
  e.Success = !error;
  if (error) e.Error = error->message();
  e.Backup = std::move(backup);
  if (auto r = cmdlog::Append(ctx.sharedDir, std::move(e)); !r)
    serverLog("command log: " + r.error().message());
}

}  // namespace server
