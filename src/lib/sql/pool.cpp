#include "lib/sql/pool.hpp"

#include <sqlite3.h>

#include <utility>

#include <fmt/format.h>

namespace binkeeper::sql {

struct Pool::State {
  std::string dsn;
  mutable std::mutex mu;
  std::vector<std::unique_ptr<Conn>> idle;  // most recently used last
  int open = 0;
  bool closed = false;
  int variable_limit = 0;  // 0 until a connection has told it
};

namespace {

// Puts a connection back among the idle ones, or closes it when the pool is closed.
void GiveBack(const std::shared_ptr<Pool::State>& state, Conn* conn) {
  std::unique_ptr<Conn> owned(conn);  // declared first: closed after the lock is released
  std::lock_guard lock(state->mu);
  if (state->closed) {
    --state->open;
    return;
  }
  state->idle.push_back(std::move(owned));
}

class PoolTx : public Tx, public ContextExecQuerier {
 public:
  PoolTx(std::shared_ptr<Conn> conn, bool read_only)
      : conn_(std::move(conn)), read_only_(read_only) {}
  // A transaction dropped without an end is rolled back, so that its connection goes back to
  // the pool outside a transaction.
  ~PoolTx() override { (void)End("ROLLBACK"); }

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

  std::mutex mu_;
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

Result<std::shared_ptr<Conn>> Pool::Acquire(const Context& ctx) {
  BK_TRY(ctx.Err());
  std::unique_ptr<Conn> conn;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return std::unexpected(Error::Make<PoolClosedError>());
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
    if (state_->closed) return std::unexpected(Error::Make<PoolClosedError>());
    ++state_->open;
    state_->variable_limit = limit;
  }
  auto state = state_;
  return std::shared_ptr<Conn>(conn.release(), [state](Conn* c) { GiveBack(state, c); });
}

Result<ExecResult> Pool::Exec(const Context& ctx, std::string_view query,
                              std::span<const Value> args) {
  BK_ASSIGN_OR_RETURN(std::shared_ptr<Conn> conn, Acquire(ctx));
  return conn->Exec(ctx, query, args);
}

Result<std::unique_ptr<Rows>> Pool::Query(const Context& ctx, std::string_view query,
                                          std::span<const Value> args) {
  BK_ASSIGN_OR_RETURN(std::shared_ptr<Conn> conn, Acquire(ctx));
  return QueryOn(std::move(conn), ctx, query, args);
}

Result<int> Pool::VariableLimit(const Context& ctx) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return std::unexpected(Error::Make<PoolClosedError>());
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
    if (state_->closed) return {};
    state_->closed = true;
    state_->open -= static_cast<int>(state_->idle.size());
    idle.swap(state_->idle);
  }
  return {};  // `idle` closes its connections here, outside the lock
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(state_->mu);
  return PoolStats{.open = state_->open, .idle = static_cast<int>(state_->idle.size())};
}

}  // namespace binkeeper::sql
