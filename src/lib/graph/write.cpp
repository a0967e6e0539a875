#include "lib/graph/write.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lib/base/format.hpp"
#include "lib/graph/errors.hpp"
#include "lib/graph/query.hpp"
#include "lib/graph/rows.hpp"
#include "lib/sql/insert.hpp"
#include "lib/sql/update.hpp"

namespace binkeeper::graph {

namespace {

// "%w: %v": the failure stays the cause, the rollback's error is told after it.
Error WithRollback(sql::Tx& tx, Error err) {
  if (Error rollback_err = tx.Rollback()) {
    return WrapWithText(err, err.message() + ": " + rollback_err.message());
  }
  return err;
}

// Rolls a transaction back when the body left by an exception (a caller's callback threw).
class RollbackOnUnwind {
 public:
  explicit RollbackOnUnwind(sql::Tx& tx) : tx_(&tx) {}
  RollbackOnUnwind(const RollbackOnUnwind&) = delete;
  RollbackOnUnwind& operator=(const RollbackOnUnwind&) = delete;
  ~RollbackOnUnwind() {
    if (tx_ != nullptr) (void)tx_->Rollback();
  }
  void Release() { tx_ = nullptr; }

 private:
  sql::Tx* tx_;
};

// How a transaction of the runtime's own begins. One whose first statement reads and whose
// later ones write takes the write lock at BEGIN: a deferred one would have to upgrade its
// read lock, and SQLite refuses that at once with "database is locked" while another writer
// is active, without waiting out the busy timeout.
enum class Begin { kDeferred, kWriter };

// Runs `body` on a transaction of the runtime's own when `own` is set (commit on success,
// rollback on every other way out), or straight on the driver otherwise.
template <class Body>
Error InTx(const Context& ctx, sql::Driver& drv, bool own, Body&& body,
           Begin begin = Begin::kDeferred) {
  if (!own) return body(static_cast<sql::ExecQuerier&>(drv));
  Result<std::unique_ptr<sql::Tx>> tx =
      begin == Begin::kWriter ? drv.BeginWriteTx(ctx) : drv.BeginTx(ctx);
  if (!tx) return tx.error();
  RollbackOnUnwind guard(**tx);
  Error err = body(static_cast<sql::ExecQuerier&>(**tx));
  guard.Release();
  if (err) return WithRollback(**tx, std::move(err));
  return (*tx)->Commit();
}

// `column` = id for one id, `column` IN (ids) for several.
sql::Predicate MatchIds(std::string_view column, std::span<const sql::Value> ids) {
  if (ids.size() == 1) return sql::EQ(column, ids.front());
  return sql::In(column, std::vector<sql::Value>(ids.begin(), ids.end()));
}

Result<sql::ExecResult> Run(const Context& ctx, sql::ExecQuerier& db,
                            const sql::Statement& statement) {
  return db.Exec(ctx, statement.text, statement.args);
}

bool HasO2MLinks(const std::vector<EdgeSpec>& edges) {
  return std::any_of(edges.begin(), edges.end(),
                     [](const EdgeSpec& e) { return e.rel == Rel::kO2M && !e.target_ids.empty(); });
}

// Links the target rows of the kO2M edges to the one node `ids` names: sets the foreign key
// only where it is NULL, so that a row linked elsewhere (or missing) shows as fewer changed
// rows than listed ids.
Error LinkO2M(const Context& ctx, sql::ExecQuerier& db, std::span<const sql::Value> ids,
              const std::vector<EdgeSpec>& edges) {
  if (!HasO2MLinks(edges)) return {};
  if (ids.size() > 1) {
    // The foreign key lives in the other table: a second node would overwrite the first.
    return NewError("unable to link FK edge to more than 1 node: " + sql::FormatValues(ids));
  }
  for (const EdgeSpec& edge : edges) {
    if (edge.rel != Rel::kO2M || edge.target_ids.empty()) continue;
    sql::Statement statement = sql::Update(edge.table)
                                   .Set(edge.column, ids.front())
                                   .Where(sql::And(MatchIds(edge.target_id.column, edge.target_ids),
                                                   sql::IsNull(edge.column)))
                                   .Query();
    BK_ASSIGN_OR_RETURN(const sql::ExecResult result, Run(ctx, db, statement));
    if (result.rows_affected < static_cast<int64_t>(edge.target_ids.size())) {
      return Error::Make<ConstraintError>(
          fmt::format("one of {} is already connected to a different {}",
                      sql::FormatValues(edge.target_ids), edge.column));
    }
  }
  return {};
}

// The holder an id read back goes into: a 64-bit integer for integer ids.
sql::Holder IdHolder(FieldType type) {
  if (type == FieldType::kInt64) return sql::NullInt64{};
  return sql::AnyValue{};
}

sql::Value IdValue(const sql::Holder& holder) {
  if (const auto* i = std::get_if<sql::NullInt64>(&holder)) {
    return i->Valid ? sql::Value(i->Int64) : sql::Value(sql::Null{});
  }
  return std::get<sql::AnyValue>(holder).value;
}

// Runs an INSERT ... RETURNING of the id and stores the ids it returns into `ids`, one per
// inserted row and in order.
Error InsertReturningIds(const Context& ctx, sql::ExecQuerier& db, std::string_view text,
                         std::span<const sql::Value> args, FieldType id_type,
                         std::span<sql::Value> ids) {
  BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Rows> rows, db.Query(ctx, text, args));
  RowsCloser closer(*rows);
  std::array<sql::Holder, 1> holder{IdHolder(id_type)};
  size_t read = 0;
  for (;;) {
    BK_ASSIGN_OR_RETURN(const bool has_row, rows->Next());
    if (!has_row) break;
    if (read < ids.size()) {
      BK_TRY(rows->Scan(holder));
      ids[read] = IdValue(holder.front());
    }
    ++read;  // more ids than rows are counted, and reported below
  }
  BK_TRY(rows->Close());
  if (read != ids.size()) {
    return NewError(fmt::format("graph: insert returned {} ids for {} rows", read, ids.size()));
  }
  return {};
}

bool HasO2M(const EdgeChanges& edges) {
  auto o2m = [](const EdgeSpec& e) { return e.rel == Rel::kO2M; };
  return std::any_of(edges.clear.begin(), edges.clear.end(), o2m) ||
         std::any_of(edges.add.begin(), edges.add.end(), o2m);
}

// The assignments to the updated rows' own columns: the cleared fields and the unlinked
// many-to-one edges as NULL, then the set fields and the linked many-to-one edges. An edge
// that the same request links is not also written as NULL.
void SetColumns(sql::UpdateBuilder& update, const UpdateSpec& spec) {
  auto linked = [&spec](const std::string& column) {
    return std::any_of(spec.edges.add.begin(), spec.edges.add.end(), [&](const EdgeSpec& e) {
      return e.rel == Rel::kM2O && e.column == column && !e.target_ids.empty();
    });
  };
  for (const std::string& column : spec.clear) update.SetNull(column);
  for (const EdgeSpec& edge : spec.edges.clear) {
    if (edge.rel == Rel::kM2O && !linked(edge.column)) update.SetNull(edge.column);
  }
  for (const FieldValue& field : spec.set) update.Set(field.column, field.value);
  for (const EdgeSpec& edge : spec.edges.add) {
    if (edge.rel == Rel::kM2O && !edge.target_ids.empty()) {
      update.Set(edge.column, edge.target_ids.front());
    }
  }
}

// Applies the kO2M changes for the nodes `ids`: unlink-all changes first, then the unlinks
// of listed rows, then the links.
Error ApplyO2M(const Context& ctx, sql::ExecQuerier& db, std::span<const sql::Value> ids,
               const EdgeChanges& edges) {
  for (const bool listed : {false, true}) {
    for (const EdgeSpec& edge : edges.clear) {
      if (edge.rel != Rel::kO2M || edge.target_ids.empty() != !listed) continue;
      sql::Predicate owned = MatchIds(edge.column, ids);
      if (listed) owned = sql::And(MatchIds(edge.target_id.column, edge.target_ids), owned);
      BK_TRY(Run(ctx, db, sql::Update(edge.table).SetNull(edge.column).Where(owned).Query()));
    }
  }
  return LinkO2M(ctx, db, ids, edges.add);
}

// Reads the one-column rows of `statement` as ids.
Error ReadIds(const Context& ctx, sql::ExecQuerier& db, const sql::Statement& statement,
              FieldType id_type, std::vector<sql::Value>& ids) {
  BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Rows> rows,
                      db.Query(ctx, statement.text, statement.args));
  RowsCloser closer(*rows);
  std::array<sql::Holder, 1> holder{IdHolder(id_type)};
  for (;;) {
    BK_ASSIGN_OR_RETURN(const bool has_row, rows->Next());
    if (!has_row) break;
    BK_TRY(rows->Scan(holder));
    ids.push_back(IdValue(holder.front()));
  }
  return rows->Close();
}

// SELECT EXISTS (the selector's statement): whether any row matches.
Result<bool> Exists(const Context& ctx, sql::ExecQuerier& db, const sql::Selector& selector) {
  sql::Builder b;
  b.Write("SELECT EXISTS (").Embed(selector.Query()).Write(")");
  const sql::Statement statement = std::move(b).Take();
  BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Rows> rows,
                      db.Query(ctx, statement.text, statement.args));
  RowsCloser closer(*rows);
  BK_ASSIGN_OR_RETURN(const bool has_row, rows->Next());
  if (!has_row) return std::unexpected(NewError("graph: SELECT EXISTS returned no row"));
  std::array<sql::Holder, 1> holder{sql::NullInt64{}};
  BK_TRY(rows->Scan(holder));
  BK_TRY(rows->Close());
  return std::get<sql::NullInt64>(holder.front()).Int64 != 0;
}

}  // namespace

namespace {

// The texts of the INSERT statements lately run on this thread, by their shape: a batch's text
// costs about as much to render as its values to bind, and the shapes a program writes repeat.
// A text is shared with the caller, so that an entry dropped meanwhile (by an insert from a
// debug driver's log function, say) stays valid for the statement that runs it.
class InsertTexts {
 public:
  std::shared_ptr<const std::string> Get(std::string_view table,
                                         std::span<const std::string_view> columns, size_t rows,
                                         std::string_view returning) {
    ++clock_;
    for (Entry& e : entries_) {
      if (e.rows == rows && e.table == table && e.returning == returning &&
          std::equal(e.columns.begin(), e.columns.end(), columns.begin(), columns.end())) {
        e.used = clock_;
        return e.text;
      }
    }
    std::string text;
    const std::array<std::string_view, 1> returned{returning};
    sql::AppendInsertText(text, table, columns, rows,
                          returning.empty() ? std::span<const std::string_view>() : returned);
    auto shared = std::make_shared<const std::string>(std::move(text));
    if (shared->size() > kMaxBytes) return shared;
    while (!entries_.empty() &&
           (entries_.size() >= kMaxEntries || bytes_ + shared->size() > kMaxBytes)) {
      auto oldest =
          std::min_element(entries_.begin(), entries_.end(),
                           [](const Entry& a, const Entry& b) { return a.used < b.used; });
      bytes_ -= oldest->text->size();
      entries_.erase(oldest);
    }
    bytes_ += shared->size();
    entries_.push_back(Entry{.table = std::string(table),
                             .columns = std::vector<std::string>(columns.begin(), columns.end()),
                             .rows = rows,
                             .returning = std::string(returning),
                             .text = shared,
                             .used = clock_});
    return shared;
  }

 private:
  // Bounds on what a thread keeps: a few shapes, and texts of a few hundred KiB in all.
  static constexpr size_t kMaxEntries = 16;
  static constexpr size_t kMaxBytes = size_t{512} << 10;

  struct Entry {
    std::string table;
    std::vector<std::string> columns;
    size_t rows = 0;
    std::string returning;
    std::shared_ptr<const std::string> text;
    uint64_t used = 0;
  };
  std::vector<Entry> entries_;
  uint64_t clock_ = 0;
  size_t bytes_ = 0;
};

// The text of an INSERT of `rows` rows of `insert`'s shape, returning the id when `returning`.
std::shared_ptr<const std::string> InsertText(const InsertRows& insert, size_t rows,
                                              bool returning) {
  thread_local InsertTexts texts;
  return texts.Get(insert.table, insert.columns, rows,
                   returning ? insert.id_column : std::string_view());
}

// The edges of row `i`, or none.
const std::vector<EdgeSpec>& LinksOf(const InsertRows& rows, size_t i) {
  static const std::vector<EdgeSpec> kNone;
  return rows.links.empty() ? kNone : rows.links[i];
}

bool AnyO2MLinks(const InsertRows& rows) {
  return std::any_of(rows.links.begin(), rows.links.end(), HasO2MLinks);
}

}  // namespace

Error InsertNode(const Context& ctx, sql::Driver& drv, const InsertRows& row, sql::Value& id) {
  // An integer id without a value is the row id SQLite gives the row: the connection reports
  // it after the statement, with no RETURNING (whose temporary table costs more than the
  // insert). Any other id comes back from the statement itself.
  const bool row_id = !row.with_ids && row.id_type == FieldType::kInt64;
  const std::shared_ptr<const std::string> text = InsertText(row, 1, !row.with_ids && !row_id);
  const std::vector<EdgeSpec>& links = LinksOf(row, 0);
  std::array<sql::Value, 1> returned;
  Error err = InTx(ctx, drv, HasO2MLinks(links), [&](sql::ExecQuerier& db) -> Error {
    std::span<const sql::Value> own_id(&id, 1);
    if (row.with_ids) {
      BK_TRY(db.Exec(ctx, *text, row.values));
    } else if (row_id) {
      BK_ASSIGN_OR_RETURN(const sql::ExecResult result, db.Exec(ctx, *text, row.values));
      returned.front() = result.last_insert_id;
      own_id = returned;
    } else {
      BK_TRY(InsertReturningIds(ctx, db, *text, row.values, row.id_type, returned));
      own_id = returned;
    }
    return LinkO2M(ctx, db, own_id, links);
  });
  // The id is reported only for a row that stays.
  if (!err && !row.with_ids) id = std::move(returned.front());
  return err;
}

Error CreateNode(const Context& ctx, sql::Driver& drv, CreateSpec& spec) {
  std::vector<std::string_view> columns;
  std::vector<sql::Value> values;
  columns.reserve(spec.fields.size() + spec.edges.size() + 1);
  values.reserve(columns.capacity());
  for (FieldValue& field : spec.fields) {
    columns.push_back(field.column);
    values.push_back(std::move(field.value));
  }
  for (const EdgeSpec& edge : spec.edges) {
    if (edge.rel != Rel::kM2O || edge.target_ids.empty()) continue;
    columns.push_back(edge.column);
    values.push_back(edge.target_ids.front());
  }
  if (spec.id_value) {
    columns.push_back(spec.id.column);
    values.push_back(*spec.id_value);
  }
  const InsertRows row{.table = spec.table,
                       .id_column = spec.id.column,
                       .id_type = spec.id.type,
                       .with_ids = spec.id_value.has_value(),
                       .columns = columns,
                       .values = values,
                       .links = std::span<const std::vector<EdgeSpec>>(&spec.edges, 1)};
  sql::Value id;
  if (spec.id_value) id = *spec.id_value;
  BK_TRY(InsertNode(ctx, drv, row, id));
  // After a rollback the request is as it was.
  spec.id_value = std::move(id);
  return {};
}

namespace {

// The union of the requests' columns in name order, and for each request the position of
// each of its values in that union. Requests of one batch nearly always carry the same
// columns, so a request whose names are those of the one before reuses its positions.
struct ColumnUnion {
  std::vector<std::string> columns;
  std::vector<std::vector<size_t>> positions;  // per request: fields, then M2O edges, then id
};

// The names a request writes, in the order its values are placed.
void RequestColumns(const CreateSpec& spec, std::vector<std::string_view>& names) {
  names.clear();
  for (const FieldValue& field : spec.fields) names.push_back(field.column);
  for (const EdgeSpec& edge : spec.edges) {
    if (edge.rel == Rel::kM2O && !edge.target_ids.empty()) names.push_back(edge.column);
  }
  if (spec.id_value) names.push_back(spec.id.column);
}

ColumnUnion UnionOf(std::span<const CreateSpec> specs) {
  ColumnUnion out;
  // Requests grouped by the names they write (compared with the previous group's only: a
  // batch is built from one kind of builder), each group's names collected once.
  std::vector<std::string_view> names;
  std::vector<std::string_view> previous;
  std::vector<size_t> group(specs.size());
  std::vector<std::vector<std::string_view>> groups;
  for (size_t i = 0; i < specs.size(); ++i) {
    RequestColumns(specs[i], names);
    if (groups.empty() || names != groups.back()) groups.push_back(names);
    group[i] = groups.size() - 1;
  }
  for (const auto& g : groups) {
    for (std::string_view name : g) {
      if (std::find(out.columns.begin(), out.columns.end(), name) == out.columns.end()) {
        out.columns.emplace_back(name);
      }
    }
  }
  std::sort(out.columns.begin(), out.columns.end());
  std::vector<std::vector<size_t>> group_positions(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    for (std::string_view name : groups[g]) {
      const auto at = std::lower_bound(out.columns.begin(), out.columns.end(), name);
      group_positions[g].push_back(static_cast<size_t>(at - out.columns.begin()));
    }
  }
  out.positions.reserve(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) out.positions.push_back(group_positions[group[i]]);
  return out;
}

}  // namespace

Error InsertNodes(const Context& ctx, sql::Driver& drv, const InsertRows& rows,
                  std::span<sql::Value> ids) {
  const size_t n = ids.size();
  if (n == 0) return {};
  const size_t width = rows.columns.size();
  const std::string_view table = rows.table;
  const bool o2m = AnyO2MLinks(rows);

  // As many rows per statement as SQLite lets one statement bind; DEFAULT VALUES (no column)
  // inserts one row per statement.
  BK_ASSIGN_OR_RETURN(const int limit, drv.VariableLimit(ctx));
  const size_t per_statement =
      width == 0 ? 1 : std::max<size_t>(1, static_cast<size_t>(std::max(limit, 1)) / width);
  const size_t statements = (n + per_statement - 1) / per_statement;

  // Integer ids that SQLite gives are the row ids of the inserted rows: one statement gives
  // its rows consecutive ones, so the last row's id tells them all. Explicit ids (which may
  // leave gaps or be NULL) and other kinds of ids come back through RETURNING.
  const bool row_ids = !rows.with_ids && rows.id_type == FieldType::kInt64;
  return InTx(ctx, drv, o2m || statements > 1, [&](sql::ExecQuerier& db) -> Error {
    // Every full chunk has the same text: it is found once and run for each of them.
    std::shared_ptr<const std::string> text;
    size_t text_rows = 0;
    for (size_t first = 0; first < n; first += per_statement) {
      const size_t count = std::min(per_statement, n - first);
      const std::span<const sql::Value> chunk = rows.values.subspan(first * width, count * width);
      const std::span<sql::Value> chunk_ids = ids.subspan(first, count);
      if (text_rows != count) {
        text = InsertText(rows, count, !row_ids);
        text_rows = count;
      }
      Error e;
      if (row_ids) {
        Result<sql::ExecResult> result = db.Exec(ctx, *text, chunk);
        if (!result) {
          e = result.error();
        } else if (result->rows_affected != static_cast<int64_t>(count)) {
          e = NewError(
              fmt::format("graph: insert wrote {} rows for {}", result->rows_affected, count));
        } else {
          for (size_t r = 0; r < count; ++r) {
            chunk_ids[r] = result->last_insert_id - static_cast<int64_t>(count - 1 - r);
          }
        }
      } else {
        e = InsertReturningIds(ctx, db, *text, chunk, rows.id_type, chunk_ids);
      }
      if (e) {
        return WrapWithText(e,
                            fmt::format("insert nodes to table {}: {}", Quote(table), e.message()));
      }
    }
    // A foreign key in the other table is set per node: the changed-row count tells whether
    // each listed row was free.
    if (o2m) {
      for (size_t i = 0; i < n; ++i) {
        BK_TRY(LinkO2M(ctx, db, std::span<const sql::Value>(ids).subspan(i, 1), rows.links[i]));
      }
    }
    return Error();
  });
}

Error BatchCreate(const Context& ctx, sql::Driver& drv, std::span<CreateSpec> specs) {
  if (specs.empty()) return {};
  size_t with_id = 0;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (i > 0 && specs[i].table != specs[i - 1].table) {
      return NewError(fmt::format("more than 1 table for batch insert: {} != {}",
                                  Quote(specs[i].table), Quote(specs[i - 1].table)));
    }
    if (specs[i].id_value) ++with_id;
  }
  // An explicit id in some rows only would leave the others' ids to be guessed.
  if (with_id != 0 && with_id != specs.size()) {
    return NewError("inconsistent id values for batch insert");
  }

  ColumnUnion column_union = UnionOf(specs);
  const std::vector<std::string_view> columns(column_union.columns.begin(),
                                              column_union.columns.end());
  const size_t width = columns.size();

  // All rows in one flat list; a column a request does not carry stays NULL. The field values
  // are moved: the requests keep only their ids.
  std::vector<sql::Value> values(specs.size() * width, sql::Null{});
  std::vector<std::vector<EdgeSpec>> links;
  for (size_t i = 0; i < specs.size(); ++i) {
    CreateSpec& spec = specs[i];
    const std::vector<size_t>& at = column_union.positions[i];
    size_t k = 0;
    sql::Value* row = values.data() + i * width;
    for (FieldValue& field : spec.fields) row[at[k++]] = std::move(field.value);
    for (const EdgeSpec& edge : spec.edges) {
      if (edge.rel == Rel::kM2O && !edge.target_ids.empty()) {
        row[at[k++]] = edge.target_ids.front();
      }
    }
    if (spec.id_value) row[at[k++]] = *spec.id_value;
    if (HasO2MLinks(spec.edges)) {
      links.resize(specs.size());
      links[i] = spec.edges;
    }
  }
  std::vector<sql::Value> ids(specs.size());
  BK_TRY(InsertNodes(ctx, drv,
                     InsertRows{.table = specs.front().table,
                                .id_column = specs.front().id.column,
                                .id_type = specs.front().id.type,
                                .with_ids = with_id != 0,
                                .columns = columns,
                                .values = values,
                                .links = links},
                     ids));
  for (size_t i = 0; i < specs.size(); ++i) specs[i].id_value = std::move(ids[i]);
  return {};
}

Result<int64_t> UpdateNodes(const Context& ctx, sql::Driver& drv, const UpdateSpec& spec) {
  const std::string& table = spec.node.table;
  sql::Selector selector = sql::Select().From(sql::Table(table));
  if (spec.predicate) spec.predicate(selector);
  BK_TRY(selector.Err());

  if (!HasO2M(spec.edges)) {
    // Only columns of the rows themselves change: one statement, the database's count.
    sql::UpdateBuilder update = sql::Update(table);
    SetColumns(update, spec);
    if (update.Empty()) return 0;
    update.FromSelect(selector);
    BK_TRY(update.Err());
    BK_ASSIGN_OR_RETURN(const sql::ExecResult result, Run(ctx, drv, update.Query()));
    return result.rows_affected;
  }

  // Edges along a key in the other table need the ids of the rows that matched.
  int64_t count = 0;
  BK_TRY(InTx(
      ctx, drv, true,
      [&](sql::ExecQuerier& db) -> Error {
        selector.Select(selector.C(spec.node.id.column));
        std::vector<sql::Value> ids;
        BK_TRY(ReadIds(ctx, db, selector.Query(), spec.node.id.type, ids));
        if (ids.empty()) return {};
        sql::UpdateBuilder update = sql::Update(table);
        SetColumns(update, spec);
        if (!update.Empty()) {
          update.Where(MatchIds(spec.node.id.column, ids));
          BK_TRY(Run(ctx, db, update.Query()));
        }
        BK_TRY(ApplyO2M(ctx, db, ids, spec.edges));
        count = static_cast<int64_t>(ids.size());
        return {};
      },
      Begin::kWriter));
  return count;
}

namespace {

// The row an update-one concerns: the id and the caller's condition, over the table.
sql::Selector MatchingOne(const UpdateSpec& spec, const sql::Value& id) {
  sql::Selector matching = sql::Select().From(sql::Table(spec.node.table));
  matching.Where(sql::EQ(spec.node.id.column, id));
  if (spec.predicate) spec.predicate(matching);
  return matching;
}

// The read-back of an update-one: by the id alone, as the condition held for the write, not
// for what it wrote.
sql::Statement ReadBackStatement(const UpdateSpec& spec, const sql::Value& id) {
  QuerySpec read;
  read.node = spec.node;
  const std::string& id_column = spec.node.id.column;
  read.predicate = [&](sql::Selector& s) { s.Where(sql::EQ(s.C(id_column), id)); };
  return QuerySelector(read).Query();
}

Error NotFound(std::string_view table, const sql::Value& id) {
  return Error::Make<NotFoundError>(std::string(table), sql::FormatValue(id));
}

}  // namespace

Error UpdateNode(const Context& ctx, sql::Driver& drv, const UpdateSpec& spec) {
  const std::string& table = spec.node.table;
  if (!spec.id_value) {
    return NewError(fmt::format("graph: update of one node of {} without an id", Quote(table)));
  }
  const sql::Value& id = *spec.id_value;
  const auto not_found = [&] { return NotFound(table, id); };
  sql::Selector matching = MatchingOne(spec, id);
  BK_TRY(matching.Err());

  return InTx(ctx, drv, true, [&](sql::ExecQuerier& db) -> Error {
    sql::UpdateBuilder update = sql::Update(table);
    SetColumns(update, spec);
    if (!update.Empty()) {
      update.FromSelect(matching);
      BK_ASSIGN_OR_RETURN(const sql::ExecResult result, Run(ctx, db, update.Query()));
      // No changed row under a condition: the row is missing or the condition excludes it,
      // and either way the node was not found.
      if (result.rows_affected == 0 && spec.predicate) {
        BK_ASSIGN_OR_RETURN(const bool exists, Exists(ctx, db, matching));
        if (!exists) return not_found();
      }
    }
    BK_TRY(ApplyO2M(ctx, db, std::span<const sql::Value>(&id, 1), spec.edges));
    if (!spec.scan_values || !spec.assign) return {};  // nothing to read back into

    const sql::Statement statement = ReadBackStatement(spec, id);
    BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Rows> rows,
                        db.Query(ctx, statement.text, statement.args));
    RowsCloser closer(*rows);
    BK_ASSIGN_OR_RETURN(const int64_t found, ScanRows(ctx, *rows, spec.scan_values, spec.assign));
    BK_TRY(rows->Close());
    if (found == 0) return not_found();
    return {};
  });
}

Result<UpdateOneStatements> RenderUpdateOne(const UpdateSpec& spec) {
  const std::string& table = spec.node.table;
  if (!spec.id_value) {
    return std::unexpected(
        NewError(fmt::format("graph: update of one node of {} without an id", Quote(table))));
  }
  if (spec.predicate || !spec.edges.clear.empty() || !spec.edges.add.empty()) {
    return std::unexpected(NewError(fmt::format(
        "graph: update of one node of {} with a condition or edge changes has no rendered form",
        Quote(table))));
  }
  const sql::Value& id = *spec.id_value;
  sql::Selector matching = MatchingOne(spec, id);
  BK_TRY(matching.Err());
  UpdateOneStatements out;
  out.table = table;
  sql::UpdateBuilder update = sql::Update(table);
  SetColumns(update, spec);
  if (!update.Empty()) {
    update.FromSelect(matching);
    BK_TRY(update.Err());
    sql::Statement statement = update.Query();
    // The rendered form binds the set values and then the id; anything else is a request it
    // cannot stand for.
    if (statement.args.size() != spec.set.size() + 1) {
      return std::unexpected(
          NewError(fmt::format("graph: update of one node of {} binds {} values for {} set columns",
                               Quote(table), statement.args.size(), spec.set.size())));
    }
    out.update = std::move(statement.text);
    out.set_count = spec.set.size();
  }
  sql::Statement read = ReadBackStatement(spec, id);
  if (read.args.size() != 1) {
    return std::unexpected(NewError(fmt::format(
        "graph: read-back of one node of {} binds {} values", Quote(table), read.args.size())));
  }
  out.read = std::move(read.text);
  return out;
}

Error UpdateNodeRendered(const Context& ctx, sql::Driver& drv,
                         const UpdateOneStatements& statements, std::span<const sql::Value> args,
                         const ReadRowFn& read_row) {
  if (args.size() != statements.set_count + 1) {
    return NewError(fmt::format("graph: update of one node of {} given {} values for {}",
                                Quote(statements.table), args.size(), statements.set_count + 1));
  }
  const std::span<const sql::Value> id = args.last(1);
  return InTx(ctx, drv, true, [&](sql::ExecQuerier& db) -> Error {
    if (!statements.update.empty()) BK_TRY(db.Exec(ctx, statements.update, args));
    BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Rows> rows, db.Query(ctx, statements.read, id));
    RowsCloser closer(*rows);
    int64_t found = 0;
    for (;;) {
      BK_TRY(ctx.Err());
      BK_ASSIGN_OR_RETURN(const bool has_row, rows->Next());
      if (!has_row) break;
      BK_TRY(read_row(*rows));
      ++found;
    }
    BK_TRY(rows->Close());
    if (found == 0) return NotFound(statements.table, id.front());
    return {};
  });
}

Result<sql::Statement> RenderDelete(const DeleteSpec& spec) {
  sql::Selector selector = sql::Select().From(sql::Table(spec.node.table));
  if (spec.predicate) spec.predicate(selector);
  sql::DeleteBuilder del = sql::Delete(spec.node.table);
  del.FromSelect(selector);
  BK_TRY(del.Err());
  return del.Query();
}

Result<int64_t> DeleteNodes(const Context& ctx, sql::Driver& drv, const DeleteSpec& spec) {
  BK_ASSIGN_OR_RETURN(const sql::Statement statement, RenderDelete(spec));
  BK_ASSIGN_OR_RETURN(const sql::ExecResult result, Run(ctx, drv, statement));
  return result.rows_affected;
}

Result<int64_t> DeleteNodesRendered(const Context& ctx, sql::Driver& drv, std::string_view text,
                                    std::span<const sql::Value> args) {
  BK_ASSIGN_OR_RETURN(const sql::ExecResult result, drv.Exec(ctx, text, args));
  return result.rows_affected;
}

bool IsConstraintError(const Error& err) {
  if (!err) return false;
  if (err.is<ConstraintError>()) return true;
  static constexpr std::string_view kTexts[] = {
      "UNIQUE constraint failed",
      "FOREIGN KEY constraint failed",
      "Error 1062",
      "Error 1451",
      "Error 1452",
      "violates unique constraint",
      "violates foreign key constraint",
  };
  const std::string text = err.message();
  return std::any_of(std::begin(kTexts), std::end(kTexts),
                     [&text](std::string_view t) { return text.find(t) != std::string::npos; });
}

}  // namespace binkeeper::graph
