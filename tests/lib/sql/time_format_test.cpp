#include "lib/sql/time_format.hpp"

#include <gtest/gtest.h>

#include "lib/sys/clock.hpp"

namespace binkeeper::sql {
namespace {

Time At(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos,
        int32_t offset) {
  Civil c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  c.nanosecond = nanos;
  return Time::FromCivil(c, offset);
}

TEST(FormatTimeTest, WritesTheCarriedZoneAndTrimsTheFraction) {
  struct Case {
    const char* name;
    Time time;
    const char* want;
  };
  const Case cases[] = {
      {"half second", At(2024, 3, 5, 14, 7, 9, 500'000'000, 3600), "2024-03-05 14:07:09.5+01:00"},
      {"no fraction", At(2024, 3, 5, 14, 7, 9, 0, 3600), "2024-03-05 14:07:09+01:00"},
      {"utc", At(2024, 3, 5, 14, 7, 9, 0, 0), "2024-03-05 14:07:09+00:00"},
      {"nine digits", At(2024, 3, 5, 14, 7, 9, 123'456'789, 0),
       "2024-03-05 14:07:09.123456789+00:00"},
      {"trailing zeros", At(2024, 3, 5, 14, 7, 9, 120'000'000, 0), "2024-03-05 14:07:09.12+00:00"},
      {"one nanosecond", At(2024, 3, 5, 14, 7, 9, 1, 0), "2024-03-05 14:07:09.000000001+00:00"},
      {"negative", At(1999, 12, 31, 23, 59, 59, 0, -5 * 3600), "1999-12-31 23:59:59-05:00"},
      {"half hour east", At(2024, 1, 2, 3, 4, 5, 0, 19800), "2024-01-02 03:04:05+05:30"},
      {"half hour west", At(2024, 1, 2, 3, 4, 5, 0, -12600), "2024-01-02 03:04:05-03:30"},
      {"under an hour west", At(2024, 1, 2, 3, 4, 5, 0, -1800), "2024-01-02 03:04:05-00:30"},
      {"zero time", Time(), "0001-01-01 00:00:00+00:00"},
      {"same instant elsewhere", At(2024, 3, 5, 14, 7, 9, 0, 3600).In(-7200),
       "2024-03-05 11:07:09-02:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatTime(c.time), c.want);
  }
}

TEST(ParseTimeTest, TriesTheLayoutsInOrder) {
  struct Case {
    const char* text;
    Time want;
  };
  const Case cases[] = {
      // The nine layouts.
      {"2024-03-05 14:07:09.5+01:00", At(2024, 3, 5, 14, 7, 9, 500'000'000, 3600)},
      {"2024-03-05T14:07:09+01:00", At(2024, 3, 5, 14, 7, 9, 0, 3600)},
      {"2024-03-05 14:07:09.123", At(2024, 3, 5, 14, 7, 9, 123'000'000, 0)},
      {"2024-03-05T14:07:09.123456789", At(2024, 3, 5, 14, 7, 9, 123'456'789, 0)},
      {"2024-03-05 14:07:09", At(2024, 3, 5, 14, 7, 9, 0, 0)},
      {"2024-03-05T14:07:09", At(2024, 3, 5, 14, 7, 9, 0, 0)},
      {"2024-03-05 14:07", At(2024, 3, 5, 14, 7, 0, 0, 0)},
      {"2024-03-05T14:07", At(2024, 3, 5, 14, 7, 0, 0, 0)},
      {"2024-03-05", At(2024, 3, 5, 0, 0, 0, 0, 0)},
      // Offsets are kept as stored.
      {"2024-03-05 14:07:09-03:30", At(2024, 3, 5, 14, 7, 9, 0, -12600)},
      {"2024-03-05 14:07:09+00:00", At(2024, 3, 5, 14, 7, 9, 0, 0)},
      {"2024-03-05 14:07:09.25-00:30", At(2024, 3, 5, 14, 7, 9, 250'000'000, -1800)},
      // A trailing Z means UTC.
      {"2024-03-05T14:07:09Z", At(2024, 3, 5, 14, 7, 9, 0, 0)},
      {"2024-03-05 14:07:09.5Z", At(2024, 3, 5, 14, 7, 9, 500'000'000, 0)},
      // Digits past nanoseconds are read and dropped.
      {"2024-03-05 14:07:09.1234567891", At(2024, 3, 5, 14, 7, 9, 123'456'789, 0)},
      {"2024-02-29", At(2024, 2, 29, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseTimeText(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << FormatTime(*got);
    EXPECT_EQ(ParseTime(c.text), c.want);
  }
}

TEST(ParseTimeTest, TextThatFitsNoLayoutIsTheZeroTime) {
  const char* cases[] = {
      "",
      "yesterday",
      "2024-3-05",
      "2023-02-29",
      "2024-13-01",
      "2024-03-05 24:00",
      "2024-03-05 14:60",
      "2024-03-05 14:07:09+0100",
      "2024-03-05 14:07:09 +01:00",
      "2024-03-05 14:07:09.",
      "2024-03-05 14:07:09ZZ",
      "2024-03-05 14",
      "2024-03-05x",
      "1709647629",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseTimeText(text).has_value());
    EXPECT_TRUE(ParseTime(text).IsZero());
  }
}

TEST(ParseTimeTest, ReadsBackWhatFormatTimeWrites) {
  const Time times[] = {At(2024, 3, 5, 14, 7, 9, 500'000'000, 3600), At(1970, 1, 1, 0, 0, 0, 0, 0),
                        At(2038, 1, 19, 3, 14, 8, 999'999'999, -12600), At(1, 1, 1, 0, 0, 0, 0, 0),
                        sys::Now()};
  for (const Time& t : times) {
    SCOPED_TRACE(FormatTime(t));
    EXPECT_EQ(ParseTime(FormatTime(t)), t);
  }
}

TEST(TimeFromUnixIntegerTest, SecondsOrMillisecondsByMagnitude) {
  struct Case {
    int64_t value;
    Time want;
  };
  const Case cases[] = {
      {0, Time::Unix(0)},
      {1709647629, Time::Unix(1709647629)},
      {-1709647629, Time::Unix(-1709647629)},
      {1'000'000'000'000, Time::Unix(1'000'000'000'000)},
      {1'000'000'000'001, Time::Unix(1'000'000'000, 1'000'000)},
      {1709647629500, Time::Unix(1709647629, 500'000'000)},
      {-1709647629500, Time::Unix(-1709647630, 500'000'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Time got = TimeFromUnixInteger(c.value);
    EXPECT_EQ(got, c.want) << FormatTime(got);
    EXPECT_EQ(got.Offset(), 0);
  }
}

}  // namespace
}  // namespace binkeeper::sql
