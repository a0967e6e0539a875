// A periodic timer that keeps its own rhythm: ticks fall due at whole multiples of the period
// after the start, however long the caller takes between waits, and at most one tick is held
// for a caller that is late; the others it missed are dropped, not made up.
#pragma once

#include <chrono>

namespace binkeeper::sys {

/// Where a Ticker reads the time and sleeps; tests give a clock they move themselves.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  /// The current point on a clock that never goes back.
  virtual TimePoint Now() = 0;
  /// Returns once Now() has reached `when`.
  virtual void SleepUntil(TimePoint when) = 0;
};

/// The process's monotonic clock.
Clock& SteadyClock();

class Ticker {
 public:
  /// A ticker whose first tick falls due one `period` from now; `period` must be positive.
  explicit Ticker(std::chrono::nanoseconds period, Clock& clock = SteadyClock());

  /// Waits for the next tick: returns at once when a tick is already due (dropping any
  /// further ticks that fell due meanwhile), else sleeps until the next one is due.
  void Wait();

 private:
  Clock& clock_;
  Clock::TimePoint start_;
  std::chrono::nanoseconds period_;
  Clock::TimePoint next_;  // when the next tick not yet taken falls due
};

}  // namespace binkeeper::sys
