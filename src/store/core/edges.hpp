// The eager loads and traversals along an entity's edge, written once for both directions: the
// walk of an edge as the graph layer's step, the traversal paths from a query and from one row,
// and the second statement of an eager load, which reads the neighbours of every fetched row
// at once and hands them to their rows.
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
#include "store/core/mutation.hpp"
#include "store/core/query.hpp"

namespace binkeeper::store {

/// The walk from entity `From` along its edge `edge` to entity `To`.
template <class From, class To>
graph::Step StepOf(const EdgeInfo& edge) {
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

/// The eager load along an edge to many rows, whose foreign key is in the other table: one
/// query for the rows of all `nodes`, each handed to its owner by its foreign key.
template <class From, class ToQuery>
Error LoadMany(const Context& ctx, const ToQuery& pending, const EdgeInfo& edge,
               std::vector<std::shared_ptr<typename From::Record>>& nodes) {
  using To = typename ToQuery::Entity;
  std::vector<sql::Value> ids;
  ids.reserve(nodes.size());
  std::unordered_map<int64_t, typename From::Record*> by_id;
  by_id.reserve(nodes.size());
  for (const auto& node : nodes) {
    ids.emplace_back(node->ID);
    by_id[node->ID] = node.get();
    From::Loaded(*node).clear();
  }
  // The pending query runs on a copy, so that this query can run again.
  ToQuery query = pending.Clone();
  query.setWithFKs(true);
  query.Where(
      typename To::Predicate([ids = std::move(ids), column = std::string(edge.column)](
                                 sql::Selector& s) { s.Where(sql::In(s.C(column), ids)); }));
  BK_ASSIGN_OR_RETURN(auto rows, query.All(ctx));
  for (auto& row : rows) {
    const std::optional<int64_t>& key = To::ForeignKey(*row);
    if (!key) {
      return NewError(fmt::format("foreign-key \"{}\" is nil for node {}", edge.column, row->ID));
    }
    auto owner = by_id.find(*key);
    if (owner == by_id.end()) {
      return NewError(
          fmt::format("unexpected referenced foreign-key \"{}\" returned {} for node {}",
                      edge.column, *key, row->ID));
    }
    From::Loaded(*owner->second).push_back(std::move(row));
  }
  return Error();
}

/// The eager load along an edge to at most one row, whose foreign key is in this table: one
/// query for the distinct keys of `nodes`; a row shared by several nodes is read once.
template <class From, class ToQuery>
Error LoadOne(const Context& ctx, const ToQuery& pending, const EdgeInfo& edge,
              std::vector<std::shared_ptr<typename From::Record>>& nodes) {
  using To = typename ToQuery::Entity;
  std::vector<sql::Value> keys;
  std::unordered_map<int64_t, std::vector<typename From::Record*>> by_key;
  for (const auto& node : nodes) {
    const std::optional<int64_t>& key = From::ForeignKey(*node);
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
          fmt::format("unexpected foreign-key \"{}\" returned {}", edge.column, row->ID));
    }
    for (auto* node : carriers->second) From::Link(*node, row);
  }
  return Error();
}

template <class From, class ToQuery>
Error LoadEdge(const Context& ctx, const ToQuery& pending,
               std::vector<std::shared_ptr<typename From::Record>>& nodes) {
  if constexpr (std::is_same_v<typename From::EdgeChanges, UniqueEdgeChanges>) {
    return LoadOne<From>(ctx, pending, From::Edge(), nodes);
  } else {
    return LoadMany<From>(ctx, pending, From::Edge(), nodes);
  }
}

template <class From, class Source>
TraversalPath EdgePathFrom(const Source& source) {
  return PathFrom(source, StepOf<From, typename From::Neighbour>(From::Edge()));
}

/// The neighbours along entity `From`'s edge of its row with `id`, as a query over `cfg`.
template <class From>
typename From::Neighbour::Query QueryEdgeOf(const store::config& cfg, int64_t id) {
  using Neighbour = typename From::Neighbour;
  typename Neighbour::Query query(cfg, cfg.inters->template Of<Neighbour>());
  query.setPath(PathFromRow(id, StepOf<From, Neighbour>(From::Edge())));
  return query;
}

}  // namespace binkeeper::store
