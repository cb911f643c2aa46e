// Process control on real processes. The child is this test executable run
// with a filter that picks one of the disabled helper tests below, so the
// same test works wherever the executable runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

using testutil::ChildGuard;
using testutil::selfPath;
using testutil::waitUntil;

using namespace std::chrono_literals;

// Helpers that only run when a test starts them as a child.
TEST(ProcessChild, DISABLED_ExitSeven) { std::exit(7); }
TEST(ProcessChild, DISABLED_Sleep) {
  std::this_thread::sleep_for(60s);
  std::exit(0);
}

TEST(ProcessChild, DISABLED_Print) {
  std::fputs("marker-7f3a\n", stdout);
  std::fflush(stdout);
  std::exit(3);
}
TEST(ProcessChild, DISABLED_Flood) {
  std::string chunk(65536, 'x');
  for (int i = 0; i < 64; ++i) std::fwrite(chunk.data(), 1, chunk.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

std::vector<std::string> childArgs(const std::string& test) {
  return testutil::childTestArgs("ProcessChild.DISABLED_" + test);
}

TEST(Process, RunWaitsAndReturnsTheExitCode) {
  auto r = platform::runProcess(selfPath(), childArgs("ExitSeven"));
  ASSERT_OK(r);
  EXPECT_EQ(*r, 7);
}

TEST(Process, CaptureReadsOutputBoundedAndWithinItsTimeLimit) {
  auto printed = platform::runCapture(selfPath(), childArgs("Print"), 1 << 20, 60s);
  ASSERT_OK(printed);
  EXPECT_EQ(printed->exitCode, 3);
  EXPECT_NE(printed->output.find("marker-7f3a"), std::string::npos) << printed->output;

  // 4 MiB against a 1 KiB cap: the child is drained to its end, only the cap is kept.
  auto flood = platform::runCapture(selfPath(), childArgs("Flood"), 1024, 60s);
  ASSERT_OK(flood);
  EXPECT_EQ(flood->exitCode, 0);
  EXPECT_EQ(flood->output.size(), 1024u);

  auto start = std::chrono::steady_clock::now();
  auto slow = platform::runCapture(selfPath(), childArgs("Sleep"), 1024, 500ms);
  ASSERT_FALSE(slow.has_value());
  EXPECT_NE(slow.error().message().find("did not finish within 500 ms"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // killed, not waited for
}

TEST(Process, StartingAMissingProgramFails) {
  testutil::TempDir tmp;
  std::string missing = (tmp.path() / "no-such-program").string();
  EXPECT_FALSE(platform::startProcess(missing, {}).has_value());
  EXPECT_FALSE(platform::runProcess(missing, {}).has_value());
  EXPECT_FALSE(platform::runCapture(missing, {}, 1024, 5s).has_value());
}

TEST(Process, StartedChildIsListedWithItsImageAndCanBeKilled) {
  std::string self = selfPath();
  auto pid = platform::startProcess(self, childArgs("Sleep"));
  ASSERT_OK(pid);
  ChildGuard guard{*pid};
  EXPECT_TRUE(platform::processAlive(*pid));
  bool listed = waitUntil([&] {
    for (const auto& p : platform::listProcesses())
      if (p.pid == *pid)
        return p.exePath == self && !p.name.empty() && self.size() >= p.name.size() &&
               self.compare(self.size() - p.name.size(), p.name.size(), p.name) == 0;
    return false;
  });
  EXPECT_TRUE(listed) << "child " << *pid << " not listed with image " << self;
  EXPECT_EQ(platform::processImagePath(*pid), self);
  ASSERT_OK(platform::forceKill(*pid));
  EXPECT_TRUE(waitUntil([&] { return !platform::processAlive(*pid); }));
  EXPECT_EQ(platform::processImagePath(*pid), "");
}

TEST(Process, CloseRequestEndsAnOrdinaryChild) {
  auto pid = platform::startProcess(selfPath(), childArgs("Sleep"));
  ASSERT_OK(pid);
  ChildGuard guard{*pid};
#ifdef _WIN32
  // On Windows a close request goes to the program's windows; a console
  // program without one can only be ended by force (boundary_test.cpp closes
  // a child that has a window).
  EXPECT_FALSE(platform::requestClose(*pid).has_value());
  EXPECT_TRUE(platform::processAlive(*pid));
#else
  ASSERT_OK(platform::requestClose(*pid));
  EXPECT_TRUE(waitUntil([&] { return !platform::processAlive(*pid); }));
#endif
}

TEST(Process, UnknownProcessesAreNotAliveAndHaveNoImage) {
  EXPECT_FALSE(platform::processAlive(0));
  EXPECT_FALSE(platform::processAlive(-5));
  EXPECT_EQ(platform::processImagePath(0), "");
  EXPECT_FALSE(platform::forceKill(0).has_value());
  EXPECT_FALSE(platform::listProcesses().empty());
}

}  // namespace
