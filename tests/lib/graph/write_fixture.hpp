// Shared pieces of the node-write tests: a real SQLite file in a temporary directory with a
// small schema shaped like the store's, and a driver that records every statement, begin,
// commit and rollback on its way to the pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/graph/write.hpp"
#include "lib/sql/pool.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::graph::testing {

/// The time every test row carries: 2024-03-05 14:07:09.5+01:00.
inline const Time kTime = Time::Unix(1709644029, 500000000, 3600);

/// Arguments with their kinds shown: 3, 'text', NULL, true, 1.5 (times in the stored form).
inline std::string TypedArgs(std::span<const sql::Value> args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    if (const auto* s = std::get_if<std::string>(&args[i])) {
      out += "'" + *s + "'";
    } else if (std::holds_alternative<sql::Null>(args[i])) {
      out += "NULL";
    } else {
      out += sql::FormatValue(args[i]);
    }
  }
  return out + "]";
}

/// Passes everything on to the pool and writes one line per operation into `lines`:
/// "Exec: <text> <args>", "Query: ...", "Begin", "Tx.Exec: ...", "Tx.Query: ...", "Commit",
/// "Rollback". `variable_limit`, when set, stands in for the pool's.
class RecordingDriver : public sql::Driver {
 public:
  explicit RecordingDriver(std::shared_ptr<sql::Driver> inner) : inner_(std::move(inner)) {}

  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override {
    Log("Exec: ", query, args);
    return inner_->Exec(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    Log("Query: ", query, args);
    return inner_->Query(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx) override {
    lines.push_back("Begin");
    BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Tx> tx, inner_->BeginTx(ctx));
    return std::make_unique<RecordingTx>(std::move(tx), this);
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx,
                                           const sql::TxOptions& options) override {
    lines.push_back("Begin");
    BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Tx> tx, inner_->BeginTx(ctx, options));
    return std::make_unique<RecordingTx>(std::move(tx), this);
  }
  std::string Dialect() const override { return inner_->Dialect(); }
  Error Close() override { return inner_->Close(); }
  Result<int> VariableLimit(const Context& ctx) override {
    if (variable_limit) return *variable_limit;
    return inner_->VariableLimit(ctx);
  }

  std::vector<std::string> lines;
  std::optional<int> variable_limit;

 private:
  class RecordingTx : public sql::Tx {
   public:
    RecordingTx(std::unique_ptr<sql::Tx> tx, RecordingDriver* drv)
        : tx_(std::move(tx)), drv_(drv) {}
    Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                                 std::span<const sql::Value> args) override {
      drv_->Log("Tx.Exec: ", query, args);
      return tx_->Exec(ctx, query, args);
    }
    Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                             std::span<const sql::Value> args) override {
      drv_->Log("Tx.Query: ", query, args);
      return tx_->Query(ctx, query, args);
    }
    Error Commit() override {
      drv_->lines.push_back("Commit");
      return tx_->Commit();
    }
    Error Rollback() override {
      drv_->lines.push_back("Rollback");
      return tx_->Rollback();
    }

   private:
    std::unique_ptr<sql::Tx> tx_;
    RecordingDriver* drv_;
  };

  void Log(std::string_view kind, std::string_view query, std::span<const sql::Value> args) {
    lines.push_back(std::string(kind) + std::string(query) + " " + TypedArgs(args));
  }

  std::shared_ptr<sql::Driver> inner_;
};

/// A file with the tables `projects` and `logentries` (foreign keys on, ON DELETE SET NULL),
/// reached through a recording driver.
class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = std::make_shared<sql::Pool>("file:" + dir_.File("graph.db") +
                                        "?mode=rwc&cache=private&_fk=1");
    MustExec(
        "CREATE TABLE `projects` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `create_time` "
        "datetime NOT NULL, `user` text NOT NULL, `move_to_target` bool NOT NULL DEFAULT false, "
        "`binary_target_path` text NULL)");
    MustExec(
        "CREATE TABLE `logentries` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `date` "
        "datetime NOT NULL, `content` text NOT NULL, `project_logentries` integer NULL, "
        "CONSTRAINT `logentries_projects_logentries` FOREIGN KEY (`project_logentries`) "
        "REFERENCES `projects` (`id`) ON DELETE SET NULL)");
    drv_ = std::make_unique<RecordingDriver>(pool_);
  }

  void TearDown() override {
    sql::PoolStats stats = pool_->Stats();
    EXPECT_EQ(stats.open, stats.idle) << "rows or a transaction were left open";
    EXPECT_FALSE(pool_->Close());
  }

  void MustExec(std::string_view query, std::vector<sql::Value> args = {}) {
    auto r = pool_->Exec(Context::Background(), query, args);
    ASSERT_TRUE(r) << query << ": " << r.error().message();
  }

  /// The rows of `query`, each as TypedArgs of its columns.
  std::vector<std::string> Rows(std::string_view query) {
    std::vector<std::string> out;
    auto rows = pool_->Query(Context::Background(), query, {});
    EXPECT_TRUE(rows) << rows.error().message();
    if (!rows) return out;
    for (;;) {
      auto next = (*rows)->Next();
      EXPECT_TRUE(next) << next.error().message();
      if (!next || !*next) break;
      std::vector<sql::Holder> holders((*rows)->Columns().size(), sql::AnyValue{});
      EXPECT_FALSE((*rows)->Scan(holders));
      std::vector<sql::Value> values;
      for (const sql::Holder& h : holders) values.push_back(std::get<sql::AnyValue>(h).value);
      out.push_back(TypedArgs(values));
    }
    return out;
  }

  /// Adds projects with the users given and no other column set; their ids are 1, 2, ...
  void AddProjects(std::initializer_list<const char*> users) {
    for (const char* user : users) {
      MustExec("INSERT INTO `projects` (`create_time`, `user`) VALUES (?, ?)", {kTime, user});
    }
  }
  /// Adds log entries with the contents given, each linked to the project given (NULL: none).
  void AddLogentries(std::initializer_list<std::pair<const char*, sql::Value>> entries) {
    for (const auto& [content, project] : entries) {
      MustExec(
          "INSERT INTO `logentries` (`date`, `content`, `project_logentries`) VALUES (?, ?, ?)",
          {kTime, content, project});
    }
  }
  /// id and project_logentries of every log entry, by id.
  std::vector<std::string> Links() {
    return Rows("SELECT `id`, `project_logentries` FROM `logentries` ORDER BY `id`");
  }

  static constexpr FieldSpec kId{"id", FieldType::kInt64};

  /// The edge from a project to its log entries (the key lives in `logentries`).
  static EdgeSpec Logentries(std::vector<sql::Value> ids = {}) {
    return EdgeSpec{.rel = Rel::kO2M,
                    .table = "logentries",
                    .column = "project_logentries",
                    .target_id = kId,
                    .target_ids = std::move(ids)};
  }
  /// The edge from a log entry to its project (the key is the entry's own column).
  static EdgeSpec Project(std::vector<sql::Value> ids = {}) {
    return EdgeSpec{.rel = Rel::kM2O,
                    .table = "logentries",
                    .column = "project_logentries",
                    .target_id = kId,
                    .target_ids = std::move(ids)};
  }

  ::binkeeper::testing::TempDir dir_{"binkeeper-graph-write"};
  std::shared_ptr<sql::Pool> pool_;
  std::unique_ptr<RecordingDriver> drv_;
  const Context ctx_ = Context::Background();
};

}  // namespace binkeeper::graph::testing
