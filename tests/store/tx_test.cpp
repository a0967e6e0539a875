/*
 * Drives store transactions against a SQLite database and compares two views of it: what the
 * transaction reads of its own work, and what a connection outside it reads. A test begins through
 * client_ or a client it builds, writes through the transaction's clients or configuration, ends
 * with a commit or rollback, then checks rows, messages and traces. Hooks wrap the end of a
 * transaction, so they can run code around it or stop it. The later tests cover operations nested
 * in a transaction, records that outlive it and beginnings that fail.
 */
#include "store/client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "lib/sql/pool.hpp"
#include "store/client.hpp"
#include "store/store_fixture.hpp"

namespace binkeeper::store {
namespace {

using testing::StoreTest;

// Compared in full rather than searched for, so the tests also fail if a layer in between adds a
// prefix to the message.
constexpr const char* kTxDone = "sql: transaction has already been committed or rolled back";

// Keeps two ways in to the same stored rows: client_, from which transactions begin, and the
// inherited config_, through which the tests look from outside.
class TxTest : public StoreTest {
 protected:
  // The client is made anew for each test, so hooks, interceptors and a log function set on
  // client_ by one test do not reach another.
  void SetUp() override {
    StoreTest::SetUp();
    client_ = std::make_unique<Client>(NewClient({Driver(driver_)}));
  }

  // Uses EXPECT because a fatal ASSERT returns void and cannot stand in a function with a result.
  // A failed begin is therefore recorded as a failure and gives null.
  std::shared_ptr<Tx> Begin() {
    auto tx = client_->Tx(ctx_);
    EXPECT_TRUE(tx.has_value()) << tx.error().message();
    return tx ? *tx : nullptr;
  }
  /// Creates a project with the create builder of `cfg`'s entity client.
  static Error InsertVia(const store::config& cfg, const std::string& user) {
    // The configuration alone decides where the row goes: tx->config_ carries the transaction's
    // driver and writes inside it, another configuration writes on its own. The client made here
    // is a temporary, yet hooks registered elsewhere still run, because they are reached through
    // the configuration.
    return ProjectClient(cfg)
        .Create()
        .SetUser(user)
        .SetGroup("www")
        .SetRootPath("/srv")
        .SetServiceName("svc")
        .SetBinaryPath("bin")
        .Exec(Context::Background());
  }
  /// The users stored, as a connection outside any transaction sees them.
  std::vector<std::string> Committed() {
    // Must read through config_, not the transaction's configuration: a transaction sees its own
    // uncommitted rows, and the checks for an empty result would then fail.
    return ProjectClient(config_).Query().Select({"user"}).StringsX(ctx_);
  }

  const Context ctx_ = Context::Background();
  std::unique_ptr<Client> client_;
};

// A hook that records its way in and out, and what a connection outside the transaction sees
// at each point.
CommitHook TracingCommit(std::vector<std::string>& trace, std::string name,
                         std::function<size_t()> committed) {
  // The name and the counting function are copied into both closures because they are used after
  // this call returns. The trace is held by reference and must outlive the commit. Counting rows
  // on both sides of next shows whether the database commit happened between them: "rows 0" going
  // in and "rows 1" coming out.
  return [&trace, name, committed](Committer next) -> Committer {
    return [&trace, name, committed, next](const Context& ctx, Tx& tx) {
      trace.push_back(name + " in, rows " + std::to_string(committed()));
      Error err = next(ctx, tx);
      trace.push_back(name + " out, rows " + std::to_string(committed()));
      return err;
    };
  };
}

// Takes no row count, since rows of an unfinished transaction are invisible outside both before
// and after a rollback. The trace is again held by reference and must outlive the end of the
// transaction.
RollbackHook TracingRollback(std::vector<std::string>& trace, std::string name) {
  return [&trace, name](Rollbacker next) -> Rollbacker {
    return [&trace, name, next](const Context& ctx, Tx& tx) {
      trace.push_back(name + " in");
      Error err = next(ctx, tx);
      trace.push_back(name + " out");
      return err;
    };
  };
}

// Commit builds a chain in which A wraps B and B wraps the database commit. The outside count goes
// from 0 to 1 between "B in" and "B out", which places the real commit innermost. A hook's code
// after next therefore runs with the rows already visible to others.
TEST_F(TxTest, CommitHooksRunFirstRegisteredOutermostAroundTheDatabaseCommit) {
  auto tx = Begin();
  ASSERT_FALSE(InsertVia(tx->config_, "inside"));
  std::vector<std::string> trace;
  auto committed = [this] { return Committed().size(); };
  tx->OnCommit(TracingCommit(trace, "A", committed));
  tx->OnCommit(TracingCommit(trace, "B", committed));
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(trace, (std::vector<std::string>{"A in, rows 0", "B in, rows 0", "B out, rows 1",
                                             "A out, rows 1"}));
  EXPECT_EQ(Committed(), std::vector<std::string>{"inside"});
}

// Checks the same nesting for rollbacks, A around B around the database, and that the row the
// transaction could count before is gone afterwards.
TEST_F(TxTest, RollbackHooksRunInTheSameOrderAndUndoTheWork) {
  auto tx = Begin();
  ASSERT_FALSE(InsertVia(tx->config_, "inside"));
  EXPECT_EQ(tx->Project.Query().CountX(ctx_), 1);  // the transaction sees its own write
  std::vector<std::string> trace;
  tx->OnRollback(TracingRollback(trace, "A"));
  tx->OnRollback(TracingRollback(trace, "B"));
  // Registered to prove a negative: if a rollback ran the commit hooks too, "commit in" and
  // "commit out" would appear in the trace and break the comparison.
  tx->OnCommit(TracingCommit(trace, "commit", [] { return size_t{0}; }));
  ASSERT_FALSE(tx->Rollback());
  EXPECT_EQ(trace, (std::vector<std::string>{"A in", "B in", "B out", "A out"}));
  EXPECT_TRUE(Committed().empty());
}

// Commit takes no context argument, so the one a hook receives has to be the one kept from the
// call to Tx. A value attached to that context makes it recognizable.
TEST_F(TxTest, HooksReceiveTheBeginningCallContext) {
  struct Marker {
    int n = 7;
  };
  const Context marked = Context::Background().WithValue(std::make_shared<Marker>());
  auto tx = client_->Tx(marked);
  ASSERT_TRUE(tx.has_value());
  // Three outcomes can be told apart: 0 if the hook never ran, -1 if it ran with a context lacking
  // the marker, and 7 if it got the context given to Tx.
  int seen = 0;
  (*tx)->OnCommit([&seen](Committer next) -> Committer {
    return [&seen, next](const Context& ctx, Tx& t) {
      seen = ctx.Value<Marker>() ? ctx.Value<Marker>()->n : -1;
      return next(ctx, t);
    };
  });
  ASSERT_FALSE((*tx)->Commit());
  EXPECT_EQ(seen, 7);
}

// A hook controls whether the commit happens at all. One that returns without calling next stops
// the chain, and its error becomes the result of Commit.
TEST_F(TxTest, AHookThatFailsWithoutCommittingLeavesTheTransactionOpen) {
  auto tx = Begin();
  ASSERT_FALSE(InsertVia(tx->config_, "pending"));
  tx->OnCommit([](Committer) -> Committer {
    // The committer handed to the hook is ignored, so the database commit below it is not reached.
    return [](const Context&, Tx&) { return NewError("not now"); };
  });
  EXPECT_EQ(tx->Commit().message(), "not now");
  EXPECT_TRUE(Committed().empty());
  // Still open: statements run, and a rollback ends it.
  ASSERT_FALSE(InsertVia(tx->config_, "more"));
  // The count of 2 is "pending" from before the refused commit plus "more" from after it, so the
  // refusal neither ended the transaction nor dropped its earlier work.
  EXPECT_EQ(tx->Project.Query().CountX(ctx_), 2);
  ASSERT_FALSE(tx->Rollback());
  EXPECT_TRUE(Committed().empty());
  EXPECT_EQ(tx->Rollback().message(), kTxDone);
}

// Commit works on the hooks registered when it starts. A hook may thus register another from
// inside the chain without changing the chain that is running.
TEST_F(TxTest, AHookRegisteredDuringACommitDoesNotJoinIt) {
  auto tx = Begin();
  int late_calls = 0;
  tx->OnCommit([&](Committer next) -> Committer {
    return [&, next](const Context& ctx, Tx& t) {
      // The counter sits in the wrapping step, not in a returned committer, so 0 proves that the
      // late hook was not even built into the chain, let alone run.
      t.OnCommit([&late_calls](Committer n) -> Committer {
        ++late_calls;
        return n;
      });
      return next(ctx, t);
    };
  });
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(late_calls, 0);
}

// Two kinds of null are covered: a hook that is itself null, and a valid hook that returns a null
// function when it is asked to wrap the next one. Both are reported as uninitialized hooks.
TEST_F(TxTest, NullHooksFailTheEndWithoutEndingTheTransaction) {
  auto tx = Begin();
  tx->OnCommit(nullptr);
  EXPECT_EQ(tx->Commit().message(), "store: uninitialized commit hook");
  tx->OnRollback([](Rollbacker) -> Rollbacker { return nullptr; });
  EXPECT_EQ(tx->Rollback().message(), "store: uninitialized rollback hook");
  // Neither reached the database, so the transaction still holds its work.
  ASSERT_FALSE(InsertVia(tx->config_, "still open"));
}

// The two ways of ending must leave the same state behind. After either one, commits, rollbacks,
// reads of both entities and inserts all report the SQL layer's message unchanged.
TEST_F(TxTest, EverythingAfterTheEndFailsWithTheSqlLayersError) {
  struct Case {
    const char* name;
    std::function<Error(Tx&)> end;
  };
  const Case ends[] = {
      {"commit", [](Tx& tx) { return tx.Commit(); }},
      {"rollback", [](Tx& tx) { return tx.Rollback(); }},
  };
  for (const auto& c : ends) {
    SCOPED_TRACE(c.name);
    auto tx = Begin();
    ASSERT_FALSE(c.end(*tx));
    EXPECT_EQ(tx->Commit().message(), kTxDone);
    // The failed commit above does not change the state, so a repeated one gives the same error,
    // here checked by type: callers can test for it without matching text.
    EXPECT_TRUE(tx->Commit().is<sql::TxDoneError>());
    EXPECT_EQ(tx->Rollback().message(), kTxDone);
    EXPECT_EQ(tx->Project.Query().Count(ctx_).error().message(), kTxDone);
    EXPECT_EQ(tx->Logentry.Query().Select({"content"}).Strings(ctx_).error().message(), kTxDone);
    EXPECT_EQ(InsertVia(tx->config_, "late").message(), kTxDone);
  }
}

// Nesting is refused on each way in: Tx and BeginTx on the transaction's client, and Tx on a
// client rebuilt from its configuration.
TEST_F(TxTest, NoTransactionWithinATransaction) {
  auto tx = Begin();
  auto nested = tx->Client().Tx(ctx_);
  ASSERT_FALSE(nested.has_value());
  // Compares the error objects, not just their text: Tx hands out the shared ErrTxStarted itself,
  // so callers may recognize it by identity.
  EXPECT_EQ(nested.error().get(), ErrTxStarted.get());
  EXPECT_EQ(nested.error().message(), "store: cannot start a transaction within a transaction");

  auto with_options = tx->Client().BeginTx(ctx_, sql::TxOptions{});
  ASSERT_FALSE(with_options.has_value());
  EXPECT_EQ(with_options.error().message(),
            "store: cannot start a transaction within a transaction");
  // BeginTx reports the same text through a different error object. Code that detects nesting by
  // comparing with ErrTxStarted therefore recognizes the refusal of Tx but not this one.
  EXPECT_NE(with_options.error().get(), ErrTxStarted.get());

  // A client over a change set's configuration in the transaction is refused as well.
  auto from_config = txFromConfig(tx->config_);
  ASSERT_NE(from_config, nullptr);
  EXPECT_EQ(from_config->Client().Tx(ctx_).error().get(), ErrTxStarted.get());
}

// Fixes the log format of a transaction. The begin is logged under "driver.", and the later lines
// start with "Tx(", both with the same id, so the statements of one transaction can be picked out
// of a mixed log.
TEST_F(TxTest, ADebugClientLogsItsTransaction) {
  std::vector<std::string> lines;
  Client plain = NewClient({Driver(pool_)});
  // Set before Debug() is called, so that the debug client and the transactions begun from it take
  // this function over. It holds lines by reference, and the vector must outlive those clients.
  plain.config_.log = [&lines](std::string_view line) { lines.emplace_back(line); };
  Client debug = plain.Debug();
  auto tx = debug.Tx(ctx_);
  ASSERT_TRUE(tx.has_value()) << tx.error().message();
  EXPECT_EQ((*tx)->Project.Query().CountX(ctx_), 0);
  ASSERT_FALSE((*tx)->Commit());
  ASSERT_EQ(lines.size(), 3u);
  // A plain Tx logs a plain begin, though it takes the write lock at once.
  ASSERT_TRUE(lines[0].starts_with("driver.Tx(")) << lines[0];
  // "driver.Tx(" is 10 characters long and the id takes the next 36. The exact comparison that
  // follows fails if the id has any other length, so the cut needs no check of its own.
  const std::string id = lines[0].substr(10, 36);
  EXPECT_EQ(lines[0], "driver.Tx(" + id + "): started");
  EXPECT_EQ(lines[1],
            "Tx(" + id + ").Query: query=SELECT COUNT(`projects`.`id`) FROM `projects` args=[]");
  EXPECT_EQ(lines[2], "Tx(" + id + "): committed");

  // BeginTx is the form with options.
  lines.clear();
  auto with_options = debug.BeginTx(ctx_, sql::TxOptions{});
  ASSERT_TRUE(with_options.has_value()) << with_options.error().message();
  ASSERT_FALSE((*with_options)->Rollback());
  // The two lines are the begin and the rollback, as no statement ran between them.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("driver.BeginTx(")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("): started")) << lines[0];

  // A transaction's client in debug mode is still inside the transaction.
  auto tx2 = Begin();
  EXPECT_EQ(tx2->Client().Debug().Tx(ctx_).error().get(), ErrTxStarted.get());
  ASSERT_FALSE(tx2->Rollback());
}

// Client() returns a reference to a client owned by the transaction. Closing that client reports
// success but leaves the connection usable, so code written for an ordinary client can close it
// without cutting the transaction off.
TEST_F(TxTest, ClosingTheTransactionsClientDoesNotEndIt) {
  auto tx = Begin();
  Client& inner = tx->Client();
  EXPECT_EQ(&inner, &tx->Client());  // made once
  EXPECT_FALSE(inner.Close());
  ASSERT_FALSE(InsertVia(inner.config_, "after close"));
  EXPECT_EQ(inner.Project.Query().CountX(ctx_), 1);
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(Committed(), std::vector<std::string>{"after close"});
}

// The client is made on first use, so threads racing for it must agree on one object. A second one
// would show as a differing address.
TEST_F(TxTest, ConcurrentFirstCallsMakeOneClient) {
  auto tx = Begin();
  std::vector<Client*> seen(8);
  std::vector<std::thread> threads;
  // The vector already has its full size, so each thread writes its own element and nothing is
  // reallocated. The elements are read after the joins, which order those writes before the reads.
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &tx->Client(); });
  }
  for (auto& t : threads) t.join();
  for (Client* c : seen) EXPECT_EQ(c, seen.front());
  ASSERT_FALSE(tx->Rollback());
}

// Beginning a transaction does not copy the hooks and interceptors of the client. What is
// registered on client_ while the transaction is open takes effect inside it at once.
TEST_F(TxTest, RegistriesStaySharedWithTheBeginningClient) {
  auto tx = Begin();
  int intercepted = 0;
  client_->Intercept({InterceptFunc([&intercepted](Querier next) -> Querier {
    return [&intercepted, next](const Context& ctx, Query& q) {
      ++intercepted;
      return next(ctx, q);
    };
  })});
  int hooked = 0;
  Hook hook = [&hooked](Mutator next) -> Mutator {
    return [&hooked, next](const Context& ctx, Mutation& m) {
      ++hooked;
      return next(ctx, m);
    };
  };
  // Use on the whole client registers for both entities, which is why the project insert and the
  // log entry create each add one to hooked. The two counts below likewise give intercepted its 2.
  client_->Use({hook});
  ASSERT_FALSE(InsertVia(tx->config_, "hooked"));
  tx->Client().Logentry.Create().SetContent("hooked").ExecX(ctx_);
  EXPECT_EQ(hooked, 2);
  EXPECT_EQ(tx->Project.Query().CountX(ctx_), 1);
  EXPECT_EQ(tx->Client().Logentry.Query().CountX(ctx_), 1);
  EXPECT_EQ(intercepted, 2);
  EXPECT_EQ(tx->Project.Hooks().size(), 1u);
  EXPECT_EQ(tx->Client().Logentry.Hooks().size(), 1u);
  EXPECT_EQ(tx->config_.hooks, client_->config_.hooks);
  ASSERT_FALSE(tx->Rollback());
}

// A hook can reach the transaction its change set runs in through Tx() on the mutation. Without a
// transaction that call gives an error, which the hook can pass on to refuse the write.
TEST_F(TxTest, AChangeSetKnowsItsTransaction) {
  ProjectMutation outside(client_->config_, OpCreate);
  EXPECT_EQ(outside.Tx().error().message(), "store: mutation is not running in a transaction");

  auto tx = Begin();
  std::vector<std::string> seen;
  client_->Logentry.Use({[&seen](Mutator next) -> Mutator {
    // The cast to a reference cannot yield null and would throw on another mutation type. It holds
    // here because the hook is registered on the Logentry client alone.
    return [&seen, next](const Context& ctx, Mutation& m) -> Result<Value> {
      auto inner = dynamic_cast<LogentryMutation&>(m).Tx();
      if (!inner) return std::unexpected(inner.error());
      // The change set's transaction sees what this transaction wrote before.
      seen.push_back(std::to_string((*inner)->Project.Query().CountX(ctx)));
      return next(ctx, m);
    };
  }});
  ASSERT_FALSE(InsertVia(tx->config_, "in tx"));
  ASSERT_TRUE(tx->Logentry.Create().SetContent("x").Save(ctx_).has_value());
  // The "1" is the project inserted just before. That insert adds no entry of its own, as the hook
  // does not cover projects.
  EXPECT_EQ(seen, std::vector<std::string>{"1"});
  // Outside the transaction the same hook's change set refuses.
  EXPECT_EQ(client_->Logentry.Create().SetContent("y").Save(ctx_).error().message(),
            "store: mutation is not running in a transaction");
  ASSERT_FALSE(tx->Rollback());
}

// An operation that needs several statements begins its own transaction. Inside an open one it
// joins that instead, so its commit makes nothing visible outside and the outer rollback still
// undoes it.
TEST_F(TxTest, AStoreOperationsOwnTransactionJoinsTheOuterOne) {
  auto tx = Begin();
  auto entry = tx->Logentry.Create().SetContent("built").SaveX(ctx_);
  // Linking log entries makes the create run in a transaction of its own.
  auto project = tx->Project.Create()
                     .SetUser("linked")
                     .SetGroup("www")
                     .SetRootPath("/srv")
                     .SetServiceName("svc")
                     .SetBinaryPath("bin")
                     .AddLogentryIDs(entry->ID)
                     .SaveX(ctx_);
  EXPECT_EQ(tx->Logentry.Query().Where(logentry::ID(entry->ID)).OnlyX(ctx_)->Content, "built");
  EXPECT_EQ(tx->Project.Query().CountX(ctx_), 1);
  // Nothing is committed by the create's own commit.
  EXPECT_TRUE(Committed().empty());
  EXPECT_EQ(LogentryClient(config_).Query().CountX(ctx_), 0);

  ASSERT_FALSE(tx->Rollback());
  EXPECT_TRUE(Committed().empty());
  EXPECT_EQ(LogentryClient(config_).Query().CountX(ctx_), 0);
  // The rollback removes the row, not the record object: it keeps the id it got as the first
  // project of an empty table, though no such row is stored any more.
  EXPECT_EQ(project->ID, 1);
}

// An operation that fails halfway is undone by itself, so the caller can go on and commit the
// rest. "half" was already inserted when log entry 99 turned out to be missing, yet only "kept"
// and "after" are committed.
TEST_F(TxTest, AFailedStoreOperationInsideATransactionLeavesNothingOfItself) {
  auto tx = Begin();
  ASSERT_FALSE(InsertVia(tx->config_, "kept"));
  // The project row goes in before the link to a log entry that does not exist fails.
  Error failed = tx->Project.Create()
                     .SetUser("half")
                     .SetGroup("www")
                     .SetRootPath("/srv")
                     .SetServiceName("svc")
                     .SetBinaryPath("bin")
                     .AddLogentryIDs(99)
                     .Exec(ctx_);
  ASSERT_TRUE(failed);
  // The transaction stays open with the work before the failure, and without the failed part.
  EXPECT_EQ(tx->Project.Query().Select({"user"}).StringsX(ctx_), std::vector<std::string>{"kept"});
  ASSERT_FALSE(InsertVia(tx->config_, "after"));
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(Committed(), (std::vector<std::string>{"kept", "after"}));
}

// Three inner transactions on the transaction's driver end in three ways: "a" is committed, "b"
// rolled back and "c" dropped without an end. Only "a" survives inside, and it becomes visible
// outside with the outer commit, not with its own.
TEST_F(TxTest, ATransactionOfItsOwnBegunOnTheTransactionDriverJoinsIt) {
  auto tx = Begin();
  auto own = tx->config_.driver->BeginTx(ctx_);
  ASSERT_TRUE(own.has_value()) << own.error().message();
  ASSERT_TRUE((*own)
                  ->Exec(ctx_, "INSERT INTO logentries (date, content) VALUES ('x', 'a')", {})
                  .has_value());
  ASSERT_FALSE((*own)->Commit());
  // The form with options joins the outer transaction too, where the same options on the
  // transaction's client are refused. Store operations begin at the driver, so the refusal does
  // not stand in their way.
  auto undone = tx->config_.driver->BeginTx(ctx_, sql::TxOptions{});
  ASSERT_TRUE(undone.has_value());
  ASSERT_TRUE((*undone)
                  ->Exec(ctx_, "INSERT INTO logentries (date, content) VALUES ('x', 'b')", {})
                  .has_value());
  ASSERT_FALSE((*undone)->Rollback());  // undoes its own work only
  EXPECT_EQ(tx->Logentry.Query().Select({"content"}).StringsX(ctx_), std::vector<std::string>{"a"});
  {
    // One dropped without an end is undone as well.
    auto dropped = tx->config_.driver->BeginTx(ctx_);
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE((*dropped)
                    ->Exec(ctx_, "INSERT INTO logentries (date, content) VALUES ('x', 'c')", {})
                    .has_value());
  }
  EXPECT_EQ(tx->Logentry.Query().CountX(ctx_), 1);
  EXPECT_EQ(LogentryClient(config_).Query().CountX(ctx_), 0);
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(LogentryClient(config_).Query().Select({"content"}).StringsX(ctx_),
            std::vector<std::string>{"a"});
  // After the end, a transaction of its own cannot begin.
  auto late = tx->config_.driver->BeginTx(ctx_);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), kTxDone);
}

// Close on this driver reports success without closing anything: the commit at the end still has
// to go through. isTxDriver tells a configuration inside a transaction from an ordinary one.
TEST_F(TxTest, TheTransactionDriverKeepsTheDialectAndIgnoresClose) {
  auto tx = Begin();
  EXPECT_EQ(tx->config_.driver->Dialect(), "sqlite3");
  EXPECT_FALSE(tx->config_.driver->Close());
  EXPECT_TRUE(isTxDriver(tx->config_));
  EXPECT_FALSE(isTxDriver(client_->config_));
  ASSERT_FALSE(tx->Commit());
}

// A record remembers the configuration it was read with. Read in a transaction, it is tied to that
// transaction's driver and cannot be used for further queries after the end until Unwrap is
// called.
TEST_F(TxTest, ARecordReadInATransactionIsUnwrappedForUseAfterIt) {
  InsertProject("stored");
  auto tx = Begin();
  auto project = tx->Project.Query().OnlyX(ctx_);
  EXPECT_TRUE(isTxDriver(project->recordConfig()));
  ASSERT_FALSE(tx->Commit());
  // Still on the ended transaction, a query with the record's configuration fails.
  EXPECT_EQ(ProjectClient(project->recordConfig()).Query().Count(ctx_).error().message(), kTxDone);

  // Changes the record in place and returns a reference to it, so pointers already held to the
  // record see the new configuration too. The driver restored is the very one of the client that
  // began the transaction.
  Project& unwrapped = project->Unwrap();
  EXPECT_EQ(&unwrapped, project.get());
  EXPECT_EQ(project->recordConfig().driver, client_->config_.driver);
  EXPECT_EQ(ProjectClient(project->recordConfig()).Query().CountX(ctx_), 1);
}

// Records of one result do not share their configuration. Each one to be used after the
// transaction has to be unwrapped itself, as projects[1] shows by still failing.
TEST_F(TxTest, UnwrappingOneRecordLeavesTheOthersOfItsResultOnTheTransaction) {
  InsertProject("first");
  InsertProject("second");
  auto tx = Begin();
  auto projects = tx->Project.Query().AllX(ctx_);
  ASSERT_EQ(projects.size(), 2u);
  ASSERT_FALSE(tx->Commit());

  projects[0]->Unwrap();
  EXPECT_FALSE(isTxDriver(projects[0]->recordConfig()));
  EXPECT_TRUE(isTxDriver(projects[1]->recordConfig()));
  EXPECT_EQ(ProjectClient(projects[1]->recordConfig()).Query().Count(ctx_).error().message(),
            kTxDone);
}

// Here the logging driver lies over the transaction's. Unwrap has to replace what is underneath
// and keep the logging, which the "driver." prefix of the last line confirms: inside the
// transaction it would be "Tx(".
TEST_F(TxTest, ARecordReadThroughTheTransactionsDebugClientIsUnwrapped) {
  InsertProject("stored");
  std::vector<std::string> lines;
  client_->config_.log = [&lines](std::string_view line) { lines.emplace_back(line); };
  auto tx = Begin();
  auto project = tx->Client().Debug().Project.Query().OnlyX(ctx_);
  ASSERT_FALSE(tx->Commit());

  project->Unwrap();
  EXPECT_FALSE(isTxDriver(project->recordConfig()));
  // Still a debug client's record: it logs, now on the store's own driver.
  lines.clear();
  EXPECT_EQ(ProjectClient(project->recordConfig()).Query().CountX(ctx_), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("driver.Query: ")) << lines[0];
}

// Calling Unwrap on a record that was not read in a transaction is treated as a programming error
// and throws, for both entities. Reaching the line after the call must therefore count as a
// failure.
TEST_F(TxTest, UnwrapOutsideATransactionIsFatal) {
  InsertProject("plain");
  Exec("INSERT INTO logentries (date, content) VALUES ('2024-03-05 14:07:09+00:00', 'c')");
  auto project = client_->Project.Query().OnlyX(ctx_);
  auto entry = client_->Logentry.Query().OnlyX(ctx_);
  try {
    project->Unwrap();
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "store: Project is not a transactional entity");
  }
  try {
    entry->Unwrap();
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "store: Logentry is not a transactional entity");
  }
}

// txFromConfig gives null for a configuration outside a transaction. Inside one it gives a second
// handle, not a second transaction: the hooks and the end are shared with the Tx that began it.
TEST_F(TxTest, ATxFromAChangeSetsConfigurationEndsTheSameTransaction) {
  EXPECT_EQ(txFromConfig(client_->config_), nullptr);
  auto tx = Begin();
  ASSERT_FALSE(InsertVia(tx->config_, "via change set"));
  auto view = txFromConfig(tx->config_);
  ASSERT_NE(view, nullptr);
  bool background = false;
  std::vector<std::string> trace;
  tx->OnCommit(TracingCommit(trace, "registered on the Tx", [] { return size_t{0}; }));
  view->OnCommit([&background](Committer next) -> Committer {
    return [&background, next](const Context& ctx, Tx& t) {
      // Stays false if the hook does not run, so the check below covers both the call and a
      // context with neither deadline nor error.
      background = ctx.Deadline() == std::nullopt && !ctx.Err();
      return next(ctx, t);
    };
  });
  ASSERT_FALSE(view->Commit());
  EXPECT_TRUE(background);
  // The two entries are the way in and out of the hook registered on tx, although the commit was
  // made through view.
  EXPECT_EQ(trace.size(), 2u);  // the hook lists are the transaction's
  EXPECT_EQ(Committed(), std::vector<std::string>{"via change set"});
  EXPECT_EQ(tx->Commit().message(), kTxDone);
}

// Failures to begin get the store's prefix in front of the cause, for a closed pool as for an
// isolation level the driver refuses. A client without a driver fails earlier, with a message of
// its own.
TEST_F(TxTest, ADriverThatCannotBeginGivesAWrappedError) {
  auto pool = std::make_shared<sql::Pool>("file:" + dir_.File("store.dat") +
                                          "?mode=rwc&cache=private&_fk=1");
  ASSERT_FALSE(pool->Close());
  Client closed = NewClient({Driver(pool)});
  auto tx = closed.Tx(ctx_);
  ASSERT_FALSE(tx.has_value());
  EXPECT_EQ(tx.error().message(), "store: starting a transaction: sql: database is closed");
  // The prefix changes the text, not the type: the cause can still be found by its class through
  // the wrapping.
  EXPECT_TRUE(tx.error().is<sql::PoolClosedError>());

  auto isolated = client_->BeginTx(ctx_, sql::TxOptions{.isolation = 4});
  ASSERT_FALSE(isolated.has_value());
  EXPECT_TRUE(isolated.error().message().starts_with("store: starting a transaction: "));

  Client no_driver = NewClient({});
  EXPECT_EQ(no_driver.Tx(ctx_).error().message(),
            "store: the client has no driver (open the store with Open or give the Driver option)");
}

TEST_F(TxTest, AReadOnlyTransactionRefusesWrites) {
  auto tx = client_->BeginTx(ctx_, sql::TxOptions{.read_only = true});
  ASSERT_TRUE(tx.has_value()) << tx.error().message();
  EXPECT_EQ((*tx)->Project.Query().CountX(ctx_), 0);
  // The write is refused when the statement runs, not when the transaction begins, and reads go on
  // working. Only a part of SQLite's message is matched, as the store may add text around it.
  Error write = InsertVia((*tx)->config_, "refused");
  EXPECT_TRUE(write.message().find("readonly") != std::string::npos) << write.message();
  ASSERT_FALSE((*tx)->Rollback());
}

}  // namespace
}  // namespace binkeeper::store
