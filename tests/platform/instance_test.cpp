#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

std::string lockName() { return "velkora-instance-test-" + std::to_string(platform::processID()); }

// Run as a child: exits 0 when it got the lock named by the variable, 3 when it is held.
TEST(InstanceChild, DISABLED_TryLock) {
  auto name = platform::getEnv("VELKORA_TEST_LOCK_NAME");
  auto lock = platform::acquireInstanceLock(name.value_or(""));
  if (!lock) std::exit(2);
  std::exit(*lock ? 0 : 3);
}

int childTryLock(const std::string& name) {
  testutil::ScopedEnv env("VELKORA_TEST_LOCK_NAME", name);
  auto self = platform::executablePath();
  if (!self) return -1;
  auto r = platform::runProcess(*self, testutil::childTestArgs("InstanceChild.DISABLED_TryLock"));
  return r ? *r : -1;
}

TEST(InstanceLock, OneHolderAtATimeAcrossProcesses) {
  std::string name = lockName();
  {
    auto first = platform::acquireInstanceLock(name);
    ASSERT_OK(first);
    ASSERT_TRUE(*first);
    auto second = platform::acquireInstanceLock(name);
    ASSERT_OK(second);
    EXPECT_FALSE(*second) << "a second holder in the same process";
    EXPECT_EQ(childTryLock(name), 3) << "another process got the held lock";
    auto other = platform::acquireInstanceLock(name + "-other");
    ASSERT_OK(other);
    EXPECT_TRUE(*other) << "locks of different names are independent";
  }
  // Released with its holder.
  EXPECT_EQ(childTryLock(name), 0);
  auto again = platform::acquireInstanceLock(name);
  ASSERT_OK(again);
  EXPECT_TRUE(*again);
}

TEST(InstanceLock, NamesWithSeparatorsStillLock) {
  std::string name = lockName() + "/a\\b";
  auto first = platform::acquireInstanceLock(name);
  ASSERT_OK(first);
  EXPECT_TRUE(*first);
  auto second = platform::acquireInstanceLock(name);
  ASSERT_OK(second);
  EXPECT_FALSE(*second);
}

}  // namespace
