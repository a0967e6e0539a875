// The eager loads, traversals and edge predicates along any edge of an entity's edge list,
// written once for both kinds: the walk of an edge as the graph layer's step, the traversal
// paths from a query and from one row, the second statement of an eager load, which reads the
// neighbours of every fetched row at once and hands them to their rows, and the conditions
// that a neighbour exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/graph/step.hpp"
#include "lib/sql/select.hpp"
#include "store/core/edge_list.hpp"
#include "store/core/mutation.hpp"
#include "store/core/query.hpp"

namespace binkeeper::store {

/// The walk from entity `From` along its edge `Edge`.
template <class From, class Edge>
graph::Step StepOf() {
  using To = typename Edge::To;
  const EdgeInfo& edge = EdgeInfoOf<From, Edge>();
  return graph::Step{
      .from_table = std::string(From::kTable),
      .from_column = std::string(From::kIDColumn),
      .to_table = std::string(To::kTable),
      .to_column = std::string(To::kIDColumn),
      .rel = edge.rel,
      .inverse = edge.inverse,
      .edge_table = std::string(edge.table),
      .edge_column = std::string(edge.column),
  };
}

/// The path of a traversal from a query: the source's statement, prepared at each run of the
/// new query, with the neighbours of its rows. The path shares the source's state, so it reads
/// the source as it is at the run, and stays valid whatever becomes of the source's variable;
/// it prepares a clone, so that running the new query leaves the source as it was.
template <class Source>
TraversalPath PathFrom(const Source& source, graph::Step step) {
  return [from = source, step = std::move(step)](const Context& ctx) -> Result<sql::Selector> {
    Source prepared = from.Clone();
    BK_TRY(prepared.prepareQuery(ctx));
    sql::Selector statement = prepared.sqlQuery(ctx);
    BK_TRY(statement.Err());
    return graph::SetNeighbors(step, statement);
  };
}

/// The path of a traversal from one record: the neighbours of the row with `id`.
inline TraversalPath PathFromRow(int64_t id, graph::Step step) {
  return [id, step = std::move(step)](const Context&) -> Result<sql::Selector> {
    return graph::Neighbors(step, sql::Value(id));
  };
}

/// The eager load along a to-many edge, whose foreign key is in the other table: one query
/// for the rows of all `nodes`, each handed to its owner by its foreign key.
template <class From, class Edge, class ToQuery>
Error LoadMany(const Context& ctx, const ToQuery& pending,
               std::vector<std::shared_ptr<typename From::Record>>& nodes) {
  using To = typename Edge::To;
  const std::string_view column = Edge::kColumn;
  std::vector<sql::Value> ids;
  ids.reserve(nodes.size());
  std::unordered_map<int64_t, typename From::Record*> by_id;
  by_id.reserve(nodes.size());
  for (const auto& node : nodes) {
    ids.emplace_back(node->ID);
    by_id[node->ID] = node.get();
    Edge::Loaded(*node).clear();
  }
  // The pending query runs on a copy, so that this query can run again.
  ToQuery query = pending.Clone();
  query.setWithFKs(true);
  query.Where(typename To::Predicate(
      [ids = std::move(ids), column](sql::Selector& s) { s.Where(sql::In(s.C(column), ids)); }));
  BK_ASSIGN_OR_RETURN(auto rows, query.All(ctx));
  for (auto& row : rows) {
    const std::optional<int64_t>& key = Edge::Key(*row);
    if (!key) {
      return NewError(fmt::format("foreign-key \"{}\" is nil for node {}", column, row->ID));
    }
    auto owner = by_id.find(*key);
    if (owner == by_id.end()) {
      return NewError(
          fmt::format("unexpected referenced foreign-key \"{}\" returned {} for node {}", column,
                      *key, row->ID));
    }
    Edge::Loaded(*owner->second).push_back(std::move(row));
  }
  return Error();
}

/// The eager load along a to-one edge, whose foreign key is in this table: one query for the
/// distinct keys of `nodes`; a row shared by several nodes is read once.
template <class From, class Edge, class ToQuery>
Error LoadOne(const Context& ctx, const ToQuery& pending,
              std::vector<std::shared_ptr<typename From::Record>>& nodes) {
  using To = typename Edge::To;
  std::vector<sql::Value> keys;
  std::unordered_map<int64_t, std::vector<typename From::Record*>> by_key;
  for (const auto& node : nodes) {
    const std::optional<int64_t>& key = Edge::Key(*node);
    if (!key) continue;
    auto [it, inserted] = by_key.try_emplace(*key);
    if (inserted) keys.emplace_back(*key);
    it->second.push_back(node.get());
  }
  if (keys.empty()) return Error();
  ToQuery query = pending.Clone();
  query.Where(typename To::Predicate(
      [keys = std::move(keys)](sql::Selector& s) { s.Where(sql::In(s.C(To::kIDColumn), keys)); }));
  BK_ASSIGN_OR_RETURN(auto rows, query.All(ctx));
  for (const auto& row : rows) {
    auto carriers = by_key.find(row->ID);
    if (carriers == by_key.end()) {
      return NewError(
          fmt::format("unexpected foreign-key \"{}\" returned {}", Edge::kColumn, row->ID));
    }
    for (auto* node : carriers->second) Edge::Loaded(*node) = row;
  }
  return Error();
}

/// A pending eager load along edge `Edge` of entity `From`: the query of the neighbours, as its
/// options left it.
template <class From, class Edge>
class EdgeLoad : public PendingLoad<typename From::Record> {
 public:
  using ToQuery = typename Edge::To::Query;
  using Nodes = std::vector<std::shared_ptr<typename From::Record>>;

  explicit EdgeLoad(ToQuery query) : query_(std::move(query)) {}

  std::shared_ptr<const PendingLoad<typename From::Record>> Clone() const override {
    return std::make_shared<const EdgeLoad>(query_.Clone());
  }
  Error Load(const Context& ctx, Nodes& nodes) const override {
    if constexpr (Edge::kKind == EdgeKind::kToOne) {
      return LoadOne<From, Edge>(ctx, query_, nodes);
    } else {
      return LoadMany<From, Edge>(ctx, query_, nodes);
    }
  }

 private:
  ToQuery query_;
};

/// The eager load along edge `Edge` of entity `From` that `options` narrow, on `source`'s
/// configuration and the target's interceptors.
template <class From, class Edge, class Source, class Options>
std::shared_ptr<const PendingLoad<typename From::Record>> MakeEdgeLoad(const Source& source,
                                                                       const Options& options) {
  using To = typename Edge::To;
  typename To::Query query(source.sharedConfig(), source.config().inters->template Of<To>());
  for (const auto& option : options) {
    if (option) option(query);
  }
  return std::make_shared<const EdgeLoad<From, Edge>>(std::move(query));
}

/// The path of a traversal along edge `Edge` of entity `From` from the query `source`.
template <class From, class Edge, class Source>
TraversalPath EdgePathFrom(const Source& source) {
  return PathFrom(source, StepOf<From, Edge>());
}

/// The neighbours along edge `I` of entity `From` of its row with `id`, as a query over `cfg`.
template <class From, size_t I>
auto QueryEdgeOf(const store::config& cfg, int64_t id) {
  using Edge = EdgeAt<From, I>;
  using To = typename Edge::To;
  typename To::Query query(cfg, cfg.inters->template Of<To>());
  query.setPath(PathFromRow(id, StepOf<From, Edge>()));
  return query;
}

/// The condition that a row of `From` has a neighbour along `Edge` (`with`: one that meets
/// every one of `conditions`). A to-one edge tests its own foreign key; a to-many edge asks
/// for its id among the keys of the neighbours' table. The sub-select is built when the
/// condition is applied, once per statement, with its columns qualified by the target's table.
template <class From, class Edge>
typename From::Predicate HasEdge(std::vector<typename Edge::To::Predicate> conditions,
                                 bool with = false) {
  using To = typename Edge::To;
  constexpr bool kToOne = Edge::kKind == EdgeKind::kToOne;
  return [conditions = std::move(conditions), with](sql::Selector& s) {
    if (kToOne && !with) {
      s.Where(sql::NotNull(s.C(Edge::kColumn)));
      return;
    }
    sql::Selector sub;
    sub.From(sql::Table(std::string(To::kTable)));
    sub.Select({sub.C(kToOne ? To::kIDColumn : Edge::kColumn)});
    if (!kToOne && !with) sub.Where(sql::NotNull(sub.C(Edge::kColumn)));
    for (const auto& condition : conditions) condition(sub);
    if (Error err = sub.Err()) {
      s.AddError(std::move(err));
      return;
    }
    s.Where(sql::InQuery(s.C(kToOne ? Edge::kColumn : From::kIDColumn), sub.Query()));
  };
}

}  // namespace binkeeper::store
