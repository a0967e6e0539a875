// Traversal steps: one edge walked from a set of source rows (a statement) or from one row (an
// id), and the neighbour selection that turns a step into a SELECT over the rows at its other
// end.
#pragma once

#include <string>

#include "lib/graph/write.hpp"
#include "lib/sql/select.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::graph {

/// One edge walked from table `from_table` (identified by `from_column`) to `to_table`
/// (identified by `to_column`). The edge's foreign key is `edge_column` of `edge_table`;
/// `inverse` is set when the walk goes from the row holding the foreign key to the row it
/// names (many-to-one), and clear when it goes the other way (one-to-many).
struct Step {
  std::string from_table;
  std::string from_column;
  std::string to_table;
  std::string to_column;
  Rel rel = Rel::kO2M;
  bool inverse = false;
  std::string edge_table;
  std::string edge_column;
};

/// The neighbours of the rows `source` selects: the source's selection is narrowed to the key
/// the edge needs and the source is joined in as `t1`: "SELECT * FROM `to` JOIN (source) AS
/// `t1` ON ...". The source's build errors carry over.
sql::Selector SetNeighbors(const Step& step, const sql::Selector& source);

/// The neighbours of the one row whose id is `id`.
sql::Selector Neighbors(const Step& step, sql::Value id);

}  // namespace binkeeper::graph
