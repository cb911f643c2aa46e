// Process control on real processes. The child is this test executable run
// with a filter that picks one of the disabled helper tests below, so the
// same test works wherever the executable runs.
#include <gtest/gtest.h>

#include <chrono>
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

std::vector<std::string> childArgs(const std::string& test) {
  return testutil::childTestArgs("ProcessChild.DISABLED_" + test);
}

TEST(Process, RunWaitsAndReturnsTheExitCode) {
  auto r = platform::runProcess(selfPath(), childArgs("ExitSeven"));
  ASSERT_OK(r);
  EXPECT_EQ(*r, 7);
}

TEST(Process, StartingAMissingProgramFails) {
  testutil::TempDir tmp;
  std::string missing = (tmp.path() / "no-such-program").string();
  EXPECT_FALSE(platform::startProcess(missing, {}).has_value());
  EXPECT_FALSE(platform::runProcess(missing, {}).has_value());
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
