/*
 * Checks how withHooks wraps an executing step in a chain of hooks, and how an Op prints and tests
 * for membership. A hook takes the next Mutator and returns a new one, so nesting is observed
 * through a trace that tracing hooks and the innermost step both append to. The fixture owns the
 * trace and the mutation, and the helpers reach them by reference, so a chain must not outlive its
 * test. Refusal cases pair an error message with an empty trace, which shows that the step was
 * never reached.
 */
#include "store/hook.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "store/fake_mutation.hpp"

namespace binkeeper::store {
namespace {

using testing::AlphaMutation;
using testing::BetaMutation;

TEST(OpTest, TextFormsAndSets) {
  EXPECT_EQ(OpCreate.String(), "OpCreate");
  EXPECT_EQ(OpUpdate.String(), "OpUpdate");
  EXPECT_EQ(OpUpdateOne.String(), "OpUpdateOne");
  EXPECT_EQ(OpDelete.String(), "OpDelete");
  EXPECT_EQ(OpDeleteOne.String(), "OpDeleteOne");
  // A value that is none of the named operations prints as its number, and so does zero.
  EXPECT_EQ(Op(3).String(), "Op(3)");
  EXPECT_EQ(Op(0).String(), "Op(0)");
  EXPECT_TRUE(OpUpdateOne.Is(OpUpdate | OpUpdateOne));
  EXPECT_FALSE(OpCreate.Is(OpDelete | OpDeleteOne));
}

// A hook that records its name on the way in and out.
Hook Tracing(std::vector<std::string>& trace, std::string name) {
  // The trace is held by reference and must outlive the hook, while the name is copied into both
  // lambdas.
  return [&trace, name](Mutator next) -> Mutator {
    return [&trace, name, next](const Context& ctx, Mutation& m) -> Result<Value> {
      trace.push_back(name + " in");
      auto result = next(ctx, m);
      // Runs after a failed step too, because the failure travels as a Result and not as an
      // exception.
      trace.push_back(name + " out");
      return result;
    };
  };
}

class WithHooksTest : public ::testing::Test {
 protected:
  std::function<Result<int>(const Context&)> Exec() {
    return [this](const Context&) -> Result<int> {
      // Reads the fixture's mutation when the step runs, so the entry shows the payload as the
      // hooks left it.
      trace_.push_back("exec:" + mutation_.payload);
      return 42;
    };
  }

  AlphaMutation mutation_;
  std::vector<std::string> trace_;
};

TEST_F(WithHooksTest, NoHooksRunsTheStepDirectly) {
  auto result = withHooks<int>(Context::Background(), Exec(), mutation_, {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(trace_, std::vector<std::string>{"exec:"});
}

TEST_F(WithHooksTest, FirstHookIsOutermost) {
  std::vector<Hook> hooks = {Tracing(trace_, "A"), Tracing(trace_, "B")};
  auto result = withHooks<int>(Context::Background(), Exec(), mutation_, hooks);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(trace_, (std::vector<std::string>{"A in", "B in", "exec:", "B out", "A out"}));
}

TEST_F(WithHooksTest, AHookMayHandOnAnotherChangeSetOfTheSameType) {
  Hook replace = [](Mutator next) -> Mutator {
    return [next](const Context& ctx, Mutation&) -> Result<Value> {
      AlphaMutation other;
      other.payload = "replaced";
      return next(ctx, other);
    };
  };
  ASSERT_TRUE(withHooks<int>(Context::Background(), Exec(), mutation_, {replace}).has_value());
  // The step only looks at mutation_, so seeing "replaced" there means the contents handed on were
  // written into the caller's mutation before the step ran.
  EXPECT_EQ(mutation_.payload, "replaced");
  EXPECT_EQ(trace_, std::vector<std::string>{"exec:replaced"});
}

TEST_F(WithHooksTest, AChangeSetOfAnotherTypeIsRefused) {
  Hook swap = [](Mutator next) -> Mutator {
    return [next](const Context& ctx, Mutation&) -> Result<Value> {
      BetaMutation other;
      // This compiles because next takes any Mutation&, so the mismatch can only be caught while
      // the chain runs.
      return next(ctx, other);
    };
  };
  auto result = withHooks<int>(Context::Background(), Exec(), mutation_, {swap});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "unexpected mutation type binkeeper::store::testing::BetaMutation");
  EXPECT_TRUE(trace_.empty());
}

TEST_F(WithHooksTest, AHookThatStopsDecidesTheResult) {
  auto returning = [](Value v) -> Hook {
    // Drops the next mutator, so the step never runs and v alone must satisfy the int that
    // withHooks<int> promises: a string and an empty Value are refused, 7 is accepted.
    return [v](Mutator) -> Mutator {
      return [v](const Context&, Mutation&) -> Result<Value> { return v; };
    };
  };
  auto wrong = withHooks<int>(Context::Background(), Exec(), mutation_,
                              {returning(Value(std::string("x")))});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "unexpected node type std::string returned from "
            "binkeeper::store::testing::AlphaMutation");
  auto nothing = withHooks<int>(Context::Background(), Exec(), mutation_, {returning(Value())});
  EXPECT_EQ(nothing.error().message(),
            "unexpected node type <nil> returned from binkeeper::store::testing::AlphaMutation");
  auto right = withHooks<int>(Context::Background(), Exec(), mutation_, {returning(Value(7))});
  EXPECT_EQ(right.value(), 7);
  EXPECT_TRUE(trace_.empty());

  Hook failing = [](Mutator) -> Mutator {
    return [](const Context&, Mutation&) -> Result<Value> {
      return std::unexpected(NewError("denied"));
    };
  };
  EXPECT_EQ(withHooks<int>(Context::Background(), Exec(), mutation_, {failing}).error().message(),
            "denied");
}

TEST_F(WithHooksTest, ANullHookAnywhereFailsBeforeAnyMutatorRuns) {
  for (size_t position = 0; position < 3; ++position) {
    SCOPED_TRACE(position);
    trace_.clear();
    std::vector<Hook> hooks = {Tracing(trace_, "A"), Tracing(trace_, "B")};
    // Positions 0, 1 and 2 put the null hook before A, between A and B, and after B. The vector is
    // rebuilt on each pass so that null hooks don't pile up.
    hooks.insert(hooks.begin() + static_cast<long>(position), Hook());
    auto result = withHooks<int>(Context::Background(), Exec(), mutation_, hooks);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "store: uninitialized hook (forgotten import store/runtime?)");
    // Holds for position 2 as well, where two usable hooks come first, so the list is checked
    // before anything is called.
    EXPECT_TRUE(trace_.empty());
  }
}

TEST_F(WithHooksTest, TheStepsErrorComesBackThroughTheHooks) {
  auto failing_exec = [](const Context&) -> Result<int> {
    return std::unexpected(NewError("disk full"));
  };
  auto result = withHooks<int>(Context::Background(),
                               std::function<Result<int>(const Context&)>(failing_exec), mutation_,
                               {Tracing(trace_, "A")});
  EXPECT_EQ(result.error().message(), "disk full");
  EXPECT_EQ(trace_, (std::vector<std::string>{"A in", "A out"}));
}

}  // namespace
}  // namespace binkeeper::store
