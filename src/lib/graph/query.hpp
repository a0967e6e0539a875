// Node queries and node counts: the SELECT statements that the store's record fetch and count
// run for a query description (QuerySpec), and the loop that turns result rows into the caller's
// records through its scan and assign callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"
#include "lib/sql/select.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::graph {

/// The kind of a field's values, as the store's schema declares it.
enum class FieldType { kInt64, kString, kTime, kBool, kFloat64 };

/// A column and the kind of its values.
struct FieldSpec {
  std::string column;
  FieldType type = FieldType::kInt64;
};

/// The table a node lives in, the columns to read and its identifier column.
struct NodeSpec {
  std::string table;
  std::vector<std::string> columns;
  FieldSpec id;
};

/// What a node query or count reads: the node, an optional source statement that stands in
/// for the plain table, DISTINCT, the caller's predicate and ordering, limit and offset (0 is
/// read as absent), and the callbacks that make holders for a row and take the scanned row.
struct QuerySpec {
  using Node = NodeSpec;

  NodeSpec node;
  std::shared_ptr<sql::Selector> from;
  bool unique = false;
  std::function<void(sql::Selector&)> predicate;
  std::function<void(sql::Selector&)> order;
  int64_t limit = 0;
  int64_t offset = 0;
  std::function<std::vector<sql::Holder>(const std::vector<std::string>& columns)> scan_values;
  std::function<Error(const std::vector<std::string>& columns, std::vector<sql::Holder>& values)>
      assign;
};

/// A table as a FROM source and a selection of its columns, qualified by the table's name;
/// immutable, so any number of selectors may share them.
struct TableSelection {
  std::shared_ptr<const sql::SelectTable> table;
  std::shared_ptr<const sql::ColumnList> columns;
};

/// The selection of `columns` of `table` ("`t`.*" for none), worked out at its first use on a
/// thread and then kept for that thread's later statements of the same table and columns (up
/// to a bounded number of such shapes, the least recent dropped first). For statements built
/// again and again: Selector::From(table) and Selector::Select(columns) take them as they are.
TableSelection SelectionOf(std::string_view table, const std::vector<std::string>& columns);

/// The statement QueryNodes runs: SELECT [DISTINCT] the node's columns qualified by its table
/// ("`t`.*" when none) FROM the table, or from a copy of the source statement, then the
/// predicate, the ordering, LIMIT and OFFSET. The source statement itself is left unchanged.
sql::Selector QuerySelector(const QuerySpec& spec);

/// The statement CountNodes runs: as QuerySelector without ordering, selecting
/// COUNT([DISTINCT] column) of the one column (the identifier when the node has none). Several
/// columns, a limit or an offset count the rows of the bounded statement instead:
/// SELECT COUNT(*) FROM (SELECT [DISTINCT] columns ... LIMIT n OFFSET m) AS `t1`.
sql::Selector CountSelector(const QuerySpec& spec);

/// Runs QuerySelector(spec) on `db`; at the first row takes holders from `scan_values` and gives
/// each AnyValue holder a typed one after the column's declared type (TypedHolder); scans every
/// row into those holders and calls `assign`, which may read or move from them but keeps their
/// kinds. Returns the build error of the statement, the query's, a row's, a scan's or
/// assign's error, which ends the fetch; the rows are closed on every way out.
[[nodiscard]] Error QueryNodes(const Context& ctx, sql::ExecQuerier& db, const QuerySpec& spec);

/// Runs CountSelector(spec) on `db` and returns the one integer it reads, or the build, query
/// or scan error.
Result<int64_t> CountNodes(const Context& ctx, sql::ExecQuerier& db, const QuerySpec& spec);

/// The holder for a column of declared type `decl_type`: bool/boolean → NullBool, names with
/// "date" or "timestamp" → NullTime, "int" → NullInt64, "char"/"clob"/"text" → NullString,
/// "real"/"floa"/"doub" → NullFloat64 (case ignored); none for other and empty types.
std::optional<sql::Holder> TypedHolder(std::string_view decl_type);

}  // namespace binkeeper::graph
