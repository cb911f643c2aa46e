// The write pipeline and ma3_cmd against a real UDP socket and real command-log files.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "cmdlog/cmdlog.hpp"
#include "mcp/stream_fixture.hpp"
#include "osc_bytes.hpp"
#include "server/server.hpp"
#include "server/write_pipeline.hpp"
#include "test_util.hpp"
#include "udp_receiver.hpp"

namespace {

using base::JSON;
using servertest::oscCmd;
using testutil::TempDir;
using testutil::UDPReceiver;

// One server start: a receiver standing in for the console and a fresh shared dir.
struct Rig {
  UDPReceiver rx;
  TempDir dir;

  // The context made from the environment aiming at both, with `extra` variables on top.
  server::ServerContext context(std::map<std::string, std::optional<std::string>, std::less<>> extra = {}) {
    extra.emplace("MA3_OSC_HOST", "127.0.0.1");
    extra.emplace("MA3_OSC_PORT", std::to_string(rx.port()));
    extra.emplace("MA3_SHARED_DIR", dir.str());
    return server::makeContext(testutil::envWith(std::move(extra)));
  }

  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (auto& d : rx.drain()) out.push_back(d.bytes);
    return out;
  }
  std::vector<cmdlog::Entry> logged() { return cmdlog::ReadAll(cmdlog::Path(dir.str())).entries; }
  std::string dest() const { return "/cmd -> 127.0.0.1:" + std::to_string(rx.port()); }
};

// One tools/call through the real MCP server; the result object.
JSON callTool(const server::ServerContext& ctx, const std::string& tool, const std::string& argsJSON) {
  auto srv = server::newMCPServer(ctx);
  mcptest::Running r(*srv);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
         argsJSON + "}}");
  JSON a = r.answer(0);
  EXPECT_TRUE(r.finish().has_value());
  return a["result"];
}

std::string text(const JSON& result) { return result["content"][0]["text"]; }
bool isError(const JSON& result) { return result.value("isError", false); }

TEST(MA3Cmd, Announcement) {
  server::ServerContext ctx;
  auto srv = server::newMCPServer(ctx);
  mcptest::Running r(*srv);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  JSON tools = r.answer(0)["result"]["tools"];
  JSON cmd;
  for (auto& t : tools)
    if (t["name"] == "ma3_cmd") cmd = t;
  EXPECT_EQ(
      base::writeJSON(cmd),
      R"({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":false},)"
      R"("description":"ESCAPE HATCH — raw command line, for operations no other tool covers. Prefer the named tool )"
      R"(when one exists: it validates the arguments and reads the result back. The batch is validated first: if )"
      R"(any command is destructive and confirm is not true, nothing is sent.",)"
      R"("inputSchema":{"properties":{"backup":{"description":"Before a confirmed destructive command is sent, )"
      R"(save what it would destroy into the exports folder's undo/ folder (default true). Set false only when )"
      R"(the user agrees to go ahead without a backup.","type":"boolean"},"commands":{"description":"Ordered )"
      R"(grandMA3 command-line strings.","items":{"type":"string"},"minItems":1,"type":"array"},"confirm":)"
      R"({"description":"Must be true for destructive commands (Delete/Remove/Overwrite).","type":"boolean"}},)"
      R"("required":["commands"],)"
      R"("type":"object"},"name":"ma3_cmd"})");
}

TEST(MA3Cmd, BatchesAreSentInOrderOrRefusedWhole) {
  struct Case {
    std::string args;
    std::vector<std::string> sent;  // command lines that reach the console, in order
    std::string result;             // "" means the success text
    bool error;
  };
  const std::string refusal =
      R"(Refused (nothing sent): "Delete Sequence 5" looks destructive. Confirm intent with the user, then re-run with confirm=true.)";
  const std::vector<Case> cases = {
      {R"({"commands":[]})", {}, "commands must be a non-empty array of strings", true},
      {R"({"commands":[1,2]})", {}, "commands must be a non-empty array of strings", true},
      {R"({"commands":"Clear"})", {}, "commands must be a non-empty array of strings", true},
      {R"({})", {}, "commands must be a non-empty array of strings", true},
      {R"([1])", {}, "commands must be a non-empty array of strings", true},
      {R"({"commands":["Go+",5]})", {"Go+"}, "", false},
      {R"({"commands":["Clear","Delete Sequence 5","Go+"]})", {}, refusal, true},
      {R"({"commands":["Clear","Delete Sequence 5","Go+"],"confirm":"yes"})", {}, refusal, true},
      {R"({"commands":["Clear","Delete Sequence 5","Go+"],"confirm":true,"backup":false})",
       {"Clear", "Delete Sequence 5", "Go+"},
       "",
       false},
      // What cannot be backed up is refused before anything is sent.
      {R"({"commands":["Clear","Delete Fixture 5","Go+"],"confirm":true})",
       {},
       R"(Refused (nothing sent): no backup could be made before "Delete Fixture 5": "Fixture" objects cannot be )"
       R"(exported for a backup. If the user agrees to go ahead without one, repeat the call with backup=false.)",
       true},
      {R"({"commands":["Clear","Delete Sequence 5","Go+"],"confirm":"true","backup":"false"})",
       {"Clear", "Delete Sequence 5", "Go+"},
       "",
       false},
      {R"({"commands":["Clear","Del Seq 5"]})",
       {},
       R"(Refused (nothing sent): "Del Seq 5" looks destructive. Confirm intent with the user, then re-run with confirm=true.)",
       true},
      {R"({"commands":["","Label Macro 1 \"a\tb\""]})", {"", "Label Macro 1 \"a\tb\""}, "", false},
  };
  for (const auto& c : cases) {
    Rig rig;
    server::ServerContext ctx = rig.context();
    JSON res = callTool(ctx, "ma3_cmd", c.args);
    std::string want = c.result.empty()
                           ? "Sent " + std::to_string(c.sent.size()) + " command(s) via " + rig.dest() + "."
                           : c.result;
    EXPECT_EQ(text(res), want) << c.args;
    EXPECT_EQ(isError(res), c.error) << c.args;
    std::vector<std::string> wantBytes;
    for (auto& s : c.sent) wantBytes.push_back(oscCmd(s));
    EXPECT_EQ(rig.received(), wantBytes) << c.args;
    auto log = rig.logged();
    ASSERT_EQ(log.size(), c.sent.size()) << c.args;
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].Kind, "write");
      EXPECT_EQ(log[i].Command, c.sent[i]);
      EXPECT_TRUE(log[i].Success);
      EXPECT_EQ(log[i].Error, "");
    }
  }
}

TEST(WritePipeline, ReadOnlyRefusesEverythingAndLogsNothing) {
  for (const char* value : {"1", "TRUE", "Yes"}) {
    Rig rig;
    JSON res = callTool(rig.context({{"MA3_READ_ONLY", value}}), "ma3_cmd", R"({"commands":["Clear"]})");
    EXPECT_EQ(text(res), "Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.");
    EXPECT_TRUE(isError(res));
    EXPECT_TRUE(rig.received().empty());
    EXPECT_FALSE(std::filesystem::exists(cmdlog::Path(rig.dir.str())));
  }
}

TEST(WritePipeline, DefaultDestinationText) {
  auto ctx = server::makeContext(testutil::envWith({}));
  EXPECT_EQ(ctx.dest, "/cmd -> 127.0.0.1:8000");
  EXPECT_EQ(ctx.trigger, "Plugin \"Velkora\"");
  EXPECT_FALSE(ctx.readOnly);
  EXPECT_EQ(ctx.batchDelayMs, 0);
  EXPECT_EQ(server::makeContext(testutil::envWith({{"MA3_PLUGIN_TRIGGER", "Plugin 3"}})).trigger, "Plugin 3");
}

TEST(WritePipeline, BatchDelay) {
  const std::vector<std::pair<std::optional<std::string>, long long>> cases = {
      {std::nullopt, 0}, {"", 0}, {"abc", 0}, {"0", 0}, {"-5", 0}, {"12x", 0}, {"200", 200}, {"+7", 7},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(server::batchDelayMs(testutil::envWith({{"MA3_BATCH_DELAY_MS", value}})), want)
        << value.value_or("<unset>");
  }
  Rig rig;
  // Receive while the batch is sent, so each datagram is timed as it arrives.
  std::vector<UDPReceiver::Datagram> got;
  std::thread receiver([&] { got = rig.rx.drain(std::chrono::milliseconds(2000)); });
  auto start = std::chrono::steady_clock::now();
  JSON res =
      callTool(rig.context({{"MA3_BATCH_DELAY_MS", "200"}}), "ma3_cmd", R"({"commands":["A","B","C"]})");
  auto took = std::chrono::steady_clock::now() - start;
  receiver.join();
  EXPECT_FALSE(isError(res));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bytes, oscCmd("A"));
  EXPECT_EQ(got[2].bytes, oscCmd("C"));
  // Two pauses: at least 400 ms in all (an upper bound would be flaky on a loaded machine).
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_GE(got[1].at - got[0].at, std::chrono::milliseconds(150));
  EXPECT_GE(got[2].at - got[1].at, std::chrono::milliseconds(150));
}

TEST(WritePipeline, SendFailureMidBatchStopsAndIsLogged) {
  Rig rig;
  server::ServerContext ctx = rig.context();
  auto realSend = ctx.send;
  ctx.send = [realSend](std::string_view line) -> base::Result<void> {
    if (line == "Two") return base::fail("write udp 127.0.0.1:8000: connection refused");
    return realSend(line);
  };
  JSON res = callTool(ctx, "ma3_cmd", R"({"commands":["One","Two","Three"]})");
  EXPECT_EQ(text(res), "OSC send failed: write udp 127.0.0.1:8000: connection refused");
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(rig.received(), std::vector<std::string>{oscCmd("One")});
  auto log = rig.logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Command, "One");
  EXPECT_TRUE(log[0].Success);
  EXPECT_EQ(log[1].Command, "Two");
  EXPECT_FALSE(log[1].Success);
  EXPECT_EQ(log[1].Error, "write udp 127.0.0.1:8000: connection refused");
}

TEST(WritePipeline, UnresolvablePortFailsTheFirstSend) {
  Rig rig;
  JSON res = callTool(rig.context({{"MA3_OSC_PORT", "70000"}}), "ma3_cmd", R"({"commands":["Clear","Go+"]})");
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(text(res).rfind("OSC send failed: ", 0), 0u) << text(res);
  auto log = rig.logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].Success);
  EXPECT_FALSE(log[0].Error.empty());
}

TEST(WritePipeline, UnwritableCommandLogDoesNotChangeTheResult) {
  Rig rig;
  std::filesystem::path blocker = rig.dir.path() / "file";
  testutil::writeFile(blocker, "x");
  testing::internal::CaptureStderr();
  JSON res =
      callTool(rig.context({{"MA3_SHARED_DIR", blocker.string()}}), "ma3_cmd", R"({"commands":["Clear"]})");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(isError(res));
  EXPECT_EQ(text(res), "Sent 1 command(s) via " + rig.dest() + ".");
  EXPECT_NE(err.find("[Velkora] command log: "), std::string::npos) << err;
  EXPECT_EQ(rig.received().size(), 1u);
}

TEST(WritePipeline, VerificationStepAnswersPlainText) {
  Rig rig;
  server::ServerContext ctx = rig.context();
  // A bridge whose trigger never reaches a console: the read-back fails, and
  // the write still answers plain text saying so.
  int triggers = 0;
  ctx.bridge = readback::NewBridge(
      [&](const std::string&) -> base::Result<void> {
        ++triggers;
        return base::fail("timeout");
      },
      "t", readback::Settings{rig.dir.str()});
  auto res =
      server::runWriteVerify(ctx, {"Store Macro 1"}, false, server::ReadBack{"inspect_macro", {JSON(1.0)}});
  EXPECT_FALSE(res.isError);
  EXPECT_EQ(res.text, "Sent 1 command(s), but reading the result back failed: OSC trigger failed: timeout");
  EXPECT_EQ(triggers, 1);
  auto logged = rig.logged();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].Kind, "query");
  EXPECT_EQ(logged[1].Command, "inspect_macro");
  auto refused =
      server::runWriteVerify(ctx, {"Delete Macro 1"}, false, server::ReadBack{"inspect_macro", {}});
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(triggers, 1) << "a refused batch is never read back";
}

TEST(WritePipeline, GuardCheck) {
  EXPECT_EQ(server::guardCheck("Go+", false), "");
  EXPECT_EQ(server::guardCheck("Delete Cue 1", true), "");
  EXPECT_EQ(
      server::guardCheck("Store Cue 3 /Overwrite", false),
      R"("Store Cue 3 /Overwrite" looks destructive. Confirm intent with the user, then re-run with confirm=true.)");
  EXPECT_EQ(
      server::guardCheck("Delete \"a\\b\"", false),
      R"("Delete \"a\\b\"" looks destructive. Confirm intent with the user, then re-run with confirm=true.)");
  EXPECT_EQ(
      server::guardCheck("Delete Cue 1", false, server::ConfirmArg::NotOffered),
      R"("Delete Cue 1" looks destructive, and this tool cannot confirm it. Ask the user; if they agree, )"
      R"(send the line with ma3_cmd and confirm=true.)");
  // Confirmation does not let a control character through.
  EXPECT_EQ(
      server::guardCheck("Delete \"a\\b\"\n", true),
      R"("Delete \"a\\b\"\n" contains the control character U+000A; a console command line never needs one.)");
  EXPECT_EQ(server::guardCheck("Go+\x7f", false),
            R"("Go+\x7f" contains the control character U+007F; a console command line never needs one.)");
}

TEST(ReportPanics, FaultBecomesAnErrorResultAndServingGoesOn) {
  mcp::Options o;
  o.name = "t";
  o.version = "1";
  o.middleware = server::reportPanics;
  mcp::Server srv(o);
  srv.addTool(mcp::ToolDef("ma3_boom", "d"),
              [](const mcp::ToolCall&) -> mcp::ToolResult { throw std::runtime_error("bad index"); });
  srv.addTool(mcp::ToolDef("ma3_odd", "d"), [](const mcp::ToolCall&) -> mcp::ToolResult { throw 42; });
  mcptest::Running r(srv);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ma3_boom"}})");
  JSON a = r.answer(0);
  r.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ma3_odd"}})");
  JSON b = r.answer(1);
  EXPECT_EQ(
      base::writeJSON(a["result"]),
      R"({"content":[{"text":"internal error in ma3_boom — this has been reported.","type":"text"}],"isError":true})");
  EXPECT_EQ(b["result"]["content"][0]["text"], "internal error in ma3_odd — this has been reported.");
  EXPECT_TRUE(r.finish().has_value());
}

}  // namespace
