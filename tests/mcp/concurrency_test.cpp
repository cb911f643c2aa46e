// Worker pool, cancellation and draining: tool calls run beside the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/cancel.hpp"
#include "mcp/server.hpp"
#include "mcp/worker_pool.hpp"
#include "stream_fixture.hpp"

namespace {

using base::JSON;
using mcptest::options;
using mcptest::Running;
using namespace std::chrono_literals;

// Holds handlers until the test opens it; counts who is waiting.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    maxWaiting_ = std::max(maxWaiting_, waiting_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitFor(int n, std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return waiting_ >= n; });
  }
  int maxWaiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return maxWaiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0, maxWaiting_ = 0;
  bool open_ = false;
};

std::string call(int id, const std::string& tool = "wait") { return mcptest::callLine(id, tool); }

TEST(WorkerPool, BoundedQueueBlocksTheSubmitterAndDropsNothing) {
  mcp::WorkerPool pool(2, 3);
  Gate gate;
  std::atomic<int> done{0};
  auto job = [&] {
    gate.pass();
    ++done;
  };
  for (int i = 0; i < 5; ++i) pool.submit(job);  // 2 running + 3 queued: all fit
  ASSERT_TRUE(gate.waitFor(2));
  std::atomic<bool> sixthIn{false};
  std::thread submitter([&] {
    pool.submit(job);
    sixthIn = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sixthIn.load()) << "submit must wait while the queue is full";
  gate.open();
  submitter.join();
  pool.finish();
  EXPECT_EQ(done.load(), 6);
  EXPECT_EQ(gate.maxWaiting(), 2);
}

TEST(WorkerPool, AbandonDropsQueuedJobsButAwaitsRunningOnes) {
  mcp::WorkerPool pool(1, 10);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    pool.submit([&] {
      gate.pass();
      ++done;
    });
  ASSERT_TRUE(gate.waitFor(1));
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  pool.abandon();
  opener.join();
  EXPECT_EQ(done.load(), 1);
}

TEST(MCPConcurrency, FiveCallsRunAtOnceAndTheReaderKeepsAnswering) {
  mcp::Server server(options());
  Gate gate;
  server.addTool(mcp::ToolDef("wait", "d"), [&](const mcp::ToolCall&) {
    gate.pass();
    return mcp::toolOK("done");
  });
  Running r(server);
  for (int i = 1; i <= 8; ++i) r.send(call(i));
  ASSERT_TRUE(gate.waitFor(5));
  r.send(R"({"jsonrpc":"2.0","id":100,"method":"ping"})");
  ASSERT_TRUE(r.out.waitLines(1));
  EXPECT_EQ(r.answer(0)["id"], 100) << "ping must not wait for busy workers";
  gate.open();
  ASSERT_TRUE(r.out.waitLines(9));
  EXPECT_EQ(gate.maxWaiting(), 5);
  EXPECT_OK(r.finish());
}

TEST(MCPConcurrency, AThousandWaitingCallsAreAllAnswered) {
  mcp::Options o = options();
  o.workers = 1;
  mcp::Server server(o);
  Gate gate;
  server.addTool(mcp::ToolDef("wait", "d"), [&](const mcp::ToolCall&) {
    gate.pass();
    return mcp::toolOK("done");
  });
  Running r(server);
  for (int i = 1; i <= 1000; ++i) r.send(call(i));
  r.send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
  ASSERT_TRUE(r.out.waitLines(1));
  EXPECT_EQ(r.answer(0)["id"], 0) << "999 waiting calls must not hold up the reader";
  gate.open();
  ASSERT_TRUE(r.out.waitLines(1001));
  EXPECT_OK(r.finish());
  std::set<int> done;
  for (const auto& line : r.out.lines()) {
    JSON a = JSON::parse(line);
    if (a["id"] == 0) continue;
    EXPECT_EQ(a["result"]["content"][0]["text"], "done") << line;
    done.insert(a["id"].get<int>());
  }
  EXPECT_EQ(done.size(), 1000u);
}

TEST(MCPConcurrency, CallsPastTheMemoryLimitGetAnErrorResultAndTheReaderGoesOn) {
  // A call line of six values: two fit the limit while the first one runs.
  const size_t callWeight = 6 + mcp::kCallOverheadValues;
  mcp::Options o = options();
  o.workers = 1;
  o.queuedValuesLimit = 2 * callWeight;
  mcp::Server server(o);
  Gate gate;
  server.addTool(mcp::ToolDef("wait", "d"), [&](const mcp::ToolCall&) {
    gate.pass();
    return mcp::toolOK("done");
  });
  Running r(server);
  r.send(call(1));
  ASSERT_TRUE(gate.waitFor(1));
  for (int i = 2; i <= 5; ++i) r.send(call(i));  // 2 and 3 wait, 4 and 5 would hold too much
  r.send(R"({"jsonrpc":"2.0","id":100,"method":"ping"})");
  ASSERT_TRUE(r.out.waitLines(3));
  auto first = r.out.lines();
  for (int k : {0, 1}) {
    JSON a = JSON::parse(first[k]);
    EXPECT_EQ(a["id"], 4 + k);
    EXPECT_FALSE(a.contains("error")) << "a refusal is a tool result, not a protocol error: " << first[k];
    EXPECT_EQ(a["result"]["isError"], true);
    EXPECT_EQ(a["result"]["content"][0]["text"], mcp::kBusyText);
  }
  EXPECT_NE(std::string(mcp::kBusyText).find("retry"), std::string::npos);
  EXPECT_EQ(JSON::parse(first[2])["id"], 100) << "a full queue must not hold up the reader";
  gate.open();
  ASSERT_TRUE(r.out.waitLines(6));
  r.send(call(6));  // room again once the queue has drained
  ASSERT_TRUE(r.out.waitLines(7));
  EXPECT_OK(r.finish());
  int done = 0;
  for (const auto& line : r.out.lines()) done += JSON::parse(line)["result"]["content"][0]["text"] == "done";
  EXPECT_EQ(done, 4);  // 1, 2, 3 and 6
}

TEST(MCPConcurrency, CancelledCallsAreNotAnswered) {
  mcp::Options o = options();
  o.workers = 1;
  mcp::Server server(o);
  Gate gate;
  std::atomic<int> ran{0};
  server.addTool(mcp::ToolDef("wait", "d"), [&](const mcp::ToolCall&) {
    ++ran;
    gate.pass();
    return mcp::toolOK("done");
  });
  Running r(server);
  r.send(call(1));  // running when cancelled: runs to the end, answer dropped
  ASSERT_TRUE(gate.waitFor(1));
  r.send(call(2));  // still queued when cancelled: never runs
  r.send(call(3));
  r.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})");
  r.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  r.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":77}})");
  r.send(R"({"jsonrpc":"2.0","id":100,"method":"ping"})");
  ASSERT_TRUE(r.out.waitLines(1));
  gate.open();
  ASSERT_TRUE(r.out.waitLines(2));
  EXPECT_OK(r.finish());
  auto lines = r.out.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(JSON::parse(lines[0])["id"], 100);
  EXPECT_EQ(JSON::parse(lines[1])["id"], 3);
  EXPECT_EQ(ran.load(), 2);
}

// A handler that waits the way read-backs and batch pauses do: until the
// call's cancellation.
mcp::ToolResult waitForCancel(const mcp::ToolCall&) {
  bool cancelled = base::currentCancel().sleepFor(60s);
  return mcp::toolOK(cancelled ? "cancelled" : "waited a minute");
}

// Adds the tool "wait" (waitForCancel), counting the calls that start and those cancelled.
void addWaitTool(mcp::Server& server, std::atomic<int>& started, std::atomic<int>& cancelled) {
  server.addTool(mcp::ToolDef("wait", "d"), [&](const mcp::ToolCall& c) {
    ++started;
    auto res = waitForCancel(c);
    if (res.text == "cancelled") ++cancelled;
    return res;
  });
}

TEST(MCPConcurrency, EndOfInputDropsWaitingCallsAndEndsRunningOnes) {
  // With a failing input the same happens as at its end: the client has gone.
  for (bool inputFails : {false, true}) {
    mcp::Options o = options();
    o.workers = 2;
    mcp::Server server(o);
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    addWaitTool(server, started, cancelled);
    Running r(server);
    for (int i = 1; i <= 50; ++i) r.send(call(i));
    while (started.load() < 2) std::this_thread::sleep_for(1ms);
    const auto t0 = std::chrono::steady_clock::now();
    if (inputFails) r.in.fail("gone");
    auto result = r.finish();
    EXPECT_EQ(result.has_value(), !inputFails);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "the server outlived its client";
    EXPECT_EQ(started.load(), 2) << "queued calls must not start once the client has gone";
    EXPECT_EQ(cancelled.load(), 2);
    EXPECT_TRUE(r.out.lines().empty()) << "nobody is left to read answers";
  }
}

TEST(MCPConcurrency, CancellationEndsTheWaitOfARunningCall) {
  mcp::Options o = options();
  o.workers = 1;
  mcp::Server server(o);
  std::atomic<int> started{0};
  std::atomic<int> cancelled{0};
  addWaitTool(server, started, cancelled);
  server.addTool(mcp::ToolDef("quick", "d"), [](const mcp::ToolCall&) { return mcp::toolOK("quick"); });
  Running r(server);
  r.send(call(1));
  r.send(call(2, "quick"));  // behind the waiting call on the only worker
  while (started.load() == 0) std::this_thread::sleep_for(1ms);
  r.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  ASSERT_TRUE(r.out.waitLines(1));
  EXPECT_EQ(r.answer(0)["id"], 2);
  EXPECT_EQ(cancelled.load(), 1);
  EXPECT_OK(r.finish());
}

}  // namespace

namespace {

mcp::Options cooperative() {
  mcp::Options o = options();
  o.handlersWaitThroughCancel = true;
  return o;
}

TEST(MCPConcurrency, ACallThatNeverWaitsRunsOnTheThreadThatReadIt) {
  mcp::Server server(cooperative());
  std::mutex mu;
  std::set<std::thread::id> threads;
  server.addTool(mcp::ToolDef("quick", "d"), [&](const mcp::ToolCall&) {
    std::lock_guard<std::mutex> lock(mu);
    threads.insert(std::this_thread::get_id());
    return mcp::toolOK("quick");
  });
  Running r(server);
  for (int i = 1; i <= 20; ++i) {
    r.send(call(i, "quick"));
    ASSERT_EQ(r.answer(static_cast<size_t>(i - 1))["id"], i);
  }
  EXPECT_OK(r.finish());
  EXPECT_EQ(threads.size(), 1u) << "one call after another needs no hand-off between threads";
}

TEST(MCPConcurrency, ACallThatWaitsPassesTheReadingOnAndFiveStillRunAtOnce) {
  mcp::Server server(cooperative());
  std::atomic<int> started{0};
  std::atomic<int> cancelled{0};
  addWaitTool(server, started, cancelled);
  Running r(server);
  for (int i = 1; i <= 6; ++i) r.send(call(i));
  while (started.load() < 5) std::this_thread::sleep_for(1ms);
  r.send(R"({"jsonrpc":"2.0","id":100,"method":"ping"})");
  EXPECT_EQ(r.answer(0)["id"], 100) << "the reader must not wait for the waiting calls";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started.load(), 5) << "the sixth call waits for a worker";
  r.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  while (started.load() < 6) std::this_thread::sleep_for(1ms);
  EXPECT_OK(r.finish());
  EXPECT_EQ(cancelled.load(), 6);
  ASSERT_EQ(r.out.lines().size(), 1u) << "cancelled calls are not answered";
}

}  // namespace
