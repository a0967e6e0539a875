// The pieces every statement builder of the SQLite dialect shares: the rendered statement, the
// writer that places identifiers, bound arguments and nested statements, the accumulated build
// error, and the predicate expressions of WHERE, ON and HAVING clauses. Every value a predicate
// carries is a bound `?` argument; only identifiers and SQL written by code reach the text.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::sql {

class Selector;

/// A rendered statement: its text with `?` placeholders and the arguments in placeholder order.
struct Statement {
  std::string text;
  std::vector<Value> args;
};

/// `name` between backticks, an inner backtick doubled: always a single identifier.
std::string QuoteIdent(std::string_view name);

/// The SQL text of an identifier given by code: a plain name (letters, digits, `_`, `$`) is
/// quoted ("user" → "`user`"), a dotted pair is quoted part by part ("t.id" → "`t`.`id`",
/// "t.*" → "`t`.*"), and anything else ("*", "`t`.`id`", "COUNT(*)", "`a` DESC") is taken as
/// SQL already written and kept as is. Outside input must never reach it.
std::string Ident(std::string_view name);

/// Appends QuoteIdent(name) to `out`.
void AppendQuotedIdent(std::string& out, std::string_view name);
/// Appends Ident(name) to `out`.
void AppendIdent(std::string& out, std::string_view name);

/// Appends statement text and keeps the bound arguments in placeholder order.
class Builder {
 public:
  /// Appends `text` as it is.
  Builder& Write(std::string_view text);
  /// Appends the identifier form of `name` (see Ident).
  Builder& WriteIdent(std::string_view name);
  /// Appends QuoteIdent(name).
  Builder& WriteQuotedIdent(std::string_view name);
  /// Appends the decimal text of `n`.
  Builder& WriteInt(int64_t n);
  /// Makes room for `bytes` of text.
  Builder& Reserve(size_t bytes);
  /// Appends a `?` placeholder bound to `value`.
  Builder& Arg(Value value);
  /// Appends "?, ?, ..." bound to `values`, in order.
  Builder& Args(std::span<const Value> values);
  /// Appends a nested statement's text and its arguments at this point.
  Builder& Embed(const Statement& statement);

  /// The text written so far.
  const std::string& text() const { return statement_.text; }
  /// The finished statement.
  Statement Take() && { return std::move(statement_); }

 private:
  Statement statement_;
};

/// The build errors a statement builder collects while its setters run; the statement is not
/// meant to run while one is held.
class BuildErrors {
 public:
  /// Records a build error; an empty Error is ignored.
  void AddError(Error err);
  /// Empty when no error was recorded; the one error; or, for several, an error whose text
  /// joins theirs with "; " and whose cause is the first.
  Error Err() const;

 private:
  std::vector<Error> errors_;
};

/// A condition of a WHERE, ON or HAVING clause: an immutable expression value, cheap to copy.
/// The empty predicate stands for "no condition". Applied to a selector (as the store's
/// `std::function<void(Selector&)>` predicates are) it adds itself with Where.
class Predicate {
 public:
  struct Node;

  /// The empty predicate: no condition.
  Predicate() = default;
  /// A predicate over an expression node; the constructor functions below make them.
  explicit Predicate(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  /// True for the empty predicate.
  bool empty() const { return node_ == nullptr; }
  /// Writes the condition ("TRUE" for the empty predicate) and binds its arguments.
  void Render(Builder& builder) const;
  /// The condition alone, as text and arguments.
  Statement Render() const;
  /// Adds this predicate to `selector`'s WHERE clause.
  void operator()(Selector& selector) const;

  /// The expression node, null for the empty predicate (opaque outside the builder).
  const Node* node() const { return node_.get(); }

 private:
  std::shared_ptr<const Node> node_;
};

/// column = ?
Predicate EQ(std::string_view column, Value value);
/// column <> ?
Predicate NEQ(std::string_view column, Value value);
/// column > ?
Predicate GT(std::string_view column, Value value);
/// column >= ?
Predicate GTE(std::string_view column, Value value);
/// column < ?
Predicate LT(std::string_view column, Value value);
/// column <= ?
Predicate LTE(std::string_view column, Value value);
/// column1 = column2, both identifiers (a join condition).
Predicate ColumnsEQ(std::string_view column1, std::string_view column2);
/// column IN (?, ...), one argument per value in order; no value gives FALSE.
Predicate In(std::string_view column, std::vector<Value> values);
/// column NOT IN (?, ...); no value gives TRUE.
Predicate NotIn(std::string_view column, std::vector<Value> values);
/// column IN (statement): the statement's text and arguments are embedded as they are.
Predicate InQuery(std::string_view column, Statement statement);
/// In over any list whose elements convert to Value (ids, texts).
template <class T>
requires(!std::same_as<T, Value>) Predicate
    In(std::string_view column, const std::vector<T>& values) {
  return In(column, std::vector<Value>(values.begin(), values.end()));
}
/// NotIn over any list whose elements convert to Value.
template <class T>
requires(!std::same_as<T, Value>) Predicate
    NotIn(std::string_view column, const std::vector<T>& values) {
  return NotIn(column, std::vector<Value>(values.begin(), values.end()));
}
/// column IS NULL
Predicate IsNull(std::string_view column);
/// column IS NOT NULL
Predicate NotNull(std::string_view column);
/// column LIKE ? with the caller's pattern (`%`, `_` as wildcards; ASCII letters match
/// without regard to case, as SQLite's LIKE does).
Predicate Like(std::string_view column, std::string pattern);
/// The text column starts with `prefix`, compared byte for byte (wildcards in it are literal).
Predicate HasPrefix(std::string_view column, std::string_view prefix);
/// The text column ends with `suffix`, compared byte for byte.
Predicate HasSuffix(std::string_view column, std::string_view suffix);
/// The text column contains `part`, compared byte for byte.
Predicate Contains(std::string_view column, std::string_view part);
/// The text column equals `value`, ASCII letters matched without regard to case
/// ("= ? COLLATE NOCASE").
Predicate EqualFold(std::string_view column, std::string value);
/// The text column contains `part`, ASCII letters matched without regard to case; `%`, `_` and
/// `\` in it match themselves (LIKE with an escape character).
Predicate ContainsFold(std::string_view column, std::string_view part);
/// All of `predicates`; empty ones are skipped and none at all gives the empty predicate.
Predicate And(std::vector<Predicate> predicates);
/// Any of `predicates`; an empty one makes the whole TRUE (empty), none at all gives FALSE.
Predicate Or(std::vector<Predicate> predicates);
/// NOT (predicate); the negation of the empty predicate is FALSE.
Predicate Not(Predicate predicate);

template <class... Ps>
requires(sizeof...(Ps) >= 1 && (std::convertible_to<Ps, Predicate> && ...)) Predicate
    And(Ps&&... predicates) {
  return And(std::vector<Predicate>{Predicate(std::forward<Ps>(predicates))...});
}
template <class... Ps>
requires(sizeof...(Ps) >= 1 && (std::convertible_to<Ps, Predicate> && ...)) Predicate
    Or(Ps&&... predicates) {
  return Or(std::vector<Predicate>{Predicate(std::forward<Ps>(predicates))...});
}

}  // namespace binkeeper::sql
