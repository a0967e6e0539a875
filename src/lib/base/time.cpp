/*
 * Converts between Unix seconds and calendar fields by pure integer arithmetic, with no system
 * time zone involved. The offset is subtracted when a wall clock becomes an instant and added back
 * when fields are read. Formatting goes through the same breakdown.
 */
#include "lib/base/time.hpp"

#include <cstdio>

namespace binkeeper {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards negative infinity, where plain division rounds towards zero: -1 / 86400 gives -1,
// so the second before the epoch falls on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, Civil& c) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365: the last day of an era, 146096,
  // becomes 145999 and gives year 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
}

}  // namespace

Time Time::Unix(int64_t sec, int64_t nsec, int32_t offset) {
  Time t;
  // Keeps nsec_ within [0, 1e9) for negative input too: (0, -1) becomes second -1 and nanosecond
  // 999999999.
  const int64_t carry = FloorDiv(nsec, 1'000'000'000);
  t.sec_ = sec + carry;
  t.nsec_ = static_cast<int32_t>(nsec - carry * 1'000'000'000);
  t.offset_ = offset;
  return t;
}

Time Time::FromCivil(const Civil& c, int32_t offset) {
  const int64_t days = DaysFromCivil(c.year, c.month, c.day);
  const int64_t local = days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
  return Unix(local - offset, c.nanosecond, offset);
}

int64_t Time::UnixMilli() const {
  // Since nsec_ is never negative, this rounds down before the epoch as well.
  return sec_ * 1000 + nsec_ / 1'000'000;
}

Civil Time::ToCivil() const {
  const int64_t local = sec_ + offset_;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  Civil c;
  CivilFromDays(days, c);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nsec_;
  // 1970-01-01 was a Thursday.
  c.weekday = static_cast<int>((days % 7 + 7 + 4) % 7);
  return c;
}

std::string FormatAnsic(const Time& t) {
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Civil c = t.ToCivil();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04lld", kWeekdays[c.weekday],
                kMonths[c.month - 1], c.day, c.hour, c.minute, c.second,
                static_cast<long long>(c.year));
  return buf;
}

}  // namespace binkeeper
