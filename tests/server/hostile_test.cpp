// The tools against what an attacker or an unlucky user leaves in the shared
// folder, and a batch whose call is cancelled between its command lines.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/cancel.hpp"
#include "cmdlog/cmdlog.hpp"
#include "fake_console.hpp"
#include "server/tools_report.hpp"
#include "server/write_pipeline.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::JSON;
using toolstest::Harness;
using toolstest::isError;
using toolstest::text;

TEST(HostileExports, DeepExportIsWrittenOnlyAsFarAsMaxBytes) {
  testutil::TempDir tmp;
  const fs::path dir = tmp.path() / "exports";
  fs::create_directories(dir);
  // 50,000 levels (about 400 KB): the indented JSON of the whole would run to
  // gigabytes, and writing it recursively overflowed the stack.
  std::string xml;
  for (int i = 0; i < 50000; ++i) xml += "<E>";
  for (int i = 0; i < 50000; ++i) xml += "</E>";
  testutil::writeFile(dir / "deep.xml", xml);
  auto res = server::readXMLFileTool(JSON{{"filename", "deep.xml"}, {"path", "E"}, {"maxBytes", 3000}}, dir);
  ASSERT_FALSE(res.isError) << res.text;
  const std::string head = (dir / "deep.xml").string() + " → E (truncated at 3000 bytes";
  EXPECT_EQ(res.text.substr(0, head.size()), head);
  const std::string body = res.text.substr(res.text.find(":\n\n") + 3);
  EXPECT_EQ(body.substr(0, 17), "{\n  \"E\": {\n    \"E");
  EXPECT_EQ(body.size(), 3000 + std::string("\n…[truncated]").size());
}

TEST(HostileExports, ExportsFolderLinkedOutsideTheSharedFolderIsRefused) {
  SKIP_WITHOUT_SYMLINKS();
  Harness h;
  testutil::TempDir elsewhere;
  testutil::writeFile(elsewhere.path() / "secret.csv", "a,b\n");
  fs::create_directory_symlink(elsewhere.path(), h.dir.path() / "exports");
  const std::string refusal = "exports folder " + (h.dir.path() / "exports").string() +
                              " leads outside the shared folder " + h.dir.str();
  const std::vector<std::pair<std::string, JSON>> calls = {
      {"ma3_read_export", JSON::object()},
      {"ma3_read_export", {{"filename", "secret.csv"}}},
      {"ma3_export_xml", {{"address", "Sequence 1"}}},
      {"ma3_read_xml_file", {{"filename", "x.xml"}}},
      {"ma3_report", {{"kind", "show"}}},
  };
  for (const auto& [tool, args] : calls) {
    JSON res = h.call(tool, args);
    EXPECT_TRUE(isError(res)) << tool;
    EXPECT_EQ(text(res), refusal) << tool;
  }
  EXPECT_TRUE(h.console.queries().empty()) << "nothing may be exported through the link";
  EXPECT_EQ(testutil::readFile(elsewhere.path() / "secret.csv"), "a,b\n");

  // A link that stays inside the shared folder is followed.
  fs::remove(h.dir.path() / "exports");
  fs::create_directories(h.dir.path() / "kept");
  testutil::writeFile(h.dir.path() / "kept" / "mine.csv", "x\n");
  fs::create_directory_symlink(h.dir.path() / "kept", h.dir.path() / "exports");
  JSON res = h.call("ma3_read_export", {{"filename", "mine.csv"}});
  EXPECT_FALSE(isError(res)) << text(res);
}

TEST(CancelledBatch, NoLineIsSentAfterTheCancellation) {
  testutil::TempDir tmp;
  std::mutex mu;
  std::vector<std::string> sent;
  server::ServerContext ctx;
  ctx.batchDelayMs = 60000;
  ctx.sharedDir = tmp.str();
  ctx.dest = "/cmd -> test";
  ctx.send = [&](std::string_view line) -> base::Result<void> {
    std::lock_guard<std::mutex> lock(mu);
    sent.emplace_back(line);
    return {};
  };
  auto cancel = std::make_shared<base::Cancel>();
  mcp::ToolResult res;
  std::thread t([&] {
    base::CancelScope scope(cancel);
    res = server::runWrite(ctx, {"Go+ Executor 1", "Go+ Executor 2", "Go+ Executor 3"}, false);
  });
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!sent.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  cancel->cancel();  // during the first minute-long pause
  t.join();
  EXPECT_EQ(sent, std::vector<std::string>{"Go+ Executor 1"});
  EXPECT_TRUE(res.isError);
  EXPECT_EQ(res.text, "Cancelled after 1 of 3 command(s) were sent.");
}

// A macro edit cut short (cancelled, or a send failing) still leaves the
// macro: the console would otherwise stay in it for the user's next commands.
// Nothing else is sent after the event.
TEST(CancelledBatch, ABatchInsideADestinationStillLeavesIt) {
  const std::vector<std::string> edit = {
      "Store Macro 5", "ChangeDestination Macro 5", "Insert",
      "Insert",        "ChangeDestination Root",    "Set Macro 5.1 Property \"Command\" \"Go+\""};
  struct StopCase {
    std::vector<std::string> batch;
    size_t stopAfter;  // lines sent before the cancellation, or before the failing line
    bool failing;      // the send of line stopAfter fails instead of a cancellation
    std::vector<std::string> sent;
    std::string text;
  };
  const std::string closed =
      " Then sent \"ChangeDestination Root\" to leave the destination the batch had entered.";
  const std::vector<StopCase> cases = {
      {edit,
       3,
       false,
       {"Store Macro 5", "ChangeDestination Macro 5", "Insert", "ChangeDestination Root"},
       "Cancelled after 3 of 6 command(s) were sent." + closed},
      {edit,
       2,
       false,
       {"Store Macro 5", "ChangeDestination Macro 5", "ChangeDestination Root"},
       "Cancelled after 2 of 6 command(s) were sent." + closed},
      // Not yet inside, or already out: nothing more.
      {edit, 1, false, {"Store Macro 5"}, "Cancelled after 1 of 6 command(s) were sent."},
      {edit,
       5,
       false,
       {"Store Macro 5", "ChangeDestination Macro 5", "Insert", "Insert", "ChangeDestination Root"},
       "Cancelled after 5 of 6 command(s) were sent."},
      // A raw batch that never leaves has no closing line to send.
      {{"cd Macro 5", "Insert", "Insert"},
       2,
       false,
       {"cd Macro 5", "Insert"},
       "Cancelled after 2 of 3 command(s) were sent."},
      {{"cd Macro 5", "Insert", "Insert", "cd .."},
       2,
       false,
       {"cd Macro 5", "Insert", "cd .."},
       "Cancelled after 2 of 4 command(s) were sent. Then sent \"cd ..\" to leave the destination the batch "
       "had entered."},
      // A failed send stops the batch the same way.
      {edit,
       3,
       true,
       {"Store Macro 5", "ChangeDestination Macro 5", "Insert", "Insert!", "ChangeDestination Root"},
       "OSC send failed: no route" + closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testutil::TempDir tmp;
    std::vector<std::string> sent;
    server::ServerContext ctx;
    ctx.sharedDir = tmp.str();
    ctx.dest = "/cmd -> test";
    auto cancel = std::make_shared<base::Cancel>();
    ctx.send = [&](std::string_view line) -> base::Result<void> {
      if (c.failing && sent.size() == c.stopAfter && line != "ChangeDestination Root") {
        sent.push_back(std::string(line) + "!");
        return base::fail("no route");
      }
      sent.emplace_back(line);
      // Cancelled right after line stopAfter went out.
      if (!c.failing && sent.size() == c.stopAfter) cancel->cancel();
      return {};
    };
    base::CancelScope scope(cancel);
    mcp::ToolResult res = server::runWrite(ctx, c.batch, false);
    EXPECT_EQ(sent, c.sent);
    EXPECT_TRUE(res.isError);
    EXPECT_EQ(res.text, c.text);
    // The closing line is logged like any other.
    auto log = cmdlog::ReadAll(cmdlog::Path(tmp.str())).entries;
    ASSERT_EQ(log.size(), c.sent.size());
    std::string last = c.sent.back();
    if (last.back() == '!') last.pop_back();
    EXPECT_EQ(log.back().Command, last);
  }
}

}  // namespace
