#include "lib/sys/ticker.hpp"

#include <stdexcept>
#include <thread>

namespace binkeeper::sys {

namespace {

class Steady : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint when) override {
    while (Now() < when) std::this_thread::sleep_until(when);
  }
};

}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

Ticker::Ticker(std::chrono::nanoseconds period, Clock& clock)
    : clock_(clock), start_(clock.Now()), period_(period), next_(start_ + period) {
  if (period <= std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("binkeeper::sys::Ticker needs a positive period");
  }
}

void Ticker::Wait() {
  const Clock::TimePoint now = clock_.Now();
  if (now < next_) {
    clock_.SleepUntil(next_);
    next_ += period_;
    return;
  }
  // The caller is late: the first missed tick is the one it gets now, and every other tick
  // up to now is dropped, so the next one is the first multiple of the period after now.
  const auto elapsed = now - start_;
  next_ = start_ + (elapsed / period_ + 1) * period_;
}

}  // namespace binkeeper::sys
