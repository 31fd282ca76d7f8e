/*
 * Checks how a span of time, held as a fraction of a day in a double, is shown as hours, minutes
 * and seconds. Times are built up tick by tick as the running clock does, or given directly to
 * test the separator and the rounding.
 */
#include "run/elapsed_time.h"

#include <gtest/gtest.h>

#include "run/run_record.h"

namespace {

// The clock adds one second per tick to a double, so the display must survive the rounding
// error of many additions.
double AfterTicks(double start, int ticks) {
  double value = start;
  for (int i = 0; i < ticks; ++i) {
    value += run::kOneSecond;
  }
  return value;
}

struct TimeCase {
  const char* name;
  int ticks;
  const char* shown;
  friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};

class ElapsedTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ElapsedTimeTest, ShowsTicksAsHoursMinutesSeconds) {
  EXPECT_EQ(run::FormatElapsed(AfterTicks(0, GetParam().ticks)), GetParam().shown);
}

// Hours have no leading zero, while minutes and seconds do. 35999 is one second short of ten
// hours, and 86400 is a full day, which starts again from zero.
INSTANTIATE_TEST_SUITE_P(Cases, ElapsedTimeTest,
                         ::testing::Values(TimeCase{"Zero", 0, "0:00:00"},
                                           TimeCase{"OneSecond", 1, "0:00:01"},
                                           TimeCase{"OneMinute", 60, "0:01:00"},
                                           TimeCase{"BeforeTenHours", 35999, "9:59:59"},
                                           TimeCase{"TenHours", 36000, "10:00:00"},
                                           TimeCase{"BeforeMidnight", 86399, "23:59:59"},
                                           TimeCase{"WrapsAtADay", 86400, "0:00:00"},
                                           TimeCase{"AfterWrap", 86401, "0:00:01"}),
                         [](const ::testing::TestParamInfo<TimeCase>& info) {
                           return info.param.name;
                         });

TEST(ElapsedTimeFormatTest, UsesTheGivenSeparator) {
  // 3723 seconds are 3600 + 2 * 60 + 3.
  EXPECT_EQ(run::FormatElapsed(3723 * run::kOneSecond, "."), "1.02.03");
}

TEST(ElapsedTimeFormatTest, RoundsToTheNearestMillisecond) {
  // 0.9996 s rounds to 1.000 and shows as a second. 0.9994 s rounds to 0.999, and the leftover
  // milliseconds are then dropped, not rounded up.
  EXPECT_EQ(run::FormatElapsed(0.9996 / 86400.0), "0:00:01");
  EXPECT_EQ(run::FormatElapsed(0.9994 / 86400.0), "0:00:00");
}

}  // namespace
