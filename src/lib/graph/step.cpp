#include "lib/graph/step.hpp"

#include <utility>

namespace binkeeper::graph {

namespace {
constexpr const char* kSourceAlias = "t1";
}  // namespace

sql::Selector SetNeighbors(const Step& step, const sql::Selector& source) {
  sql::Selector keys = source.Clone();
  sql::SelectTable to = sql::Table(step.to_table);
  sql::SelectTable t1 = sql::Table(kSourceAlias);
  sql::Selector out = sql::Select().From(to);
  if (step.inverse) {
    // The source rows hold the foreign key; their neighbours are the rows it names.
    keys.Select(keys.C(step.edge_column)).As(kSourceAlias);
    out.Join(keys).On(to.C(step.to_column), t1.C(step.edge_column));
  } else {
    // The neighbours hold the foreign key; it names the source rows.
    keys.Select(keys.C(step.from_column)).As(kSourceAlias);
    out.Join(keys).On(to.C(step.edge_column), t1.C(step.from_column));
  }
  return out;
}

sql::Selector Neighbors(const Step& step, sql::Value id) {
  sql::SelectTable to = sql::Table(step.to_table);
  if (!step.inverse) {
    return std::move(sql::Select().From(to).Where(sql::EQ(to.C(step.edge_column), std::move(id))));
  }
  sql::SelectTable edge = sql::Table(step.edge_table);
  sql::Selector key = sql::Select(edge.C(step.edge_column)).From(edge);
  key.Where(sql::EQ(edge.C(step.from_column), std::move(id))).As(kSourceAlias);
  sql::Selector out = sql::Select().From(to);
  out.Join(key).On(to.C(step.to_column), sql::Table(kSourceAlias).C(step.edge_column));
  return out;
}

}  // namespace binkeeper::graph
