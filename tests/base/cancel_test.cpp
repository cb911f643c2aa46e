#include "base/cancel.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Cancel, BeforeWaitRunsOnceAtTheFirstWaitAndNotForALook) {
  for (bool bySleep : {true, false}) {
    base::Cancel c;
    int runs = 0;
    c.beforeWait([&] { ++runs; });
    EXPECT_FALSE(c.cancelled());
    EXPECT_EQ(runs, 0) << "a look at the flag is no wait";
    if (bySleep)
      c.sleepFor(1ms);
    else
      c.forget(c.onCancel([] {}));
    EXPECT_EQ(runs, 1);
    c.sleepFor(1ms);
    c.forget(c.onCancel([] {}));
    EXPECT_EQ(runs, 1) << "only the first wait";
  }
}

}  // namespace
