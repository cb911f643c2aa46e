// Worker pool, cancellation and draining: tool calls run beside the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "mcp/server.hpp"
#include "mcp/worker_pool.hpp"
#include "stream_fixture.hpp"

namespace {

using base::Json;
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

mcp::Options options() {
  mcp::Options o;
  o.name = "t";
  o.version = "1";
  return o;
}

std::string call(int id, const std::string& tool = "wait") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         tool + R"("}})";
}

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

TEST(McpConcurrency, FiveCallsRunAtOnceAndTheReaderKeepsAnswering) {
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

TEST(McpConcurrency, ReaderWaitsWhenTheQueueIsFullAndNothingIsDropped) {
  mcp::Options o = options();
  o.workers = 1;
  o.queueCapacity = 2;
  mcp::Server server(o);
  Gate gate;
  server.addTool(mcp::ToolDef("wait", "d"), [&](const mcp::ToolCall&) {
    gate.pass();
    return mcp::toolOK("done");
  });
  Running r(server);
  for (int i = 1; i <= 4; ++i) r.send(call(i));  // 1 running, 2 queued, the 4th blocks the reader
  r.send(R"({"jsonrpc":"2.0","id":100,"method":"ping"})");
  ASSERT_TRUE(gate.waitFor(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(r.out.lines().empty()) << "the ping behind a full queue is read only when a slot frees";
  gate.open();
  ASSERT_TRUE(r.out.waitLines(5));
  EXPECT_OK(r.finish());
}

TEST(McpConcurrency, CancelledCallsAreNotAnswered) {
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
  EXPECT_OK(r.finish());
  auto lines = r.out.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Json::parse(lines[0])["id"], 100);
  EXPECT_EQ(Json::parse(lines[1])["id"], 3);
  EXPECT_EQ(ran.load(), 2);
}

TEST(McpConcurrency, EndOfInputAnswersEveryCallAlreadyRead) {
  mcp::Server server(options());
  std::atomic<int> ran{0};
  server.addTool(mcp::ToolDef("slow", "d"), [&](const mcp::ToolCall&) {
    std::this_thread::sleep_for(20ms);
    ++ran;
    return mcp::toolOK("done");
  });
  Running r(server);
  std::string all;
  for (int i = 1; i <= 30; ++i) all += call(i, "slow") + "\n";
  r.in.push(all);
  EXPECT_OK(r.finish());
  EXPECT_EQ(ran.load(), 30);
  EXPECT_EQ(r.out.lines().size(), 30u);
}

}  // namespace
