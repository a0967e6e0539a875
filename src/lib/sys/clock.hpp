// What the system knows about time: the wall clock and the local zone.
#pragma once

#include <cstdint>

#include "lib/base/time.hpp"

namespace binkeeper::sys {

/// The current time in the process's local zone (its offset at this moment).
Time Now();

/// The local zone's offset east of UTC, in seconds, at the instant `unix_seconds`.
int32_t LocalOffset(int64_t unix_seconds);

}  // namespace binkeeper::sys
