// The projection of a query onto chosen columns and aggregates: runs the query's statement
// through its interceptors and scans each row into the caller's list. A projection also offers
// every operation of its query, acting on that query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "store/core/aggregate.hpp"
#include "store/core/group_by.hpp"
#include "store/core/intercept.hpp"
#include "store/core/predicate.hpp"
#include "store/core/scan.hpp"

namespace binkeeper::store {

/// The projection of a Q. It shares the query's state, so it sees later changes to the query
/// and may be kept and run after the expression that made it.
/// The entity's eager-load operations (`Q::EdgeOps`) act on the query too.
template <class Q>
class SelectBuilder : public QueryScan<SelectBuilder<Q>, Q>,
                      public Q::template EdgeOps<SelectBuilder<Q>> {
  using Base = QueryScan<SelectBuilder<Q>, Q>;
  using Base::query_;

 public:
  static constexpr std::string_view kOp = "Select";

  explicit SelectBuilder(Q query) : Base(std::move(query)) {}

  /// The statement of Scan over `root`: its projection with the aggregates, or the select
  /// builder's error.
  Result<sql::Statement> statementOf(const Context& ctx, Q& root) const {
    sql::Selector selector = root.sqlQuery(ctx);
    if (!this->fns_.empty()) {
      std::vector<std::string> aggregation = this->aggregate(selector);
      if (root.queryContext()->Fields.empty()) {
        selector.SelectExpr(std::move(aggregation));
      } else {
        selector.AppendSelectExpr(std::move(aggregation));
      }
    }
    BK_TRY(selector.Err());
    return selector.Query();
  }

  // The query's own operations, acting on the shared query.

  /// Appends `fields` to the same query; the new projection carries no aggregate functions.
  SelectBuilder Select(std::vector<std::string> fields) {
    query_.appendFields(std::move(fields));
    return SelectBuilder(query_);
  }
  /// Replaces the same query's fields by the grouped ones.
  template <class... S>
  GroupByBuilder<Q> GroupBy(std::string field, S&&... more) {
    query_.setFields({std::move(field), std::string(std::forward<S>(more))...});
    return GroupByBuilder<Q>(query_);
  }
  template <class... P>
  requires(predicate::AcceptedAs<P, typename Q::Predicate>&&...) Q& Where(P&&... predicates) {
    return query_.Where(std::forward<P>(predicates)...);
  }
  Q& Limit(int n) { return query_.Limit(n); }
  Q& Offset(int n) { return query_.Offset(n); }
  Q& Unique(bool unique) { return query_.Unique(unique); }
  template <class... O>
  requires(predicate::AcceptedAs<O, typename Q::OrderOption>&&...) Q& Order(O&&... options) {
    return query_.Order(std::forward<O>(options)...);
  }
  /// A clone of the query: the selected fields come along, the aggregate functions do not.
  Q Clone() const { return query_.Clone(); }

  auto First(const Context& ctx) const { return query_.First(ctx); }
  auto FirstX(const Context& ctx) const { return query_.FirstX(ctx); }
  auto FirstID(const Context& ctx) const { return query_.FirstID(ctx); }
  auto FirstIDX(const Context& ctx) const { return query_.FirstIDX(ctx); }
  auto Only(const Context& ctx) const { return query_.Only(ctx); }
  auto OnlyX(const Context& ctx) const { return query_.OnlyX(ctx); }
  auto OnlyID(const Context& ctx) const { return query_.OnlyID(ctx); }
  auto OnlyIDX(const Context& ctx) const { return query_.OnlyIDX(ctx); }
  /// The query's records, with only `id` and the selected members filled.
  auto All(const Context& ctx) const { return query_.All(ctx); }
  auto AllX(const Context& ctx) const { return query_.AllX(ctx); }
  auto IDs(const Context& ctx) const { return query_.IDs(ctx); }
  auto IDsX(const Context& ctx) const { return query_.IDsX(ctx); }
  auto Count(const Context& ctx) const { return query_.Count(ctx); }
  auto CountX(const Context& ctx) const { return query_.CountX(ctx); }
  auto Exist(const Context& ctx) const { return query_.Exist(ctx); }
  auto ExistX(const Context& ctx) const { return query_.ExistX(ctx); }
};

}  // namespace binkeeper::store
