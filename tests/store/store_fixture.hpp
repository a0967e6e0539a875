// A real SQLite store in a temporary directory, migrated as `setup` migrates it, behind a
// driver that records every statement it passes on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/sql/driver.hpp"
#include "lib/sql/open.hpp"
#include "store/core/config.hpp"
#include "store/core/migrate.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::store::testing {

using ::binkeeper::testing::TempDir;

/// A row of any columns, taken by name as records take theirs.
struct Row {
  std::vector<sql::Value> values;
  static std::vector<sql::Holder> scanValues(const std::vector<std::string>& columns) {
    return std::vector<sql::Holder>(columns.size(), sql::AnyValue{});
  }
  Error assignValues(const std::vector<std::string>&, std::span<const sql::Holder> holders) {
    for (const auto& h : holders) values.push_back(std::get<sql::AnyValue>(h).value);
    return Error();
  }
  bool operator==(const Row&) const = default;
};

/// Rows that count how many of them are open: each is open from its query to its Close (or its
/// destruction, which closes it).
class CountedRows : public sql::Rows {
 public:
  CountedRows(std::unique_ptr<sql::Rows> inner, int& open) : inner_(std::move(inner)), open_(open) {
    ++open_;
  }
  ~CountedRows() override { (void)Close(); }
  const std::vector<std::string>& Columns() const override { return inner_->Columns(); }
  const std::vector<std::string>& DeclTypes() const override { return inner_->DeclTypes(); }
  Result<bool> Next() override { return inner_->Next(); }
  Error Scan(std::span<sql::Holder> dest) override { return inner_->Scan(dest); }
  Error Close() override {
    if (!closed_) --open_;
    closed_ = true;
    return inner_->Close();
  }

 private:
  std::unique_ptr<sql::Rows> inner_;
  int& open_;
  bool closed_ = false;
};

/// Passes everything on to the wrapped driver, keeps the text and arguments of each
/// statement and query, and counts the rows left open.
class RecordingDriver : public sql::Driver {
 public:
  struct Call {
    std::string text;
    std::vector<sql::Value> args;
  };

  explicit RecordingDriver(std::shared_ptr<sql::Driver> inner) : inner_(std::move(inner)) {}

  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override {
    calls.push_back({std::string(query), {args.begin(), args.end()}});
    return inner_->Exec(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    calls.push_back({std::string(query), {args.begin(), args.end()}});
    if (fail_queries) return std::unexpected(NewError("disk I/O error"));
    BK_ASSIGN_OR_RETURN(auto rows, inner_->Query(ctx, query, args));
    return std::unique_ptr<sql::Rows>(std::make_unique<CountedRows>(std::move(rows), open_rows));
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx) override {
    return inner_->BeginTx(ctx);
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx,
                                           const sql::TxOptions& options) override {
    return inner_->BeginTx(ctx, options);
  }
  std::string Dialect() const override { return inner_->Dialect(); }
  Error Close() override { return inner_->Close(); }

  std::vector<Call> calls;
  bool fail_queries = false;
  /// The rows of queries not yet closed or read to their end.
  int open_rows = 0;

 private:
  std::shared_ptr<sql::Driver> inner_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool =
        sql::Open("sqlite3", "file:" + dir_.File("store.dat") + "?mode=rwc&cache=private&_fk=1");
    ASSERT_TRUE(pool.has_value()) << pool.error().message();
    pool_ = *pool;
    // The layout the migration makes, as `setup` leaves it.
    Error migrated = migrate::NewSchema(pool_).Create(Context::Background());
    ASSERT_FALSE(migrated) << migrated.message();
    driver_ = std::make_shared<RecordingDriver>(pool_);
    config_.driver = driver_;
  }
  void TearDown() override { (void)pool_->Close(); }

  /// Runs a statement directly on the store, not recorded.
  void Exec(const std::string& text, std::vector<sql::Value> args = {}) {
    auto result = pool_->Exec(Context::Background(), text, args);
    ASSERT_TRUE(result.has_value()) << text << ": " << result.error().message();
  }

  /// Inserts a project row with plain SQL.
  void InsertProject(const std::string& user, const char* target = nullptr,
                     const std::string& create_time = "2024-03-05 14:07:09+01:00") {
    Exec(
        "INSERT INTO projects (create_time, user, `group`, root_path, service_name, "
        "binary_path, move_to_target, binary_target_path) VALUES (?, ?, 'www', '/srv/app', "
        "'app.service', 'app', ?, ?)",
        {create_time, user, int64_t{target != nullptr},
         target != nullptr ? sql::Value(std::string(target)) : sql::Value(sql::Null{})});
  }

  TempDir dir_{"binkeeper-store"};
  std::shared_ptr<sql::Driver> pool_;
  std::shared_ptr<RecordingDriver> driver_;
  store::config config_;
};

}  // namespace binkeeper::store::testing
