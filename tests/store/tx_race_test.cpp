// Writers in two processes racing on one database file: what a transaction sees when another
// process holds the write lock, and that no write is lost under contention.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "lib/sql/open.hpp"
#include "lib/sql/sqlite.hpp"
#include "store/client.hpp"
#include "store/store_fixture.hpp"
#include "testing/matchers.hpp"

namespace binkeeper::store {
namespace {

using ::binkeeper::testing::HasError;
using ::binkeeper::testing::IsOkAndHolds;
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
  // commits; without `hold`, it keeps the lock until Release. Returns once the lock is held.
  pid_t OtherWriterHolding(std::optional<std::chrono::milliseconds> hold = std::nullopt) {
    int locked[2];
    int release[2];
    EXPECT_EQ(pipe(locked), 0);
    EXPECT_EQ(pipe(release), 0);
    const std::string dsn = Dsn();
    pid_t pid = Fork([&]() -> int {
      close(locked[0]);
      close(release[1]);
      auto conn = sql::Conn::Open(dsn);
      if (!conn) return 2;
      if (!(*conn)->Exec(Context::Background(), "BEGIN IMMEDIATE", {})) return 3;
      if (InsertUser(**conn, "other")) return 4;
      if (write(locked[1], "x", 1) != 1) return 5;
      char byte = 0;
      if (hold) {
        // The time the test measures the waiting against.
        std::this_thread::sleep_for(*hold);
      } else if (read(release[0], &byte, 1) != 1) {
        return 7;
      }
      if (!(*conn)->Exec(Context::Background(), "COMMIT", {})) return 6;
      return 0;
    });
    close(locked[1]);
    close(release[0]);
    release_ = release[1];
    char byte = 0;
    EXPECT_EQ(read(locked[0], &byte, 1), 1) << "the other writer never took the lock";
    close(locked[0]);
    return pid;
  }
  // Lets the other writer of OtherWriterHolding() without a hold commit.
  void Release() {
    EXPECT_EQ(write(release_, "x", 1), 1);
    close(release_);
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

  int release_ = -1;
};

// Why store transactions do not begin with a deferred BEGIN: a deferred transaction that has
// read holds a shared lock, and SQLite refuses its upgrade to a writer at once, without the
// busy timeout, while another connection holds the write lock. The other writer holds the lock
// until the refusal has come and the busy timeout is longer than the test may run, so a refusal
// that waited would never come.
TEST_F(TxRaceTest, ADeferredTransactionThatReadFirstMeetsABusyDatabaseAtOnce) {
  pid_t other = OtherWriterHolding();
  auto pool = sql::Open("sqlite3", Dsn("&_busy_timeout=3600000"));
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  auto deferred = (*pool)->BeginTx(Context::Background());
  ASSERT_TRUE(deferred.has_value()) << deferred.error().message();
  auto rows = (*deferred)->Query(Context::Background(), "SELECT COUNT(*) FROM projects", {});
  ASSERT_TRUE(rows.has_value());
  ASSERT_THAT((*rows)->Next(), IsOkAndHolds(true));
  ASSERT_FALSE((*rows)->Close());
  Error err = InsertUser(**deferred, "mine");
  Release();
  ASSERT_TRUE(err.is<sql::SqliteError>()) << err.message();
  EXPECT_EQ(err.as<sql::SqliteError>()->code(), kSqliteBusy);
  ASSERT_FALSE((*deferred)->Rollback());
  EXPECT_EQ(WaitExit(other), 0);
  ASSERT_FALSE((*pool)->Close());
}

TEST_F(TxRaceTest, AWriterTransactionWaitsForAnotherProcessesWriter) {
  pid_t other = OtherWriterHolding(std::chrono::milliseconds(400));
  Client client = OpenClient(Dsn());
  const Context ctx = Context::Background();
  const auto start = Clock::now();
  auto tx = client.Tx(ctx);
  ASSERT_TRUE(tx.has_value()) << tx.error().message();
  // The transaction began after the other writer committed, so it reads that row.
  EXPECT_THAT((*tx)->Project.Query().Count(ctx), IsOkAndHolds(1));
  Error inserted = CreateUser((*tx)->Project, "mine");
  ASSERT_FALSE(inserted) << inserted.message();
  ASSERT_FALSE((*tx)->Commit());
  EXPECT_GE(MillisSince(start), 300);
  EXPECT_EQ(WaitExit(other), 0);
  EXPECT_EQ(Users(), (std::vector<std::string>{"mine", "other"}));
  ASSERT_FALSE(client.Close());
}

// The other writer keeps the lock until the attempt has failed: it fails by its own timeout,
// while the lock is still held.
TEST_F(TxRaceTest, BeyondTheBusyTimeoutBeginningFailsClearly) {
  pid_t other = OtherWriterHolding();
  Client client = OpenClient(Dsn("&_busy_timeout=300"));
  const auto start = Clock::now();
  auto tx = client.Tx(Context::Background());
  const int64_t waited = MillisSince(start);
  Release();
  ASSERT_THAT(tx, HasError<sql::SqliteError>("store: starting a transaction: database is locked"));
  EXPECT_EQ(tx.error().as<sql::SqliteError>()->code(), kSqliteBusy);
  EXPECT_GE(waited, 250);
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
