/*
 * Derives contexts from Background() and checks what a child takes from its parents: values are
 * looked up by type towards the root, while cancellation and deadlines pass down through value
 * nodes. Deadlines lie a second in the past or an hour ahead, so the outcome is fixed without
 * sleeping.
 */
#include "lib/base/context.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace binkeeper {
namespace {

// The type alone is the lookup key, so Name and Count can share a chain without hiding each other.
struct Name {
  std::string text;
};
struct Count {
  int n = 0;
};

TEST(ContextTest, ValuesAreFoundAlongTheChainAndAChildHidesItsParentsOfOneType) {
  const Context bg = Context::Background();
  EXPECT_EQ(bg.Value<Name>(), nullptr);
  EXPECT_FALSE(bg.CanEnd());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());

  const Context named = bg.WithValue(std::make_shared<Name>(Name{"outer"}));
  const Context counted = named.WithValue(std::make_shared<Count>(Count{3}));
  const Context renamed = counted.WithValue(std::make_shared<Name>(Name{"inner"}));
  ASSERT_NE(counted.Value<Name>(), nullptr);
  EXPECT_EQ(counted.Value<Name>()->text, "outer");
  EXPECT_EQ(renamed.Value<Name>()->text, "inner");
  // The lookup passes the inner Name and reaches the Count one step up.
  EXPECT_EQ(renamed.Value<Count>()->n, 3);
  EXPECT_EQ(named.Value<Count>(), nullptr);
  EXPECT_FALSE(renamed.CanEnd());
  EXPECT_FALSE(renamed.Err());
}

TEST(ContextTest, ValueChildrenKeepTheirParentsCancellationAndDeadline) {
  auto [cancellable, cancel] = Context::Background().WithCancel();
  // Derived before cancel() runs, so Err() has to reflect the parent's state at the time of the
  // call, not at creation.
  const Context valued = cancellable.WithValue(std::make_shared<Count>());
  EXPECT_TRUE(valued.CanEnd());
  EXPECT_FALSE(valued.Err());
  cancel();
  EXPECT_TRUE(valued.Err().is<CanceledError>());
  EXPECT_EQ(valued.Err().message(), "context canceled");

  const auto past = Context::Clock::now() - std::chrono::seconds(1);
  const Context expired =
      Context::Background().WithDeadline(past).WithValue(std::make_shared<Name>(Name{"x"}));
  EXPECT_TRUE(expired.CanEnd());
  EXPECT_EQ(expired.Deadline(), past);
  EXPECT_TRUE(expired.Err().is<DeadlineExceededError>());

  // The earlier of two deadlines holds, whichever is the child's.
  const auto later = Context::Clock::now() + std::chrono::hours(1);
  const Context both = expired.WithDeadline(later);
  EXPECT_EQ(both.Deadline(), past);
  EXPECT_EQ(Context::Background().WithDeadline(later).WithDeadline(past).Deadline(), past);
  EXPECT_FALSE(Context::Background().WithDeadline(later).Err());
}

}  // namespace
}  // namespace binkeeper
