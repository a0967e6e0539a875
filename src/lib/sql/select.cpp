/*
 * Builds SELECT statements from clauses that may be given in any order, which Render then writes
 * in the order SQL requires. Plain column names are quoted as they are added, while sources and
 * predicates stay objects and render later into the same Builder, so a subquery writes straight
 * into the statement around it. Views passed to From or a join are kept through Share, so the
 * caller's object need not outlive the call. Mistakes are recorded with AddError and leave the
 * chain usable.
 */
#include "lib/sql/select.hpp"

namespace binkeeper::sql {

namespace {

// A column that names its table already (dotted, or SQL written by code) is not qualified again.
bool IsQualified(std::string_view column) {
  // One such character anywhere is enough: `t.id` and `COUNT(id)` count as qualified, `id` does
  // not.
  return column.find('.') != std::string_view::npos || column.find('`') != std::string_view::npos ||
         column.find('(') != std::string_view::npos;
}

std::string Qualify(std::string_view view_name, std::string_view column) {
  if (view_name.empty() || IsQualified(column)) return Ident(column);
  // Written into one string: this runs for every column of every statement built.
  std::string out;
  // The extra 8 bytes leave room for the dot and the quotes around both names.
  out.reserve(view_name.size() + column.size() + 8);
  AppendQuotedIdent(out, view_name);
  out += '.';
  // The star must stay bare: in quotes it would name a column called `*`.
  if (column == "*") {
    out += '*';
  } else {
    AppendIdent(out, column);
  }
  return out;
}

std::string Aggregate(std::string_view function, std::string_view column) {
  // The function name is written as given; just the column goes through Ident.
  std::string out(function);
  out += '(';
  out += Ident(column);
  out += ')';
  return out;
}

}  // namespace

void Predicate::operator()(Selector& selector) const {
  // Passes a copy, so one predicate can be applied to several selectors.
  selector.Where(*this);
}

SelectTable& SelectTable::As(std::string alias) {
  alias_ = std::move(alias);
  return *this;
}

std::string SelectTable::C(std::string_view column) const {
  return Qualify(ViewName(), column);
}

void SelectTable::RenderSource(Builder& builder) const {
  builder.WriteQuotedIdent(name_);
  if (!alias_.empty()) builder.Write(" AS ").WriteQuotedIdent(alias_);
}

std::shared_ptr<const TableView> SelectTable::Share() const {
  // A copy, so a later As on the original does not change statements that already use the table.
  return std::make_shared<const SelectTable>(*this);
}

SelectTable Table(std::string name) {
  return SelectTable(std::move(name));
}

// Prepares the list once in two forms: the separate columns, and text_, the same columns joined by
// commas, which Render writes in one piece. Columns `id` and `name` of view `t` give "`t`.`id`,
// `t`.`name`".
ColumnList::ColumnList(std::string_view view_name, std::span<const std::string> columns) {
  columns_.reserve(columns.size());
  for (const std::string& column : columns) {
    // As Select would write what C gives: Ident leaves a qualified column as it is.
    columns_.push_back(Ident(Qualify(view_name, column)));
    if (!text_.empty()) text_ += ", ";
    text_ += columns_.back();
  }
}

// Replaces the whole selection with a shared list. Items appended afterwards are kept in
// selection_ and rendered behind the list.
Selector& Selector::Select(std::shared_ptr<const ColumnList> list) {
  selection_.clear();
  list_ = std::move(list);
  return *this;
}

Selector& Selector::Select(std::vector<std::string> columns) {
  selection_.clear();
  list_.reset();
  return AppendSelect(std::move(columns));
}

Selector& Selector::AppendSelect(std::vector<std::string> columns) {
  for (std::string& column : columns) {
    // Must run before the move below, which empties the string. The quoted text is for Render, the
    // given name for SelectedColumns.
    std::string text = Ident(column);
    selection_.push_back(Item{.text = std::move(text), .column = true, .given = std::move(column)});
  }
  return *this;
}

Selector& Selector::SelectExpr(std::vector<std::string> expressions) {
  selection_.clear();
  list_.reset();
  return AppendSelectExpr(std::move(expressions));
}

Selector& Selector::AppendSelectExpr(std::vector<std::string> expressions) {
  for (std::string& expression : expressions) {
    // Written to the statement verbatim, so the caller does the quoting. As it is not marked as a
    // column, SelectedColumns leaves it out.
    selection_.push_back(Item{.text = std::move(expression), .column = false, .given = {}});
  }
  return *this;
}

// Appended columns come back as the caller wrote them, those of a shared list in their rendered
// form.
std::vector<std::string> Selector::SelectedColumns() const {
  std::vector<std::string> out;
  if (list_) out = list_->Columns();
  for (const Item& item : selection_) {
    if (item.column) out.push_back(item.given);
  }
  return out;
}

std::vector<std::string> Selector::Selection() const {
  std::vector<std::string> out;
  if (list_) out = list_->Columns();
  out.reserve(out.size() + selection_.size());
  for (const Item& item : selection_) out.push_back(item.text);
  return out;
}

// Takes over the errors a subquery holds at this moment, so that the outer statement's Err reports
// them. A plain table brings none.
void Selector::Adopt(const TableView& view) {
  if (const auto* sub = dynamic_cast<const Selector*>(&view)) AddError(sub->Err());
}

Selector& Selector::From(const TableView& view) {
  Adopt(view);
  from_ = view.Share();
  return *this;
}

// Shares the caller's table without copying it, and needs no Adopt because a SelectTable is not a
// Selector.
Selector& Selector::From(std::shared_ptr<const SelectTable> table) {
  from_ = std::move(table);
  return *this;
}

Selector& Selector::As(std::string alias) {
  alias_ = std::move(alias);
  return *this;
}

// Qualifies with the source set at the time of the call, so From has to come first; without a
// source the column gets no prefix. Joined tables are not considered.
std::string Selector::C(std::string_view column) const {
  if (!from_) return Qualify({}, column);
  // A table's name needs no copy to be read.
  if (const auto* table = dynamic_cast<const SelectTable*>(from_.get())) {
    // Once a table has an alias, SQL knows it by that name alone, so the alias wins over the table
    // name.
    return Qualify(table->Alias().empty() ? table->Name() : table->Alias(), column);
  }
  return Qualify(from_->ViewName(), column);
}

std::vector<std::string> Selector::Columns(const std::vector<std::string>& columns) const {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const std::string& column : columns) out.push_back(C(column));
  return out;
}

std::string Selector::TableName() const {
  if (!from_) return {};
  // Gives the real name even for an aliased table, unlike C.
  if (const auto* table = dynamic_cast<const SelectTable*>(from_.get())) return table->Name();
  return from_->ViewName();
}

Selector& Selector::SetDistinct(bool distinct) {
  distinct_ = distinct;
  return *this;
}

Selector& Selector::Where(Predicate predicate) {
  // The first condition is the whole condition: And of it alone would give it back.
  if (where_.empty()) {
    where_ = std::move(predicate);
    return *this;
  }
  // Further calls narrow the result: Where(a), then Where(b), keeps rows that meet both.
  where_ = And(where_, std::move(predicate));
  return *this;
}

Selector& Selector::Join(const TableView& view) {
  Adopt(view);
  // The condition starts empty; OnP fills it in, and Render leaves out ON while it is empty.
  joins_.push_back(JoinClause{.kind = "JOIN", .view = view.Share(), .on = {}});
  return *this;
}

Selector& Selector::LeftJoin(const TableView& view) {
  Adopt(view);
  joins_.push_back(JoinClause{.kind = "LEFT JOIN", .view = view.Share(), .on = {}});
  return *this;
}

Selector& Selector::On(std::string_view column1, std::string_view column2) {
  return OnP(ColumnsEQ(column1, column2));
}

Selector& Selector::OnP(Predicate predicate) {
  if (joins_.empty()) {
    AddError(NewError("sql: ON clause without a JOIN"));
    return *this;
  }
  // Belongs to the latest join, so each join's conditions must be given before the next join is
  // added. Repeated calls combine with AND.
  joins_.back().on = And(joins_.back().on, std::move(predicate));
  return *this;
}

Selector& Selector::OrderBy(std::vector<std::string> terms) {
  // Terms add up over calls, and earlier ones take precedence in the sort.
  for (const std::string& term : terms) order_.push_back(Ident(term));
  return *this;
}

Selector& Selector::ClearOrder() {
  order_.clear();
  return *this;
}

Selector& Selector::GroupBy(std::vector<std::string> columns) {
  for (const std::string& column : columns) group_by_.push_back(Ident(column));
  return *this;
}

Selector& Selector::Having(Predicate predicate) {
  having_ = And(having_, std::move(predicate));
  return *this;
}

Selector& Selector::Limit(int64_t n) {
  limit_ = n;
  return *this;
}

Selector& Selector::Offset(int64_t n) {
  offset_ = n;
  return *this;
}

// Replaces the selection with a single COUNT, keeping the source, joins and conditions. With
// DISTINCT set and column `id` it selects COUNT(DISTINCT `id`); without columns or DISTINCT,
// COUNT(*).
Selector& Selector::Count(std::vector<std::string> columns) {
  if (columns.size() > 1) {
    AddError(
        NewError("sql: COUNT takes one column in sqlite3, got " + std::to_string(columns.size())));
  }
  std::string argument;
  for (const std::string& column : columns) {
    if (!argument.empty()) argument += ", ";
    argument += Ident(column);
  }
  if (argument.empty()) argument.push_back('*');  // not `= "*"`: g++ 12 warns falsely there
  if (distinct_) {
    if (columns.empty()) AddError(NewError("sql: COUNT(DISTINCT ...) needs a column"));
    argument.insert(0, "DISTINCT ");
    // DISTINCT has moved inside the call; left set, Render would write it after SELECT as well.
    distinct_ = false;
  }
  return SelectExpr({"COUNT(" + argument + ")"});
}

void Selector::Render(Builder& b) const {
  b.Write("SELECT ");
  if (distinct_) b.Write("DISTINCT ");
  // A list with empty text counts as no list, which avoids a leading comma before the items and
  // lets the `*` below stand in when there are none.
  const bool listed = list_ && !list_->Text().empty();
  if (listed) b.Write(list_->Text());
  if (selection_.empty()) {
    if (!listed) b.Write("*");
  } else {
    for (size_t i = 0; i < selection_.size(); ++i) {
      if (i > 0 || listed) b.Write(", ");
      b.Write(selection_[i].text);
    }
  }
  if (from_) {
    b.Write(" FROM ");
    from_->RenderSource(b);
  }
  for (const JoinClause& join : joins_) {
    b.Write(" ").Write(join.kind).Write(" ");
    join.view->RenderSource(b);
    if (!join.on.empty()) {
      b.Write(" ON ");
      join.on.Render(b);
    }
  }
  if (!where_.empty()) {
    b.Write(" WHERE ");
    where_.Render(b);
  }
  if (!group_by_.empty()) {
    b.Write(" GROUP BY ");
    for (size_t i = 0; i < group_by_.size(); ++i) {
      if (i > 0) b.Write(", ");
      b.Write(group_by_[i]);
    }
  }
  if (!having_.empty()) {
    b.Write(" HAVING ");
    having_.Render(b);
  }
  if (!order_.empty()) {
    b.Write(" ORDER BY ");
    for (size_t i = 0; i < order_.size(); ++i) {
      if (i > 0) b.Write(", ");
      b.Write(order_[i]);
    }
  }
  if (limit_) {
    b.Write(" LIMIT ").WriteInt(*limit_);
  } else if (offset_) {
    // SQLite accepts OFFSET only after a LIMIT, and a negative limit means no limit: Offset(20)
    // alone renders " LIMIT -1 OFFSET 20".
    b.Write(" LIMIT -1");
  }
  if (offset_) b.Write(" OFFSET ").WriteInt(*offset_);
}

// Leaves the selector unchanged, so it can be called again after more clauses are added. It does
// not look at Err.
Statement Selector::Query() const {
  Builder b;
  b.Reserve(256);
  Render(b);
  return std::move(b).Take();
}

void Selector::RenderSource(Builder& builder) const {
  // As a source the statement must stand in parentheses, with the alias outside them for the outer
  // query to refer to.
  builder.Write("(");
  Render(builder);
  builder.Write(")");
  if (!alias_.empty()) builder.Write(" AS ").Write(QuoteIdent(alias_));
}

std::shared_ptr<const TableView> Selector::Share() const {
  // Fixes the subquery as it is now; later calls on the original do not reach the outer statement.
  return std::make_shared<const Selector>(*this);
}

Selector Select(std::vector<std::string> columns) {
  Selector selector;
  selector.Select(std::move(columns));
  return selector;
}

std::string Asc(std::string_view column) {
  return Ident(column) + " ASC";
}
std::string Desc(std::string_view column) {
  return Ident(column) + " DESC";
}

std::string Count(std::string_view column) {
  return Aggregate("COUNT", column);
}
std::string Sum(std::string_view column) {
  return Aggregate("SUM", column);
}
std::string Max(std::string_view column) {
  return Aggregate("MAX", column);
}
std::string Min(std::string_view column) {
  return Aggregate("MIN", column);
}
std::string Avg(std::string_view column) {
  return Aggregate("AVG", column);
}

// Writes the keyword once, since in SQL it covers the whole list: columns `a` and `b` give
// "DISTINCT `a`, `b`", which keeps distinct pairs.
std::string Distinct(const std::vector<std::string>& columns) {
  std::string out = "DISTINCT ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += Ident(columns[i]);
  }
  return out;
}

}  // namespace binkeeper::sql
