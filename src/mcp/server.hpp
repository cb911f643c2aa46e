#pragma once
// A Model Context Protocol server over a line-framed byte stream: JSON-RPC
// 2.0, one message per line, tool calls on a worker pool. It knows nothing of
// what its tools do. Two protocol eras share the same tools and handlers: the
// classic one (initialize, sessions implied by the connection) and the
// stateless modern one (server/discover, per-request _meta).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/resource.hpp"
#include "mcp/tool.hpp"

namespace mcp {

/// JSON-RPC and MCP error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;
inline constexpr int kUnsupportedVersion = -32022;
/// A resource read beyond what the queue may hold: "Server busy: …",
/// answered at once. A tool call gets an error result instead (kBusyText).
inline constexpr int kServerBusy = -32000;
/// The error result of a tool call beyond what the queue may hold.
inline constexpr std::string_view kBusyText =
    "Server busy: too many calls are waiting and this one was not run; retry it in a moment.";
/// What the calls waiting in the queue may hold together, in JSON values.
inline constexpr size_t kMaxQueuedValues = 2u << 20;
/// What one waiting call costs beside its values (its queue entry, its
/// cancellation and its id), counted as that many values.
inline constexpr size_t kCallOverheadValues = 64;

/// A message line longer than this is refused with an error answer.
inline constexpr size_t kMaxMessageBytes = 16u << 20;
/// Answers stay below this size (clients close the connection above 10 MiB).
inline constexpr size_t kMaxAnswerBytes = (10u << 20) - (64u << 10);

/// The revisions of the classic era, newest first.
const std::vector<std::string>& classicRevisions();
/// The revision of the stateless era.
inline constexpr std::string_view kModernRevision = "2026-07-28";
/// The revision an initialize request is answered with: the one asked for
/// when known, "2025-03-26" when none is named, else the newest classic one.
std::string negotiateRevision(const base::JSON& initializeParams);

struct Options {
  std::string name;
  std::string version;
  bool toolsListChanged = true;
  bool resourcesSubscribe = true;
  bool resourcesListChanged = false;
  /// Runs around every tool handler; none means the handler runs alone.
  Middleware middleware;
  size_t workers = 5;
  /// Every tool handler waits only through its base::Cancel (sleepFor, or a
  /// callback registered with onCancel). A small call then runs on the thread
  /// that read it, which passes the reading to another worker only when the
  /// call first waits; otherwise the reading passes on before the call runs.
  bool handlersWaitThroughCancel = false;
  /// The waiting calls may hold this many values together, each call its
  /// own values plus kCallOverheadValues; a call beyond it is answered
  /// "Server busy" at once. There is no count of calls.
  size_t queuedValuesLimit = kMaxQueuedValues;
  /// Where the facility's own diagnostics go (one line each); none: dropped.
  std::function<void(std::string_view)> log;
};

/// The byte stream requests come from.
class Input {
 public:
  virtual ~Input() = default;
  /// Up to n bytes; 0 at the end of input; an error ends serving.
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
};

/// Where answers go, one whole line (with its line end) per call.
class Output {
 public:
  virtual ~Output() = default;
  virtual base::Result<void> write(std::string_view line) = 0;
};

class Server {
 public:
  explicit Server(Options opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Registers a tool; a later one with the same name replaces it. Register
  /// everything before serve().
  void addTool(ToolDef def, ToolHandler handler);
  void addResource(Resource resource, ResourceHandler handler);
  void addResourceTemplate(ResourceTemplate tpl, ResourceHandler handler);

  /// Serves until the input ends (success) or reading fails (that error).
  /// Either way the client has gone: calls not yet started are dropped and
  /// running ones are cancelled (their waits end, they send nothing more,
  /// their answers are dropped) and awaited. Malformed messages never end
  /// serving. Tool calls and resource reads of the classic era need the
  /// initialize request first; batches are accepted when the session
  /// negotiated 2025-03-26, the one revision that has them.
  base::Result<void> serve(Input& in, Output& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mcp
