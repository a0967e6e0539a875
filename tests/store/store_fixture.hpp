// A real SQLite store in a temporary directory, migrated as `setup` migrates it, behind a
// driver that records every statement it passes on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/sql/driver.hpp"
#include "lib/sql/open.hpp"
#include "store/core/config.hpp"
#include "store/core/migrate.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::store::testing {

using ::binkeeper::testing::TempDir;

/// Passes everything on to the wrapped driver and keeps the text and arguments of each
/// statement and query.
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
    return inner_->Query(ctx, query, args);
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
