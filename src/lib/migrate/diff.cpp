#include "lib/migrate/diff.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "lib/migrate/sqlite.hpp"

namespace binkeeper::migrate {

namespace {

std::string Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// SQLite keeps a parenthesised default expression with its parentheses.
std::string BareDefault(std::string_view text) {
  std::string out = Trimmed(text);
  while (out.size() >= 2 && out.front() == '(' && out.back() == ')') {
    out = Trimmed(std::string_view(out).substr(1, out.size() - 2));
  }
  return out;
}

std::optional<bool> AsBool(std::string_view text) {
  if (SameName(text, "true") || text == "1") return true;
  if (SameName(text, "false") || text == "0") return false;
  return std::nullopt;
}

std::optional<double> AsNumber(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool SameDefault(const Column& want, const std::optional<std::string>& have) {
  if (!want.default_value) return !have.has_value();
  if (!have) return false;
  const std::string wanted = sqlite::DefaultLiteral(*want.default_value);
  const std::string found = BareDefault(*have);
  // Quoted strings compare exactly; keywords and numbers in any letter case or spelling.
  if (!wanted.empty() && wanted.front() == '\'') return wanted == found;
  if (SameName(wanted, found)) return true;
  if (want.kind == Kind::kBool) {
    const std::optional<bool> a = AsBool(wanted);
    const std::optional<bool> b = AsBool(found);
    if (a && b) return *a == *b;
  }
  const std::optional<double> a = AsNumber(wanted);
  const std::optional<double> b = AsNumber(found);
  return a && b && *a == *b;
}

bool SameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::ranges::equal(
      a, b, [](const std::string& x, const std::string& y) { return SameName(x, y); });
}

std::string Action(std::string_view action) {
  std::string out = Trimmed(action);
  if (out.empty()) return "NO ACTION";
  std::ranges::transform(out, out.begin(), [](char c) { return std::toupper(c); });
  return out;
}

bool SameForeignKey(const ForeignKey& want, const ForeignKeyInfo& have) {
  if (!SameName(want.RefTable(), have.ref_table)) return false;
  if (Action(want.on_delete) != Action(have.on_delete)) return false;
  if (Action(want.on_update) != Action(have.on_update)) return false;
  if (want.ref_columns.size() != have.ref_columns.size()) return false;
  for (size_t i = 0; i < want.ref_columns.size(); ++i) {
    // An empty name is a reference to the parent's primary key written without a column list.
    if (!have.ref_columns[i].empty() && !SameName(want.ref_columns[i], have.ref_columns[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool TableChange::Empty() const {
  return current.has_value() && added_columns.empty() && modified_columns.empty() &&
         added_indexes.empty() && added_foreign_keys.empty() && !key_changed;
}

bool TableChange::NeedsRebuild() const {
  if (!current) return false;
  if (!modified_columns.empty() || !added_foreign_keys.empty() || key_changed) return true;
  for (const Column* column : added_columns) {
    // ALTER TABLE ADD COLUMN cannot add a key or a uniqueness constraint, and it refuses a
    // NOT NULL column without a default even on an empty table; a column with a default is
    // rebuilt so that every existing row holds the value the definition names.
    if (column->default_value || column->unique || column->primary_key) return true;
    if (!column->nullable) return true;
    for (const ForeignKey& fk : table->foreign_keys) {
      if (std::ranges::any_of(fk.columns,
                              [&](const std::string& c) { return SameName(c, column->name); })) {
        return true;
      }
    }
  }
  return false;
}

bool HasUniqueConstraint(const TableInfo& current, std::string_view column) {
  return std::ranges::any_of(current.indexes, [&](const IndexInfo& index) {
    return index.unique && !index.partial && index.origin != "pk" && index.columns.size() == 1 &&
           SameName(index.columns[0], column);
  });
}

bool SameColumn(const Table& desired, const Column& want, const TableInfo& current,
                const ColumnInfo& have) {
  if (!SameName(Trimmed(have.type), sqlite::DeclType(want))) return false;
  // An INTEGER PRIMARY KEY is the row id and can never be NULL, however it was declared.
  const std::vector<std::string> key = current.PrimaryKey();
  const bool row_id = key.size() == 1 && have.pk == 1 && SameName(Trimmed(have.type), "integer");
  if ((have.not_null || row_id) == want.nullable) return false;
  if (!SameDefault(want, have.default_value)) return false;
  if (want.unique && !HasUniqueConstraint(current, have.name)) return false;
  if (sqlite::InlineKey(desired, want) && !current.autoincrement) return false;
  return true;
}

TableChange Diff(const Table& desired, const TableInfo& current) {
  TableChange change{.table = &desired, .current = current};
  for (const Column& want : desired.columns) {
    const ColumnInfo* have = current.FindColumn(want.name);
    if (have == nullptr) {
      change.added_columns.push_back(&want);
    } else if (!SameColumn(desired, want, current, *have)) {
      change.modified_columns.push_back(&want);
    }
  }
  // A catalogue table without a key leaves the existing key alone.
  const std::vector<std::string> key = desired.PrimaryKey();
  change.key_changed = !key.empty() && !SameNames(key, current.PrimaryKey());
  for (const Index& want : desired.indexes) {
    const bool found = std::ranges::any_of(
        current.indexes, [&](const IndexInfo& have) { return SameName(have.name, want.name); });
    // An index of that name with another definition is kept as it is: replacing it would mean
    // dropping it.
    if (!found) change.added_indexes.push_back(&want);
  }
  for (const ForeignKey& want : desired.foreign_keys) {
    const auto have = std::ranges::find_if(current.foreign_keys, [&](const ForeignKeyInfo& fk) {
      return SameNames(fk.columns, want.columns);
    });
    if (have == current.foreign_keys.end() || !SameForeignKey(want, *have)) {
      change.added_foreign_keys.push_back(&want);
    }
  }
  return change;
}

}  // namespace binkeeper::migrate
