#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Collects reported names; waits generously so a loaded machine never flakes.
class Seen {
 public:
  void add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    names_.insert(name);
    ++calls_;
    cv_.notify_all();
  }
  bool waitFor(const std::string& name, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return names_.count(name) > 0; });
  }
  bool has(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    return names_.count(name) > 0;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> names_;
  int calls_ = 0;
};

TEST(WatchDir, ReportsEveryKindOfChangeByName) {
  testutil::TempDir dir;
  testutil::writeFile(dir.path() / "existing.txt", "x");
  testutil::writeFile(dir.path() / "doomed.txt", "x");
  fs::create_directory(dir.path() / "sub");
  Seen seen;
  auto w = platform::watchDir(dir.path(), [&](const std::string& n) { seen.add(n); });
  ASSERT_OK(w);

  testutil::writeFile(dir.path() / "response.json", "{}");
  EXPECT_TRUE(seen.waitFor("response.json"));

  testutil::writeFile(dir.path() / "elsewhere.tmp", "y");
  fs::rename(dir.path() / "elsewhere.tmp", dir.path() / "renamed.json");
  EXPECT_TRUE(seen.waitFor("renamed.json"));

  fs::remove(dir.path() / "doomed.txt");
  EXPECT_TRUE(seen.waitFor("doomed.txt"));

  fs::permissions(dir.path() / "existing.txt", fs::perms::owner_read, fs::perm_options::replace);
  EXPECT_TRUE(seen.waitFor("existing.txt"));

  // Not recursive: a change inside a sub-folder is not reported by its name.
  testutil::writeFile(dir.path() / "sub" / "inner.txt", "z");
  testutil::writeFile(dir.path() / "marker", "m");
  EXPECT_TRUE(seen.waitFor("marker"));
  EXPECT_FALSE(seen.has("inner.txt"));
  (*w)->stop();
}

TEST(WatchDir, WatchingFinishedFilesHearsNoWriteToAFileKeptOpen) {
  testutil::TempDir dir;
  auto log = platform::openAppend(dir.path() / "commands.jsonl");
  ASSERT_OK(log);
  Seen seen;
  auto w = platform::watchDir(
      dir.path(), [&](const std::string& n) { seen.add(n); }, platform::WatchEvents::Finished);
  ASSERT_OK(w);
  for (int i = 0; i < 5; ++i) ASSERT_OK((*log)->append("{}\n"));
  testutil::writeFile(dir.path() / "response.json", "{}");
  EXPECT_TRUE(seen.waitFor("response.json")) << "a file written and closed is finished";
  // Windows has no event for a closed file, so there each write is heard.
  if (!platform::hostIsWindows()) {
    EXPECT_FALSE(seen.has("commands.jsonl"));
  }
  (*w)->stop();
}

TEST(WatchDir, StopIsPromptIdempotentAndFinal) {
  testutil::TempDir dir;
  Seen seen;
  auto w = platform::watchDir(dir.path(), [&](const std::string& n) { seen.add(n); });
  ASSERT_OK(w);
  testutil::writeFile(dir.path() / "before", "1");
  ASSERT_TRUE(seen.waitFor("before"));

  (*w)->stop();
  (*w)->stop();
  int after = seen.calls();
  testutil::writeFile(dir.path() / "after", "2");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen.calls(), after);
  EXPECT_FALSE(seen.has("after"));
  w->reset();  // destroying a stopped watcher is fine too
}

TEST(WatchDir, StopFromInsideTheCallbackDoesNotHang) {
  testutil::TempDir dir;
  std::atomic<int> calls{0};
  std::unique_ptr<platform::DirWatcher> watcher;
  std::mutex mu;
  std::condition_variable cv;
  auto w = platform::watchDir(dir.path(), [&](const std::string&) {
    // Counted under the lock: the test thread sees the call only once the
    // callback is done with `watcher`, so its reset below cannot race it.
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    watcher->stop();
    cv.notify_all();
  });
  ASSERT_OK(w);
  {
    std::lock_guard<std::mutex> lock(mu);
    watcher = std::move(*w);
  }
  testutil::writeFile(dir.path() / "a", "1");
  std::unique_lock<std::mutex> lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return calls.load() > 0; }));
  lock.unlock();
  testutil::writeFile(dir.path() / "b", "2");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), 1);
  watcher.reset();
}

TEST(WatchDir, FailsForAMissingDirectory) {
  testutil::TempDir dir;
  auto w = platform::watchDir(dir.path() / "nope", [](const std::string&) {});
  EXPECT_FALSE(w.has_value());
}

}  // namespace
