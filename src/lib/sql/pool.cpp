#include "lib/sql/pool.hpp"

#include <sqlite3.h>

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "lib/base/recycle.hpp"

namespace binkeeper::sql {

struct Pool::State {
  ~State() { delete hot.load(); }

  std::string dsn;
  // The most recently given back idle connection, handed out and taken back without the lock:
  // operations made one after another on one thread pass their connection through it.
  std::atomic<Conn*> hot{nullptr};
  // Set, under `mu`, once; read without the lock by those who hand connections out and back.
  std::atomic<bool> closed{false};
  mutable std::mutex mu;
  std::vector<std::unique_ptr<Conn>> idle;  // the idle ones older than `hot`, most recent last
  int open = 0;
  int variable_limit = 0;  // 0 until a connection has told it
};

namespace {

// Closes a connection of a closed pool.
void CloseGivenBack(Pool::State& state, Conn* conn) {
  {
    std::lock_guard lock(state.mu);
    --state.open;
  }
  delete conn;  // outside the lock
}

// The ways of GiveBack other than the usual one: another connection was in `hot`, or the pool
// is closed.
[[gnu::noinline]] void GiveBackRest(Pool::State& state, Conn* older) {
  if (older != nullptr) {
    std::unique_lock lock(state.mu);
    if (state.closed.load()) {
      lock.unlock();
      CloseGivenBack(state, older);
    } else {
      state.idle.emplace_back(older);
    }
  }
  // Close sets `closed` before it empties `hot`; either it saw this connection there, or this
  // sees it closed and takes the connection out again (whoever exchanges it out closes it).
  if (state.closed.load()) {
    if (Conn* left = state.hot.exchange(nullptr)) CloseGivenBack(state, left);
  }
}

// Puts a connection back among the idle ones, or closes it when the pool is closed. The
// newest idle connection goes to `hot`, the one it replaces to the back of the list: reuse is
// last in, first out across both.
inline void GiveBack(Pool::State& state, Conn* conn) {
  Conn* older = state.hot.exchange(conn);
  if (older != nullptr || state.closed.load()) GiveBackRest(state, older);
}

// The most recently given back connection while the pool is open, or null: what operations
// made one after another on one thread find, without the lock.
Conn* TakeHot(Pool::State& state) {
  if (state.closed.load()) return nullptr;
  return state.hot.exchange(nullptr);
}

// Gives a lent connection back at the end of the call that holds it.
struct GiveBackOnReturn {
  Pool::State& state;
  Conn* conn;
  ~GiveBackOnReturn() { GiveBack(state, conn); }
};

// What gives a lent connection back when its last holder lets go.
struct GiveBackToPool {
  std::shared_ptr<Pool::State> state;
  void operator()(Conn* conn) const { GiveBack(*state, conn); }
};

// The lock of a transaction's state. One thread at a time uses a transaction in practice, so
// taking and leaving it is one atomic operation each; a thread that finds it taken sleeps on
// it until it is left.
class TxLock {
 public:
  void lock() {
    int seen = 0;
    if (state_.compare_exchange_strong(seen, kTaken, std::memory_order_acquire)) return;
    if (seen != kWaited) seen = state_.exchange(kWaited, std::memory_order_acquire);
    while (seen != kFree) {
      state_.wait(kWaited, std::memory_order_relaxed);
      seen = state_.exchange(kWaited, std::memory_order_acquire);
    }
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) state_.notify_one();
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kTaken = 1;
  static constexpr int kWaited = 2;  // taken, and another thread may be waiting
  std::atomic<int> state_{kFree};
};

class PoolTx final : public Tx, public ContextExecQuerier {
 public:
  PoolTx(std::shared_ptr<Conn> conn, bool read_only)
      : conn_(std::move(conn)), read_only_(read_only) {}
  // A transaction dropped without an end is rolled back, so that its connection goes back to
  // the pool outside a transaction.
  ~PoolTx() override {
    // Nothing else may use the transaction while it is destroyed: no lock to read the state.
    if (conn_ != nullptr) (void)End("ROLLBACK");
  }

  BK_RECYCLED_NEW(PoolTx)

  Result<ExecResult> Exec(const Context& ctx, std::string_view query,
                          std::span<const Value> args) override {
    std::lock_guard lock(mu_);
    if (!conn_) return std::unexpected(Error::Make<TxDoneError>());
    return conn_->Exec(ctx, query, args);
  }

  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view query,
                                      std::span<const Value> args) override {
    std::lock_guard lock(mu_);
    if (!conn_) return std::unexpected(Error::Make<TxDoneError>());
    return QueryOn(conn_, ctx, query, args);
  }

  Result<bool> QueryRow(const Context& ctx, std::string_view query, std::span<const Value> args,
                        std::span<Holder> dest) override {
    std::lock_guard lock(mu_);
    if (!conn_) return std::unexpected(Error::Make<TxDoneError>());
    return conn_->QueryRow(ctx, query, args, dest);
  }

  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                 std::span<const Value> args) override {
    return Exec(ctx, query, args);
  }
  Result<std::unique_ptr<Rows>> QueryContext(const Context& ctx, std::string_view query,
                                             std::span<const Value> args) override {
    return Query(ctx, query, args);
  }

  Error Commit() override { return End("COMMIT"); }
  Error Rollback() override { return End("ROLLBACK"); }

 private:
  Error End(std::string_view statement) {
    std::shared_ptr<Conn> conn;
    {
      std::lock_guard lock(mu_);
      if (!conn_) return Error::Make<TxDoneError>();
      conn = std::move(conn_);
    }
    const Context background = Context::Background();
    Error err;
    if (auto r = conn->Exec(background, statement, {}); !r) err = r.error();
    // A COMMIT that failed (busy, or a deferred constraint) leaves SQLite inside the
    // transaction; the transaction counts as ended all the same, so undo it here rather than
    // hand the connection on mid-transaction.
    if (sqlite3_get_autocommit(conn->handle()) == 0) (void)conn->Exec(background, "ROLLBACK", {});
    if (read_only_) (void)conn->Exec(background, "PRAGMA query_only = 0", {});
    return err;
  }

  TxLock mu_;
  std::shared_ptr<Conn> conn_;  // empty once ended
  bool read_only_;
};

}  // namespace

Pool::Pool(std::string dsn) : state_(std::make_shared<State>()) {
  state_->dsn = std::move(dsn);
}

Pool::~Pool() {
  // Nobody is left to hear of a connection that did not close cleanly; Close() tells callers
  // who want to know.
  (void)Close();
}

Result<std::unique_ptr<Conn>> Pool::Lend(const Context& ctx) {
  BK_TRY(ctx.Err());
  if (state_->closed.load()) return std::unexpected(Error::Make<PoolClosedError>());
  std::unique_ptr<Conn> conn(TakeHot(*state_));
  if (!conn) {
    std::lock_guard lock(state_->mu);
    if (state_->closed.load()) return std::unexpected(Error::Make<PoolClosedError>());
    if (!state_->idle.empty()) {
      conn = std::move(state_->idle.back());
      state_->idle.pop_back();
    }
  }
  if (!conn) {
    // Connecting may touch the file and wait; do it outside the lock.
    BK_ASSIGN_OR_RETURN(conn, Conn::Open(state_->dsn));
    const int limit = sqlite3_limit(conn->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    std::lock_guard lock(state_->mu);
    if (state_->closed.load()) return std::unexpected(Error::Make<PoolClosedError>());
    ++state_->open;
    state_->variable_limit = limit;
  }
  return conn;
}

Result<std::shared_ptr<Conn>> Pool::Acquire(const Context& ctx) {
  BK_ASSIGN_OR_RETURN(std::unique_ptr<Conn> conn, Lend(ctx));
  // The lease's control block comes from the thread's shelf: one is made per operation.
  return std::shared_ptr<Conn>(conn.release(), GiveBackToPool{state_}, RecyclingAllocator<Conn>());
}

Result<ExecResult> Pool::Exec(const Context& ctx, std::string_view query,
                              std::span<const Value> args) {
  BK_ASSIGN_OR_RETURN(std::unique_ptr<Conn> lent, Lend(ctx));
  // The statement runs to its end within the call: the connection goes back when it returns,
  // without a shared lease.
  GiveBackOnReturn lease{*state_, lent.release()};
  return lease.conn->Exec(ctx, query, args);
}

Result<bool> Pool::QueryRow(const Context& ctx, std::string_view query, std::span<const Value> args,
                            std::span<Holder> dest) {
  // The connection at hand when there is one; the connection's QueryRow checks the context
  // first, as Lend would have.
  Conn* conn = TakeHot(*state_);
  if (conn == nullptr) {
    BK_ASSIGN_OR_RETURN(std::unique_ptr<Conn> lent, Lend(ctx));
    conn = lent.release();
  }
  // The row is read within the call: the connection goes back when it returns, without a
  // shared lease or a rows object.
  GiveBackOnReturn lease{*state_, conn};
  return conn->QueryRow(ctx, query, args, dest);
}

Result<std::unique_ptr<Rows>> Pool::Query(const Context& ctx, std::string_view query,
                                          std::span<const Value> args) {
  BK_ASSIGN_OR_RETURN(std::shared_ptr<Conn> conn, Acquire(ctx));
  return QueryOn(std::move(conn), ctx, query, args);
}

Result<int> Pool::VariableLimit(const Context& ctx) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed.load()) return std::unexpected(Error::Make<PoolClosedError>());
    if (state_->variable_limit > 0) return state_->variable_limit;
  }
  BK_ASSIGN_OR_RETURN(std::shared_ptr<Conn> conn, Acquire(ctx));
  return sqlite3_limit(conn->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

Result<std::unique_ptr<Tx>> Pool::BeginTx(const Context& ctx) {
  return BeginTx(ctx, TxOptions{});
}

Result<std::unique_ptr<Tx>> Pool::BeginTx(const Context& ctx, const TxOptions& options) {
  if (options.isolation != 0) {
    return std::unexpected(NewError(fmt::format(
        "sql/sqlite3: isolation level {} is not supported; SQLite transactions are serializable",
        options.isolation)));
  }
  BK_ASSIGN_OR_RETURN(std::shared_ptr<Conn> conn, Acquire(ctx));
  BK_TRY(conn->Exec(ctx, options.immediate ? "BEGIN IMMEDIATE" : "BEGIN", {}));
  if (options.read_only) {
    if (auto r = conn->Exec(ctx, "PRAGMA query_only = 1", {}); !r) {
      // The pragma's error is the one the caller needs; the transaction has done nothing yet.
      (void)conn->Exec(Context::Background(), "ROLLBACK", {});
      return std::unexpected(r.error());
    }
  }
  return std::make_unique<PoolTx>(std::move(conn), options.read_only);
}

Error Pool::Close() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed.load()) return {};
    state_->closed.store(true);
    idle.swap(state_->idle);
    if (Conn* hot = state_->hot.exchange(nullptr)) idle.emplace_back(hot);
    state_->open -= static_cast<int>(idle.size());
  }
  return {};  // `idle` closes its connections here, outside the lock
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(state_->mu);
  const int hot = state_->hot.load() != nullptr ? 1 : 0;
  return PoolStats{.open = state_->open, .idle = static_cast<int>(state_->idle.size()) + hot};
}

}  // namespace binkeeper::sql
