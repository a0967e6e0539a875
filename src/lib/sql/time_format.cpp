#include "lib/sql/time_format.hpp"

#include <cstdio>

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

}  // namespace

std::string FormatTime(const Time& t) {
  const Civil c = t.ToCivil();
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (c.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", c.nanosecond);
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  const int32_t offset = t.Offset();
  const int32_t magnitude = offset < 0 ? -offset : offset;
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                    magnitude / 60 % 60);
  out.append(buf, static_cast<size_t>(n));
  return out;
}

std::optional<Time> ParseTimeText(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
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
