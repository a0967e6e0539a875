// The grouping of a query by chosen fields: one result row per group, with the grouped
// columns and the aggregate expressions of each group.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "store/aggregate.hpp"
#include "store/intercept.hpp"
#include "store/scan.hpp"

namespace binkeeper::store {

/// The grouping of a Q by its fields list. It shares ownership of the query, so it may be kept
/// and run after the expression that made it.
template <class Q>
class GroupByBuilder : public selector<GroupByBuilder<Q>>, public Query {
  using front = selector<GroupByBuilder<Q>>;

 public:
  explicit GroupByBuilder(std::shared_ptr<Q> build)
      : front(Q::kLabel, build->queryContext()), build_(std::move(build)) {}

  /// Appends aggregate functions, computed per group after the grouped columns.
  template <class... F>
  GroupByBuilder& Aggregate(F&&... fns) {
    (this->fns_.push_back(AggregateFunc(std::forward<F>(fns))), ...);
    return *this;
  }

  /// Runs the grouping through the query's interceptors and appends one element per group to
  /// `*dest`. Fails before any statement on a null `dest`, a bad field name (ValidationError)
  /// or a broken statement (the select builder's error); driver and scan errors unchanged.
  template <class T>
  Error Scan(const Context& ctx, std::vector<T>* dest) {
    if (dest == nullptr) return NewError(std::string(kNullScanDestination));
    Context c = setContextOp(ctx, build_->queryContext(), "GroupBy");
    BK_TRY(build_->prepareQuery(c));
    return scanWithInterceptors(c, *build_, *this, build_->interceptors(), dest);
  }
  /// As Scan; any error is fatal.
  template <class T>
  void ScanX(const Context& ctx, std::vector<T>* dest) {
    ThrowIfError(Scan(ctx, dest));
  }

  /// The innermost step of Scan: SELECT the grouped columns and the aggregates of `root`'s
  /// statement, GROUP BY the grouped columns.
  template <class T>
  Error sqlScan(const Context& ctx, Q& root, std::vector<T>* dest) {
    if (dest == nullptr) return NewError(std::string(kNullScanDestination));
    sql::Selector selector = root.sqlQuery(ctx);
    selector.Select();
    std::vector<std::string> aggregation = this->aggregate(selector);
    const std::vector<std::string>& fields = this->fields();
    // An aggregate function may have chosen the selection itself.
    if (selector.SelectedColumns().empty()) {
      selector.Select(selector.Columns(fields));
      selector.AppendSelectExpr(std::move(aggregation));
    }
    selector.GroupBy(selector.Columns(fields));
    BK_TRY(selector.Err());
    return QueryInto(ctx, root.config(), selector.Query(), *dest);
  }

 private:
  std::shared_ptr<Q> build_;
};

}  // namespace binkeeper::store
