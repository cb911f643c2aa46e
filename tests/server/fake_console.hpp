#pragma once
// A stand-in console for the tool tests: a real UDP socket on loopback that
// decodes each OSC message, keeps the command lines it receives, and answers
// the plugin trigger the way the console plugin does (read "request.txt",
// write "response.json" with the same id). Plus a small MCP client over the
// in-memory streams, so tools are called through the real server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "cmdlog/cmdlog.hpp"
#include "mcp/stream_fixture.hpp"
#include "server/server.hpp"
#include "test_util.hpp"
#include "udp_receiver.hpp"

namespace toolstest {

using base::JSON;
namespace fs = std::filesystem;

/// One query as the plugin would see it: the name and the argument lines.
struct Query {
  std::string name;
  std::vector<std::string> args;
  bool operator==(const Query&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Query& q) {
  os << q.name << "(";
  for (size_t i = 0; i < q.args.size(); ++i) os << (i ? ", " : "") << q.args[i];
  return os << ")";
}

/// The plugin's answer to a query: {"ok":...,"data":...,"error":...} without
/// the id; none leaves the request unanswered (the bridge then times out).
using Answerer = std::function<std::optional<JSON>(const Query&)>;

/// Answers every query with ok and the data {"query": name, "args": [...]}.
inline std::optional<JSON> echoAnswer(const Query& q) {
  return JSON{{"ok", true}, {"data", {{"query", q.name}, {"args", q.args}}}};
}

class FakeConsole {
 public:
  FakeConsole(fs::path sharedDir, std::string trigger = "Plugin \"Velkora\"")
      : dir_(std::move(sharedDir)),
        trigger_(std::move(trigger)),
        listener_([this](const std::string& datagram) { receive(datagram); }) {}

  int port() const { return listener_.port(); }
  void answerWith(Answerer a) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(a);
  }

  /// Every command line received except the plugin trigger, once nothing new
  /// has come for `quiet` (UDP on loopback is delivered before the tool
  /// answers, but this thread may not have read it yet).
  std::vector<std::string> lines(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    settle(quiet);
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (auto& l : received_)
      if (l != trigger_) out.push_back(l);
    return out;
  }
  /// Every command line received, the triggers included, in arrival order.
  std::vector<std::string> everything(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    settle(quiet);
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  /// The queries answered (or left unanswered) so far, in order.
  std::vector<Query> queries() {
    std::lock_guard<std::mutex> lock(mu_);
    return queries_;
  }

 private:
  void settle(std::chrono::milliseconds quiet) {
    for (;;) {
      std::this_thread::sleep_for(quiet / 3);
      std::lock_guard<std::mutex> lock(mu_);
      if (std::chrono::steady_clock::now() - last_ >= quiet) return;
    }
  }

  // The one string argument of an OSC message with type tags ",s".
  static std::optional<std::string> decode(const std::string& m) {
    auto padded = [](size_t n) { return (n + 4) & ~size_t{3}; };
    size_t addrEnd = m.find('\0');
    if (addrEnd == std::string::npos) return std::nullopt;
    size_t tags = padded(addrEnd);
    if (m.compare(tags, 3, std::string(",s\0", 3)) != 0) return std::nullopt;
    size_t arg = tags + 4;
    size_t end = m.find('\0', arg);
    if (end == std::string::npos) return std::nullopt;
    return m.substr(arg, end - arg);
  }

  void receive(const std::string& datagram) {
    auto line = decode(datagram);
    if (!line) return;
    std::unique_lock<std::mutex> lock(mu_);
    received_.push_back(*line);
    last_ = std::chrono::steady_clock::now();
    if (*line != trigger_) return;
    Answerer answer = answer_;
    lock.unlock();
    respond(answer);
  }

  void respond(const Answerer& answer) {
    std::string request = testutil::readFile(dir_ / "request.txt");
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      size_t nl = request.find('\n', start);
      parts.push_back(request.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    if (parts.size() < 2) return;
    Query q{parts[1], std::vector<std::string>(parts.begin() + 2, parts.end())};
    {
      std::lock_guard<std::mutex> lock(mu_);
      queries_.push_back(q);
    }
    std::optional<JSON> reply = answer ? answer(q) : echoAnswer(q);
    if (!reply) return;
    (*reply)["id"] = parts[0];
    // Written aside and renamed, so the bridge never reads half an answer.
    testutil::writeFile(dir_ / "response.json.tmp", base::writeJSON(*reply));
    fs::rename(dir_ / "response.json.tmp", dir_ / "response.json");
  }

  fs::path dir_;
  std::string trigger_;
  std::mutex mu_;
  Answerer answer_;
  std::vector<std::string> received_;
  std::vector<Query> queries_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  testutil::UDPListener listener_;  // last: its thread ends before the rest goes
};

/// The environment of one server start against a fake console, and the real
/// MCP server made from it (makeContext, newMCPServer) serving in memory.
class Harness {
 public:
  using Vars = std::map<std::string, std::optional<std::string>, std::less<>>;

  /// `extra` adds variables to those aiming the server at the fake console.
  explicit Harness(Vars extra = {})
      : console(dir.path()),
        ctx(server::makeContext(envFor(std::move(extra)))),
        server_(server::newMCPServer(ctx)),
        running_(*server_) {}

  /// One tools/call; the result object ({"content": [...], "isError"?}).
  JSON call(const std::string& tool, const JSON& args) {
    return request("tools/call", {{"name", tool}, {"arguments", args}})["result"];
  }
  /// One request; the whole answer (with "result" or "error").
  JSON request(const std::string& method, const JSON& params) {
    int id = ++id_;
    JSON msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) msg["params"] = params;
    running_.send(base::writeJSON(msg));
    for (size_t n = 0;; ++n) {
      JSON a = running_.answer(n);
      if (a.is_null()) return a;  // no answer within the fixture's generous wait
      if (a.contains("id") && a["id"] == id) return a;
    }
  }

  std::string dest() const { return "/cmd -> 127.0.0.1:" + std::to_string(console.port()); }
  std::vector<cmdlog::Entry> logged() { return cmdlog::ReadAll(cmdlog::Path(dir.str())).entries; }

  testutil::TempDir dir;
  FakeConsole console;

  server::ServerContext ctx;

 private:
  base::Env envFor(Vars vars) {
    vars.emplace("MA3_OSC_HOST", "127.0.0.1");
    vars.emplace("MA3_OSC_PORT", std::to_string(console.port()));
    vars.emplace("MA3_SHARED_DIR", dir.str());
    return testutil::envWith(std::move(vars));
  }

  std::unique_ptr<mcp::Server> server_;
  mcptest::Running running_;
  int id_ = 0;
};

inline std::string text(const JSON& result) { return result["content"][0]["text"]; }
inline bool isError(const JSON& result) { return result.value("isError", false); }

/// JSON text of a test fixture; a parse failure fails the test.
inline JSON parse(const std::string& s) {
  auto j = base::parseJSON(s);
  EXPECT_TRUE(j.has_value()) << s;
  return j ? *j : JSON();
}

}  // namespace toolstest
