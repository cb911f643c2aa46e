#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "test_util.hpp"

namespace {
const base::Sentinel ErrThing{"thing not found"};
const base::Sentinel ErrOther{"thing not found"};

base::Result<int> find(bool ok) {
  if (!ok) return base::fail(ErrThing);
  return 7;
}
}  // namespace

TEST(Error, SentinelsSurviveWrappingAndCompareByIdentity) {
  auto r = base::wrap(find(false), "copy Velkora.lua");
  EXPECT_ERR(r, "copy Velkora.lua: thing not found");
  EXPECT_TRUE(r.error().is(ErrThing));
  EXPECT_FALSE(r.error().is(ErrOther));  // same text, different error
  EXPECT_FALSE(base::Error("thing not found").is(ErrThing));
  auto ok = base::wrap(find(true), "ctx");
  ASSERT_OK(ok);
  EXPECT_EQ(*ok, 7);
}

// A failing call inside EXPECT_OK/ASSERT_OK runs once: a second run could
// append twice, or succeed and leave .error() called on a value.
base::Result<int> failOnceThenSucceed() {
  static int calls = 0;
  if (++calls == 1) return base::fail("first call fails");
  return calls;
}

TEST(Assertions, OkMacrosRunTheirArgumentOnce) {
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(failOnceThenSucceed()) << "context", "first call fails");
  EXPECT_EQ(*failOnceThenSucceed(), 2);  // the macro called it exactly once
  EXPECT_FATAL_FAILURE(ASSERT_OK(base::Result<void>(base::fail("setup failed"))), "setup failed");
}
