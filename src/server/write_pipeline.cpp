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
#include "server/undo.hpp"

namespace server {

namespace {

// The guard's refusal of one line; `classOf` gives the line's class, asked
// only for a line free of control characters.
template <class ClassOf>
std::string refusalOf(std::string_view command, bool confirm, ConfirmArg arg, ClassOf&& classOf) {
  // The console reads control characters as white space or line breaks, so
  // the line it runs would not be the line the log and the guard see.
  if (auto c = safety::controlCharacter(command)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04lX", static_cast<unsigned long>(*c));
    return base::quote(command) + " contains the control character " + code +
           "; a console command line never needs one.";
  }
  if (classOf() != safety::Destructive || confirm) return "";
  if (arg == ConfirmArg::NotOffered)
    return base::quote(command) +
           " looks destructive, and this tool cannot confirm it. Ask the user; if they agree, send the "
           "line with ma3_cmd and confirm=true.";
  return base::quote(command) +
         " looks destructive. Confirm intent with the user, then re-run with confirm=true.";
}

}  // namespace

std::string guardCheck(std::string_view command, bool confirm, ConfirmArg arg) {
  return refusalOf(command, confirm, arg, [&] { return safety::Classify(command); });
}

std::string noBackupText(std::string_view command, std::string_view why) {
  return "no backup could be made before " + base::quote(command) + ": " + std::string(why) +
         ". If the user agrees to go ahead without one, repeat the call with backup=false.";
}

long long batchDelayMs(const base::Env& env) {
  auto v = env("MA3_BATCH_DELAY_MS");
  auto ms = v ? base::parseDecimalInt(*v) : std::nullopt;
  return ms && *ms > 0 ? *ms : 0;
}

DestinationStep destinationStep(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t i = 0; i < line.size();) {
    size_t j = line.find_first_of(" \t", i);
    if (j == std::string_view::npos) j = line.size();
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  if (words.size() < 2 || line.find(';') != std::string_view::npos) return DestinationStep::None;
  if (!base::equalFoldASCII(words[0], "ChangeDestination") && !base::equalFoldASCII(words[0], "cd"))
    return DestinationStep::None;
  if (words.size() == 2 && (base::equalFoldASCII(words[1], "Root") || words[1] == ".."))
    return DestinationStep::Leave;
  return DestinationStep::Enter;
}

namespace {

// The line that leaves the destination a batch entered at `entered`: the
// first one after it that leaves; none when the batch never does.
std::optional<size_t> closingLine(const std::vector<std::string>& commands, size_t entered) {
  for (size_t j = entered + 1; j < commands.size(); ++j)
    if (destinationStep(commands[j]) == DestinationStep::Leave) return j;
  return std::nullopt;
}

// The checks made before anything is sent: read-only mode, the guard and,
// with a backup, what each destructive line names, filled into `targets` (one
// per line). A result is the refusal of the whole batch.
std::optional<mcp::ToolResult> refuseBatch(const ServerContext& ctx, const std::vector<std::string>& commands,
                                           bool confirm, ConfirmArg arg, bool backup,
                                           std::vector<std::optional<std::vector<std::string>>>& targets) {
  if (ctx.readOnly)
    return mcp::toolErr("Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.");
  // Each line is classified once: the guard and the backups both ask.
  std::vector<std::optional<safety::CommandClass>> classes(commands.size());
  auto classOf = [&](size_t i) {
    if (!classes[i]) classes[i] = safety::Classify(commands[i]);
    return *classes[i];
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    if (std::string refusal = refusalOf(commands[i], confirm, arg, [&] { return classOf(i); });
        !refusal.empty())
      return mcp::toolErr("Refused (nothing sent): " + refusal);
  }
  // What each destructive line names is known before anything is sent, so a
  // line that cannot be backed up refuses the whole batch.
  targets.assign(commands.size(), std::nullopt);
  if (!backup) return std::nullopt;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (classOf(i) != safety::Destructive) continue;
    auto t = backupTargets(commands[i]);
    if (!t) return mcp::toolErr("Refused (nothing sent): " + noBackupText(commands[i], t.error().message()));
    targets[i] = std::move(*t);
  }
  return std::nullopt;
}

}  // namespace

WriteOutcome runWriteBatch(const ServerContext& ctx, const std::vector<std::string>& commands, bool confirm,
                           const std::optional<ReadBack>& readBack, ConfirmArg arg, bool backup) {
  std::vector<std::optional<std::vector<std::string>>> targets;
  if (auto refused = refuseBatch(ctx, commands, confirm, arg, backup, targets))
    return {std::move(*refused), 0};
  std::vector<Backup> backups;
  const long long pause = ctx.batchDelayMs;
  base::Cancel& cancel = base::currentCancel();
  std::optional<size_t> closing;  // the line that leaves the destination the batch is in
  size_t sentCount = 0;
  auto sendOne = [&](size_t i, bool closingLine = false, std::vector<std::string> saved = {}) {
    auto sent = closingLine && ctx.sendClosing ? ctx.sendClosing(commands[i]) : ctx.send(commands[i]);
    logCommand(ctx, cmdlog::KindWrite, commands[i],
               sent ? std::nullopt : std::optional<base::Error>(sent.error()), std::move(saved));
    if (sent) ++sentCount;
    return sent;
  };
  // A batch cut short still leaves the destination it entered: the console
  // would otherwise stay inside the macro, and the user's next commands with
  // it. That one line is sent at once, without the pause.
  auto close = [&]() -> std::string {
    if (!closing) return "";
    auto sent = sendOne(*closing, true);
    if (!sent)
      return " Leaving the destination failed too: " + base::quote(commands[*closing]) + ": " +
             sent.error().message();
    return " Then sent " + base::quote(commands[*closing]) +
           " to leave the destination the batch had entered.";
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    // A cancelled call or a stopping server sends no further line.
    if (cancel.cancelled() || platform::stopRequested()) {
      std::string closed = close();
      return {mcp::toolErr("Cancelled after " + std::to_string(i) + " of " + std::to_string(commands.size()) +
                           " command(s) were sent." + closed + backupNote(backups)),
              sentCount};
    }
    // The backup is made just before its line, so that it holds what the
    // line destroys, earlier lines of the batch included.
    std::vector<std::string> saved;
    if (targets[i]) {
      auto dir = undoDir(ctx.sharedDir);
      auto made = dir ? makeBackups(ctx, *dir, *targets[i])
                      : base::Result<std::vector<Backup>>(base::fail(dir.error()));
      if (!made) {
        std::string why = noBackupText(commands[i], made.error().message());
        if (i == 0) return {mcp::toolErr("Refused (nothing sent): " + why), 0};
        std::string closed = close();
        return {mcp::toolErr("Stopped after " + std::to_string(i) + " of " + std::to_string(commands.size()) +
                             " command(s) were sent: " + why + closed + backupNote(backups)),
                sentCount};
      }
      for (auto& b : *made) {
        saved.push_back(std::string(kUndoDirName) + "/" + b.file);
        backups.push_back(std::move(b));
      }
    }
    auto sent = sendOne(i, false, std::move(saved));
    if (!sent) {
      std::string closed = i == closing ? "" : close();
      return {mcp::toolErr("OSC send failed: " + sent.error().message() + closed + backupNote(backups)),
              sentCount};
    }
    switch (destinationStep(commands[i])) {
      case DestinationStep::Enter:
        closing = closingLine(commands, i);
        break;
      case DestinationStep::Leave:
        closing.reset();
        break;
      case DestinationStep::None:
        break;
    }
    if (pause > 0 && i + 1 < commands.size()) cancel.sleepFor(std::chrono::milliseconds(pause));
  }
  const int n = static_cast<int>(commands.size());
  const std::string note = backupNote(backups);
  if (readBack && ctx.bridge) return {mcp::toolOK(verifyReadBack(ctx, n, *readBack) + note), commands.size()};
  return {mcp::toolOK("Sent " + std::to_string(n) + " command(s) via " + ctx.dest + "." + note),
          commands.size()};
}

mcp::ToolResult runWriteVerify(const ServerContext& ctx, const std::vector<std::string>& commands,
                               bool confirm, const std::optional<ReadBack>& readBack, ConfirmArg arg,
                               bool backup) {
  return runWriteBatch(ctx, commands, confirm, readBack, arg, backup).result;
}

mcp::ToolResult runWrite(const ServerContext& ctx, const std::vector<std::string>& commands, bool confirm,
                         ConfirmArg arg, bool backup) {
  return runWriteVerify(ctx, commands, confirm, std::nullopt, arg, backup);
}

}  // namespace server
