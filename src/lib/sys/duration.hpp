// Durations in the notation of Go's time package: "1h30m", "90s", "1.5h", "300ms".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace binkeeper::sys {

/// `text` as a duration: a sequence of decimal numbers, each with an optional fraction and a
/// unit (ns, us, µs, ms, s, m, h), with an optional sign; "0" alone needs no unit. An error
/// `time: invalid duration "<text>"` (or `unknown unit`, `missing unit`) otherwise.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

/// `d` as Go writes it: "1h0m0s", "1m30s", "3s", "1.5s", "300ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace binkeeper::sys
