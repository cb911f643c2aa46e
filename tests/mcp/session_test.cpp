// What a session accepts and how it answers: the handshake, request ids,
// batches and messages too large to hold.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "mcp/server.hpp"
#include "stream_fixture.hpp"

namespace {

using base::JSON;
using mcptest::options;
using mcptest::Running;

// Declare it before the Running that serves it: locals are destroyed in reverse order, so Running
// joins the serving thread while the server and the counter still exist. The handler captures
// this, so the object must stay where it was built.
struct Counted {
  mcp::Server server{options()};
  std::atomic<int> calls{0};
  Counted() {
    server.addTool(mcp::ToolDef("echo", "d"), [this](const mcp::ToolCall& c) {
      ++calls;
      return mcp::toolOK(base::writeJSON(c.arguments));
    });
    server.addResource({"x://a", "A", "", "text/plain"}, [](const mcp::ResourceRead& r) {
      return base::Result<std::vector<mcp::ResourceContent>>(
          std::vector<mcp::ResourceContent>{{r.uri, "text/plain", "a"}});
    });
  }
};

// The id is spliced in as raw JSON, so this one is the number 0, not a string.
std::string initialize(const std::string& revision) { return mcptest::initializeLine("0", revision); }

TEST(MCPSession, NothingReachesTheToolsBeforeInitialize) {
  Counted c;
  // Without a revision Running sends no handshake, so the test's own requests get the answers from
  // index 0 on.
  Running r(c.server, std::nullopt);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{}}})");
  r.send(R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"x://a"}})");
  r.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  ASSERT_TRUE(r.out.waitLines(3));
  for (int n : {0, 1}) {
    EXPECT_EQ(r.answer(n)["error"]["code"], mcp::kInvalidRequest) << n;
    EXPECT_EQ(r.answer(n)["error"]["message"], "Invalid Request: server not initialized");
  }
  EXPECT_EQ(r.answer(2)["result"], JSON::object());
  EXPECT_EQ(c.calls.load(), 0);

  r.send(initialize("2025-06-18"));
  r.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{}}})");
  // Three early answers, then the initialize answer at index 3 and the tool's at index 4. The
  // refused call never ran, even late, so the counter ends at 1, not 2.
  ASSERT_TRUE(r.out.waitLines(5));
  EXPECT_EQ(r.answer(4)["result"]["content"][0]["text"], "{}");
  EXPECT_EQ(c.calls.load(), 1);
  EXPECT_OK(r.finish());
}

TEST(MCPSession, RequestIdsComeBackExactlyAsSent) {
  // Each entry is JSON text, pasted into the request as it stands; the last one carries its own
  // quotes and an escaped quote.
  const std::vector<std::string> ids = {
      "123456789012345678901234567890",  // beyond 2^64: a double would round it
      "18446744073709551616",            // 2^64
      "-98765432109876543210",          "1.5", "7", "\"a\\\"b\"",
  };
  Counted c;
  Running r(c.server);
  size_t n = 0;
  for (const auto& id : ids) {
    // One request that succeeds and one that fails, so that results and errors both must carry the
    // id. They share it, so it doesn't matter which is answered first.
    r.send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"echo"}})");
    r.send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"no/such"})");
    ASSERT_TRUE(r.out.waitLines(n + 2)) << id;
    for (size_t k = n; k < n + 2; ++k) {
      std::string line = r.out.lines()[k];
      // The raw line is searched because parsing could already round a long number. The comma
      // after the id keeps 7 from matching the start of 70.
      EXPECT_NE(line.find("\"id\":" + id + ","), std::string::npos) << line;
    }
    n += 2;
  }
  EXPECT_OK(r.finish());
}

TEST(MCPSession, BatchesOnlyWhereTheRevisionHasThem) {
  const std::string batch =
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
      R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}},)"
      R"({"jsonrpc":"2.0","id":3,"method":"no/such"}])";
  for (const std::string rev : {"2025-03-26", "2025-06-18", "2025-11-25", "2024-11-05"}) {
    Counted c;
    Running r(c.server, rev);
    r.send(batch);
    r.send("[]");
    r.send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
    // Three lines under each revision: one for the batch, be it an array of answers or a single
    // error, one for the empty batch and one for the ping.
    ASSERT_TRUE(r.out.waitLines(3)) << rev;
    auto lines = r.out.lines();
    EXPECT_OK(r.finish());
    if (rev != "2025-03-26") {
      EXPECT_EQ(JSON::parse(lines[0])["error"]["code"], mcp::kInvalidRequest) << rev;
      EXPECT_EQ(JSON::parse(lines[1])["error"]["code"], mcp::kInvalidRequest) << rev;
      EXPECT_EQ(c.calls.load(), 0) << rev;
      continue;
    }
    // The batch's answers go out together once its tool call is done, so
    // the later lines may overtake it.
    std::string batchLine;
    std::vector<JSON> singles;
    for (const auto& line : lines) {
      if (line[0] == '[')
        batchLine = line;
      else
        singles.push_back(JSON::parse(line));
    }
    JSON answers = JSON::parse(batchLine);
    ASSERT_EQ(answers.size(), 3u) << batchLine;  // the notification gets none
    std::map<std::string, JSON> byID;
    // Answers within the batch are looked up by id, not by position. The long id is checked in the
    // raw text below, where no parse can have changed its digits.
    for (const auto& a : answers) byID[a["id"].dump()] = a;
    EXPECT_EQ(byID["1"]["result"], JSON::object());
    EXPECT_EQ(byID["3"]["error"]["code"], mcp::kMethodNotFound);
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_NE(batchLine.find(R"("id":123456789012345678901234567890,)"), std::string::npos) << batchLine;
    ASSERT_EQ(singles.size(), 2u);
    EXPECT_EQ(singles[0]["error"]["code"], mcp::kInvalidRequest) << "an empty batch";
    EXPECT_EQ(singles[1]["id"], "after");
  }
}

TEST(MCPSession, MessagesTooDeepOrTooLargeToHoldAreRefusedAndServingGoesOn) {
  std::string manyValues =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"v":[)";
  // (1 << 20) + 10 zeros here and one more in the closing text make 1,048,587 values at shallow
  // depth, so it is their number that gets the message refused, not its nesting.
  for (int i = 0; i < (1 << 20) + 10; ++i) manyValues += "0,";
  manyValues += "0]}}}";
  struct Case {
    std::string what;
    std::string line;
    int code;
  };
  // The brackets balance, so both deep lines are well-formed JSON and their depth alone makes them
  // parse errors.
  const std::vector<Case> cases = {
      {"100,000 levels", std::string(100000, '[') + std::string(100000, ']'), mcp::kParseError},
      {"deep arguments",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"v":)" +
           std::string(300, '[') + std::string(300, ']') + "}}}",
       mcp::kParseError},
      {"a million values", manyValues, mcp::kInvalidRequest},
  };
  for (const auto& k : cases) {
    Counted c;
    Running r(c.server);
    r.send(k.line);
    r.send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
    ASSERT_TRUE(r.out.waitLines(2)) << k.what;
    EXPECT_EQ(r.answer(0)["error"]["code"], k.code) << k.what;
    EXPECT_EQ(r.answer(1)["id"], "after") << k.what;
    EXPECT_EQ(c.calls.load(), 0) << k.what;
    EXPECT_OK(r.finish());
  }
}

}  // namespace
