#pragma once
// The one path by which any tool sends command lines to the console:
// read-only check, destructive-command guard, ordered sending with an
// optional pause, command-log record, optional read-back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "mcp/tool.hpp"
#include "server/context.hpp"
#include "server/read_render.hpp"

namespace server {

/// Whether the calling tool has a "confirm" argument, so that a refusal can
/// tell the agent how to confirm.
enum class ConfirmArg { Offered, NotOffered };

/// Sends the batch in order, or refuses it whole (read-only mode, a line
/// holding a control character, a destructive line without `confirm`, or,
/// with `backup`, a destructive line naming nothing that can be backed up);
/// stops at the first failed send. With `backup`, each destructive line is
/// sent only after the plugin has exported what it names into the exports'
/// undo folder; when that fails nothing more is sent. With a read-back request (and a bridge)
/// the plain result is the read pipeline's verification text; without one,
/// "Sent %d command(s) via %s.".
mcp::ToolResult runWriteVerify(const ServerContext& ctx, const std::vector<std::string>& commands,
                               bool confirm, const std::optional<ReadBack>& readBack,
                               ConfirmArg arg = ConfirmArg::Offered, bool backup = true);

/// What a batch did: the tool result, and how many of its lines were sent
/// (the closing line of a batch cut short included; a failed send excluded).
struct WriteOutcome {
  mcp::ToolResult result;
  size_t sent = 0;
};

/// runWriteVerify that also tells how many lines went out. A batch that
/// entered a destination ("ChangeDestination Macro 4") and stops before
/// leaving it (cancelled, the server stopping, a failed send) sends its own
/// leaving line ("ChangeDestination Root") at once, and nothing else.
WriteOutcome runWriteBatch(const ServerContext& ctx, const std::vector<std::string>& commands, bool confirm,
                           const std::optional<ReadBack>& readBack, ConfirmArg arg = ConfirmArg::Offered,
                           bool backup = true);

/// How a command line moves the console's destination: "ChangeDestination" or
/// "cd" followed by "Root" or ".." leaves, by anything else enters; a line of
/// more than one command counts as neither.
enum class DestinationStep { None, Enter, Leave };
DestinationStep destinationStep(std::string_view line);

/// runWriteVerify without a read-back request.
mcp::ToolResult runWrite(const ServerContext& ctx, const std::vector<std::string>& commands, bool confirm,
                         ConfirmArg arg = ConfirmArg::Offered, bool backup = true);

/// The "backup" argument of the tools that take "confirm".
inline constexpr std::string_view kBackupArgDescription =
    "Before a confirmed destructive command is sent, save what it would destroy into the exports folder's "
    "undo/ folder (default true). Set false only when the user agrees to go ahead without a backup.";

/// The refusal when no backup can be made of a destructive line, with why
/// and how to go ahead without one.
std::string noBackupText(std::string_view command, std::string_view why);

/// Empty when the line may be sent; else the refusal text naming it: a line
/// holding a control character (even confirmed), or a destructive line
/// without confirmation, with what the agent can do about it.
std::string guardCheck(std::string_view command, bool confirm, ConfirmArg arg = ConfirmArg::Offered);

/// The pause between the lines of a batch, in milliseconds, from
/// MA3_BATCH_DELAY_MS in `env`: 0 when unset, not a decimal integer, or <= 0.
long long batchDelayMs(const base::Env& env);

}  // namespace server
