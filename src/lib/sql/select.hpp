// The SELECT builder of the SQLite dialect: a selection qualified by its table, FROM a table or
// a sub-select, joins, WHERE conditions joined with AND, GROUP BY and HAVING, ORDER BY, LIMIT
// and OFFSET, DISTINCT and COUNT, with the build errors it met. A selector is a value: copying
// it (or Clone) gives an independent one.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/sql/builder.hpp"

namespace binkeeper::sql {

/// What a statement can read from: a table, or a selector used as a sub-select.
class TableView {
 public:
  virtual ~TableView() = default;
  /// The name that qualifies the view's columns: its alias when it has one, else its table's
  /// name (empty for a sub-select without alias).
  virtual std::string ViewName() const = 0;

 protected:
  friend class Selector;
  /// Writes the view as a FROM or JOIN source ("`t` AS `a`", "(SELECT ...) AS `t1`").
  virtual void RenderSource(Builder& builder) const = 0;
  /// An immutable copy of the view for a statement to hold.
  virtual std::shared_ptr<const TableView> Share() const = 0;
};

/// A named table, optionally under an alias.
class SelectTable : public TableView {
 public:
  explicit SelectTable(std::string name) : name_(std::move(name)) {}
  /// Sets the alias that qualifies the table's columns.
  SelectTable& As(std::string alias);
  /// `column` qualified by the alias or table name: "`projects`.`id`".
  std::string C(std::string_view column) const;
  /// The table's name.
  const std::string& Name() const { return name_; }
  /// The alias, empty when none.
  const std::string& Alias() const { return alias_; }
  std::string ViewName() const override { return alias_.empty() ? name_ : alias_; }

 protected:
  void RenderSource(Builder& builder) const override;
  std::shared_ptr<const TableView> Share() const override;

 private:
  std::string name_;
  std::string alias_;
};

/// The table `name`.
SelectTable Table(std::string name);

/// A selection of columns worked out once: each column qualified by a view's name as
/// Selector::C qualifies it, and the list's text, for selectors that select the same columns
/// again and again to share.
class ColumnList {
 public:
  /// The columns qualified by `view_name` (only put in identifier form when it is empty).
  ColumnList(std::string_view view_name, std::span<const std::string> columns);
  /// The qualified columns, in order.
  const std::vector<std::string>& Columns() const { return columns_; }
  /// The columns' text joined by ", ".
  const std::string& Text() const { return text_; }

 private:
  std::vector<std::string> columns_;
  std::string text_;
};

/// A SELECT statement under construction.
class Selector : public TableView, public BuildErrors {
 public:
  Selector() = default;

  /// Replaces the selection by `columns` (identifiers; see Ident). No selection renders "*".
  Selector& Select(std::vector<std::string> columns = {});
  /// Replaces the selection by the columns of `list` (shared, not copied).
  Selector& Select(std::shared_ptr<const ColumnList> list);
  /// Appends identifier columns to the selection.
  Selector& AppendSelect(std::vector<std::string> columns);
  /// Replaces the selection by SQL expressions written by code ("COUNT(*)").
  Selector& SelectExpr(std::vector<std::string> expressions);
  /// Appends SQL expressions to the selection.
  Selector& AppendSelectExpr(std::vector<std::string> expressions);
  template <class... S>
  requires(sizeof...(S) >= 1 &&
           (std::convertible_to<S, std::string_view> && ...)) Selector& Select(S&&... columns) {
    return Select(std::vector<std::string>{std::string(std::string_view(columns))...});
  }
  template <class... S>
  requires(sizeof...(S) >= 1 && (std::convertible_to<S, std::string_view> &&
                                 ...)) Selector& AppendSelect(S&&... columns) {
    return AppendSelect(std::vector<std::string>{std::string(std::string_view(columns))...});
  }
  /// The selected identifier columns as given, without the expressions.
  std::vector<std::string> SelectedColumns() const;
  /// The rendered texts of the whole selection, columns and expressions, in order.
  std::vector<std::string> Selection() const;

  /// Sets the source of the FROM clause (copied: later changes to `view` do not reach it).
  /// A sub-select's build errors become this selector's.
  Selector& From(const TableView& view);
  /// Sets a shared table as the source of the FROM clause (no copy is made; the table is
  /// immutable).
  Selector& From(std::shared_ptr<const SelectTable> table);
  /// Sets the alias under which this selector serves as a sub-select.
  Selector& As(std::string alias);
  /// The alias, empty when none.
  const std::string& Alias() const { return alias_; }
  /// `column` qualified by the FROM source's alias or table name ("`projects`.`id`"); a column
  /// already qualified, or with no FROM source to qualify it, is only put in identifier form.
  std::string C(std::string_view column) const;
  /// C of each column, in order.
  std::vector<std::string> Columns(const std::vector<std::string>& columns) const;
  /// The FROM table's name (not its alias), or the alias of a FROM sub-select; empty without
  /// FROM.
  std::string TableName() const;
  std::string ViewName() const override { return alias_; }

  /// Asks for DISTINCT rows.
  Selector& Distinct() { return SetDistinct(true); }
  /// Sets or clears DISTINCT.
  Selector& SetDistinct(bool distinct);
  /// True when DISTINCT is set.
  bool IsDistinct() const { return distinct_; }

  /// Adds `predicate` to the WHERE clause, joined with AND to the conditions already there.
  Selector& Where(Predicate predicate);
  /// The whole WHERE condition (empty when none).
  const Predicate& WherePredicate() const { return where_; }
  /// Removes the WHERE condition and returns it; Where of it puts it back as it was.
  Predicate TakeWhere() { return std::exchange(where_, Predicate()); }

  /// Adds an inner JOIN of `view`; On or OnP then gives its condition.
  Selector& Join(const TableView& view);
  /// Adds a LEFT JOIN of `view`.
  Selector& LeftJoin(const TableView& view);
  /// Sets the last join's condition to column1 = column2 (AND with one already set); an error
  /// without a join.
  Selector& On(std::string_view column1, std::string_view column2);
  /// Adds `predicate` to the last join's condition; an error without a join.
  Selector& OnP(Predicate predicate);

  /// Appends ORDER BY terms (identifiers or terms made by Asc and Desc).
  Selector& OrderBy(std::vector<std::string> terms);
  template <class... S>
  requires(sizeof...(S) >= 1 &&
           (std::convertible_to<S, std::string_view> && ...)) Selector& OrderBy(S&&... terms) {
    return OrderBy(std::vector<std::string>{std::string(std::string_view(terms))...});
  }
  /// Removes every ORDER BY term.
  Selector& ClearOrder();
  /// Appends GROUP BY columns.
  Selector& GroupBy(std::vector<std::string> columns);
  template <class... S>
  requires(sizeof...(S) >= 1 &&
           (std::convertible_to<S, std::string_view> && ...)) Selector& GroupBy(S&&... columns) {
    return GroupBy(std::vector<std::string>{std::string(std::string_view(columns))...});
  }
  /// Adds `predicate` to the HAVING clause, joined with AND.
  Selector& Having(Predicate predicate);

  /// Sets LIMIT n.
  Selector& Limit(int64_t n);
  /// Sets OFFSET n. Without a limit, the statement says LIMIT -1 (no bound), since SQLite
  /// accepts no OFFSET without LIMIT.
  Selector& Offset(int64_t n);
  /// The limit, when set.
  std::optional<int64_t> GetLimit() const { return limit_; }
  /// The offset, when set.
  std::optional<int64_t> GetOffset() const { return offset_; }

  /// Replaces the selection by COUNT(*) (no column) or COUNT(column); when DISTINCT is set it
  /// moves inside: COUNT(DISTINCT column). SQLite counts one expression only, so several
  /// columns, or DISTINCT with no column, record a build error.
  Selector& Count(std::vector<std::string> columns = {});
  template <class... S>
  requires(sizeof...(S) >= 1 &&
           (std::convertible_to<S, std::string_view> && ...)) Selector& Count(S&&... columns) {
    return Count(std::vector<std::string>{std::string(std::string_view(columns))...});
  }

  /// An independent copy: later changes to either do not reach the other.
  Selector Clone() const { return *this; }

  /// The statement's text and its arguments, in placeholder order (a sub-select's where it
  /// stands). The text is rendered whatever Err() holds; callers check Err() before running.
  Statement Query() const;

 protected:
  void RenderSource(Builder& builder) const override;
  std::shared_ptr<const TableView> Share() const override;

 private:
  struct Item {
    std::string text;  // rendered
    bool column = false;
    std::string given;  // the column as given, for SelectedColumns
  };
  struct JoinClause {
    std::string kind;
    std::shared_ptr<const TableView> view;
    Predicate on;
  };

  void Render(Builder& builder) const;
  void Adopt(const TableView& view);

  std::shared_ptr<const ColumnList> list_;  // the selection's first columns, when set
  std::vector<Item> selection_;             // after those of list_
  std::shared_ptr<const TableView> from_;
  std::string alias_;
  bool distinct_ = false;
  std::vector<JoinClause> joins_;
  Predicate where_;
  std::vector<std::string> group_by_;
  Predicate having_;
  std::vector<std::string> order_;
  std::optional<int64_t> limit_;
  std::optional<int64_t> offset_;
};

/// A selector with the given selection and no source yet.
Selector Select(std::vector<std::string> columns = {});
template <class... S>
requires(sizeof...(S) >= 1 && (std::convertible_to<S, std::string_view> && ...)) Selector
    Select(S&&... columns) {
  return Select(std::vector<std::string>{std::string(std::string_view(columns))...});
}

/// An ascending ORDER BY term: "`t`.`c` ASC".
std::string Asc(std::string_view column);
/// A descending ORDER BY term: "`t`.`c` DESC".
std::string Desc(std::string_view column);

/// Selection expressions for aggregates: COUNT(`c`) (COUNT(*) for "*"), SUM, MAX, MIN, AVG.
std::string Count(std::string_view column = "*");
std::string Sum(std::string_view column);
std::string Max(std::string_view column);
std::string Min(std::string_view column);
std::string Avg(std::string_view column);
/// "DISTINCT `a`, `b`", the argument of an aggregate over distinct values.
std::string Distinct(const std::vector<std::string>& columns);

}  // namespace binkeeper::sql
