// The text form in which points in time are stored, and the layouts accepted when reading
// one back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/time.hpp"

namespace binkeeper::sql {

/// "YYYY-MM-DD HH:MM:SS[.fraction]±HH:MM" in the zone `t` carries; the fraction appears only
/// when non-zero, without trailing zeros; UTC is written "+00:00".
std::string FormatTime(const Time& t);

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
