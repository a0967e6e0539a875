// The start-up check that the two sides of each operation do the same work: the statements
// the store runs, in order and with their transactions, against the baseline's texts, and the
// baseline's time routines against the store's.
#include <stdexcept>

#include <fmt/format.h>

#include "harness.hpp"
#include "lib/base/context.hpp"
#include "lib/sql/driver.hpp"
#include "lib/sql/time_format.hpp"
#include "lib/sys/clock.hpp"
#include "store/project/where.hpp"

namespace binkeeper::bench {
namespace {

using Log = std::vector<std::string>;

// A transaction that passes everything on and logs each statement.
class RecordingTx : public sql::Tx {
 public:
  // The log belongs to the Recorder that began the transaction, so that Recorder must outlive this
  // object.
  RecordingTx(std::unique_ptr<sql::Tx> inner, Log& log) : inner_(std::move(inner)), log_(log) {}
  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override {
    // Logged before the call, so a statement that fails is in the log too.
    log_.push_back(fmt::format("Exec: {}", query));
    return inner_->Exec(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    log_.push_back(fmt::format("Query: {}", query));
    return inner_->Query(ctx, query, args);
  }
  Error Commit() override {
    log_.push_back("COMMIT");
    return inner_->Commit();
  }
  Error Rollback() override {
    log_.push_back("ROLLBACK");
    return inner_->Rollback();
  }

 private:
  std::unique_ptr<sql::Tx> inner_;
  Log& log_;
};

// Passes everything on and logs each statement, and each transaction's begin.
class Recorder : public sql::Driver {
 public:
  explicit Recorder(std::shared_ptr<sql::Driver> inner) : inner_(std::move(inner)) {}
  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override {
    log.push_back(fmt::format("Exec: {}", query));
    return inner_->Exec(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    log.push_back(fmt::format("Query: {}", query));
    return inner_->Query(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx) override {
    // Goes through the overload below, so that a transaction begun without options is logged as
    // well, as a plain BEGIN.
    return BeginTx(ctx, sql::TxOptions{});
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx,
                                           const sql::TxOptions& options) override {
    log.push_back(options.immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Tx> tx, inner_->BeginTx(ctx, options));
    // The transaction writes to the same log, which keeps its statements in order between the
    // BEGIN and the COMMIT or ROLLBACK.
    return std::make_unique<RecordingTx>(std::move(tx), log);
  }
  std::string Dialect() const override { return inner_->Dialect(); }
  Error Close() override { return Error(); }  // the inner driver belongs to the dataset

  // Public because VerifyBaseline compares it after each operation and then clears it.
  Log log;

 private:
  std::shared_ptr<sql::Driver> inner_;
};

// The prefixes here and in Query must match those the recorder writes, since the entries are
// compared as whole strings. They also tell a statement run through Exec from the same text run
// through Query.
std::string Exec(RawStatement s) {
  return "Exec: " + RawText(s);
}
std::string Query(RawStatement s) {
  return "Query: " + RawText(s);
}

// Holds the baseline's writer and reader against the store's, which serve as the measure; no
// expected text is spelled out. Throws std::runtime_error at the first difference.
void VerifyTimes() {
  Civil leap;
  leap.year = 2024;
  leap.month = 2;
  leap.day = 29;
  leap.hour = 23;
  leap.minute = 59;
  leap.second = 59;
  // The samples vary the fraction (none, a half, one nanosecond, all nine digits) and the offset
  // in seconds on both sides of zero, such as -12600 for three and a half hours.
  const Time times[] = {
      sys::Now(),
      Time::Unix(1709644029, 0, 3600),
      Time::Unix(1709644029, 500'000'000, -12600),
      Time::Unix(1709644029, 1, 0),
      Time::Unix(1709644029, 123'456'789, 19800),
      Time::FromCivil(leap, -1800),
      Time(),
      Time::Unix(-50'000'000'000, 0, 0),  // a year before 1000
      Time::Unix(300'000'000'000, 0, 0),  // a year after 9999
  };
  for (const Time& t : times) {
    char buf[kTimeTextRoom];
    // WriteTime returns the length it wrote, so the text needs no terminating zero.
    const std::string written(buf, WriteTime(t, buf));
    const std::string want = sql::FormatTime(t);
    if (written != want) {
      throw std::runtime_error(
          fmt::format("the baseline writes a time as {} where the store writes {}", written, want));
    }
    if (ReadTime(want) != sql::ParseTime(want)) {
      throw std::runtime_error(fmt::format("the baseline reads {} otherwise than the store", want));
    }
  }
  // Odd texts: a day that doesn't exist, a point with no digits after it, ten digits of fraction,
  // and a T between date and time. The two readers need only give equal results, whatever those
  // are.
  for (const char* text : {"2024-02-30 00:00:00+00:00", "2024-03-05 14:07:09.+01:00",
                           "2024-03-05 14:07:09.1234567891+01:00", "2024-03-05T14:07:09+01:00"}) {
    if (ReadTime(text) != sql::ParseTime(text)) {
      throw std::runtime_error(fmt::format("the baseline reads {} otherwise than the store", text));
    }
  }
}

}  // namespace

// Runs each operation once through a client whose driver records, on a small file of three
// projects, and throws std::runtime_error when one fails or its log differs from the baseline's
// statements. The checks share that file: project 1 is read, 2 updated and 3 deleted, so none
// takes away a row that another needs.
void VerifyBaseline(Location& at) {
  VerifyTimes();
  Dataset& file = at.Get("verify", true, [](RawDb& db) { FillProjects(db, 3); });
  // Wraps the driver the dataset's own client already uses. The pointer is kept here as well, so
  // that the log can be read while the new client holds the driver.
  auto recorder = std::make_shared<Recorder>(file.client->config_.driver);
  store::Client client = store::NewClient({store::Driver(recorder)});
  const Context ctx = Context::Background();
  // The operation runs while the arguments of this call are evaluated, so by the time the body
  // starts the log holds its statements. Clearing the log at the end is what keeps them out of the
  // next check.
  auto check = [&](const char* what, bool ok, const Log& want) {
    if (!ok || recorder->log != want) {
      throw std::runtime_error(fmt::format("{}: the store ran [{}] where the baseline runs [{}]",
                                           what, fmt::join(recorder->log, "; "),
                                           fmt::join(want, "; ")));
    }
    recorder->log.clear();
  };
  check("All", client.Project.Query().All(ctx).has_value(), {Query(RawStatement::kSelectAll)});
  check("Count", client.Project.Query().Count(ctx).has_value(), {Query(RawStatement::kCount)});
  // An error and a plain "no" both become false, so the check fails on either.
  check("Exist", client.Project.Query().Where(store::project::ID(1)).Exist(ctx).value_or(false),
        {Query(RawStatement::kExists)});
  check("Get", client.Project.Get(ctx, 1).has_value(), {Query(RawStatement::kSelectById)});
  check("Create", client.Logentry.Create().SetContent("x").Save(ctx).has_value(),
        {Exec(RawStatement::kInsertEntry)});
  // The count must be kBulkEntries: the baseline's text has two parameters for every entry, so a
  // bulk of another size would not match it.
  std::vector<decltype(client.Logentry.Create())> builders;
  for (int i = 0; i < kBulkEntries; ++i)
    builders.push_back(client.Logentry.Create().SetContent("x"));
  check("CreateBulk", client.Logentry.CreateBulk(std::move(builders)).Save(ctx).has_value(),
        {Exec(RawStatement::kInsertEntries)});
  // The row is read back before the COMMIT, inside the transaction. A BEGIN IMMEDIATE or a changed
  // order would fail the check.
  check("UpdateOne", client.Project.UpdateOneID(2).SetUser("deploy").Save(ctx).has_value(),
        {"BEGIN", Exec(RawStatement::kUpdateUser), Query(RawStatement::kSelectUpdated), "COMMIT"});
  // Exec returns an Error, which is true on failure, hence the negation. No BEGIN is expected: the
  // delete is one statement outside a transaction.
  check("DeleteOne", !client.Project.DeleteOneID(3).Exec(ctx), {Exec(RawStatement::kDeleteById)});
}

}  // namespace binkeeper::bench
