// The read path shared by the entities: a CRTP query builder over an entity's traits with its
// builder operations, terminal operations, preparation, the record fetch with its eager load,
// the count and the statement for projections and traversals. The per-entity queries add only
// the names of their edges' operations.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/base/format.hpp"
#include "lib/base/recycle.hpp"
#include "lib/graph/query.hpp"
#include "lib/graph/rows.hpp"
#include "lib/sql/select.hpp"
#include "store/core/config.hpp"
#include "store/core/edge_list.hpp"
#include "store/core/errors.hpp"
#include "store/core/intercept.hpp"
#include "store/core/predicate.hpp"
#include "store/core/record.hpp"
#include "store/core/record_blocks.hpp"
#include "store/core/select.hpp"
#include "store/core/shape.hpp"

namespace binkeeper::store {

/// The traversal path of a query made by an edge traversal: yields its source statement.
using TraversalPath = std::function<Result<sql::Selector>(const Context&)>;

/// An eager load that a query of records R asks for along one of its edges: it reads the
/// neighbours of the fetched rows by one more statement and hands them to the rows
/// (core/edges.hpp makes them).
template <class R>
class PendingLoad {
 public:
  virtual ~PendingLoad() = default;
  /// An independent copy, with a clone of the neighbours' query.
  virtual std::shared_ptr<const PendingLoad> Clone() const = 0;
  /// Loads the neighbours of `nodes`; the neighbours' query's error, or a row that belongs to
  /// no node, fails it.
  virtual Error Load(const Context& ctx, std::vector<std::shared_ptr<R>>& nodes) const = 0;
};

/// The eager load along edge `Edge` of entity `From` that `options` narrow (core/edges.hpp).
template <class From, class Edge, class Source, class Options>
std::shared_ptr<const PendingLoad<typename From::Record>> MakeEdgeLoad(const Source& source,
                                                                       const Options& options);
/// The path of a traversal along edge `Edge` of entity `From` from `source` (core/edges.hpp).
template <class From, class Edge, class Source>
TraversalPath EdgePathFrom(const Source& source);
/// The neighbours along edge `I` of entity `From` of its row with `id`, as a query over `cfg`
/// (core/edges.hpp).
template <class From, size_t I>
auto QueryEdgeOf(const store::config& cfg, int64_t id);

/// A query builder is a handle on one state block: its copies, the projections and groupings
/// made from it and the traversals from it all share that block, so a change made through any
/// of them before a run is seen by every one, and none dangles when another goes away. Clone
/// makes an independent block. A terminal operation runs on a clone of its own and never
/// changes the block it is called on, so a query runs as often as it is asked. The state holds
/// one pending eager load per edge of the entity.
template <class Derived, class E>
class QueryBuilder : public Query {
 public:
  using Entity = E;
  using Record = typename Entity::Record;
  using RecordPtr = std::shared_ptr<Record>;
  using Predicate = typename Entity::Predicate;
  using OrderOption = typename Entity::OrderOption;
  /// A query's conditions. Most queries have one, whose room comes from the thread's shelf.
  using PredicateList = std::vector<Predicate, RecyclingAllocator<Predicate>>;

  QueryBuilder(store::config cfg, const std::vector<std::shared_ptr<Interceptor>>& inters)
      : QueryBuilder(std::make_shared<const store::config>(std::move(cfg)), inters) {}
  /// A query on a configuration that others share, such as its entity client. Both are copied
  /// straight into the query's state: most come from an entity client, which keeps its own.
  QueryBuilder(const std::shared_ptr<const store::config>& cfg,
               const std::vector<std::shared_ptr<Interceptor>>& inters)
      : state_(std::allocate_shared<State>(RecyclingAllocator<State>(), cfg, inters)) {}

  /// Adds conditions, joined with AND to those already there.
  template <class... P>
  requires(predicate::AcceptedAs<P, Predicate>&&...) Derived& Where(P&&... predicates) {
    PredicateList& list = state_->predicates;
    if (list.capacity() == 0) list.reserve(sizeof...(P));  // room for one from the shelf
    (list.emplace_back(std::forward<P>(predicates)), ...);
    return self();
  }
  Derived& Limit(int n) {
    state_->ctx.Limit = std::make_shared<const int>(n);
    return self();
  }
  Derived& Offset(int n) {
    state_->ctx.Offset = std::make_shared<const int>(n);
    return self();
  }
  /// true asks for distinct rows.
  Derived& Unique(bool unique) {
    state_->ctx.Unique = std::make_shared<const bool>(unique);
    return self();
  }
  /// Adds ordering options after those already there.
  template <class... O>
  requires(predicate::AcceptedAs<O, OrderOption>&&...) Derived& Order(O&&... options) {
    (state_->order.push_back(OrderOption(std::forward<O>(options))), ...);
    return self();
  }

  /// The first record; a NotFoundError when there is none.
  Result<RecordPtr> First(const Context& ctx) const {
    internal::ArgList args;
    if (RecordsShape* shape = recordsShape(1, args)) {
      BK_ASSIGN_OR_RETURN(auto nodes, runRecords(state_->config, ctx, *shape, args));
      if (nodes.empty()) return std::unexpected(notFound());
      return nodes.front();
    }
    Derived q = Clone();
    q.Limit(1);
    BK_ASSIGN_OR_RETURN(auto nodes, q.all(setContextOp(ctx, q.queryContext(), "First")));
    if (nodes.empty()) return std::unexpected(notFound());
    return nodes.front();
  }
  /// As First; null when there is none.
  RecordPtr FirstX(const Context& ctx) const { return orEmptyOnNotFound(First(ctx), RecordPtr()); }

  /// The first identifier; a NotFoundError when there is none.
  Result<int64_t> FirstID(const Context& ctx) const {
    internal::ArgList args;
    if (IDsShape* shape = idsShape(1, args)) {
      int64_t id = 0;
      BK_ASSIGN_OR_RETURN(const bool found, firstIDOf(ctx, *shape, args, id));
      if (!found) return std::unexpected(notFound());
      return id;
    }
    return Clone().firstID(ctx);
  }
  /// As FirstID; 0 when there is none.
  int64_t FirstIDX(const Context& ctx) const { return orEmptyOnNotFound(FirstID(ctx), int64_t{0}); }

  /// The one matching record; NotFoundError for none, NotSingularError for more.
  Result<RecordPtr> Only(const Context& ctx) const {
    internal::ArgList args;
    if (RecordsShape* shape = recordsShape(2, args)) {
      BK_ASSIGN_OR_RETURN(auto nodes, runRecords(state_->config, ctx, *shape, args));
      return single(std::move(nodes));
    }
    Derived q = Clone();
    q.Limit(2);
    BK_ASSIGN_OR_RETURN(auto nodes, q.all(setContextOp(ctx, q.queryContext(), "Only")));
    return single(std::move(nodes));
  }
  RecordPtr OnlyX(const Context& ctx) const { return ValueOrThrow(Only(ctx)); }

  /// The one matching identifier; NotFoundError for none, NotSingularError for more.
  Result<int64_t> OnlyID(const Context& ctx) const {
    internal::ArgList args;
    if (IDsShape* shape = idsShape(2, args)) {
      std::vector<int64_t> ids;
      BK_TRY(runIDs(ctx, *shape, args, kEveryRow, [&ids](int64_t id) { ids.push_back(id); }));
      return single(std::move(ids));
    }
    Derived q = Clone();
    q.Limit(2);
    BK_ASSIGN_OR_RETURN(auto ids, q.ids(setContextOp(ctx, q.queryContext(), "OnlyID")));
    return single(std::move(ids));
  }
  int64_t OnlyIDX(const Context& ctx) const { return ValueOrThrow(OnlyID(ctx)); }

  /// Every matching record in row order.
  Result<std::vector<RecordPtr>> All(const Context& ctx) const {
    internal::ArgList args;
    if (RecordsShape* shape = recordsShape(std::nullopt, args)) {
      return runRecords(state_->config, ctx, *shape, args);
    }
    return Clone().all(ctx);
  }
  std::vector<RecordPtr> AllX(const Context& ctx) const { return ValueOrThrow(All(ctx)); }

  /// Every matching identifier in row order.
  Result<std::vector<int64_t>> IDs(const Context& ctx) const {
    internal::ArgList args;
    if (IDsShape* shape = idsShape(std::nullopt, args)) {
      std::vector<int64_t> ids;
      BK_TRY(runIDs(ctx, *shape, args, kEveryRow, [&ids](int64_t id) { ids.push_back(id); }));
      return ids;
    }
    return Clone().ids(ctx);
  }
  std::vector<int64_t> IDsX(const Context& ctx) const { return ValueOrThrow(IDs(ctx)); }

  /// The record with `id` of a query over `cfg` that has no interceptor, as
  /// Query().Where(IDEquals(id)).Only(ctx) finds it, without making that query: its statement
  /// is kept once per thread.
  static Result<RecordPtr> OnlyByID(const std::shared_ptr<const store::config>& cfg,
                                    const Context& ctx, int64_t id) {
    thread_local std::unique_ptr<RecordsShape> kept;
    internal::ArgList args;
    args.push(sql::Value(id));
    if (kept == nullptr) {
      Derived q(cfg, {});
      q.Where(IDEquals<Entity>(id)).Limit(2);
      sql::Selector selector = graph::QuerySelector(q.querySpec());
      if (selector.Err()) return q.Only(ctx);
      sql::Statement statement = selector.Query();
      if (!sameArgs(statement, args.span())) return q.Only(ctx);
      kept = std::make_unique<RecordsShape>();
      kept->text = std::move(statement.text);
    }
    // LIMIT 2: the first record and whether there was another.
    RecordPtr first;
    size_t count = 0;
    BK_TRY(runRecords(cfg, ctx, *kept, args, [&](RecordPtr&& node) {
      if (count++ == 0) first = std::move(node);
    }));
    if (count == 0) return std::unexpected(notFound());
    if (count > 1)
      return std::unexpected(Error::Make<NotSingularError>(std::string(Entity::kLabel)));
    return first;
  }

  /// The number of matching rows.
  Result<int> Count(const Context& ctx) const {
    Derived q = Clone();
    Context c = setContextOp(ctx, q.queryContext(), "Count");
    BK_TRY(q.prepareQuery(c));
    return runQuery<int>(
        c, q, [](const Context& inner, Derived& query) { return query.sqlCount(inner); },
        q.state_->inters);
  }
  int CountX(const Context& ctx) const { return ValueOrThrow(Count(ctx)); }

  /// Whether any row matches; other failures come back as "store: check existence: %w".
  Result<bool> Exist(const Context& ctx) const {
    internal::ArgList args;
    if (IDsShape* shape = idsShape(1, args)) {
      int64_t id = 0;
      Result<bool> found = firstIDOf(ctx, *shape, args, id);
      if (found) return found;
      return existenceError(std::move(found).error());
    }
    return existOnClone(ctx);
  }
  bool ExistX(const Context& ctx) const { return ValueOrThrow(Exist(ctx)); }

  /// Appends `fields` to the selected columns and returns the projection over this query's
  /// state.
  SelectBuilder<Derived> Select(std::vector<std::string> fields) {
    appendFields(std::move(fields));
    return SelectBuilder<Derived>(self());
  }
  /// The projection onto aggregates alone: Select of no field, then Aggregate.
  template <class... F>
  SelectBuilder<Derived> Aggregate(F&&... fns) {
    return Select({}).Aggregate(std::forward<F>(fns)...);
  }
  /// Replaces the selected fields by exactly the grouped ones and returns the grouping over
  /// this query's state.
  template <class... S>
  GroupByBuilder<Derived> GroupBy(std::string field, S&&... more) {
    setFields({std::move(field), std::string(std::forward<S>(more))...});
    return GroupByBuilder<Derived>(self());
  }
  /// Appends names to the fields list.
  void appendFields(std::vector<std::string> fields) {
    for (auto& f : fields) state_->ctx.Fields.push_back(std::move(f));
  }
  /// Replaces the fields list.
  void setFields(std::vector<std::string> fields) { state_->ctx.Fields = std::move(fields); }

  /// An independent copy: a state block of its own with new query context cells, new lists, a
  /// clone of the source statement and of the pending eager loads.
  Derived Clone() const {
    Derived copy = self();
    copy.state_ = std::allocate_shared<State>(RecyclingAllocator<State>(), *state_);
    QueryContext& qc = copy.state_->ctx;
    if (qc.Unique != nullptr) qc.Unique = std::make_shared<const bool>(*qc.Unique);
    if (qc.Limit != nullptr) qc.Limit = std::make_shared<const int>(*qc.Limit);
    if (qc.Offset != nullptr) qc.Offset = std::make_shared<const int>(*qc.Offset);
    if (state_->sql != nullptr) {
      copy.state_->sql = std::make_shared<sql::Selector>(state_->sql->Clone());
    }
    for (auto& load : copy.state_->edges.with) {
      if (load != nullptr) load = load->Clone();
    }
    return copy;
  }

  /// Runs the interceptors' traversers, checks the selected fields and builds the traversal
  /// source; the first error comes back as it came. Changes this query: the terminal
  /// operations call it on their own clone.
  Error prepareQuery(const Context& ctx) {
    for (const auto& inter : state_->inters) {
      if (inter == nullptr) return NewError(std::string(kUninitializedInterceptor));
      if (auto* traverser = dynamic_cast<Traverser*>(inter.get())) {
        BK_TRY(traverser->Traverse(ctx, self()));
      }
    }
    for (const auto& field : state_->ctx.Fields) {
      if (!Entity::ValidColumn(field)) {
        return InvalidQueryField(field);
      }
    }
    if (state_->path) {
      BK_ASSIGN_OR_RETURN(sql::Selector source, state_->path(ctx));
      state_->sql = std::make_shared<sql::Selector>(std::move(source));
    }
    return Error();
  }

  /// The description that the node query and the node count consume; it refers to the state,
  /// so it must not outlive the run that made it.
  graph::QuerySpec querySpec() const {
    const State& st = *state_;
    graph::QuerySpec spec;
    spec.node.table = std::string(Entity::kTable);
    spec.node.id.column = std::string(Entity::kIDColumn);
    if (st.ctx.Fields.empty()) {
      // Room for the foreign keys too, which an eager load or withFKs appends.
      spec.node.columns.reserve(Entity::Columns().size() + Entity::ForeignKeys().size());
      for (auto column : Entity::Columns()) spec.node.columns.emplace_back(column);
    } else {
      spec.node.columns.reserve(1 + st.ctx.Fields.size());
      spec.node.columns.emplace_back(Entity::kIDColumn);
      for (const auto& field : st.ctx.Fields) {
        if (field != Entity::kIDColumn) spec.node.columns.push_back(field);
      }
    }
    spec.from = st.sql;
    spec.unique = st.ctx.Unique != nullptr ? *st.ctx.Unique : static_cast<bool>(st.path);
    // The description lives only while its run does, which holds the state; so the callbacks point
    // at the state's lists, and a pointer, unlike a shared one, needs no allocation of its own.
    if (!st.predicates.empty()) {
      spec.predicate = [predicates = &st.predicates](sql::Selector& s) {
        for (const auto& p : *predicates) p(s);
      };
    }
    if (st.ctx.Limit != nullptr) spec.limit = *st.ctx.Limit;
    if (st.ctx.Offset != nullptr) spec.offset = *st.ctx.Offset;
    if (!st.order.empty()) {
      spec.order = [order = &st.order](sql::Selector& s) {
        for (const auto& o : *order) o(s);
      };
    }
    return spec;
  }

  /// Fetches the records of the prepared query.
  Result<std::vector<RecordPtr>> sqlAll(const Context& ctx) {
    std::vector<RecordPtr> nodes;
    graph::QuerySpec spec = querySpec();
    // Which edges each record comes with: the same for every row, so worked out here.
    std::array<bool, Entity::kEdgeCount> loaded{};
    bool loads = false;
    for (size_t i = 0; i < loaded.size(); ++i) {
      loaded[i] = state_->edges.with[i] != nullptr;
      loads = loads || loaded[i];
    }
    if (state_->edges.withFKs || loads) {
      for (auto column : Entity::ForeignKeys()) spec.node.columns.emplace_back(column);
    }
    spec.scan_values = [](const std::vector<std::string>& columns) {
      return Record::scanValues(columns);
    };
    // What each row goes through: one record made and filled. The columns are the same for
    // every row, so their bindings are worked out at the first. The callback refers to it, and
    // so needs no allocation of its own.
    struct Fill {
      const State& state;
      const std::array<bool, Entity::kEdgeCount>& loaded;
      std::vector<RecordPtr>& nodes;
      std::vector<const ColumnBinding<Record>*> resolved;
      RecordBlocks<Record> blocks;

      Error operator()(const std::vector<std::string>& columns, std::vector<sql::Holder>& values) {
        if (resolved.size() != columns.size()) resolved = Record::resolveColumns(columns);
        auto node = blocks.Make();
        node->config_ = state.config;
        node->Edges.loadedTypes = loaded;
        Error err = node->assignResolved(resolved, columns, values);
        nodes.push_back(std::move(node));
        return err;
      }
    } fill{*state_, loaded, nodes, {}, {}};
    spec.assign = std::ref(fill);
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(*state_->config));
    BK_TRY(graph::QueryNodes(ctx, *driver, spec));
    if (nodes.empty()) return nodes;
    for (const auto& load : state_->edges.with) {
      if (load != nullptr) BK_TRY(load->Load(ctx, nodes));
    }
    return nodes;
  }

  /// Counts the rows of the prepared query.
  Result<int> sqlCount(const Context& ctx) {
    const QueryContext& qc = state_->ctx;
    graph::QuerySpec spec = querySpec();
    spec.node.columns = qc.Fields;
    if (!qc.Fields.empty()) spec.unique = qc.Unique != nullptr && *qc.Unique;
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(*state_->config));
    BK_ASSIGN_OR_RETURN(int64_t n, graph::CountNodes(ctx, *driver, spec));
    return static_cast<int>(n);
  }

  /// The statement that projections and traversals build on.
  sql::Selector sqlQuery(const Context& /*ctx*/) const {
    const State& st = *state_;
    const std::vector<std::string>& columns = st.ctx.Fields.empty() ? allColumns() : st.ctx.Fields;
    sql::Selector selector;
    if (st.sql != nullptr) {
      selector = st.sql->Clone();
      std::vector<std::string> qualified;
      qualified.reserve(columns.size());
      for (const auto& c : columns) qualified.push_back(selector.C(c));
      selector.Select(std::move(qualified));
    } else {
      // The table and its qualified columns are the same at every run of this shape: they are
      // worked out once and shared (immutable), not rebuilt per statement.
      graph::TableSelection selection = graph::SelectionOf(Entity::kTable, columns);
      selector.From(std::move(selection.table)).Select(std::move(selection.columns));
    }
    if (st.ctx.Unique != nullptr && *st.ctx.Unique) selector.Distinct();
    for (const auto& p : st.predicates) p(selector);
    for (const auto& o : st.order) o(selector);
    if (st.ctx.Offset != nullptr) {
      // No OFFSET goes out without a LIMIT.
      selector.Offset(*st.ctx.Offset).Limit(kMaxLimit);
    }
    if (st.ctx.Limit != nullptr) selector.Limit(*st.ctx.Limit);
    return selector;
  }

  const store::config& config() const { return *state_->config; }
  /// The configuration as the query shares it.
  const std::shared_ptr<const store::config>& sharedConfig() const { return state_->config; }
  /// The query context, as a handle that keeps the query's state alive.
  std::shared_ptr<QueryContext> queryContext() const {
    return std::shared_ptr<QueryContext>(state_, &state_->ctx);
  }
  const std::vector<std::shared_ptr<Interceptor>>& interceptors() const { return state_->inters; }
  /// The conditions, in the order they were added.
  const PredicateList& predicates() const { return state_->predicates; }
  /// Makes this a query of a traversal, whose rows come from `path`'s statement.
  void setPath(TraversalPath path) { state_->path = std::move(path); }

  /// Whether a record fetch also reads the foreign-key columns.
  void setWithFKs(bool with_fks) { state_->edges.withFKs = with_fks; }
  /// The query itself, for the eager-load operations that projections share with it.
  Derived& edgeQuery() { return self(); }

  static constexpr int64_t kMaxLimit = 2147483647;
  /// The entity's label, used in not-found errors.
  static constexpr std::string_view kLabel = Entity::kLabel;

  /// Asks that each fetched record come with its neighbours along edge `I`, read by one more
  /// statement that `options` narrow; replaces an earlier request for that edge.
  template <size_t I, class Options>
  Derived& withEdge(const Options& options) {
    state_->edges.with[I] = MakeEdgeLoad<Entity, EdgeAt<Entity, I>>(self(), options);
    return self();
  }
  /// The neighbours along edge `I` of the records this query selects, as a query of their own:
  /// one statement with this query's statement joined in, sharing this query's state.
  template <size_t I>
  auto queryEdge() const {
    using To = typename EdgeAt<Entity, I>::To;
    typename To::Query query(sharedConfig(), config().inters->template Of<To>());
    query.setPath(EdgePathFrom<Entity, EdgeAt<Entity, I>>(self()));
    return query;
  }

 private:
  struct State {
    State(const std::shared_ptr<const store::config>& cfg,
          const std::vector<std::shared_ptr<Interceptor>>& interceptors)
        : config(cfg),
          ctx{.Op = {},
              .Type = std::string(Entity::kType),
              .Unique = nullptr,
              .Limit = nullptr,
              .Offset = nullptr,
              .Fields = {}},
          inters(interceptors) {}

    // Shared with the entity client the query came from and with the records it reads.
    std::shared_ptr<const store::config> config;
    // The context that the interceptors see; queryContext() hands it out as a part of the state.
    QueryContext ctx;
    std::vector<OrderOption> order;
    std::vector<std::shared_ptr<Interceptor>> inters;
    PredicateList predicates;
    std::shared_ptr<sql::Selector> sql;  // the traversal's source, set by preparation
    TraversalPath path;
    struct {
      // The pending eager load of each edge, or null.
      std::array<std::shared_ptr<const PendingLoad<Record>>, Entity::kEdgeCount> with;
      bool withFKs = false;
    } edges;
  };

  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }

  // The terminal operations' steps, run on the operation's own clone.
  Result<std::vector<RecordPtr>> all(const Context& ctx) {
    Context c = setContextOp(ctx, queryContext(), "All");
    BK_TRY(prepareQuery(c));
    return runQuery<std::vector<RecordPtr>>(
        c, self(), [](const Context& inner, Derived& q) { return q.sqlAll(inner); },
        state_->inters);
  }
  // With `stop_at_limit` the scan steps no further than the limit's rows (see scanOn).
  Result<std::vector<int64_t>> ids(const Context& ctx, bool stop_at_limit = false) {
    if (state_->ctx.Unique == nullptr && state_->path) Unique(true);
    Context c = setContextOp(ctx, queryContext(), "IDs");
    std::vector<int64_t> out;
    appendFields({std::string(Entity::kIDColumn)});
    SelectBuilder<Derived> projection(self());
    BK_TRY(projection.scanOn(c, self(), &out, stop_at_limit));
    return out;
  }
  Result<int64_t> firstID(const Context& ctx) {
    Limit(1);
    // LIMIT 1: the row found is the last, so the scan need not step on to the end.
    BK_ASSIGN_OR_RETURN(auto found, ids(setContextOp(ctx, queryContext(), "FirstID"), true));
    if (found.empty()) return std::unexpected(notFound());
    return found.front();
  }

  /// The entity's columns in order, made once.
  static const std::vector<std::string>& allColumns() {
    static const std::vector<std::string> columns = [] {
      std::vector<std::string> out;
      for (auto column : Entity::Columns()) out.emplace_back(column);
      return out;
    }();
    return columns;
  }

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

  // The direct path. A query with no interceptor (none can see or change it), no traversal
  // source and no eager load, whose conditions and orders are all field conditions and field
  // orders, runs the statement its shape keeps: the text rendered at the shape's first run on
  // this thread, with the arguments read from the conditions. It reads the state and changes
  // nothing, so it needs no clone, no named context and no selector.

  // A statement of records and what its rows are read through, kept for the next run.
  struct RecordsShape {
    std::string key;
    std::string text;
    // The columns of the last result and their bindings and holders, which the next result of
    // the same columns reuses.
    std::vector<std::string> columns;
    std::vector<const ColumnBinding<Record>*> resolved;
    std::vector<sql::Holder> holders;
    bool reusable = false;  // every holder is a binding's: none depends on the declared types
    bool in_order = false;  // the columns are the first of the bindings, in their order
    int users = 0;
  };
  // A statement of identifiers.
  struct IDsShape {
    std::string key;
    std::string text;
    int users = 0;
  };

  // Whether the query may take the direct path; adds its shape and arguments when so. `kind`
  // tells the statements apart, `limit` stands for the query's own limit when set.
  bool shapeOf(uint64_t kind, const std::optional<int>& limit, internal::ShapeKey& key,
               internal::ArgList& args) const {
    const State& st = *state_;
    if (!st.inters.empty() || st.path || st.sql != nullptr) return false;
    for (const auto& load : st.edges.with) {
      if (load != nullptr) return false;
    }
    const QueryContext& qc = st.ctx;
    for (const auto& field : qc.Fields) {
      if (!Entity::ValidColumn(field)) return false;
    }
    const size_t counts[] = {qc.Fields.size(), st.predicates.size(), st.order.size()};
    for (size_t n : counts) {
      if (n >= internal::kShapeFieldLimit) return false;
    }
    const int* limit_cell = limit ? &*limit : qc.Limit.get();
    const int* offset_cell = qc.Offset.get();
    key.clear();
    // One word for the kind, the flags and which limits are set, one for the numbers of
    // fields, conditions and orders, then the limits' values.
    const uint64_t unique = qc.Unique == nullptr ? 2 : static_cast<uint64_t>(*qc.Unique);
    key.add(kind | uint64_t{st.edges.withFKs} << 8 | unique << 9 |
            uint64_t{limit_cell != nullptr} << 11 | uint64_t{offset_cell != nullptr} << 12);
    key.add(counts[0] | counts[1] << 21 | counts[2] << 42);
    if (limit_cell != nullptr) key.add(static_cast<uint64_t>(static_cast<int64_t>(*limit_cell)));
    if (offset_cell != nullptr) {
      key.add(static_cast<uint64_t>(static_cast<int64_t>(*offset_cell)));
    }
    for (const auto& field : qc.Fields) key.add(field);
    return internal::AddTerms<Predicate, OrderOption>(st.predicates, st.order, key, args);
  }

  // The first run of a shape renders its statement the usual way, on a clone; a shape whose
  // rendered arguments are not those read from its conditions is not kept.
  static bool sameArgs(const sql::Statement& statement, std::span<const sql::Value> args) {
    return std::equal(statement.args.begin(), statement.args.end(), args.begin(), args.end());
  }

  // The kept statement of this query's records with `limit`, with its arguments in `args`;
  // null when the query takes the usual path.
  RecordsShape* recordsShape(const std::optional<int>& limit, internal::ArgList& args) const {
    thread_local internal::ShapeKey key;
    thread_local internal::ShapeCache<RecordsShape> cache;
    if (!shapeOf(0, limit, key, args)) return nullptr;
    if (RecordsShape* kept = cache.Find(key.bytes())) return kept;
    Derived q = Clone();
    if (limit) q.Limit(*limit);
    graph::QuerySpec spec = q.querySpec();
    if (q.state_->edges.withFKs) {
      for (auto column : Entity::ForeignKeys()) spec.node.columns.emplace_back(column);
    }
    sql::Selector selector = graph::QuerySelector(spec);
    if (selector.Err()) return nullptr;
    sql::Statement statement = selector.Query();
    if (!sameArgs(statement, args.span())) return nullptr;
    auto shape = std::make_unique<RecordsShape>();
    shape->key = std::string(key.bytes());
    shape->text = std::move(statement.text);
    return &cache.Insert(std::move(shape));
  }

  // The kept statement of this query's identifiers with `limit`; null when the query takes the
  // usual path (also when it selects fields: the identifiers come after them).
  IDsShape* idsShape(const std::optional<int>& limit, internal::ArgList& args) const {
    thread_local internal::ShapeKey key;
    thread_local internal::ShapeCache<IDsShape> cache;
    if (!state_->ctx.Fields.empty() || !shapeOf(1, limit, key, args)) return nullptr;
    if (IDsShape* kept = cache.Find(key.bytes())) return kept;
    return keepIDsShape(limit, args, key, cache);
  }
  // The first run of an identifiers' shape: renders and keeps its statement, apart from the
  // runs that find it.
  [[gnu::noinline]] IDsShape* keepIDsShape(const std::optional<int>& limit,
                                           const internal::ArgList& args,
                                           const internal::ShapeKey& key,
                                           internal::ShapeCache<IDsShape>& cache) const {
    Derived q = Clone();
    if (limit) q.Limit(*limit);
    q.appendFields({std::string(Entity::kIDColumn)});
    SelectBuilder<Derived> projection(q);
    Result<sql::Statement> statement = projection.statementOf(Context::Background(), q);
    if (!statement || !sameArgs(*statement, args.span())) return nullptr;
    auto shape = std::make_unique<IDsShape>();
    shape->key = std::string(key.bytes());
    shape->text = std::move(statement->text);
    return &cache.Insert(std::move(shape));
  }

  // The records of a kept statement, read as sqlAll reads them.
  static Result<std::vector<RecordPtr>> runRecords(
      const std::shared_ptr<const store::config>& config, const Context& ctx, RecordsShape& shape,
      const internal::ArgList& args) {
    std::vector<RecordPtr> nodes;
    BK_TRY(runRecords(config, ctx, shape, args,
                      [&nodes](RecordPtr&& node) { nodes.push_back(std::move(node)); }));
    return nodes;
  }
  // As above, handing each record to `emit` as it is made.
  template <class Emit>
  static Error runRecords(const std::shared_ptr<const store::config>& config, const Context& ctx,
                          RecordsShape& shape, const internal::ArgList& args, Emit&& emit) {
    internal::UseScope use(shape.users);
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(*config));
    BK_ASSIGN_OR_RETURN(auto rows, driver->Query(ctx, shape.text, args.span()));
    graph::RowsCloser closer(*rows);
    Error err = fillRecords(config, ctx, *rows, shape, use.alone(), emit);
    Error close = rows->Close();
    BK_TRY(err);
    return close;
  }

  // Reads every row of `rows` into a new record, as graph::ScanRows and sqlAll's fill do: the
  // context is checked before each step, the holders and bindings are worked out at the first
  // row (or taken from the shape when its last result had the same columns).
  template <class Emit>
  static Error fillRecords(const std::shared_ptr<const store::config>& config, const Context& ctx,
                           sql::Rows& rows, RecordsShape& shape, bool alone, Emit& emit) {
    std::vector<sql::Holder> own_holders;
    std::vector<const ColumnBinding<Record>*> own_resolved;
    std::vector<sql::Holder>* holders = &own_holders;
    const std::vector<const ColumnBinding<Record>*>* resolved = &own_resolved;
    const std::vector<std::string>* columns = nullptr;
    bool in_order = false;
    RecordBlocks<Record> blocks;
    const std::array<bool, Entity::kEdgeCount> loaded{};
    for (;;) {
      BK_TRY(ctx.Err());
      BK_ASSIGN_OR_RETURN(const bool has_row, rows.Next());
      if (!has_row) return Error();
      if (columns == nullptr) {
        columns = &rows.Columns();
        if (alone && shape.reusable && shape.columns == *columns) {
          holders = &shape.holders;
          resolved = &shape.resolved;
          in_order = shape.in_order;
        } else {
          own_holders = Record::scanValues(*columns);
          bool reusable = true;
          const std::vector<std::string>& decl_types = rows.DeclTypes();
          for (size_t i = 0; i < own_holders.size(); ++i) {
            if (!std::holds_alternative<sql::AnyValue>(own_holders[i])) continue;
            reusable = false;
            if (i >= decl_types.size()) continue;
            if (auto typed = graph::TypedHolder(decl_types[i])) own_holders[i] = *typed;
          }
          own_resolved = Record::resolveColumns(*columns);
          in_order = InBindingOrder<Record>(Record::Bindings(), own_resolved);
          if (alone && reusable) {
            shape.columns = *columns;
            shape.holders = std::move(own_holders);
            shape.resolved = std::move(own_resolved);
            shape.reusable = true;
            shape.in_order = in_order;
            holders = &shape.holders;
            resolved = &shape.resolved;
          }
        }
      }
      BK_TRY(rows.Scan(*holders));
      auto node = blocks.Make();
      node->config_ = config;
      node->Edges.loadedTypes = loaded;
      Error err;
      if (in_order) {
        // The catalogue's columns in order: each binding's assignment is known beforehand.
        const size_t at = Entity::AssignInOrder(*node, *holders);
        if (at != holders->size()) {
          err = UnexpectedHolder(*(*resolved)[at], (*columns)[at], (*holders)[at]);
        }
      } else {
        err = node->assignResolved(*resolved, *columns, *holders);
      }
      emit(std::move(node));
      BK_TRY(err);
    }
  }

  // Exist by the usual path, on a clone, apart from the direct one.
  [[gnu::noinline]] Result<bool> existOnClone(const Context& ctx) const {
    Derived q = Clone();
    Context c = setContextOp(ctx, q.queryContext(), "Exist");
    auto id = q.firstID(c);
    if (id) return true;
    if (IsNotFound(id.error())) return false;
    return existenceError(std::move(id).error());
  }
  [[gnu::noinline]] static Result<bool> existenceError(Error err) {
    std::string text = "store: check existence: " + err.message();
    return std::unexpected(WrapWithText(std::move(err), std::move(text)));
  }

  // The identifier of a kept statement's first row into `id`, as QueryInto reads it: false when
  // there is none. One row at most is read, by the driver's single-row entry, with no rows
  // object.
  Result<bool> firstIDOf(const Context& ctx, IDsShape& shape, const internal::ArgList& args,
                         int64_t& id) const {
    internal::UseScope use(shape.users);
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(*state_->config));
    std::array<sql::Holder, 1> holder{sql::NullInt64{}};
    Result<bool> found = driver->QueryRow(ctx, shape.text, args.span(), holder);
    if (found && *found) id = std::get<sql::NullInt64>(holder.front()).Int64;
    return found;
  }

  // The identifiers of a kept statement, at most `max_rows`, each handed to `emit`, as
  // QueryInto reads them.
  template <class Emit>
  Error runIDs(const Context& ctx, IDsShape& shape, const internal::ArgList& args, size_t max_rows,
               Emit&& emit) const {
    internal::UseScope use(shape.users);
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(*state_->config));
    std::array<sql::Holder, 1> holder{sql::NullInt64{}};
    BK_ASSIGN_OR_RETURN(auto rows, driver->Query(ctx, shape.text, args.span()));
    Error err = [&]() -> Error {
      for (size_t read = 0; read != max_rows; ++read) {
        BK_ASSIGN_OR_RETURN(bool more, rows->Next());
        if (!more) return Error();
        BK_TRY(rows->Scan(holder));
        emit(std::get<sql::NullInt64>(holder.front()).Int64);
      }
      return Error();
    }();
    Error close = rows->Close();
    BK_TRY(err);
    return close;
  }

  std::shared_ptr<State> state_;
};

}  // namespace binkeeper::store
