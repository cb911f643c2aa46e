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
