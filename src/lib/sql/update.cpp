/*
 * Collects assignments and conditions in builder objects, then renders them into one UPDATE or
 * DELETE statement with its arguments. Query does not consult Err, so callers check Err first to
 * learn of selector errors or an update that assigns nothing.
 */
#include "lib/sql/update.hpp"

#include <fmt/format.h>

#include "lib/base/format.hpp"

namespace binkeeper::sql {

namespace {

// An empty predicate writes no WHERE at all, so the statement then covers every row.
void RenderWhere(const Predicate& where, Builder& b) {
  if (where.empty()) return;
  b.Write(" WHERE ");
  where.Render(b);
}

}  // namespace

// Grows both vectors together, because Query pairs columns_[i] with values_[i]. Repeated columns
// are not merged.
UpdateBuilder& UpdateBuilder::Set(std::string column, Value value) {
  columns_.push_back(std::move(column));
  values_.push_back(std::move(value));
  return *this;
}

UpdateBuilder& UpdateBuilder::SetNull(std::string column) {
  nulls_.push_back(std::move(column));
  return *this;
}

UpdateBuilder& UpdateBuilder::Where(Predicate predicate) {
  where_ = And(where_, std::move(predicate));
  return *this;
}

UpdateBuilder& UpdateBuilder::FromSelect(const Selector& selector) {
  errors_.AddError(selector.Err());
  return Where(selector.WherePredicate());
}

Error UpdateBuilder::Err() const {
  // Selector errors win over the complaint about missing assignments.
  if (Error err = errors_.Err()) return err;
  if (Empty()) return NewError(fmt::format("sql: update of {} assigns nothing", Quote(table_)));
  return {};
}

Statement UpdateBuilder::Query() const {
  Builder b;
  b.Write("UPDATE ").Write(QuoteIdent(table_)).Write(" SET ");
  bool first = true;
  for (const std::string& column : nulls_) {
    if (!first) b.Write(", ");
    first = false;
    b.Write(QuoteIdent(column)).Write(" = NULL");
  }
  // `first` carries over from the NULL loop, so one NULL and one value still get a comma between
  // them.
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!first) b.Write(", ");
    first = false;
    b.Write(QuoteIdent(columns_[i])).Write(" = ").Arg(values_[i]);
  }
  // Rendered last, so its arguments follow the SET values, matching placeholder order.
  RenderWhere(where_, b);
  return std::move(b).Take();
}

UpdateBuilder Update(std::string table) {
  return UpdateBuilder(std::move(table));
}

DeleteBuilder& DeleteBuilder::Where(Predicate predicate) {
  where_ = And(where_, std::move(predicate));
  return *this;
}

DeleteBuilder& DeleteBuilder::FromSelect(const Selector& selector) {
  errors_.AddError(selector.Err());
  return Where(selector.WherePredicate());
}

Statement DeleteBuilder::Query() const {
  Builder b;
  b.Write("DELETE FROM ").Write(QuoteIdent(table_));
  RenderWhere(where_, b);
  return std::move(b).Take();
}

DeleteBuilder Delete(std::string table) {
  return DeleteBuilder(std::move(table));
}

}  // namespace binkeeper::sql
