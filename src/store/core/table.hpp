// The migration's table of an entity, made from its field columns and its description: the id
// column first, each unique field's index, and the edge part (a nullable foreign-key column per
// to-one edge, after the fields, and its constraint, ON DELETE SET NULL).
#pragma once

#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/migrate/schema.hpp"
#include "store/core/edge_list.hpp"
#include "store/core/schema.hpp"

namespace binkeeper::store {

/// The table of entity `E` from the columns of its fields (`columns`, in field order, each
/// field's SQL form) and its schema fields (`fields`, the id first). A unique field's column is
/// made UNIQUE, so the migration makes its index. A foreign key refers to the table of the
/// edge's target as that entity's MigrationTable() gives it (or by name, when the edge leads
/// back to E itself), so the target's table must not refer back to E's.
template <class E>
binkeeper::migrate::Table EntityTable(std::span<const schema::Field> fields,
                                      std::vector<binkeeper::migrate::Column> columns) {
  namespace lib = binkeeper::migrate;
  lib::Table table{.name = std::string(E::kTable), .primary_key = {std::string(E::kIDColumn)}};
  table.columns.reserve(1 + columns.size() + E::kEdgeCount);
  table.columns.push_back({.name = std::string(E::kIDColumn),
                           .kind = lib::Kind::kInt,
                           .increment = true,
                           .primary_key = true});
  for (auto& column : columns) {
    for (const schema::Field& field : fields) {
      if (field.name == column.name && field.unique) column.unique = true;
    }
    table.columns.push_back(std::move(column));
  }
  E::EdgeList::ForEach([&]<class Edge>() {
    if constexpr (Edge::kKind == EdgeKind::kToOne) {
      using To = typename Edge::To;
      const std::string_view back =
          Edge::kRules.inverse.empty() ? Edge::kName : Edge::kRules.inverse;
      table.columns.push_back(
          {.name = std::string(Edge::kColumn), .kind = lib::Kind::kInt, .nullable = true});
      lib::ForeignKey key{
          .symbol =
              std::string(E::kTable) + "_" + std::string(To::kTable) + "_" + std::string(back),
          .columns = {std::string(Edge::kColumn)},
          .ref_columns = {std::string(To::kIDColumn)},
          .on_delete = "SET NULL",
      };
      if constexpr (std::is_same_v<To, E>) {
        key.ref_table_name = std::string(E::kTable);
      } else {
        key.ref_table = &To::MigrationTable();
      }
      table.foreign_keys.push_back(std::move(key));
    }
  });
  return table;
}

}  // namespace binkeeper::store
