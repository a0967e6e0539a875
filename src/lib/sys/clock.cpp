#include "lib/sys/clock.hpp"

#include <chrono>
#include <ctime>

namespace binkeeper::sys {

Time Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Floor division, so that an instant before the epoch keeps nanoseconds in [0, 1e9).
  const int64_t sec = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0);
  return Time::Unix(sec, ns - sec * 1'000'000'000, LocalOffset(sec));
}

int32_t LocalOffset(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace binkeeper::sys
