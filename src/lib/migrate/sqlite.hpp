// How table descriptions are written as SQLite statements: backtick-quoted names, the declared
// type of each kind, nullability, defaults, keys and foreign-key constraints, single spaces and
// no closing semicolon.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/migrate/schema.hpp"

namespace binkeeper::migrate::sqlite {

/// `name` between backticks, with backticks inside doubled.
std::string QuoteIdent(std::string_view name);
/// `text` as an SQL string literal between single quotes, with quotes inside doubled.
std::string QuoteString(std::string_view text);

/// The declared type of `column`: bool, datetime, text, integer, real or blob by kind, unless
/// the column names its own type.
std::string DeclType(const Column& column);
/// The SQL text of `value` as a default of `column` (false as `false`, strings quoted).
std::string DefaultLiteral(const Default& value);

/// The column as written inside CREATE TABLE and ADD COLUMN: quoted name, type, "NOT NULL" or
/// "NULL", then "UNIQUE" and "DEFAULT <value>" when set, and "PRIMARY KEY AUTOINCREMENT" when
/// `inline_key`.
std::string ColumnDefinition(const Column& column, bool inline_key = false);

/// The foreign-key clause: "CONSTRAINT `sym` FOREIGN KEY (`c`) REFERENCES `t` (`id`)" and the
/// ON DELETE / ON UPDATE actions that are set.
std::string ForeignKeyClause(const ForeignKey& key);

/// True when the table's key is one autoincrement column, written inline with the column.
bool InlineKey(const Table& table, const Column& column);

/// The CREATE TABLE statement of `table`; fails when a foreign key names no referenced table.
Result<std::string> CreateTable(const Table& table);
/// "ALTER TABLE `t` ADD COLUMN <definition>".
std::string AddColumn(std::string_view table, const Column& column);
/// "CREATE [UNIQUE] INDEX `i` ON `t` (`a`, ...)".
std::string CreateIndex(std::string_view table, const Index& index);

}  // namespace binkeeper::migrate::sqlite
