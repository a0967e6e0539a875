/*
 * Checks the read side of the store: interceptors wrapped around a query step or a scan, and the
 * QueryContext that travels with a query. Each interceptor turns the next Querier into a new one,
 * and values pass between them type-erased, so withInterceptors has to check the query type going
 * in and the result type coming out. The scan variant writes through a destination pointer
 * instead, and an interceptor's value replaces that content only when its type fits. Small doubles
 * stand in for real queries, and a local trace records the order of calls.
 */
#include "store/core/intercept.hpp"

#include <gtest/gtest.h>

namespace binkeeper::store {
namespace {

class RowsQuery : public Query {
 public:
  std::shared_ptr<QueryContext> ctx = std::make_shared<QueryContext>();
};
// Exists only to be a Query of the wrong type for a step made for RowsQuery.
class OtherQuery : public Query {};

// A grouping double: its scan fills the destination with the root's marker rows.
struct MarkerScan {
  std::vector<int64_t> rows = {1, 2};
  // Assigns to the destination instead of appending, so each scan discards what an earlier one
  // left there.
  Error sqlScan(const Context&, RowsQuery&, std::vector<int64_t>* dest) {
    *dest = rows;
    return Error();
  }
};

Querier RowsStep(std::vector<std::string>& trace) {
  // QuerierFor turns this typed function into a plain Querier, which is where a query of another
  // type gets refused.
  return QuerierFor<RowsQuery, std::vector<int>>(
      [&trace](const Context&, RowsQuery&) -> Result<std::vector<int>> {
        trace.push_back("sql");
        return std::vector<int>{1, 2, 3};
      });
}

std::shared_ptr<Interceptor> Tracing(std::vector<std::string>& trace, std::string name) {
  return InterceptFunc([&trace, name](Querier next) -> Querier {
    return [&trace, name, next](const Context& ctx, Query& q) -> Result<Value> {
      trace.push_back(name + " in");
      auto result = next(ctx, q);
      trace.push_back(name + " out");
      return result;
    };
  });
}

TEST(WithInterceptorsTest, FirstInterceptorIsOutermost) {
  std::vector<std::string> trace;
  RowsQuery query;
  auto rows = withInterceptors<std::vector<int>>(Context::Background(), query, RowsStep(trace),
                                                 {Tracing(trace, "A"), Tracing(trace, "B")});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(trace, (std::vector<std::string>{"A in", "B in", "sql", "B out", "A out"}));
}

TEST(WithInterceptorsTest, ResultAndQueryTypesAreChecked) {
  std::vector<std::string> trace;
  RowsQuery query;
  auto count_instead = InterceptFunc([](Querier) -> Querier {
    // Never calls next, so the step's vector is replaced by an integer that the caller did not ask
    // for.
    return [](const Context&, Query&) -> Result<Value> { return Value(int64_t{3}); };
  });
  auto wrong = withInterceptors<std::vector<int>>(Context::Background(), query, RowsStep(trace),
                                                  {count_instead});
  ASSERT_FALSE(wrong.has_value());
  // The message carries the compiler's own type names: int64_t reads as long, and the vector shows
  // its allocator. The expected text therefore depends on the platform and standard library.
  EXPECT_EQ(
      wrong.error().message(),
      "unexpected type long returned from binkeeper::store::(anonymous namespace)::RowsQuery. "
      "expected type: std::vector<int, std::allocator<int> >");

  auto swap_query = InterceptFunc([](Querier next) -> Querier {
    return [next](const Context& ctx, Query&) -> Result<Value> {
      OtherQuery other;
      return next(ctx, other);
    };
  });
  auto refused = withInterceptors<std::vector<int>>(Context::Background(), query, RowsStep(trace),
                                                    {swap_query});
  EXPECT_EQ(refused.error().message(),
            "unexpected query type binkeeper::store::(anonymous namespace)::OtherQuery");
  // Covers both runs above: one interceptor never called the step, and the other was refused
  // before the step's function ran.
  EXPECT_TRUE(trace.empty());

  auto null_entry =
      withInterceptors<std::vector<int>>(Context::Background(), query, RowsStep(trace), {nullptr});
  EXPECT_EQ(null_entry.error().message(),
            "store: uninitialized interceptor (forgotten import store/runtime?)");
}

TEST(SetContextOpTest, TheOutermostNameStays) {
  auto outer = std::make_shared<QueryContext>();
  auto inner = std::make_shared<QueryContext>();
  Context ctx = setContextOp(Context::Background(), outer, "Exist");
  EXPECT_EQ(outer->Op, "Exist");
  EXPECT_EQ(QueryFromContext(ctx), outer);

  // A second call on a context that already carries a QueryContext keeps the first. With outer set
  // to "Exist", the later "FirstID" changes neither outer nor inner, so a query run inside another
  // keeps the outer name.
  Context again = setContextOp(ctx, inner, "FirstID");
  EXPECT_EQ(QueryFromContext(again), outer);
  EXPECT_EQ(outer->Op, "Exist");
  EXPECT_EQ(inner->Op, "");
}

TEST(QueryContextTest, CloneGetsNewCells) {
  QueryContext qc;
  qc.Op = "All";
  qc.Type = "Project";
  qc.Limit = std::make_shared<const int>(10);
  qc.Fields = {"id"};
  auto copy = qc.Clone();
  EXPECT_EQ(copy->Op, "All");
  EXPECT_EQ(*copy->Limit, 10);
  // Compares the pointers, not the numbers: both cells hold 10, but the copy has its own. A limit
  // that is unset stays null, as Unique shows.
  EXPECT_NE(copy->Limit, qc.Limit);
  EXPECT_EQ(copy->Unique, nullptr);
  copy->Fields.push_back("user");
  EXPECT_EQ(qc.Fields.size(), 1u);
}

TEST(ScanWithInterceptorsTest, ScansAndLetsAnInterceptorReplaceTheResult) {
  RowsQuery root;
  MarkerScan scan;
  std::vector<int64_t> dest;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the scan
  // succeeded.
  ASSERT_FALSE(scanWithInterceptors(Context::Background(), root, scan, {}, &dest));
  EXPECT_EQ(dest, (std::vector<int64_t>{1, 2}));

  auto by_value = InterceptFunc([](Querier) -> Querier {
    // Skips the scan, so the 9 in the destination can only have come from the returned value.
    return [](const Context&, Query&) -> Result<Value> { return Value(std::vector<int64_t>{9}); };
  });
  ASSERT_FALSE(scanWithInterceptors(Context::Background(), root, scan, {by_value}, &dest));
  EXPECT_EQ(dest, std::vector<int64_t>{9});

  auto replacement = std::make_shared<std::vector<int64_t>>(std::vector<int64_t>{5, 6});
  auto by_pointer = InterceptFunc([replacement](Querier) -> Querier {
    // Returns a raw pointer to the vector. The captured shared_ptr keeps it alive until the
    // contents have been copied into the destination.
    return
        [replacement](const Context&, Query&) -> Result<Value> { return Value(replacement.get()); };
  });
  ASSERT_FALSE(scanWithInterceptors(Context::Background(), root, scan, {by_pointer}, &dest));
  EXPECT_EQ(dest, (std::vector<int64_t>{5, 6}));

  // A value of another type leaves what the scan wrote.
  auto other = InterceptFunc([](Querier next) -> Querier {
    return [next](const Context& ctx, Query& q) -> Result<Value> {
      // The scan has to run first: the destination still holds {5, 6} from the case before, and
      // only a fresh scan brings back {1, 2}.
      BK_TRY(next(ctx, q));
      return Value(std::string("ignored"));
    };
  });
  ASSERT_FALSE(scanWithInterceptors(Context::Background(), root, scan, {other}, &dest));
  EXPECT_EQ(dest, (std::vector<int64_t>{1, 2}));

  auto swap_query = InterceptFunc([](Querier next) -> Querier {
    return [next](const Context& ctx, Query&) -> Result<Value> {
      OtherQuery other;
      return next(ctx, other);
    };
  });
  EXPECT_EQ(scanWithInterceptors(Context::Background(), root, scan, {swap_query}, &dest).message(),
            "unexpected query type binkeeper::store::(anonymous namespace)::OtherQuery");
}

TEST(TraverseFuncTest, IsATraverserThatPassesTheQuerierOn) {
  int traversed = 0;
  auto inter = TraverseFunc([&traversed](const Context&, Query&) {
    ++traversed;
    return Error();
  });
  // The function's result is typed as an interceptor, so the cast is what finds its Traverser
  // side.
  auto* traverser = dynamic_cast<Traverser*>(inter.get());
  ASSERT_NE(traverser, nullptr);
  RowsQuery q;
  EXPECT_FALSE(traverser->Traverse(Context::Background(), q));
  EXPECT_EQ(traversed, 1);
  std::vector<std::string> trace;
  auto rows =
      withInterceptors<std::vector<int>>(Context::Background(), q, RowsStep(trace), {inter});
  // Used as an ordinary interceptor it hands the querier on, so the step's rows still come back.
  EXPECT_TRUE(rows.has_value());
}

}  // namespace
}  // namespace binkeeper::store
