// Node writes: the insert, update and delete operations that the store's create, update and
// delete builders hand their write requests to, with the changes along a foreign-key edge and
// the test that tells a constraint failure from other errors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/graph/query.hpp"
#include "lib/sql/driver.hpp"
#include "lib/sql/select.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::graph {

/// A column, the kind of its values and the value to write.
struct FieldValue {
  std::string column;
  FieldType type = FieldType::kString;
  sql::Value value;
};

/// How an edge relates its two ends: one row to many (the foreign key lives in the target
/// table) or many rows to one (the foreign key is a column of the written row itself).
enum class Rel { kO2M, kM2O };

/// One change along a foreign-key edge: the foreign-key column `column` of `table`, and the
/// target rows by id. For kO2M the target rows are those of `table` (the other end's rows);
/// for kM2O the target is the one row the written row points to. An unlink-all change of a
/// kO2M edge carries no target ids.
struct EdgeSpec {
  Rel rel = Rel::kO2M;
  std::string table;
  std::string column;
  FieldSpec target_id;
  std::vector<sql::Value> target_ids;
};

/// A create write request. `id_value` holds the explicit id when the caller gave one; after a
/// successful create the runtime stores the id that the database gave the row there.
struct CreateSpec {
  std::string table;
  FieldSpec id;
  std::optional<sql::Value> id_value;
  std::vector<FieldValue> fields;
  std::vector<EdgeSpec> edges;
};

/// The edge changes of an update: `clear` are unlinks (an unlink-all kO2M change has no target
/// ids), `add` are links; applied clear first, then add.
struct EdgeChanges {
  std::vector<EdgeSpec> clear;
  std::vector<EdgeSpec> add;
};

/// An update write request over `node` (table, column list with the id first, id column):
/// the rows that `predicate` selects (every row when it is empty), for an update-one only the
/// row with `id_value`. NULL assignments (`clear`) go before value assignments (`set`).
/// An update-one reads the stored row back with `node.columns` through `scan_values` and
/// `assign`.
struct UpdateSpec {
  NodeSpec node;
  std::optional<sql::Value> id_value;
  std::function<void(sql::Selector&)> predicate;
  std::vector<FieldValue> set;
  std::vector<std::string> clear;
  EdgeChanges edges;
  std::function<std::vector<sql::Holder>(const std::vector<std::string>& columns)> scan_values;
  std::function<Error(const std::vector<std::string>& columns, std::vector<sql::Holder>& values)>
      assign;
};

/// A delete request: the rows of `node.table` that `predicate` selects (every row when empty).
struct DeleteSpec {
  NodeSpec node;
  std::function<void(sql::Selector&)> predicate;
};

/// Inserts one row. A kM2O edge becomes one more column of the row; kO2M edges link the listed
/// rows to the new one inside a transaction of the runtime's own, failing with a
/// ConstraintError "one of %v is already connected to a different %s" (and rolling the insert
/// back) when a listed row is linked elsewhere or missing. Returns the database's error
/// unchanged otherwise. An integer id without a value is taken to be the table's row id (an
/// INTEGER PRIMARY KEY) and read from the connection after the insert; other ids without a
/// value come back through RETURNING. The field values are moved into the statement: only
/// `id_value` is meant to be read afterwards.
[[nodiscard]] Error CreateNode(const Context& ctx, sql::Driver& drv, CreateSpec& spec);

/// Inserts the rows of `specs` (one table) in one statement, or in several inside a
/// transaction of the runtime's own where one would bind more variables than SQLite allows;
/// the ids come back in order: integer ids without values as the consecutive row ids SQLite
/// gives the rows of one statement (the table has no trigger inserting into itself), others
/// through RETURNING. The field values are moved as in CreateNode. Errors: "more than 1 table for
/// batch insert: %q != %q", "inconsistent id values for batch insert", "insert nodes to table %q:
/// %w", and those of the edge links as for CreateNode.
[[nodiscard]] Error BatchCreate(const Context& ctx, sql::Driver& drv, std::span<CreateSpec> specs);

/// The rows of one table for an insert, laid out as the statement binds them: `values` holds a
/// value for each of `columns` per row, row after row. With `with_ids` every row carries its
/// own id among its columns. `links` is empty, or holds each row's edges, whose kO2M ones link
/// the listed rows to the row after the insert (its kM2O ones are among its columns already).
/// The views must outlive the insert.
struct InsertRows {
  std::string_view table;
  std::string_view id_column;
  FieldType id_type = FieldType::kInt64;
  bool with_ids = false;
  std::span<const std::string_view> columns;
  std::span<const sql::Value> values;
  std::span<const std::vector<EdgeSpec>> links;
};

/// Inserts the one row of `row` as CreateNode inserts its request's, with the same statement
/// and errors. The id the row got goes into `id`; a row that carries its own id leaves `id` as
/// the caller set it, to that id, which its kO2M edges link to.
[[nodiscard]] Error InsertNode(const Context& ctx, sql::Driver& drv, const InsertRows& row,
                               sql::Value& id);

/// Inserts the rows of `rows` as BatchCreate inserts its requests' (the columns in the order
/// given), with the same statements and errors; the ids go into `ids`, one per row in order.
[[nodiscard]] Error InsertNodes(const Context& ctx, sql::Driver& drv, const InsertRows& rows,
                                std::span<sql::Value> ids);

/// Updates the rows that the request selects and applies its edge changes; returns how many
/// rows it concerned. Errors: "unable to link FK edge to more than 1 node: %v", the edge
/// ConstraintError, and the database's errors unchanged.
Result<int64_t> UpdateNodes(const Context& ctx, sql::Driver& drv, const UpdateSpec& spec);

/// Updates the row with `spec.id_value` inside a transaction of the runtime's own, applies the
/// edge changes, and reads the row back into the caller's record. Errors: NotFoundError when
/// the row is missing (or excluded by the condition while there are columns to change), the
/// edge errors of UpdateNodes, and the database's errors unchanged.
[[nodiscard]] Error UpdateNode(const Context& ctx, sql::Driver& drv, const UpdateSpec& spec);

/// The statements of an update-one request without a condition or edge changes, rendered once
/// for every request of the same shape (the columns it assigns and those it reads back) and run
/// by UpdateNodeRendered with each request's own values: `update` takes the `set` values in
/// order and then the id (empty when the request assigns nothing); `read` takes the id.
struct UpdateOneStatements {
  std::string table;
  std::string update;
  std::string read;
  size_t set_count = 0;
};

/// The statements UpdateNode runs for `spec`, which has an id value, no condition and no edge
/// changes; fails for any other request, or with the statement's build error.
Result<UpdateOneStatements> RenderUpdateOne(const UpdateSpec& spec);

/// Reads the current row of an update-one's read-back into the caller's record.
using ReadRowFn = std::function<Error(sql::Rows& rows)>;

/// Runs rendered update-one statements as UpdateNode runs those of their request: inside a
/// transaction of the runtime's own, the UPDATE with `args` (the set values, then the id), then
/// the read-back with the id, calling `read_row` for each row. The errors are UpdateNode's:
/// NotFoundError when no row was read back, and the database's and `read_row`'s unchanged.
[[nodiscard]] Error UpdateNodeRendered(const Context& ctx, sql::Driver& drv,
                                       const UpdateOneStatements& statements,
                                       std::span<const sql::Value> args, const ReadRowFn& read_row);

/// Deletes the selected rows in one statement; returns the number the database reports.
Result<int64_t> DeleteNodes(const Context& ctx, sql::Driver& drv, const DeleteSpec& spec);

/// The statement DeleteNodes runs for `spec`, or its build error; for a caller that runs the
/// same delete again and again with other arguments (DeleteNodesRendered).
Result<sql::Statement> RenderDelete(const DeleteSpec& spec);

/// Runs a statement that RenderDelete rendered, with `args` in place of those it rendered;
/// returns the number of rows the database reports deleted.
Result<int64_t> DeleteNodesRendered(const Context& ctx, sql::Driver& drv, std::string_view text,
                                    std::span<const sql::Value> args);

/// True when `err` is, or wraps, the runtime's ConstraintError, or its text holds one of the
/// constraint-failure texts databases report.
bool IsConstraintError(const Error& err);

}  // namespace binkeeper::graph
