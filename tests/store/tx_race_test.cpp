// Writers in two processes racing on one database file: what a transaction sees when another
// process holds the write lock, and that no write is lost under contention.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "lib/sql/open.hpp"
#include "lib/sql/sqlite.hpp"
#include "store/client.hpp"
#include "store/store_fixture.hpp"

namespace binkeeper::store {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSqliteBusy = 5;

int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

constexpr const char* kInsertUser =
    "INSERT INTO projects (create_time, user, `group`, root_path, service_name, binary_path, "
    "move_to_target) VALUES ('2024-03-05 14:07:09+00:00', ?, 'www', '/srv', 'svc', 'bin', 0)";

template <class DB>
Error InsertUser(DB& db, const std::string& user) {
  return binkeeper::internal::ToError(
      db.Exec(Context::Background(), kInsertUser, std::vector<sql::Value>{user}));
}

Error CreateUser(const ProjectClient& projects, const std::string& user) {
  return projects.Create()
      .SetUser(user)
      .SetGroup("www")
      .SetRootPath("/srv")
      .SetServiceName("svc")
      .SetBinaryPath("bin")
      .Exec(Context::Background());
}

// A child process: runs `body` and exits with its status, never returning into the test.
pid_t Fork(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TxRaceTest : public testing::StoreTest {
 protected:
  std::string Dsn(const std::string& extra = "") {
    return "file:" + dir_.File("store.dat") + "?mode=rwc&cache=private&_fk=1" + extra;
  }

  // Another process takes the write lock, writes a row "other", keeps the lock for `hold`, then
  // commits. Returns once the lock is held.
  pid_t OtherWriterHolding(std::chrono::milliseconds hold) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const std::string dsn = Dsn();
    pid_t pid = Fork([&]() -> int {
      close(fds[0]);
      auto conn = sql::Conn::Open(dsn);
      if (!conn) return 2;
      if (!(*conn)->Exec(Context::Background(), "BEGIN IMMEDIATE", {})) return 3;
      if (InsertUser(**conn, "other")) return 4;
      if (write(fds[1], "x", 1) != 1) return 5;
      std::this_thread::sleep_for(hold);
      if (!(*conn)->Exec(Context::Background(), "COMMIT", {})) return 6;
      return 0;
    });
    close(fds[1]);
    char byte = 0;
    EXPECT_EQ(read(fds[0], &byte, 1), 1) << "the other writer never took the lock";
    close(fds[0]);
    return pid;
  }

  Client OpenClient(const std::string& dsn) {
    auto client = Open("sqlite3", dsn);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  std::vector<std::string> Users() {
    auto users = ProjectClient(config_).Query().Select({"user"}).StringsX(Context::Background());
    std::sort(users.begin(), users.end());
    return users;
  }
};

// Why store transactions do not begin with a deferred BEGIN: a deferred transaction that has
// read holds a shared lock, and SQLite refuses its upgrade to a writer at once, without the
// busy timeout, while another connection holds the write lock.
TEST_F(TxRaceTest, ADeferredTransactionThatReadFirstMeetsABusyDatabaseAtOnce) {
  pid_t other = OtherWriterHolding(std::chrono::milliseconds(1500));
  auto deferred = pool_->BeginTx(Context::Background());
  ASSERT_TRUE(deferred.has_value()) << deferred.error().message();
  auto rows = (*deferred)->Query(Context::Background(), "SELECT COUNT(*) FROM projects", {});
  ASSERT_TRUE(rows.has_value());
  ASSERT_TRUE((*rows)->Next().value_or(false));
  ASSERT_FALSE((*rows)->Close());
  const auto start = Clock::now();
  Error err = InsertUser(**deferred, "mine");
  EXPECT_LT(MillisSince(start), 1000) << "the busy timeout of 5000 ms was waited out";
  ASSERT_TRUE(err.is<sql::SqliteError>()) << err.message();
  EXPECT_EQ(err.as<sql::SqliteError>()->code(), kSqliteBusy);
  ASSERT_FALSE((*deferred)->Rollback());
  EXPECT_EQ(WaitExit(other), 0);
}

TEST_F(TxRaceTest, AWriterTransactionWaitsForAnotherProcessesWriter) {
  pid_t other = OtherWriterHolding(std::chrono::milliseconds(400));
  Client client = OpenClient(Dsn());
  const Context ctx = Context::Background();
  const auto start = Clock::now();
  auto tx = client.Tx(ctx);
  ASSERT_TRUE(tx.has_value()) << tx.error().message();
  // The transaction began after the other writer committed, so it reads that row.
  EXPECT_EQ((*tx)->Project.Query().Count(ctx).value_or(-1), 1);
  Error inserted = CreateUser((*tx)->Project, "mine");
  ASSERT_FALSE(inserted) << inserted.message();
  ASSERT_FALSE((*tx)->Commit());
  EXPECT_GE(MillisSince(start), 300);
  EXPECT_EQ(WaitExit(other), 0);
  EXPECT_EQ(Users(), (std::vector<std::string>{"mine", "other"}));
  ASSERT_FALSE(client.Close());
}

TEST_F(TxRaceTest, BeyondTheBusyTimeoutBeginningFailsClearly) {
  pid_t other = OtherWriterHolding(std::chrono::milliseconds(2500));
  Client client = OpenClient(Dsn("&_busy_timeout=300"));
  const auto start = Clock::now();
  auto tx = client.Tx(Context::Background());
  const int64_t waited = MillisSince(start);
  ASSERT_FALSE(tx.has_value());
  EXPECT_EQ(tx.error().message(), "store: starting a transaction: database is locked");
  ASSERT_TRUE(tx.error().is<sql::SqliteError>());
  EXPECT_EQ(tx.error().as<sql::SqliteError>()->code(), kSqliteBusy);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 2000);
  EXPECT_EQ(WaitExit(other), 0);
  // Nothing of the failed transaction is left behind; the other writer's row is.
  EXPECT_EQ(Users(), std::vector<std::string>{"other"});
  ASSERT_FALSE(client.Close());
}

// Two processes each add rows numbered by what they read in the same transaction; a lost or
// refused write would leave a gap or a duplicate.
TEST_F(TxRaceTest, ReadThenWriteTransactionsOfTwoProcessesLoseNothing) {
  constexpr int kEach = 25;
  auto run = [this](int rounds) -> int {
    Client client = OpenClient(Dsn());
    const Context ctx = Context::Background();
    for (int i = 0; i < rounds; ++i) {
      auto tx = client.Tx(ctx);
      if (!tx) return 10;
      auto n = (*tx)->Project.Query().Count(ctx);
      if (!n) return 11;
      if (CreateUser((*tx)->Project, std::to_string(*n))) return 12;
      if ((*tx)->Commit()) return 13;
    }
    return client.Close() ? 14 : 0;
  };
  pid_t other = Fork([&] { return run(kEach); });
  EXPECT_EQ(run(kEach), 0);
  EXPECT_EQ(WaitExit(other), 0);
  std::vector<std::string> want;
  for (int i = 0; i < 2 * kEach; ++i) want.push_back(std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Users(), want);
}

}  // namespace
}  // namespace binkeeper::store
