// The UPDATE and DELETE builders of the SQLite dialect: assignments of NULL and of bound
// values, and a WHERE condition that may come from a selector's predicate (the store's
// predicates are functions applied to a selector over the table).
#pragma once

#include <string>
#include <vector>

#include "lib/sql/builder.hpp"
#include "lib/sql/select.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::sql {

/// An UPDATE statement under construction.
class UpdateBuilder {
 public:
  explicit UpdateBuilder(std::string table) : table_(std::move(table)) {}

  /// Assigns the bound `value` to `column` (a single identifier).
  UpdateBuilder& Set(std::string column, Value value);
  /// Assigns NULL to `column`; NULL assignments are written before the value assignments.
  UpdateBuilder& SetNull(std::string column);
  /// Adds `predicate` to the WHERE clause, joined with AND.
  UpdateBuilder& Where(Predicate predicate);
  /// Adds the WHERE condition of `selector` (a selector over this table to which predicates
  /// were applied) and takes over its build errors; the rest of the selector is not used.
  UpdateBuilder& FromSelect(const Selector& selector);

  /// True when the statement assigns nothing.
  bool Empty() const { return nulls_.empty() && columns_.empty(); }
  /// The build errors taken over from selectors, or that the statement assigns nothing.
  Error Err() const;
  /// UPDATE `t` SET `a` = NULL, `b` = ? [WHERE ...].
  Statement Query() const;

 private:
  BuildErrors errors_;
  std::string table_;
  std::vector<std::string> nulls_;
  std::vector<std::string> columns_;
  std::vector<Value> values_;
  Predicate where_;
};

/// An UPDATE of `table`.
UpdateBuilder Update(std::string table);

/// A DELETE statement under construction.
class DeleteBuilder {
 public:
  explicit DeleteBuilder(std::string table) : table_(std::move(table)) {}

  /// Adds `predicate` to the WHERE clause, joined with AND.
  DeleteBuilder& Where(Predicate predicate);
  /// Adds the WHERE condition of `selector` and takes over its build errors, as for updates.
  DeleteBuilder& FromSelect(const Selector& selector);

  /// The build errors taken over from selectors.
  Error Err() const { return errors_.Err(); }
  /// DELETE FROM `t` [WHERE ...]; without a condition every row goes.
  Statement Query() const;

 private:
  BuildErrors errors_;
  std::string table_;
  Predicate where_;
};

/// A DELETE from `table`.
DeleteBuilder Delete(std::string table);

}  // namespace binkeeper::sql
