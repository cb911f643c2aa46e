#include <gtest/gtest.h>

#include "base/timefmt.hpp"

using namespace std::chrono;

TEST(RFC3339, FractionTrimmedAndOffsets) {
  auto t = sys_days(year(2026) / 12 / 15) + hours(12) + minutes(37) + seconds(29);
  base::SysTime tp = time_point_cast<base::SysTime::duration>(t);
  EXPECT_EQ(base::formatRFC3339Nano(tp, 0), "2026-12-15T12:37:29Z");
  EXPECT_EQ(base::formatRFC3339Nano(tp + milliseconds(120), 3600), "2026-12-15T13:37:29.12+01:00");
  EXPECT_EQ(base::formatRFC3339Nano(tp + microseconds(1), -5 * 3600 - 1800),
            "2026-12-15T07:07:29.000001-05:30");
  EXPECT_EQ(base::formatRFC3339(tp + milliseconds(999), 0), "2026-12-15T12:37:29Z");
  EXPECT_EQ(base::formatRFC3339Nano(tp - hours(13), 0), "2026-12-14T23:37:29Z");
}

TEST(RFC3339, DigitsPaddedAtEveryField) {
  struct Case {
    base::SysTime t;
    int off;
    const char* text;
  };
  auto at = [](sys_days d, nanoseconds ns) { return time_point_cast<base::SysTime::duration>(d + ns); };
  const Case cases[] = {
      {at(sys_days(year(2026) / 1 / 2), nanoseconds(1)), 0, "2026-01-02T00:00:00.000000001Z"},
      {at(sys_days(year(2026) / 1 / 2), hours(3) + nanoseconds(999999999)), 5 * 3600 + 45 * 60,
       "2026-01-02T08:45:00.999999999+05:45"},
      {at(sys_days(year(1700) / 3 / 4), seconds(59) + nanoseconds(10)), 14 * 3600,
       "1700-03-04T14:00:59.00000001+14:00"},
      {at(sys_days(year(2026) / 12 / 31), hours(23) + minutes(59)), -9 * 3600 - 60,
       "2026-12-31T14:58:00-09:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::formatRFC3339Nano(c.t, c.off), c.text);
}

TEST(RFC3339, ParsesWhatItWrites) {
  auto t =
      time_point_cast<base::SysTime::duration>(sys_days(year(2025) / 2 / 28) + hours(23) + microseconds(5));
  for (int off : {0, 3600, -7200}) {
    auto back = base::parseRFC3339(base::formatRFC3339Nano(t, off));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);
  }
  EXPECT_FALSE(base::parseRFC3339("2025-02-30T00:00:00Z"));
  EXPECT_FALSE(base::parseRFC3339("yesterday"));
  EXPECT_FALSE(base::parseRFC3339(""));
  // Outside the clock's range: refused, never wrapped around.
  EXPECT_FALSE(base::parseRFC3339("0001-01-01T00:00:00Z"));
  EXPECT_FALSE(base::parseRFC3339("9999-12-31T23:59:59Z"));
  EXPECT_TRUE(base::parseRFC3339("2200-01-01T00:00:00.5Z"));
}
