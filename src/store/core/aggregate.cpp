/*
 * Makes closures that render an aggregate expression only when applied to a selector, because the
 * table that decides which columns are valid is known only then. A failed column check records an
 * error on the selector and yields an empty string, which As passes on.
 */
#include "store/core/aggregate.hpp"

#include <utility>

#include "lib/base/format.hpp"
#include "lib/sql/builder.hpp"
#include "store/core/catalogue.hpp"
#include "store/core/errors.hpp"

namespace binkeeper::store {
namespace {

// The check of an aggregate's column against the catalogue of the statement's table; a bad
// name fails the statement as a bad selected field does.
Error checkColumn(const sql::Selector& s, const std::string& field) {
  const std::string table = s.TableName();
  const std::optional<bool> valid = ValidColumnOfTable(table, field);
  // An empty optional means no entity has this table, so the error names the table; a contained
  // false blames the field.
  if (!valid) return NewError("store: unknown table " + Quote(table) + " for an aggregate");
  return *valid ? Error() : InvalidQueryField(field);
}

AggregateFunc columnAggregate(std::string (*render)(std::string_view), std::string field) {
  return [render, field = std::move(field)](sql::Selector& s) -> std::string {
    if (Error err = checkColumn(s, field)) {
      s.AddError(std::move(err));
      return "";
    }
    return render(s.C(field));
  };
}

}  // namespace

AggregateFunc Count() {
  // Names no column, so it skips the catalogue check and works on any table.
  return [](sql::Selector&) { return sql::Count("*"); };
}

AggregateFunc Count(std::string field) {
  return columnAggregate([](std::string_view c) { return sql::Count(c); }, std::move(field));
}

AggregateFunc Sum(std::string field) {
  return columnAggregate(&sql::Sum, std::move(field));
}

AggregateFunc Min(std::string field) {
  return columnAggregate(&sql::Min, std::move(field));
}

AggregateFunc Max(std::string field) {
  return columnAggregate(&sql::Max, std::move(field));
}

AggregateFunc Mean(std::string field) {
  return columnAggregate(&sql::Avg, std::move(field));
}

AggregateFunc As(AggregateFunc fn, std::string alias) {
  return [fn = std::move(fn), alias = std::move(alias)](sql::Selector& s) -> std::string {
    std::string expr = fn ? fn(s) : std::string();
    // Without this test a failed aggregate with alias n would become a bare " AS `n`".
    if (expr.empty()) return expr;
    return expr + " AS " + sql::QuoteIdent(alias);
  };
}

}  // namespace binkeeper::store
