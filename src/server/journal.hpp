#pragma once
// The command log as the server writes it: both pipelines record each line
// sent and each query made through here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "server/context.hpp"

namespace server {

/// Appends one command-log entry ("write" or "query") to the shared
/// directory's log, with the backup files made before the line was sent; a
/// failure is logged and otherwise ignored.
void logCommand(const ServerContext& ctx, std::string_view kind, std::string_view command,
                const std::optional<base::Error>& error, std::vector<std::string> backup = {});

}  // namespace server
