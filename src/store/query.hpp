// The read path shared by both entities: a CRTP query builder over an entity descriptor with
// its builder operations, terminal operations, preparation, the record fetch, the count and
// the statement for projections. The per-entity queries add only their edges.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/base/format.hpp"
#include "lib/graph/query.hpp"
#include "lib/sql/select.hpp"
#include "store/config.hpp"
#include "store/errors.hpp"
#include "store/intercept.hpp"
#include "store/select.hpp"

namespace binkeeper::store {

/// The traversal path of a query made by an edge traversal: yields its source statement.
using TraversalPath = std::function<Result<sql::Selector>(const Context&)>;

template <class Derived, class Entity>
class QueryBuilder : public Query {
 public:
  using Record = typename Entity::Record;
  using RecordPtr = std::shared_ptr<Record>;
  using Predicate = typename Entity::Predicate;
  using OrderOption = typename Entity::OrderOption;

  QueryBuilder(store::config cfg, std::vector<std::shared_ptr<Interceptor>> inters)
      : config_(std::move(cfg)),
        ctx_(std::make_shared<QueryContext>()),
        inters_(std::move(inters)) {
    ctx_->Type = std::string(Entity::kType);
  }

  /// Adds conditions, joined with AND to those already there.
  template <class... P>
  Derived& Where(P&&... predicates) {
    (predicates_.push_back(Predicate(std::forward<P>(predicates))), ...);
    return self();
  }
  Derived& Limit(int n) {
    ctx_->Limit = std::make_shared<const int>(n);
    return self();
  }
  Derived& Offset(int n) {
    ctx_->Offset = std::make_shared<const int>(n);
    return self();
  }
  /// true asks for distinct rows.
  Derived& Unique(bool unique) {
    ctx_->Unique = std::make_shared<const bool>(unique);
    return self();
  }
  /// Adds ordering options after those already there.
  template <class... O>
  Derived& Order(O&&... options) {
    (order_.push_back(OrderOption(std::forward<O>(options))), ...);
    return self();
  }

  /// The first record; a NotFoundError when there is none.
  Result<RecordPtr> First(const Context& ctx) {
    BK_ASSIGN_OR_RETURN(auto nodes, Limit(1).All(setContextOp(ctx, ctx_, "First")));
    if (nodes.empty()) return std::unexpected(notFound());
    return nodes.front();
  }
  /// As First; null when there is none.
  RecordPtr FirstX(const Context& ctx) { return orEmptyOnNotFound(First(ctx), RecordPtr()); }

  /// The first identifier; a NotFoundError when there is none.
  Result<int64_t> FirstID(const Context& ctx) {
    BK_ASSIGN_OR_RETURN(auto ids, Limit(1).IDs(setContextOp(ctx, ctx_, "FirstID")));
    if (ids.empty()) return std::unexpected(notFound());
    return ids.front();
  }
  /// As FirstID; 0 when there is none.
  int64_t FirstIDX(const Context& ctx) { return orEmptyOnNotFound(FirstID(ctx), int64_t{0}); }

  /// The one matching record; NotFoundError for none, NotSingularError for more.
  Result<RecordPtr> Only(const Context& ctx) {
    BK_ASSIGN_OR_RETURN(auto nodes, Limit(2).All(setContextOp(ctx, ctx_, "Only")));
    return single(std::move(nodes));
  }
  RecordPtr OnlyX(const Context& ctx) { return ValueOrThrow(Only(ctx)); }

  /// The one matching identifier; NotFoundError for none, NotSingularError for more.
  Result<int64_t> OnlyID(const Context& ctx) {
    BK_ASSIGN_OR_RETURN(auto ids, Limit(2).IDs(setContextOp(ctx, ctx_, "OnlyID")));
    return single(std::move(ids));
  }
  int64_t OnlyIDX(const Context& ctx) { return ValueOrThrow(OnlyID(ctx)); }

  /// Every matching record in row order.
  Result<std::vector<RecordPtr>> All(const Context& ctx) {
    Context c = setContextOp(ctx, ctx_, "All");
    BK_TRY(prepareQuery(c));
    Querier querier = QuerierFor<Derived, std::vector<RecordPtr>>(
        [](const Context& inner, Derived& q) { return q.sqlAll(inner); });
    return withInterceptors<std::vector<RecordPtr>>(c, self(), std::move(querier), inters_);
  }
  std::vector<RecordPtr> AllX(const Context& ctx) { return ValueOrThrow(All(ctx)); }

  /// Every matching identifier in row order.
  Result<std::vector<int64_t>> IDs(const Context& ctx) {
    if (ctx_->Unique == nullptr && path_) Unique(true);
    Context c = setContextOp(ctx, ctx_, "IDs");
    std::vector<int64_t> ids;
    appendFields({std::string(Entity::kIDColumn)});
    // The projection lives only for this call, so it may refer to this query without owning it.
    SelectBuilder<Derived> projection(std::shared_ptr<Derived>(std::shared_ptr<void>(), &self()));
    BK_TRY(projection.Scan(c, &ids));
    return ids;
  }
  std::vector<int64_t> IDsX(const Context& ctx) { return ValueOrThrow(IDs(ctx)); }

  /// The number of matching rows.
  Result<int> Count(const Context& ctx) {
    Context c = setContextOp(ctx, ctx_, "Count");
    BK_TRY(prepareQuery(c));
    Querier querier = QuerierFor<Derived, int>(
        [](const Context& inner, Derived& q) { return q.sqlCount(inner); });
    return withInterceptors<int>(c, self(), std::move(querier), inters_);
  }
  int CountX(const Context& ctx) { return ValueOrThrow(Count(ctx)); }

  /// Whether any row matches; other failures come back as "store: check existence: %w".
  Result<bool> Exist(const Context& ctx) {
    Context c = setContextOp(ctx, ctx_, "Exist");
    auto id = FirstID(c);
    if (id) return true;
    if (IsNotFound(id.error())) return false;
    Error err = std::move(id).error();
    std::string text = "store: check existence: " + err.message();
    return std::unexpected(WrapWithText(std::move(err), std::move(text)));
  }
  bool ExistX(const Context& ctx) { return ValueOrThrow(Exist(ctx)); }

  /// Appends `fields` to the selected columns and returns the projection over this query. The
  /// projection owns a copy of the query that shares its query context (fields, limit, offset,
  /// unique); on a temporary query it takes the query itself.
  SelectBuilder<Derived> Select(std::vector<std::string> fields) & {
    appendFields(std::move(fields));
    return SelectBuilder<Derived>(std::make_shared<Derived>(self()));
  }
  SelectBuilder<Derived> Select(std::vector<std::string> fields) && {
    appendFields(std::move(fields));
    return SelectBuilder<Derived>(std::make_shared<Derived>(std::move(self())));
  }
  /// The projection onto aggregates alone: Select of no field, then Aggregate.
  template <class... F>
  SelectBuilder<Derived> Aggregate(F&&... fns) & {
    return Select({}).Aggregate(std::forward<F>(fns)...);
  }
  template <class... F>
  SelectBuilder<Derived> Aggregate(F&&... fns) && {
    return std::move(*this).Select({}).Aggregate(std::forward<F>(fns)...);
  }
  /// Replaces the selected fields by exactly the grouped ones and returns the grouping; it
  /// owns the query as Select's projection does.
  template <class... S>
  GroupByBuilder<Derived> GroupBy(std::string field, S&&... more) & {
    setFields({std::move(field), std::string(std::forward<S>(more))...});
    return GroupByBuilder<Derived>(std::make_shared<Derived>(self()));
  }
  template <class... S>
  GroupByBuilder<Derived> GroupBy(std::string field, S&&... more) && {
    setFields({std::move(field), std::string(std::forward<S>(more))...});
    return GroupByBuilder<Derived>(std::make_shared<Derived>(std::move(self())));
  }
  /// Appends names to the fields list.
  void appendFields(std::vector<std::string> fields) {
    for (auto& f : fields) ctx_->Fields.push_back(std::move(f));
  }
  /// Replaces the fields list.
  void setFields(std::vector<std::string> fields) { ctx_->Fields = std::move(fields); }

  /// An independent copy: new query context cells, new lists, a clone of the source statement.
  Derived Clone() const {
    Derived copy(static_cast<const Derived&>(*this));
    copy.ctx_ = ctx_->Clone();
    if (sql_ != nullptr) copy.sql_ = std::make_shared<sql::Selector>(sql_->Clone());
    copy.cloneEdges();
    return copy;
  }

  /// Runs the interceptors' traversers, checks the selected fields and builds the traversal
  /// source; the first error comes back as it came.
  Error prepareQuery(const Context& ctx) {
    for (const auto& inter : inters_) {
      if (inter == nullptr) return NewError(std::string(kUninitializedInterceptor));
      if (auto* traverser = dynamic_cast<Traverser*>(inter.get())) {
        BK_TRY(traverser->Traverse(ctx, self()));
      }
    }
    for (const auto& field : ctx_->Fields) {
      if (!Entity::ValidColumn(field)) {
        return InvalidQueryField(field);
      }
    }
    if (path_) {
      BK_ASSIGN_OR_RETURN(sql::Selector source, path_(ctx));
      sql_ = std::make_shared<sql::Selector>(std::move(source));
    }
    return Error();
  }

  /// The description that the node query and the node count consume.
  graph::QuerySpec querySpec() const {
    graph::QuerySpec spec;
    spec.node.table = std::string(Entity::kTable);
    spec.node.id.column = std::string(Entity::kIDColumn);
    if (ctx_->Fields.empty()) {
      for (auto column : Entity::Columns()) spec.node.columns.emplace_back(column);
    } else {
      spec.node.columns.emplace_back(Entity::kIDColumn);
      for (const auto& field : ctx_->Fields) {
        if (field != Entity::kIDColumn) spec.node.columns.push_back(field);
      }
    }
    spec.from = sql_;
    spec.unique = ctx_->Unique != nullptr ? *ctx_->Unique : static_cast<bool>(path_);
    if (!predicates_.empty()) {
      spec.predicate = [predicates = predicates_](sql::Selector& s) {
        for (const auto& p : predicates) p(s);
      };
    }
    if (ctx_->Limit != nullptr) spec.limit = *ctx_->Limit;
    if (ctx_->Offset != nullptr) spec.offset = *ctx_->Offset;
    if (!order_.empty()) {
      spec.order = [order = order_](sql::Selector& s) {
        for (const auto& o : order) o(s);
      };
    }
    return spec;
  }

  /// Fetches the records of the prepared query.
  Result<std::vector<RecordPtr>> sqlAll(const Context& ctx) {
    std::vector<RecordPtr> nodes;
    graph::QuerySpec spec = querySpec();
    self().addEdgeColumns(spec);
    spec.scan_values = [](const std::vector<std::string>& columns) {
      return Record::scanValues(columns);
    };
    // The columns are the same for every row: their bindings are worked out at the first.
    std::vector<const ColumnBinding<Record>*> resolved;
    spec.assign = [this, &nodes, &resolved](const std::vector<std::string>& columns,
                                            std::vector<sql::Holder>& values) -> Error {
      if (resolved.size() != columns.size()) resolved = Record::resolveColumns(columns);
      auto node = std::make_shared<Record>();
      node->config_ = config_;
      self().markLoadedEdges(*node);
      Error err = node->assignResolved(resolved, columns, values);
      nodes.push_back(std::move(node));
      return err;
    };
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(config_));
    BK_TRY(graph::QueryNodes(ctx, *driver, spec));
    if (nodes.empty()) return nodes;
    BK_TRY(self().loadEdges(ctx, nodes));
    return nodes;
  }

  /// Counts the rows of the prepared query.
  Result<int> sqlCount(const Context& ctx) {
    graph::QuerySpec spec = querySpec();
    spec.node.columns = ctx_->Fields;
    if (!ctx_->Fields.empty()) spec.unique = ctx_->Unique != nullptr && *ctx_->Unique;
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(config_));
    BK_ASSIGN_OR_RETURN(int64_t n, graph::CountNodes(ctx, *driver, spec));
    return static_cast<int>(n);
  }

  /// The statement that projections and traversals build on.
  sql::Selector sqlQuery(const Context& /*ctx*/) const {
    std::vector<std::string> columns = ctx_->Fields;
    if (columns.empty()) {
      for (auto column : Entity::Columns()) columns.emplace_back(column);
    }
    sql::Selector selector = sql::Select().From(sql::Table(std::string(Entity::kTable)));
    if (sql_ != nullptr) selector = sql_->Clone();
    std::vector<std::string> qualified;
    qualified.reserve(columns.size());
    for (const auto& c : columns) qualified.push_back(selector.C(c));
    selector.Select(std::move(qualified));
    if (ctx_->Unique != nullptr && *ctx_->Unique) selector.Distinct();
    for (const auto& p : predicates_) p(selector);
    for (const auto& o : order_) o(selector);
    if (ctx_->Offset != nullptr) {
      // No OFFSET goes out without a LIMIT.
      selector.Offset(*ctx_->Offset).Limit(kMaxLimit);
    }
    if (ctx_->Limit != nullptr) selector.Limit(*ctx_->Limit);
    return selector;
  }

  const store::config& config() const { return config_; }
  const std::shared_ptr<QueryContext>& queryContext() const { return ctx_; }
  const std::vector<std::shared_ptr<Interceptor>>& interceptors() const { return inters_; }
  const std::vector<Predicate>& predicates() const { return predicates_; }
  /// Makes this a query of a traversal, whose rows come from `path`'s statement.
  void setPath(TraversalPath path) { path_ = std::move(path); }

  static constexpr int64_t kMaxLimit = 2147483647;
  /// The entity's label, used in not-found errors.
  static constexpr std::string_view kLabel = Entity::kLabel;

 protected:
  // What the entities override: the columns their edges add to a fetch, the loaded marks on
  // each record, and the eager loads after it. The defaults do nothing.
  void addEdgeColumns(graph::QuerySpec&) const {}
  void markLoadedEdges(Record&) const {}
  Error loadEdges(const Context&, std::vector<RecordPtr>&) { return Error(); }
  void cloneEdges() {}

  store::config config_;
  std::shared_ptr<QueryContext> ctx_;
  std::vector<OrderOption> order_;
  std::vector<std::shared_ptr<Interceptor>> inters_;
  std::vector<Predicate> predicates_;
  std::shared_ptr<sql::Selector> sql_;
  TraversalPath path_;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }

  static Error notFound() { return Error::Make<NotFoundError>(std::string(Entity::kLabel)); }

  template <class T>
  static Result<T> single(std::vector<T> items) {
    if (items.size() == 1) return std::move(items.front());
    if (items.empty()) return std::unexpected(notFound());
    return std::unexpected(Error::Make<NotSingularError>(std::string(Entity::kLabel)));
  }

  template <class T>
  static T orEmptyOnNotFound(Result<T> result, T empty) {
    if (result) return std::move(*result);
    if (IsNotFound(result.error())) return empty;
    throw FatalError(std::move(result).error());
  }
};

}  // namespace binkeeper::store
