/*
 * Answers the lookups that table descriptions leave open: the referenced table's name, a column by
 * its exact name, and the primary key, where an explicit list wins over marked columns.
 */
#include "lib/migrate/schema.hpp"

namespace binkeeper::migrate {

const std::string& ForeignKey::RefTable() const {
  return ref_table != nullptr ? ref_table->name : ref_table_name;
}

const Column* Table::FindColumn(std::string_view name) const {
  for (const Column& column : columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

std::vector<std::string> Table::PrimaryKey() const {
  if (!primary_key.empty()) return primary_key;
  std::vector<std::string> key;
  for (const Column& column : columns) {
    if (column.primary_key) key.push_back(column.name);
  }
  return key;
}

}  // namespace binkeeper::migrate
