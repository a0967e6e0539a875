/*
 * Pins the text form of Time values in both directions, and the reading of plain integers as
 * times. Tables of literal rows cover the known edges, with At turning calendar fields into a
 * Time. Two random runs widen this: one compares FormatTime with the independent PrintfFormat, the
 * other passes FormatTime's output to ParseTime and expects the starting value back. The writer
 * accepts more years than the reader does, so the round trip draws from a narrower range than the
 * formatting run.
 */
#include "lib/sql/time_format.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "lib/sys/clock.hpp"

namespace binkeeper::sql {
namespace {

// The fields are the wall clock at the given offset in seconds east of UTC, not UTC itself:
// 14:07:09 with offset 3600 is the instant 13:07:09 UTC.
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

// The fraction ends at its last nonzero digit and vanishes with its point at zero: 120'000'000
// nanoseconds print as .12. A zero offset is still written out as +00:00. The sign belongs to the
// whole offset, so -1800 seconds prints as -00:30 although its hours are zero.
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

// Years are padded to four characters with the minus sign counted, so -1 gives -001, and longer
// years are written in full. Offset seconds are cut toward zero: 3659 gives +01:00 and -3690 gives
// -01:01.
TEST(FormatTimeTest, EdgesOfTheYearTheOffsetAndTheFraction) {
  struct Case {
    const char* name;
    Time time;
    const char* want;
  };
  const Case cases[] = {
      {"year under 1000", At(999, 12, 31, 23, 59, 59, 0, 0), "0999-12-31 23:59:59+00:00"},
      {"two-digit year", At(42, 6, 1, 0, 0, 0, 0, 0), "0042-06-01 00:00:00+00:00"},
      {"year 0", At(0, 1, 1, 0, 0, 0, 0, 0), "0000-01-01 00:00:00+00:00"},
      {"year -1", At(-1, 1, 1, 0, 0, 0, 0, 0), "-001-01-01 00:00:00+00:00"},
      {"year -12345", At(-12345, 1, 1, 0, 0, 0, 0, 0), "-12345-01-01 00:00:00+00:00"},
      {"year 9999", At(9999, 12, 31, 23, 59, 59, 999'999'999, 0),
       "9999-12-31 23:59:59.999999999+00:00"},
      {"year 10000", At(10000, 1, 1, 0, 0, 0, 0, 0), "10000-01-01 00:00:00+00:00"},
      {"year 123456789", At(123456789, 7, 4, 1, 2, 3, 0, 0), "123456789-07-04 01:02:03+00:00"},
      {"zero time with a fraction", Time::Unix(Time::kZeroUnixSeconds, 10),
       "0001-01-01 00:00:00.00000001+00:00"},
      {"zero time west", Time().In(-3600), "0000-12-31 23:00:00-01:00"},
      {"offset seconds dropped", At(2024, 1, 2, 3, 4, 5, 0, 3600 + 59),
       "2024-01-02 03:04:05+01:00"},
      {"negative offset seconds dropped", At(2024, 1, 2, 3, 4, 5, 0, -(3600 + 60 + 30)),
       "2024-01-02 03:04:05-01:01"},
      {"offset of 14 hours", At(2024, 1, 2, 3, 4, 5, 0, 14 * 3600), "2024-01-02 03:04:05+14:00"},
      {"offset of 100 hours", At(2024, 1, 2, 3, 4, 5, 0, -100 * 3600),
       "2024-01-02 03:04:05-100:00"},
      {"half a second west", At(2024, 1, 2, 3, 4, 5, 500'000'000, -3600),
       "2024-01-02 03:04:05.5-01:00"},
      {"tenth of a microsecond", At(2024, 1, 2, 3, 4, 5, 100, 0),
       "2024-01-02 03:04:05.0000001+00:00"},
      {"leap day", At(2024, 2, 29, 12, 0, 0, 0, 0), "2024-02-29 12:00:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatTime(c.time), c.want);
    EXPECT_EQ(FormatTimeText(c.time).view(), c.want);
  }
}

// The text as printf writes it, field by field: what FormatTime has always written.
std::string PrintfFormat(const Time& t) {
  const Civil c = t.ToCivil();
  char buf[128];
  // The width in %04lld includes the sign, which is how year -1 becomes -001. The returned length
  // then bounds the string built from the buffer.
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  // Without this condition a zero fraction would be trimmed to a lone point. A nonzero one stops
  // the trimming at its last significant digit: .500000000 becomes .5.
  if (c.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", c.nanosecond);
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  // The sign is taken from the whole offset because division loses it under an hour: -1800 / 3600
  // is 0. The magnitude 1800 gives 0 hours and 1800 / 60 % 60 = 30 minutes.
  const int64_t offset = t.Offset();
  const int64_t magnitude = offset < 0 ? -offset : offset;
  n = std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset < 0 ? '-' : '+',
                    static_cast<long long>(magnitude / 3600),
                    static_cast<long long>(magnitude / 60 % 60));
  out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(FormatTimeTest, WritesWhatPrintfWritesOverTheWholeRange) {
  std::mt19937_64 random(20240305);
  // Seconds over about ±300,000 years, offsets up to ±150 hours, any nanosecond; one in four
  // with whole seconds.
  std::uniform_int_distribution<int64_t> seconds(-10'000'000'000'000, 10'000'000'000'000);
  // Drawn by the second rather than the minute, so the run also covers offsets whose seconds both
  // writers must drop.
  std::uniform_int_distribution<int32_t> offsets(-150 * 3600, 150 * 3600);
  std::uniform_int_distribution<int32_t> nanos(0, 999'999'999);
  for (int i = 0; i < 20'000; ++i) {
    // Zero is forced here because a uniform draw from a billion values would hardly ever hit it,
    // and the branch without a fraction would go untested.
    const int32_t nano = i % 4 == 0 ? 0 : nanos(random);
    const Time t = Time::Unix(seconds(random), nano, offsets(random));
    const std::string want = PrintfFormat(t);
    ASSERT_EQ(FormatTime(t), want) << t.UnixSeconds() << " " << t.Nanosecond() << " " << t.Offset();
  }
}

// A text without an offset is read as UTC, and missing clock parts count as zero: 2024-03-05 14:07
// means 14:07:00.
TEST(ParseTimeTest, TriesTheLayoutsInOrder) {
  struct Case {
    const char* text;
    Time want;
  };
  // The reader takes more than FormatTime writes: a comma may open the fraction, a tenth fraction
  // digit is cut without rounding, and a Z after a numeric offset leaves that offset in force.
  // Offset hours go up to 24, so -24:59 is -(86400 + 3540) = -89940 seconds.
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
      // The layout the store writes, at its edges.
      {"2024-03-05 14:07:09.1234567891+01:00", At(2024, 3, 5, 14, 7, 9, 123'456'789, 3600)},
      {"2024-03-05 14:07:09,25+01:00", At(2024, 3, 5, 14, 7, 9, 250'000'000, 3600)},
      {"2024-03-05 14:07:09.000000001-01:00", At(2024, 3, 5, 14, 7, 9, 1, -3600)},
      {"2024-03-05 14:07:09+01:00Z", At(2024, 3, 5, 14, 7, 9, 0, 3600)},
      {"2024-03-05 14:07:09+24:00", At(2024, 3, 5, 14, 7, 9, 0, 24 * 3600)},
      {"2024-03-05 14:07:09-24:59", At(2024, 3, 5, 14, 7, 9, 0, -(24 * 3600 + 59 * 60))},
      {"2024-02-29 23:59:59+00:00", At(2024, 2, 29, 23, 59, 59, 0, 0)},
      {"2000-02-29 00:00:00+00:00", At(2000, 2, 29, 0, 0, 0, 0, 0)},
      {"0000-01-01 00:00:00+00:00", At(0, 1, 1, 0, 0, 0, 0, 0)},
      {"0999-12-31 23:59:59.5+00:00", At(999, 12, 31, 23, 59, 59, 500'000'000, 0)},
      {"0001-01-01 00:00:00+00:00", Time()},
      {"9999-12-31 23:59:59.999999999+00:00", At(9999, 12, 31, 23, 59, 59, 999'999'999, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseTimeText(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << FormatTime(*got);
    EXPECT_EQ(ParseTime(c.text), c.want);
  }
}

// ParseTimeText reports the failure, while ParseTime turns it into the zero time. The valid text
// 0001-01-01 00:00:00+00:00 gives that same value, so a caller who must tell the two apart needs
// ParseTimeText.
TEST(ParseTimeTest, TextThatFitsNoLayoutIsTheZeroTime) {
  // Day limits follow the calendar: 1900 is no leap year because it is divisible by 100 but not by
  // 400, while 2000-02-29 is accepted above. Numbers need their full width, so 2024-3-05 and +1:00
  // fail.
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
      // The layout the store writes, broken at each of its places.
      "2023-02-29 00:00:00+00:00",
      "1900-02-29 00:00:00+00:00",
      "2024-04-31 00:00:00+00:00",
      "2024-00-01 00:00:00+00:00",
      "2024-03-00 00:00:00+00:00",
      "2024-03-05 24:00:00+00:00",
      "2024-03-05 14:60:00+00:00",
      "2024-03-05 14:07:60+00:00",
      "2024-03-05 14:07:09+25:00",
      "2024-03-05 14:07:09+01:60",
      "2024-03-05 14:07:09.+01:00",
      "2024-03-05 14:07:09.5x+01:00",
      "2024-03-05 14:07:09x5+01:00",
      "2024-03-05 14:07:09*01:00",
      "2024-03-05 14:07:09+01-00",
      "2024-03-05 14:07:09+1:00",
      "2024-03-05 14:07:09+01:0a",
      "2024-03-05 14:07:0a+01:00",
      "2024-03-05_14:07:09+01:00",
      "202a-03-05 14:07:09+01:00",
      "10000-01-01 00:00:00+00:00",
      "-001-01-01 00:00:00+00:00",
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
  // Any instant of four-digit years, in any zone of whole minutes up to a day away.
  std::mt19937_64 random(17);
  // The bounds stay a day inside the years 0000 to 9999, so that a zone shift of up to 24 hours
  // cannot push the written year out of the four digits the reader takes. The lowest instant at
  // -24:00 is written as 0000-01-01 00:00:00.
  std::uniform_int_distribution<int64_t> seconds(At(0, 1, 2, 0, 0, 0, 0, 0).UnixSeconds(),
                                                 At(9999, 12, 30, 0, 0, 0, 0, 0).UnixSeconds());
  // Whole minutes only, since FormatTime drops offset seconds and they could not be read back.
  std::uniform_int_distribution<int32_t> minutes(-24 * 60, 24 * 60);
  std::uniform_int_distribution<int32_t> nanos(0, 999'999'999);
  for (int i = 0; i < 20'000; ++i) {
    const Time t =
        Time::Unix(seconds(random), i % 3 == 0 ? 0 : nanos(random), minutes(random) * 60);
    ASSERT_EQ(ParseTime(FormatTime(t)), t) << FormatTime(t);
  }
}

// The limit itself still counts as seconds. One more, 1'000'000'000'001, is taken as milliseconds
// and splits into 1'000'000'000 seconds and 1'000'000 nanoseconds.
TEST(TimeFromUnixIntegerTest, SecondsOrMillisecondsByMagnitude) {
  struct Case {
    int64_t value;
    Time want;
  };
  // Negative milliseconds round the seconds down so that the nanoseconds stay positive:
  // -1709647629500 is -1709647630 seconds plus 500'000'000 nanoseconds.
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
