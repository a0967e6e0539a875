#include "lib/sql/time_format.hpp"

#include <cstring>

namespace binkeeper::sql {
namespace {

// One accepted layout of stored time text.
struct Layout {
  char separator;  // between date and time; 0 for the date alone
  bool seconds;
  bool fraction;  // an optional fraction after the seconds
  bool offset;    // a required ±HH:MM
};

constexpr Layout kLayouts[] = {
    {' ', true, true, true},    {'T', true, true, true},    {' ', true, true, false},
    {'T', true, true, false},   {' ', true, false, false},  {'T', true, false, false},
    {' ', false, false, false}, {'T', false, false, false}, {0, false, false, false},
};

bool IsLeap(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// A cursor over the text; each step consumes only on success.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool Done() const { return pos_ == text_.size(); }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool Char(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  // Exactly `width` decimal digits.
  bool Number(int width, int64_t& out) {
    if (text_.size() - pos_ < static_cast<size_t>(width)) return false;
    int64_t value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    out = value;
    return true;
  }
  // A point or comma followed by at least one digit; digits past the ninth are read and
  // dropped. Leaves the cursor alone (and `nanos` 0) when no fraction follows.
  void Fraction(int32_t& nanos) {
    nanos = 0;
    if (pos_ + 1 >= text_.size() || (text_[pos_] != '.' && text_[pos_] != ',') ||
        text_[pos_ + 1] < '0' || text_[pos_ + 1] > '9') {
      return;
    }
    ++pos_;
    int digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (text_[pos_] - '0');
        ++digits;
      }
      ++pos_;
    }
    for (; digits < 9; ++digits) nanos *= 10;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<Time> ParseLayout(std::string_view text, const Layout& layout) {
  Scanner s(text);
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int32_t offset = 0;
  if (!s.Number(4, year) || !s.Char('-') || !s.Number(2, month) || !s.Char('-') ||
      !s.Number(2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(static_cast<int>(month), year)) {
    return std::nullopt;
  }
  if (layout.separator != 0) {
    if (!s.Char(layout.separator) || !s.Number(2, hour) || !s.Char(':') || !s.Number(2, minute))
      return std::nullopt;
    if (layout.seconds && (!s.Char(':') || !s.Number(2, second))) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (layout.fraction) s.Fraction(nanos);
    if (layout.offset) {
      const bool negative = s.Peek('-');
      if (!s.Char('+') && !s.Char('-')) return std::nullopt;
      int64_t oh = 0, om = 0;
      if (!s.Number(2, oh) || !s.Char(':') || !s.Number(2, om)) return std::nullopt;
      if (oh > 24 || om > 59) return std::nullopt;
      offset = static_cast<int32_t>((oh * 3600 + om * 60) * (negative ? -1 : 1));
    }
  }
  if (!s.Done()) return std::nullopt;
  Civil civil;
  civil.year = year;
  civil.month = static_cast<int>(month);
  civil.day = static_cast<int>(day);
  civil.hour = static_cast<int>(hour);
  civil.minute = static_cast<int>(minute);
  civil.second = static_cast<int>(second);
  civil.nanosecond = nanos;
  return Time::FromCivil(civil, offset);
}

// "00" to "99", so that two digits cost one copy.
constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Two decimal digits of 0..99.
char* PutTwo(char* p, uint32_t v) {
  std::memcpy(p, &kPairs[2 * v], 2);
  return p + 2;
}

// The decimal digits of `v`, zero-padded to at least `width`.
char* PutPadded(char* p, uint64_t v, int width) {
  if (width == 4 && v < 10000) {
    const auto u = static_cast<uint32_t>(v);
    return PutTwo(PutTwo(p, u / 100), u % 100);
  }
  if (width == 2 && v < 100) return PutTwo(p, static_cast<uint32_t>(v));
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Exactly the first layout, "YYYY-MM-DD HH:MM:SS[.fraction]±HH:MM" with a space, read at its
// fixed places: the layout the store writes, so nearly every stored time. Empty whenever the
// text is anything else (the layouts are then tried in turn), so that whatever it reads is what
// ParseLayout reads.
std::optional<Time> ParseStoredLayout(std::string_view s) {
  const size_t n = s.size();
  if (n < 25) return std::nullopt;
  auto digit = [s](size_t i) { return static_cast<unsigned>(s[i] - '0'); };
  auto two = [&digit](size_t i) { return static_cast<int>(digit(i) * 10 + digit(i + 1)); };
  static constexpr size_t kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (size_t i : kDigits) {
    if (digit(i) > 9) return std::nullopt;
  }
  if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
      (s[n - 6] != '+' && s[n - 6] != '-') || s[n - 3] != ':' || digit(n - 5) > 9 ||
      digit(n - 4) > 9 || digit(n - 2) > 9 || digit(n - 1) > 9) {
    return std::nullopt;
  }
  int32_t nanos = 0;
  if (n > 25) {
    // A point or comma and at least one digit; those past the ninth are dropped.
    if ((s[19] != '.' && s[19] != ',') || n < 27) return std::nullopt;
    int digits = 0;
    for (size_t i = 20; i < n - 6; ++i) {
      if (digit(i) > 9) return std::nullopt;
      if (digits < 9) {
        nanos = nanos * 10 + static_cast<int32_t>(digit(i));
        ++digits;
      }
    }
    for (; digits < 9; ++digits) nanos *= 10;
  }
  Civil civil;
  civil.year = two(0) * 100 + two(2);
  civil.month = two(5);
  civil.day = two(8);
  civil.hour = two(11);
  civil.minute = two(14);
  civil.second = two(17);
  civil.nanosecond = nanos;
  const int oh = two(n - 5);
  const int om = two(n - 2);
  if (civil.month < 1 || civil.month > 12 || civil.day < 1 ||
      civil.day > DaysIn(civil.month, civil.year) || civil.hour > 23 || civil.minute > 59 ||
      civil.second > 59 || oh > 24 || om > 59) {
    return std::nullopt;
  }
  const int32_t offset = (oh * 3600 + om * 60) * (s[n - 6] == '-' ? -1 : 1);
  return Time::FromCivil(civil, offset);
}

}  // namespace

TimeText FormatTimeText(const Time& t) {
  const Civil c = t.ToCivil();
  TimeText out;
  char* p = out.chars.data();
  if (c.year >= 0 && c.year <= 9999) {
    // Nearly every year: its four digits as two pairs.
    const auto year = static_cast<uint32_t>(c.year);
    p = PutTwo(PutTwo(p, year / 100), year % 100);
  } else {
    // The year as "%04lld" writes it: a negative one keeps its sign within the four places.
    const uint64_t year =
        c.year < 0 ? 0 - static_cast<uint64_t>(c.year) : static_cast<uint64_t>(c.year);
    if (c.year < 0) *p++ = '-';
    p = PutPadded(p, year, c.year < 0 ? 3 : 4);
  }
  *p++ = '-';
  p = PutTwo(p, static_cast<uint32_t>(c.month));
  *p++ = '-';
  p = PutTwo(p, static_cast<uint32_t>(c.day));
  *p++ = ' ';
  p = PutTwo(p, static_cast<uint32_t>(c.hour));
  *p++ = ':';
  p = PutTwo(p, static_cast<uint32_t>(c.minute));
  *p++ = ':';
  p = PutTwo(p, static_cast<uint32_t>(c.second));
  if (c.nanosecond != 0) {
    *p++ = '.';
    // Nine digits, less the trailing zeros.
    const auto n = static_cast<uint32_t>(c.nanosecond);
    const uint32_t low = n % 100'000'000;
    *p = static_cast<char>('0' + n / 100'000'000);
    char* end =
        PutTwo(PutTwo(PutTwo(PutTwo(p + 1, low / 1'000'000), low / 10'000 % 100), low / 100 % 100),
               low % 100);
    while (end[-1] == '0') --end;
    p = end;
  }
  const int64_t offset = t.Offset();
  const uint64_t magnitude = static_cast<uint64_t>(offset < 0 ? -offset : offset);
  *p++ = offset < 0 ? '-' : '+';
  p = magnitude < 100 * 3600 ? PutTwo(p, static_cast<uint32_t>(magnitude / 3600))
                             : PutPadded(p, magnitude / 3600, 2);
  *p++ = ':';
  p = PutTwo(p, static_cast<uint32_t>(magnitude / 60 % 60));
  out.size = static_cast<size_t>(p - out.chars.data());
  return out;
}

std::string FormatTime(const Time& t) {
  const TimeText text = FormatTimeText(t);
  return std::string(text.view());
}

std::optional<Time> ParseTimeText(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  if (auto t = ParseStoredLayout(text)) return t;
  for (const Layout& layout : kLayouts) {
    if (auto t = ParseLayout(text, layout)) return t;
  }
  return std::nullopt;
}

Time ParseTime(std::string_view text) {
  return ParseTimeText(text).value_or(Time());
}

Time TimeFromUnixInteger(int64_t value) {
  if (value > 1'000'000'000'000 || value < -1'000'000'000'000) {
    return Time::Unix(value / 1000, (value % 1000) * 1'000'000);
  }
  return Time::Unix(value);
}

}  // namespace binkeeper::sql
