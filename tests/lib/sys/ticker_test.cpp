#include "lib/sys/ticker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace binkeeper::sys {
namespace {

using std::chrono::milliseconds;

// A clock that moves only when told to, or when someone sleeps on it.
class FakeClock : public Clock {
 public:
  TimePoint Now() override { return now_; }
  void SleepUntil(TimePoint when) override {
    sleeps.push_back(when - TimePoint{});
    if (when > now_) now_ = when;
  }
  void Advance(std::chrono::nanoseconds d) { now_ += d; }
  /// Since the clock's zero.
  std::chrono::nanoseconds Elapsed() const { return now_ - TimePoint{}; }

  std::vector<std::chrono::nanoseconds> sleeps;

 private:
  TimePoint now_{};
};

TEST(TickerTest, FirstTickOnePeriodAfterTheStart) {
  FakeClock clock;
  Ticker ticker(milliseconds(100), clock);
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), milliseconds(100));
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), milliseconds(200));
}

TEST(TickerTest, KeepsItsRhythmWhateverTheCallerTakes) {
  FakeClock clock;
  Ticker ticker(milliseconds(100), clock);
  ticker.Wait();
  clock.Advance(milliseconds(60));  // a pass shorter than the period
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), milliseconds(200));
}

TEST(TickerTest, HoldsOneTickForALateCallerAndDropsTheRest) {
  FakeClock clock;
  Ticker ticker(milliseconds(100), clock);
  ticker.Wait();
  clock.Advance(milliseconds(350));  // a pass that outlasts three ticks
  const size_t sleeps = clock.sleeps.size();
  ticker.Wait();  // the one held tick: no sleep
  EXPECT_EQ(clock.sleeps.size(), sleeps);
  EXPECT_EQ(clock.Elapsed(), milliseconds(450));
  ticker.Wait();  // the missed ticks are not made up: the next is at 500
  EXPECT_EQ(clock.Elapsed(), milliseconds(500));
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), milliseconds(600));
}

TEST(TickerTest, ALateCallerExactlyOnATick) {
  FakeClock clock;
  Ticker ticker(milliseconds(100), clock);
  clock.Advance(milliseconds(200));
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), milliseconds(200));
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), milliseconds(300));
}

TEST(TickerTest, RealClockWaitsAtLeastThePeriod) {
  const auto start = std::chrono::steady_clock::now();
  Ticker ticker(milliseconds(20));
  ticker.Wait();
  ticker.Wait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(40));
}

TEST(TickerTest, PeriodMustBePositive) {
  FakeClock clock;
  EXPECT_THROW(Ticker(milliseconds(0), clock), std::invalid_argument);
}

}  // namespace
}  // namespace binkeeper::sys
