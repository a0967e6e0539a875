/*
 * Composes SQLite's schema statements as text, from quoted names up to whole statements.
 * CreateTable joins the column definitions, a table-level key where one is needed and the foreign
 * keys, while AddColumn reuses the same column definition. Names and string defaults are quoted,
 * but declared types, Expr defaults and foreign key actions go in verbatim and must already be
 * valid SQL.
 */
#include "lib/migrate/sqlite.hpp"

#include <fmt/format.h>

#include "lib/base/format.hpp"

namespace binkeeper::migrate::sqlite {

namespace {

std::string QuotedList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += QuoteIdent(name);
  }
  return out;
}

// Doubling keeps a quote character inside the text from ending it: a`b in backticks becomes
// `a``b`.
std::string Doubled(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

}  // namespace

std::string QuoteIdent(std::string_view name) {
  return Doubled(name, '`');
}

std::string QuoteString(std::string_view text) {
  return Doubled(text, '\'');
}

std::string DeclType(const Column& column) {
  // An explicit type wins over the kind. Rebuilds rely on this to keep the declared type of
  // columns the catalogue does not know.
  if (!column.type.empty()) return column.type;
  switch (column.kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kTime:
      return "datetime";
    case Kind::kString:
      return "text";
    case Kind::kInt:
      return "integer";
    case Kind::kFloat:
      return "real";
    case Kind::kBytes:
      return "blob";
  }
  return "text";
}

std::string DefaultLiteral(const Default& value) {
  struct Visitor {
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    // The string CURRENT_TIMESTAMP would become a quoted literal here; held in an Expr it stays an
    // expression that SQLite evaluates.
    std::string operator()(const std::string& s) const { return QuoteString(s); }
    std::string operator()(const Expr& e) const { return e.text; }
  };
  return std::visit(Visitor{}, value);
}

std::string ColumnDefinition(const Column& column, bool inline_key) {
  std::string out = QuoteIdent(column.name) + " " + DeclType(column);
  out += column.nullable ? " NULL" : " NOT NULL";
  if (column.unique) out += " UNIQUE";
  if (column.default_value) out += " DEFAULT " + DefaultLiteral(*column.default_value);
  // SQLite accepts AUTOINCREMENT only as part of a column's own PRIMARY KEY, so such a key cannot
  // be written as a table-level clause.
  if (inline_key) out += " PRIMARY KEY AUTOINCREMENT";
  return out;
}

std::string ForeignKeyClause(const ForeignKey& key) {
  std::string out;
  if (!key.symbol.empty()) out += "CONSTRAINT " + QuoteIdent(key.symbol) + " ";
  out += "FOREIGN KEY (" + QuotedList(key.columns) + ") REFERENCES " + QuoteIdent(key.RefTable());
  // No column list refers to the referenced table's primary key.
  if (!key.ref_columns.empty()) out += " (" + QuotedList(key.ref_columns) + ")";
  if (!key.on_delete.empty()) out += " ON DELETE " + key.on_delete;
  if (!key.on_update.empty()) out += " ON UPDATE " + key.on_update;
  return out;
}

bool InlineKey(const Table& table, const Column& column) {
  const std::vector<std::string> key = table.PrimaryKey();
  // `increment` on a column of a composite key, or on a column outside the key, has no effect.
  return column.increment && key.size() == 1 && key.front() == column.name;
}

Result<std::string> CreateTable(const Table& table) {
  std::vector<std::string> parts;
  bool key_inline = false;
  for (const Column& column : table.columns) {
    const bool inline_key = InlineKey(table, column);
    key_inline = key_inline || inline_key;
    parts.push_back(ColumnDefinition(column, inline_key));
  }
  const std::vector<std::string> key = table.PrimaryKey();
  // A table may declare its primary key only once, so this clause is left out when a column
  // carries it inline. A key of a and b gives PRIMARY KEY (`a`, `b`).
  if (!key.empty() && !key_inline) parts.push_back("PRIMARY KEY (" + QuotedList(key) + ")");
  for (const ForeignKey& fk : table.foreign_keys) {
    // Checked before the clause is built, since REFERENCES needs a table name.
    if (fk.RefTable().empty()) {
      return std::unexpected(
          NewError(fmt::format("sql/schema: foreign key {} of table {} has no referenced table",
                               Quote(fk.symbol), Quote(table.name))));
    }
    parts.push_back(ForeignKeyClause(fk));
  }
  std::string out = "CREATE TABLE " + QuoteIdent(table.name) + " (";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  out += ")";
  return out;
}

std::string AddColumn(std::string_view table, const Column& column) {
  // `inline_key` keeps its default of false: SQLite cannot add a primary key column to an existing
  // table.
  return "ALTER TABLE " + QuoteIdent(table) + " ADD COLUMN " + ColumnDefinition(column);
}

std::string CreateIndex(std::string_view table, const Index& index) {
  return std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
         QuoteIdent(index.name) + " ON " + QuoteIdent(table) + " (" + QuotedList(index.columns) +
         ")";
}

}  // namespace binkeeper::migrate::sqlite
