// The text form in which points in time are stored, and the layouts accepted when reading
// one back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/time.hpp"

namespace binkeeper::sql {

/// The text of a time kept in place, without an allocation: what FormatTime returns.
struct TimeText {
  /// Room for the longest text: a twelve-digit year with its sign, nine fraction digits and
  /// an offset of six-digit hours.
  std::array<char, 56> chars;
  size_t size = 0;
  std::string_view view() const { return {chars.data(), size}; }
};

/// "YYYY-MM-DD HH:MM:SS[.fraction]±HH:MM" in the zone `t` carries; the fraction appears only
/// when non-zero, without trailing zeros; UTC is written "+00:00". The year has at least four
/// digits (a negative one a sign and at least three), the offset's hours at least two.
std::string FormatTime(const Time& t);
/// FormatTime's text, in place.
TimeText FormatTimeText(const Time& t);

/// Reads `text` after removing one trailing "Z", trying in order: date time[.fraction]±HH:MM
/// (space or "T" between date and time), date time[.fraction], date HH:MM:SS, date HH:MM,
/// date alone. UTC unless the text carries an offset, which the result keeps. Empty when no
/// layout fits.
std::optional<Time> ParseTimeText(std::string_view text);

/// ParseTimeText, or the zero time when no layout fits.
Time ParseTime(std::string_view text);

/// An integer read from a date/time column: Unix seconds, or Unix milliseconds when its
/// magnitude exceeds 10^12; in UTC.
Time TimeFromUnixInteger(int64_t value);

}  // namespace binkeeper::sql
