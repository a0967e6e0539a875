// A migrated store with helpers that read the tables back as text, for tests that compare the
// rows before and after a write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/client.hpp"
#include "store/store_fixture.hpp"

namespace binkeeper::store::testing {

class WriteTest : public StoreTest {
 protected:
  Client Store() { return Client(config_); }

  /// Every row of a table as text, columns joined with "|", NULL as "NULL", in id order.
  std::vector<std::string> Rows(const std::string& table) {
    std::vector<std::string> out;
    auto rows = pool_->Query(Context::Background(), "SELECT * FROM " + table + " ORDER BY id", {});
    EXPECT_TRUE(rows.has_value());
    if (!rows) return out;
    while ((*rows)->Next().value_or(false)) {
      std::vector<sql::Holder> holders((*rows)->Columns().size(), sql::AnyValue{});
      EXPECT_FALSE((*rows)->Scan(holders));
      std::string line;
      for (const auto& h : holders) {
        if (!line.empty()) line += "|";
        const auto& v = std::get<sql::AnyValue>(h).value;
        line += std::holds_alternative<sql::Null>(v) ? "NULL" : sql::FormatValue(v);
      }
      out.push_back(line);
    }
    (void)(*rows)->Close();
    return out;
  }

  /// The one value a query reads, as text ("NULL" for NULL).
  std::string ScalarText(const std::string& query) {
    auto rows = pool_->Query(Context::Background(), query, {});
    EXPECT_TRUE(rows.has_value());
    if (!rows) return "";
    EXPECT_TRUE((*rows)->Next().value_or(false));
    std::vector<sql::Holder> holders{sql::NullString{}};
    EXPECT_FALSE((*rows)->Scan(holders));
    (void)(*rows)->Close();
    auto& s = std::get<sql::NullString>(holders[0]);
    return s.Valid ? s.String : "NULL";
  }

  /// Inserts a log entry with plain SQL, linked to `project` when it is not 0.
  void InsertLogentry(const std::string& content, int64_t project = 0) {
    Exec(
        "INSERT INTO logentries (date, content, project_logentries) VALUES "
        "('2024-03-05 14:07:09+01:00', ?, ?)",
        {content, project != 0 ? sql::Value(project) : sql::Value(sql::Null{})});
  }

  /// Projects a, b and c (ids 1 to 3), log entries a1 and a2 of a, b1 of b, and one of none
  /// ("free", id 4): the rows the edge tests walk.
  void InsertLinkedRows() {
    InsertProject("a");
    InsertProject("b");
    InsertProject("c");
    InsertLogentry("a1", 1);
    InsertLogentry("a2", 1);
    InsertLogentry("b1", 2);
    InsertLogentry("free");
  }

  /// The ids of `table` that plain SQL selects with the condition `where`, in id order.
  std::vector<int64_t> IDsWhere(const std::string& table, const std::string& where) {
    std::vector<int64_t> ids;
    for (const auto& row : Rows("(SELECT id FROM " + table + " WHERE " + where + ")")) {
      ids.push_back(std::stoll(row));
    }
    return ids;
  }

  /// Both tables, for comparing the whole file before and after a failing write.
  std::vector<std::string> Everything() {
    std::vector<std::string> all = Rows("projects");
    for (auto& r : Rows("logentries")) all.push_back("logentry " + r);
    return all;
  }
};

}  // namespace binkeeper::store::testing
