/*
 * Checks that Time carries an instant together with a zone offset, and that its calendar fields
 * are read in that zone. FromCivil turns fields and an offset into an instant, ToCivil turns it
 * back, and Unix builds one from seconds and nanoseconds. FormatAnsic is compared with exact
 * strings, padding included.
 */
#include "lib/base/time.hpp"

#include <gtest/gtest.h>

namespace binkeeper {
namespace {

TEST(TimeTest, ZeroValueIsYearOneUtc) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  Civil c = zero.ToCivil();
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.weekday, 1);  // Monday
}

TEST(TimeTest, CivilRoundTripsInTheCarriedZone) {
  struct Case {
    Civil civil;
    int32_t offset;
    int64_t unix;
  };
  // The offset is in seconds and is subtracted to reach Unix time: 14:07:09 at 3600 is 13:07:09
  // UTC, which gives 1709644029. The last row lies before 1970.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0, 4}, 0, 0},
      {{2024, 3, 5, 14, 7, 9, 500'000'000, 2}, 3600, 1709644029},
      {{2000, 2, 29, 23, 59, 59, 0, 2}, -5 * 3600, 951886799},
      {{1969, 12, 31, 23, 59, 59, 0, 3}, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    Time t = Time::FromCivil(c.civil, c.offset);
    EXPECT_EQ(t.UnixSeconds(), c.unix);
    EXPECT_EQ(t.Offset(), c.offset);
    Civil back = t.ToCivil();
    EXPECT_EQ(back.year, c.civil.year);
    EXPECT_EQ(back.month, c.civil.month);
    EXPECT_EQ(back.day, c.civil.day);
    EXPECT_EQ(back.hour, c.civil.hour);
    EXPECT_EQ(back.minute, c.civil.minute);
    EXPECT_EQ(back.second, c.civil.second);
    EXPECT_EQ(back.nanosecond, c.civil.nanosecond);
    EXPECT_EQ(back.weekday, c.civil.weekday);
  }
}

TEST(TimeTest, UnixNormalisesNanosecondsAndComparesInstants) {
  Time t = Time::Unix(10, -1);
  EXPECT_EQ(t.UnixSeconds(), 9);
  EXPECT_EQ(t.Nanosecond(), 999'999'999);
  // Equal looks at the instant alone, while == also sees the differing offsets.
  EXPECT_TRUE(Time::Unix(100, 0, 3600).Equal(Time::Unix(100, 0, 0)));
  EXPECT_FALSE(Time::Unix(100, 0, 3600) == Time::Unix(100, 0, 0));
  EXPECT_EQ(Time::Unix(1, 5'000'000).UnixMilli(), 1005);
}

}  // namespace
}  // namespace binkeeper

namespace binkeeper {
namespace {

TEST(TimeTest, AnsicLayoutPadsTheDayAndUsesTheCarriedZone) {
  // No weekday is passed in, so Tue has to come from the date.
  EXPECT_EQ(FormatAnsic(Time::FromCivil({2024, 3, 5, 14, 7, 9}, 3600)), "Tue Mar  5 14:07:09 2024");
  EXPECT_EQ(FormatAnsic(Time::FromCivil({2024, 12, 25, 0, 0, 1}, -7200)),
            "Wed Dec 25 00:00:01 2024");
  EXPECT_EQ(FormatAnsic(Time()), "Mon Jan  1 00:00:00 0001");
}

}  // namespace
}  // namespace binkeeper
