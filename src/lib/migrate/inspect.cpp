#include "lib/migrate/inspect.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "lib/migrate/rows.hpp"

namespace binkeeper::migrate {

namespace {

// Bytes from 0x80 up count as word characters, so a UTF-8 name stays one word. The cast matters
// because isalnum is undefined for negative char values.
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Walks the text with `i` at the start of a token on every pass, skipping quoted parts and
// comments whole. Words are compared whole, so my_autoincrement does not match.
bool HasAutoincrement(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // Quoted names and strings may hold the word without meaning it.
      const char close = c == '[' ? ']' : c;
      size_t end = text.find(close, i + 1);
      // A doubled quote stands for itself and keeps the quoting open.
      while (end != std::string_view::npos && close != ']' && end + 1 < text.size() &&
             text[end + 1] == close) {
        // Resumes after both quotes of the pair: in 'it''s' the search finds offset 3, sees
        // another quote at 4, goes on from 5 and ends at 6.
        end = text.find(close, end + 2);
      }
      if (end == std::string_view::npos) return false;
      i = end + 1;
    } else if (text.substr(i, 2) == "--") {
      const size_t end = text.find('\n', i);
      if (end == std::string_view::npos) return false;
      i = end + 1;
    } else if (text.substr(i, 2) == "/*") {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else if (IsWordChar(c)) {
      size_t end = i;
      while (end < text.size() && IsWordChar(text[end])) ++end;
      if (SameName(text.substr(i, end - i), "autoincrement")) return true;
      i = end;
    } else {
      ++i;
    }
  }
  return false;
}

// The pointer refers into `columns`, so it holds only while this TableInfo lives and that vector
// is unchanged.
const ColumnInfo* TableInfo::FindColumn(std::string_view name) const {
  for (const ColumnInfo& column : columns) {
    if (SameName(column.name, name)) return &column;
  }
  return nullptr;
}

// Key order can differ from column order: with a at pk 2 and b at pk 1 the result is b, a.
std::vector<std::string> TableInfo::PrimaryKey() const {
  std::vector<const ColumnInfo*> key;
  for (const ColumnInfo& column : columns) {
    if (column.pk > 0) key.push_back(&column);
  }
  std::ranges::sort(key, {}, &ColumnInfo::pk);
  std::vector<std::string> names;
  for (const ColumnInfo* column : key) names.push_back(column->name);
  return names;
}

Result<std::optional<TableInfo>> InspectTable(sql::ExecQuerier& db, const Context& ctx,
                                              std::string_view name) {
  // A named variable, because the span passed below only refers to it.
  const sql::Value name_arg = std::string(name);
  BK_ASSIGN_OR_RETURN(
      std::vector<Row> tables,
      QueryAll(db, ctx,
               "SELECT `name`, `sql` FROM `sqlite_master` WHERE `type` = 'table' AND `name` = ? "
               "COLLATE NOCASE",
               std::span(&name_arg, 1)));
  if (tables.empty()) return std::nullopt;

  TableInfo info;
  info.name = TextOf(tables[0][0]).value_or(std::string(name));
  info.sql = TextOf(tables[0][1]).value_or("");
  info.autoincrement = HasAutoincrement(info.sql);
  const sql::Value table_arg = info.name;
  const std::span<const sql::Value> table_args(&table_arg, 1);

  BK_ASSIGN_OR_RETURN(
      std::vector<Row> columns,
      QueryAll(db, ctx,
               "SELECT `name`, `type`, `notnull`, `dflt_value`, `pk` FROM pragma_table_info(?) "
               "ORDER BY `cid`",
               table_args));
  for (const Row& row : columns) {
    // The default stays optional, since a column without one differs from a column with an empty
    // text.
    info.columns.push_back(ColumnInfo{.name = TextOf(row[0]).value_or(""),
                                      .type = TextOf(row[1]).value_or(""),
                                      .not_null = IntOf(row[2]) != 0,
                                      .default_value = TextOf(row[3]),
                                      .pk = static_cast<int>(IntOf(row[4]))});
  }

  BK_ASSIGN_OR_RETURN(std::vector<Row> keys,
                      QueryAll(db, ctx,
                               "SELECT `id`, `table`, `from`, `to`, `on_update`, `on_delete` FROM "
                               "pragma_foreign_key_list(?) ORDER BY `id`, `seq`",
                               table_args));
  // A composite key comes as one row per column under a shared id. Rows (0, a), (0, b), (1, c)
  // become two keys, {a, b} and {c}; the map holds each key's position in info.foreign_keys.
  std::map<int64_t, size_t> key_by_id;
  for (const Row& row : keys) {
    auto [it, added] = key_by_id.try_emplace(IntOf(row[0]), info.foreign_keys.size());
    if (added) {
      info.foreign_keys.push_back(ForeignKeyInfo{.ref_table = TextOf(row[1]).value_or(""),
                                                 .on_update = TextOf(row[4]).value_or(""),
                                                 .on_delete = TextOf(row[5]).value_or("")});
    }
    // Taken after the push_back, which may move the elements.
    ForeignKeyInfo& key = info.foreign_keys[it->second];
    key.columns.push_back(TextOf(row[2]).value_or(""));
    key.ref_columns.push_back(TextOf(row[3]).value_or(""));
  }

  // In the order the indexes were made, so that a rebuild makes them again in that order.
  BK_ASSIGN_OR_RETURN(
      std::vector<Row> indexes,
      QueryAll(db, ctx,
               "SELECT `l`.`name`, `l`.`unique`, `l`.`origin`, `l`.`partial`, `m`.`sql` FROM "
               "pragma_index_list(?) AS `l` LEFT JOIN `sqlite_master` AS `m` ON `m`.`type` = "
               "'index' AND `m`.`name` = `l`.`name` ORDER BY `m`.`rowid`, `l`.`seq`",
               table_args));
  for (const Row& row : indexes) {
    IndexInfo index{.name = TextOf(row[0]).value_or(""),
                    .unique = IntOf(row[1]) != 0,
                    .origin = TextOf(row[2]).value_or(""),
                    .partial = IntOf(row[3]) != 0,
                    .sql = TextOf(row[4])};
    const sql::Value index_arg = index.name;
    BK_ASSIGN_OR_RETURN(
        std::vector<Row> parts,
        QueryAll(db, ctx, "SELECT `name` FROM pragma_index_info(?) ORDER BY `seqno`",
                 std::span(&index_arg, 1)));
    // An expression part keeps its place as an empty name, so an index on (a, lower(b)) still
    // counts two columns and cannot pass for a single-column constraint.
    for (const Row& part : parts) index.columns.push_back(TextOf(part[0]).value_or(""));
    info.indexes.push_back(std::move(index));
  }

  // SQLite drops a table's triggers along with the table, so a rebuild needs their texts to make
  // them again.
  BK_ASSIGN_OR_RETURN(std::vector<Row> triggers,
                      QueryAll(db, ctx,
                               "SELECT `sql` FROM `sqlite_master` WHERE `type` = 'trigger' AND "
                               "`tbl_name` = ? COLLATE NOCASE ORDER BY `rowid`",
                               table_args));
  for (const Row& row : triggers) {
    if (std::optional<std::string> text = TextOf(row[0])) info.triggers.push_back(*text);
  }
  return info;
}

}  // namespace binkeeper::migrate
