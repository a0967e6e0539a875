/*
 * Converts between nanosecond counts and duration text such as "1h30m". ParseDuration consumes its
 * input from the left, one number and unit at a time, and adds each up in unsigned arithmetic with
 * a check before the total can pass the int64 range. FormatDuration works on the magnitude and
 * puts the sign on last, using Fraction for the decimals.
 */
#include "lib/sys/duration.hpp"

#include <cstdint>
#include <limits>

#include "lib/base/format.hpp"

namespace binkeeper::sys {

namespace {

struct Unit {
  std::string_view name;
  uint64_t ns;
};

// Both encodings of the micro sign are listed so that either parses; FormatDuration writes the
// first.
constexpr Unit kUnits[] = {{"ns", 1},
                           {"us", 1'000},
                           {"\xc2\xb5s", 1'000},  // µs, micro sign
                           {"\xce\xbcs", 1'000},  // μs, Greek mu
                           {"ms", 1'000'000},
                           {"s", 1'000'000'000},
                           {"m", 60'000'000'000},
                           {"h", 3'600'000'000'000}};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Writes the fraction of `v` below `prec` digits, without trailing zeros.
std::string Fraction(uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    // Digits come lowest first, so zeros are skipped until the first nonzero one and kept after
    // it: 50 with `prec` 3 gives ".05", and 0 gives no text at all.
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  return digits.empty() ? std::string() : "." + digits;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // `text` shrinks as it is parsed, so errors quote this copy of the whole input.
  const std::string original(text);
  auto invalid = [&original] {
    return std::unexpected(NewError("time: invalid duration " + Quote(original)));
  };
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" passes too; "00" goes on and fails for its missing
  // unit.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return invalid();
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!text.empty()) {
    if (!(IsDigit(text[0]) || text[0] == '.')) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Checks that whole * 10 + digit stays within kMax before computing it. The loop still runs
      // to the last digit, and the wrapped number is discarded below.
      if (whole > (kMax - (text[i] - '0')) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    const bool had_whole = i > 0;
    uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      for (; i < text.size() && IsDigit(text[i]); ++i) {
        had_fraction = true;
        // Further digits are dropped without an error; `scale` stays in step with `fraction`, so
        // just precision is lost.
        if (fraction < kMax / 10) {
          fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
          scale *= 10;
        }
      }
    }
    // One side of the point is enough: "5.s" and ".5s" pass, ".s" does not.
    if ((!had_whole && !had_fraction) || overflow) return invalid();
    text.remove_prefix(i);
    size_t unit_length = 0;
    // A unit runs up to the next digit or point, so "1h-30m" yields the unknown unit "h-": a sign
    // counts just at the front.
    while (unit_length < text.size() && text[unit_length] != '.' && !IsDigit(text[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) {
      return std::unexpected(NewError("time: missing unit in duration " + Quote(original)));
    }
    const std::string_view name = text.substr(0, unit_length);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == name) unit = &u;
    }
    if (unit == nullptr) {
      return std::unexpected(NewError("time: unknown unit " + Quote(std::string(name)) +
                                      " in duration " + Quote(original)));
    }
    text.remove_prefix(unit_length);
    if (whole > kMax / unit->ns) return invalid();
    uint64_t value = whole * unit->ns;
    // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12 ns to the whole hour. The cast drops
    // anything below a nanosecond.
    if (had_fraction)
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(unit->ns) / scale));
    // `total` never exceeds kMax, so this subtraction cannot wrap and the negation at the end
    // cannot overflow.
    if (value > kMax - total) return invalid();
    total += value;
  }
  const auto signed_total = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(negative ? -signed_total : signed_total);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // Negating the smallest int64 directly would overflow, so one is added before the negation and
  // again after it.
  uint64_t u = negative ? static_cast<uint64_t>(-(count + 1)) + 1 : static_cast<uint64_t>(count);
  std::string text;
  if (u < 1'000'000'000) {
    // Below a second: the largest unit that keeps a whole part.
    int prec = 0;
    std::string unit;
    if (u < 1'000) {
      return (negative ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\xc2\xb5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    // 1'500 ns has `prec` 3 and so scale 1'000: whole part 1, fraction ".5", giving "1.5µs".
    uint64_t scale = 1;
    for (int i = 0; i < prec; ++i) scale *= 10;
    text = std::to_string(u / scale) + Fraction(u % scale, prec) + unit;
  } else {
    // Built from right to left: 90'500'000'000 ns gives ".5s", then "30.5s", then "1m30.5s".
    // Larger units appear when nonzero, but those below them stay, as in "1h0m0s".
    text = Fraction(u % 1'000'000'000, 9) + "s";
    u /= 1'000'000'000;
    text = std::to_string(u % 60) + text;
    u /= 60;
    if (u > 0) {
      text = std::to_string(u % 60) + "m" + text;
      u /= 60;
      if (u > 0) text = std::to_string(u) + "h" + text;
    }
  }
  return (negative ? "-" : "") + text;
}

}  // namespace binkeeper::sys
