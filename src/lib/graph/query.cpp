/*
 * Builds the SELECT statements for node queries and counts from a QuerySpec and runs them.
 * QueryNodes and CountNodes follow the same path: build the selector, check its error, render it,
 * query, read the rows and close them. QueryNodes leaves the row loop to ScanRows, which comes
 * back to TypedHolder for columns whose holder has no type yet. The only state kept between calls
 * is the per-thread list in SelectionOf.
 */
#include "lib/graph/query.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <variant>

#include "lib/graph/rows.hpp"

namespace binkeeper::graph {

namespace {

sql::Selector BaseSelector(const QuerySpec& spec) {
  // The source is shared with the caller (a traversal keeps it); work on a copy.
  if (spec.from) return spec.from->Clone();
  return sql::Select().From(sql::Table(spec.node.table));
}

}  // namespace

TableSelection SelectionOf(std::string_view table, const std::vector<std::string>& columns) {
  struct Kept {
    std::string table;
    std::vector<std::string> columns;
    TableSelection selection;
  };
  // Per thread, so that no lock is taken; a store has a few shapes per entity, and a bound
  // keeps callers that select ever new column lists from growing it without end.
  static constexpr size_t kKept = 64;
  thread_local std::vector<Kept> kept;
  // Runs from the newest entry to the oldest; the test comes before the decrement, so an empty
  // list is not entered. A hit on A in [A, B, C] rotates the list to [B, C, A].
  for (size_t i = kept.size(); i-- > 0;) {
    if (kept[i].table == table && kept[i].columns == columns) {
      // The most recent last: a hit is then found at the first comparison.
      std::rotate(kept.begin() + static_cast<std::ptrdiff_t>(i),
                  kept.begin() + static_cast<std::ptrdiff_t>(i) + 1, kept.end());
      // The copy shares ownership of both parts, so it stays valid after the entry is dropped.
      return kept.back().selection;
    }
  }
  // Hits move to the back, so the front entry is the one unused for longest.
  if (kept.size() >= kKept) kept.erase(kept.begin());
  static const std::vector<std::string> kAll{"*"};
  TableSelection selection{
      .table = std::make_shared<const sql::SelectTable>(std::string(table)),
      .columns = std::make_shared<const sql::ColumnList>(table, columns.empty() ? kAll : columns),
  };
  // The key is the list as given: an empty one is stored as empty, not as "*", so that the next
  // call without columns finds it.
  kept.push_back(Kept{.table = std::string(table), .columns = columns, .selection = selection});
  return selection;
}

sql::Selector QuerySelector(const QuerySpec& spec) {
  sql::Selector s;
  if (spec.from) {
    s = BaseSelector(spec);
    if (spec.node.columns.empty()) {
      s.Select(s.C("*"));
    } else {
      s.Select(s.Columns(spec.node.columns));
    }
  } else {
    // The plain table takes the kept selection instead of building its names again. Moving from
    // this local copy leaves the kept entry intact.
    TableSelection selection = SelectionOf(spec.node.table, spec.node.columns);
    s.From(std::move(selection.table)).Select(std::move(selection.columns));
  }
  if (spec.unique) s.Distinct();
  if (spec.predicate) spec.predicate(s);
  if (spec.order) spec.order(s);
  if (spec.limit != 0) s.Limit(spec.limit);
  if (spec.offset != 0) s.Offset(spec.offset);
  return s;
}

sql::Selector CountSelector(const QuerySpec& spec) {
  sql::Selector s = BaseSelector(spec);
  std::vector<std::string> columns =
      spec.node.columns.empty() ? std::vector<std::string>{spec.node.id.column} : spec.node.columns;
  columns = s.Columns(columns);
  if (spec.predicate) spec.predicate(s);

  // COUNT of a column skips rows where it is NULL, while the COUNT(*) of the other form counts
  // every row of the inner statement.
  if (columns.size() == 1 && spec.limit == 0 && spec.offset == 0) {
    s.SetDistinct(spec.unique);
    s.Count(columns.front());
    return s;
  }
  // SQLite's COUNT takes one expression, and LIMIT or OFFSET on the counting statement would
  // bound its single result row instead of the rows counted; so count the rows of the bounded
  // statement.
  s.Select(columns).SetDistinct(spec.unique);
  // With 250 matching rows, limit 100 and offset 200, the inner statement yields 50 rows and the
  // count is 50. Ordering is left out because it cannot change how many rows remain.
  if (spec.limit != 0) s.Limit(spec.limit);
  if (spec.offset != 0) s.Offset(spec.offset);
  sql::Selector outer = sql::Select().From(s.As("t1"));
  outer.Count();
  return outer;
}

Error QueryNodes(const Context& ctx, sql::ExecQuerier& db, const QuerySpec& spec) {
  // Checked before the database is used: ScanRows calls them only once a row arrives, so a missing
  // one would otherwise go unnoticed on an empty result.
  if (!spec.scan_values || !spec.assign) {
    return NewError("graph: query spec of table " + spec.node.table +
                    " lacks its scan_values or assign callback");
  }
  sql::Selector selector = QuerySelector(spec);
  if (Error err = selector.Err()) return err;
  sql::Statement statement = selector.Query();
  Result<std::unique_ptr<sql::Rows>> rows = db.Query(ctx, statement.text, statement.args);
  if (!rows) return rows.error();
  RowsCloser closer(**rows);
  Result<int64_t> scanned = ScanRows(ctx, **rows, spec.scan_values, spec.assign);
  // Closed here to learn the error, which the closer's destructor discards. A scan error comes
  // first, as it ended the fetch.
  Error close_err = (*rows)->Close();
  return scanned ? close_err : scanned.error();
}

Result<int64_t> CountNodes(const Context& ctx, sql::ExecQuerier& db, const QuerySpec& spec) {
  sql::Selector selector = CountSelector(spec);
  BK_TRY(selector.Err());
  sql::Statement statement = selector.Query();
  BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Rows> rows,
                      db.Query(ctx, statement.text, statement.args));
  RowsCloser closer(*rows);
  BK_ASSIGN_OR_RETURN(bool has_row, rows->Next());
  // A COUNT without grouping gives one row even when nothing matches, so no row is an error and
  // not a zero.
  if (!has_row)
    return std::unexpected(NewError("graph: count of " + spec.node.table + " returned no row"));
  // The holder's kind must match the std::get at the end, which throws for another kind.
  std::vector<sql::Holder> values{sql::NullInt64{}};
  BK_TRY(rows->Scan(values));
  BK_TRY(rows->Close());
  return std::get<sql::NullInt64>(values.front()).Int64;
}

// Drops the length part and trailing spaces, so "VARCHAR (255)" is tested as "varchar". The tests
// run in order and the first match decides; apart from the boolean names they look for a part
// anywhere in the name, so "bigint unsigned" gives NullInt64.
std::optional<sql::Holder> TypedHolder(std::string_view decl_type) {
  std::string type;
  for (char c : decl_type) {
    if (c == '(') break;
    type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!type.empty() && type.back() == ' ') type.pop_back();
  auto has = [&type](std::string_view part) { return type.find(part) != std::string::npos; };
  if (type == "bool" || type == "boolean") return sql::NullBool{};
  if (has("date") || has("timestamp")) return sql::NullTime{};
  if (has("int")) return sql::NullInt64{};
  if (has("char") || has("clob") || has("text")) return sql::NullString{};
  if (has("real") || has("floa") || has("doub")) return sql::NullFloat64{};
  return std::nullopt;
}

}  // namespace binkeeper::graph
