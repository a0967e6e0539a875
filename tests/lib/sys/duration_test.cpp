/*
 * Checks that durations are read and written in Go's notation, with std::chrono values as the
 * reference. Reading accepts several spellings of one value, while writing has a single form for
 * each, so 90m reads as 90 minutes but is written as 1h30m0s.
 */
#include "lib/sys/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace binkeeper::sys {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

TEST(DurationTest, ParsesGoNotation) {
  struct Case {
    const char* text;
    nanoseconds value;
  };
  // A bare 0 is the one number here without a unit. The bytes c2 b5 are the micro sign in UTF-8,
  // an alternative to the u in us.
  const Case cases[] = {
      {"3s", 3s},          {"90m", 90min},  {"2h", 2h},
      {"1h30m", 90min},    {"1.5h", 90min}, {"300ms", 300ms},
      {".5s", 500ms},      {"1h0m0s", 1h},  {"0", 0ns},
      {"-2m", -2min},      {"+1s", 1s},     {"1us", 1us},
      {"1\xc2\xb5s", 1us}, {"2ns", 2ns},    {"1m1.001s", 61001ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseDuration(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, c.value);
  }
}

TEST(DurationTest, RefusesWhatIsNoDuration) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A unit runs up to the next digit or point, which is why 1h-1m complains about "h-"; a sign is
  // taken only at the front. The last row overflows 64-bit nanoseconds.
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"soon", "time: invalid duration \"soon\""},
      {"10", "time: missing unit in duration \"10\""},
      {"3d", "time: unknown unit \"d\" in duration \"3d\""},
      {"1h-1m", "time: unknown unit \"h-\" in duration \"1h-1m\""},
      {".s", "time: invalid duration \".s\""},
      {"99999999999h", "time: invalid duration \"99999999999h\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseDuration(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(DurationTest, FormatsAsGoDoes) {
  struct Case {
    nanoseconds value;
    const char* text;
  };
  // From one second up, the smaller units are written even when zero, as in 1h0m0s. Below that a
  // single unit is used, as in 300ms.
  const Case cases[] = {{1h, "1h0m0s"}, {90min, "1h30m0s"}, {3s, "3s"},           {1500ms, "1.5s"},
                        {1min, "1m0s"}, {300ms, "300ms"},   {1us, "1\xc2\xb5s"},  {2ns, "2ns"},
                        {0ns, "0s"},    {-90s, "-1m30s"},   {61001ms, "1m1.001s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDuration(c.value), c.text);
  }
}

}  // namespace
}  // namespace binkeeper::sys
