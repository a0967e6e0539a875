// The debug driver: every line of its table, the order of line and call, and the refusals of
// the Context forms over a driver that lacks them. A recording fake stands in for the driver.
#include "lib/sql/debug.hpp"

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/sql/db_helpers.hpp"

namespace binkeeper::sql {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Context kBg = Context::Background();

// One shared list of what happened, log lines and calls of the fake alike, in order.
using Events = std::vector<std::string>;

// An empty result without columns. The tests here look at which calls were made, not at rows.
class FakeRows : public Rows {
 public:
  const std::vector<std::string>& Columns() const override { return columns_; }
  const std::vector<std::string>& DeclTypes() const override { return columns_; }
  Result<bool> Next() override { return false; }
  Error Scan(std::span<Holder>) override { return {}; }
  Error Close() override { return {}; }

 private:
  std::vector<std::string> columns_;
};

// A transaction that records its calls; with `contexts` it offers the Context forms too.
class FakeTx : public Tx {
 public:
  // The list is borrowed, not owned, and must outlive the transaction.
  explicit FakeTx(Events* events) : events_(events) {}
  Result<ExecResult> Exec(const Context&, std::string_view query, std::span<const Value>) override {
    events_->push_back("tx exec " + std::string(query));
    // Two affected rows, where the fake driver reports one, so a test can tell which of them
    // answered.
    return ExecResult{.last_insert_id = 0, .rows_affected = 2};
  }
  Result<std::unique_ptr<Rows>> Query(const Context&, std::string_view query,
                                      std::span<const Value>) override {
    events_->push_back("tx query " + std::string(query));
    return std::make_unique<FakeRows>();
  }
  Error Commit() override {
    events_->push_back("tx commit");
    return {};
  }
  // Always fails after recording the call, so a test can see both that the rollback reached the
  // fake and that its error comes back.
  Error Rollback() override {
    events_->push_back("tx rollback");
    return NewError("rollback failed");
  }

 protected:
  Events* events_;
};

// ContextExecQuerier is a separate interface beside Tx; inheriting from it is what sets this fake
// apart from FakeTx. Its entries say "exec-context" and "query-context", so a call sent to the
// plain form by mistake would be noticed.
class FakeContextTx : public FakeTx, public ContextExecQuerier {
 public:
  using FakeTx::FakeTx;
  Result<ExecResult> ExecContext(const Context&, std::string_view query,
                                 std::span<const Value>) override {
    events_->push_back("tx exec-context " + std::string(query));
    return ExecResult{};
  }
  Result<std::unique_ptr<Rows>> QueryContext(const Context&, std::string_view query,
                                             std::span<const Value>) override {
    events_->push_back("tx query-context " + std::string(query));
    return std::make_unique<FakeRows>();
  }
};

// A driver that records its calls and fails where told to.
class FakeDriver : public Driver {
 public:
  explicit FakeDriver(Events* events) : events_(events) {}
  // The call is recorded before `fail` is looked at, so a failed call can be told from one that
  // was never made. The arguments are recorded too, which shows that they arrive unchanged.
  Result<ExecResult> Exec(const Context&, std::string_view query,
                          std::span<const Value> args) override {
    events_->push_back("exec " + std::string(query) + " " + FormatValues(args));
    if (fail) return std::unexpected(NewError("exec failed"));
    return ExecResult{.last_insert_id = 7, .rows_affected = 1};
  }
  Result<std::unique_ptr<Rows>> Query(const Context&, std::string_view query,
                                      std::span<const Value>) override {
    events_->push_back("query " + std::string(query));
    if (fail) return std::unexpected(NewError("query failed"));
    return std::make_unique<FakeRows>();
  }
  Result<std::unique_ptr<Tx>> BeginTx(const Context&) override {
    events_->push_back("begin");
    if (fail) return std::unexpected(NewError("begin failed"));
    return MakeTx();
  }
  Result<std::unique_ptr<Tx>> BeginTx(const Context&, const TxOptions& options) override {
    // Reached only through the capability.
    events_->push_back(options.read_only ? "begin read-only" : "begin with options");
    if (fail) return std::unexpected(NewError("begin failed"));
    return MakeTx();
  }
  std::string Dialect() const override { return "fake"; }
  Error Close() override {
    events_->push_back("close");
    return {};
  }

  // Can be switched while the driver is already wrapped. It affects Exec, Query and both forms of
  // BeginTx, but not the Context forms that FakeCapableDriver adds.
  bool fail = false;
  // Chooses the kind of transaction that MakeTx hands out, so it must be set before BeginTx is
  // called.
  bool context_tx = false;

 protected:
  std::unique_ptr<Tx> MakeTx() {
    if (context_tx) return std::make_unique<FakeContextTx>(events_);
    return std::make_unique<FakeTx>(events_);
  }
  Events* events_;
};

// Offers the optional interfaces on top of FakeDriver, while the plain forms are inherited
// unchanged.
class FakeCapableDriver : public FakeDriver, public ContextExecQuerier, public TxOptionsBeginner {
 public:
  using FakeDriver::FakeDriver;
  Result<ExecResult> ExecContext(const Context&, std::string_view query,
                                 std::span<const Value> args) override {
    events_->push_back("exec-context " + std::string(query) + " " + FormatValues(args));
    return ExecResult{};
  }
  Result<std::unique_ptr<Rows>> QueryContext(const Context&, std::string_view query,
                                             std::span<const Value>) override {
    events_->push_back("query-context " + std::string(query));
    return std::make_unique<FakeRows>();
  }
  using FakeDriver::BeginTx;
  // FakeDriver has a function with this signature, but it belongs to another base class and so
  // cannot implement the one of TxOptionsBeginner; this override forwards to it. Declaring a
  // BeginTx here would also hide the form without options, hence the using-declaration above.
  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& options) override {
    return FakeDriver::BeginTx(ctx, options);
  }
};

class DebugDriverTest : public ::testing::Test {
 protected:
  template <class D>
  std::shared_ptr<D> Make() {
    // The fake and the log callback write into the same list, which is what lets a test check
    // whether a line came before or after its call. The typed pointer is returned so that a test
    // can still set `fail` or `context_tx` on the wrapped driver.
    auto fake = std::make_shared<D>(&events_);
    debug_ = std::make_unique<DebugDriver>(
        fake, [this](std::string_view line) { events_.push_back("log " + std::string(line)); });
    return fake;
  }

  // The transaction id in a begin line, after checking that it is a version-4 UUID.
  std::string TxId(const std::string& line, const std::string& prefix) {
    // The first group is the name of the call, the second the id. The third block of the id has to
    // start with 4, the version, and the fourth with 8, 9, a or b, the variant.
    static const std::regex kLine(
        "log (driver\\.Tx|driver\\.BeginTx)\\(([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]"
        "{3}-[0-9a-f]{12})\\): started");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    // Without a match there are no groups to read, so the caller gets an empty id after the
    // failure has been reported.
    if (m.empty()) return {};
    EXPECT_EQ(m[1].str(), prefix);
    return m[2].str();
  }

  // Declared before `debug_` and so destroyed after it, since the log callback refers to this
  // list.
  Events events_;
  std::unique_ptr<DebugDriver> debug_;
};

TEST_F(DebugDriverTest, StatementsAndQueriesAreLoggedBeforeTheCall) {
  auto fake = Make<FakeDriver>();
  // One value of each kind shows how the line writes them: strings without quotes, so "a b" looks
  // like two items, and Null as <nil>.
  const std::vector<Value> args = {int64_t{3}, std::string("a b"), Null{}, true, 1.5};
  auto r = debug_->Exec(kBg, "UPDATE `t` SET `a` = ?", args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->last_insert_id, 7);  // the result passes through
  ASSERT_TRUE(debug_->Query(kBg, "SELECT 1", {}));
  EXPECT_THAT(events_, ElementsAre("log driver.Exec: query=UPDATE `t` SET `a` = ? args=[3 a b "
                                   "<nil> true 1.5]",
                                   "exec UPDATE `t` SET `a` = ? [3 a b <nil> true 1.5]",
                                   "log driver.Query: query=SELECT 1 args=[]", "query SELECT 1"));

  // Errors pass through unchanged, after the line.
  events_.clear();
  // The same wrapped fake now fails; its entry still follows the log line, because the line is
  // written without waiting for the outcome.
  fake->fail = true;
  EXPECT_EQ(debug_->Exec(kBg, "X", {}).error().message(), "exec failed");
  EXPECT_EQ(debug_->Query(kBg, "Y", {}).error().message(), "query failed");
  EXPECT_THAT(events_, ElementsAre("log driver.Exec: query=X args=[]", "exec X []",
                                   "log driver.Query: query=Y args=[]", "query Y"));
}

TEST_F(DebugDriverTest, TransactionLines) {
  auto fake = Make<FakeDriver>();
  auto tx = debug_->BeginTx(kBg);
  ASSERT_TRUE(tx);
  // Stops the test if an event is missing, because the next lines index into the list.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0], "begin");  // the line comes after a successful begin
  // The id is random, so it is read from the begin line and then used to build the expected lines
  // below.
  const std::string id = TxId(events_[1], "driver.Tx");
  events_.clear();

  const std::vector<Value> args = {int64_t{1}};
  auto exec = (*tx)->Exec(kBg, "DELETE FROM `t`", args);
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->rows_affected, 2);
  ASSERT_TRUE((*tx)->Query(kBg, "SELECT 2", {}));
  EXPECT_FALSE((*tx)->Commit());
  // The fake's rollback fails, yet its line is in the log: the line is written before the call and
  // does not tell whether it succeeded.
  EXPECT_EQ((*tx)->Rollback().message(), "rollback failed");
  EXPECT_THAT(events_, ElementsAre("log Tx(" + id + ").Exec: query=DELETE FROM `t` args=[1]",
                                   "tx exec DELETE FROM `t`",
                                   "log Tx(" + id + ").Query: query=SELECT 2 args=[]",
                                   "tx query SELECT 2", "log Tx(" + id + "): committed",
                                   "tx commit", "log Tx(" + id + "): rollbacked", "tx rollback"));

  // Every transaction has an id of its own.
  events_.clear();
  auto second = debug_->BeginTx(kBg);
  ASSERT_TRUE(second);
  // The bounds-checked `at` throws if the begin line is missing, rather than reading past the end
  // of the list.
  EXPECT_NE(TxId(events_.at(1), "driver.Tx"), id);

  // A failed begin logs nothing.
  events_.clear();
  fake->fail = true;
  EXPECT_EQ(debug_->BeginTx(kBg).error().message(), "begin failed");
  EXPECT_THAT(events_, ElementsAre("begin"));
}

TEST_F(DebugDriverTest, ContextFormsOverADriverThatOffersThem) {
  auto fake = Make<FakeCapableDriver>();
  // Makes BeginTx return a FakeContextTx, which the calls through `ctx_tx` further down rely on.
  fake->context_tx = true;
  const std::vector<Value> args = {std::string("x"), int64_t{2}};
  ASSERT_TRUE(debug_->ExecContext(kBg, "INSERT 1", args));
  ASSERT_TRUE(debug_->QueryContext(kBg, "SELECT 3", args));
  // The entries of the fake say "exec-context" and "query-context", which proves that the calls
  // were not turned into the plain forms.
  EXPECT_THAT(events_, ElementsAre("log driver.ExecContext: query=INSERT 1 args=[x 2]",
                                   "exec-context INSERT 1 [x 2]",
                                   "log driver.QueryContext: query=SELECT 3 args=[x 2]",
                                   "query-context SELECT 3"));

  events_.clear();
  auto tx = debug_->BeginTx(kBg, TxOptions{.isolation = 0, .read_only = true});
  ASSERT_TRUE(tx);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0], "begin read-only");  // the options reach the driver
  // Begun with options, the transaction is logged as driver.BeginTx; without them the line says
  // driver.Tx.
  const std::string id = TxId(events_[1], "driver.BeginTx");
  events_.clear();
  ASSERT_TRUE((*tx)->Exec(kBg, "E", {}));
  // Tx itself does not declare the Context forms, so they are reached by casting the transaction
  // to the other interface.
  auto* ctx_tx = dynamic_cast<ContextExecQuerier*>(tx->get());
  ASSERT_NE(ctx_tx, nullptr);
  ASSERT_TRUE(ctx_tx->ExecContext(kBg, "EC", args));
  ASSERT_TRUE(ctx_tx->QueryContext(kBg, "QC", {}));
  EXPECT_THAT(
      events_,
      ElementsAre("log Tx(" + id + ").Exec: query=E args=[]", "tx exec E",
                  "log Tx(" + id + ").ExecContext: query=EC args=[x 2]", "tx exec-context EC",
                  "log Tx(" + id + ").QueryContext: query=QC args=[]", "tx query-context QC"));

  // A failed begin with options logs nothing either.
  events_.clear();
  fake->fail = true;
  // Default options are not read-only, so the fake records "begin with options".
  EXPECT_EQ(debug_->BeginTx(kBg, TxOptions{}).error().message(), "begin failed");
  EXPECT_THAT(events_, ElementsAre("begin with options"));
}

TEST_F(DebugDriverTest, ContextFormsAreRefusedWhereTheWrappedOneLacksThem) {
  // The returned pointer can be dropped, because the debug driver shares ownership of the fake.
  Make<FakeDriver>();
  EXPECT_EQ(debug_->ExecContext(kBg, "E", {}).error().message(),
            "Driver.ExecContext is not supported");
  EXPECT_EQ(debug_->QueryContext(kBg, "Q", {}).error().message(),
            "Driver.QueryContext is not supported");
  // The fake does have a function for these options, but it does not implement TxOptionsBeginner,
  // so the debug driver must refuse the call.
  EXPECT_EQ(debug_->BeginTx(kBg, TxOptions{}).error().message(), "Driver.BeginTx is not supported");
  EXPECT_THAT(events_, IsEmpty());  // neither logged nor passed on

  auto tx = debug_->BeginTx(kBg);
  ASSERT_TRUE(tx);
  events_.clear();
  // The cast succeeds even though the wrapped transaction is a plain FakeTx. A successful cast
  // therefore does not mean that the forms work; the refusal comes as an error from the call.
  auto* ctx_tx = dynamic_cast<ContextExecQuerier*>(tx->get());
  ASSERT_NE(ctx_tx, nullptr);
  EXPECT_EQ(ctx_tx->ExecContext(kBg, "E", {}).error().message(), "Tx.ExecContext is not supported");
  EXPECT_EQ(ctx_tx->QueryContext(kBg, "Q", {}).error().message(),
            "Tx.QueryContext is not supported");
  EXPECT_THAT(events_, IsEmpty());
}

TEST_F(DebugDriverTest, DialectCloseAndLimitPassThroughUnlogged) {
  auto fake = Make<FakeDriver>();
  EXPECT_EQ(debug_->Dialect(), "fake");
  EXPECT_EQ(debug_->VariableLimit(kBg), kDefaultVariableLimit);  // the fake's default
  EXPECT_FALSE(debug_->Close());
  EXPECT_THAT(events_, ElementsAre("close"));
  // Compares the pointers: the debug driver gives back the very object it was made with.
  EXPECT_EQ(debug_->Wrapped(), fake);
}

// Repeats the Context forms over the real Pool and a database file instead of the fakes, to show
// that the pool and its transactions implement the interfaces the debug driver looks for.
TEST(DebugDriverPoolTest, ThePoolAndItsTransactionsOfferTheContextForms) {
  // Declared first, so the directory is still there while the pool, which has its database file in
  // it, is being destroyed.
  testing::TempDir dir;
  auto pool = std::make_shared<Pool>(testing::Dsn(dir));
  std::vector<std::string> lines;
  DebugDriver debug(pool, [&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(debug.ExecContext(kBg, "CREATE TABLE `t` (`a` integer)", {}));
  auto tx = debug.BeginTx(kBg, TxOptions{});
  ASSERT_TRUE(tx) << tx.error().message();
  auto* ctx_tx = dynamic_cast<ContextExecQuerier*>(tx->get());
  ASSERT_NE(ctx_tx, nullptr);
  const std::vector<Value> args = {int64_t{5}};
  ASSERT_TRUE(ctx_tx->ExecContext(kBg, "INSERT INTO `t` (`a`) VALUES (?)", args));
  EXPECT_FALSE((*tx)->Commit());
  // Reads through the pool and not through `debug`, so this query adds no line and the count below
  // stays at four: create, begin, insert and commit.
  EXPECT_EQ(testing::One(*pool, "SELECT `a` FROM `t`"), Value(int64_t{5}));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "driver.ExecContext: query=CREATE TABLE `t` (`a` integer) args=[]");
  // Only the end of the line is compared, because the random transaction id stands in front of it.
  EXPECT_THAT(lines[2], ::testing::EndsWith(
                            ").ExecContext: query=INSERT INTO `t` (`a`) VALUES (?) args=[5]"));
  EXPECT_THAT(lines[3], ::testing::EndsWith("): committed"));
  Result<int> limit = debug.VariableLimit(kBg);
  // The limit is a Result, so it is checked for an error before it is dereferenced.
  ASSERT_TRUE(limit);
  EXPECT_GE(*limit, 999);  // the pool's connections tell theirs
  EXPECT_FALSE(pool->Close());
}

}  // namespace
}  // namespace binkeeper::sql
