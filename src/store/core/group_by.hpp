// The grouping of a query by chosen fields: one result row per group, with the grouped
// columns and the aggregate expressions of each group.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "store/core/aggregate.hpp"
#include "store/core/intercept.hpp"
#include "store/core/scan.hpp"

namespace binkeeper::store {

/// The grouping of a Q by its fields list. It shares the query's state, so it sees later
/// changes to the query and may be kept and run after the expression that made it.
template <class Q>
class GroupByBuilder : public QueryScan<GroupByBuilder<Q>, Q> {
  using Base = QueryScan<GroupByBuilder<Q>, Q>;

 public:
  static constexpr std::string_view kOp = "GroupBy";

  explicit GroupByBuilder(Q build) : Base(std::move(build)) {}

  /// The statement of Scan over `root`: SELECT the grouped columns and the aggregates of its
  /// statement, GROUP BY the grouped columns; or the select builder's error.
  Result<sql::Statement> statementOf(const Context& ctx, Q& root) const {
    sql::Selector selector = root.sqlQuery(ctx);
    selector.Select();
    std::vector<std::string> aggregation = this->aggregate(selector);
    const std::vector<std::string>& fields = root.queryContext()->Fields;
    // An aggregate function may have chosen the selection itself.
    if (selector.SelectedColumns().empty()) {
      selector.Select(selector.Columns(fields));
      selector.AppendSelectExpr(std::move(aggregation));
    }
    selector.GroupBy(selector.Columns(fields));
    BK_TRY(selector.Err());
    return selector.Query();
  }
};

}  // namespace binkeeper::store
