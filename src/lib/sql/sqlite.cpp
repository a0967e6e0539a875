#include "lib/sql/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "lib/base/format.hpp"
#include "lib/base/recycle.hpp"
#include "lib/sql/time_format.hpp"

namespace binkeeper::sql {
namespace {

// No mutex of the connection's own: the pool hands a connection to one holder at a time, and
// a full mutex would be taken by every sqlite3_column_* call of every row.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the query-string encoding of a key or value ("%3D" and "+").
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<bool> ParseBoolParam(std::string_view key, std::string_view value) {
  const std::string v = Lower(value);
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return std::unexpected(NewError(
      fmt::format("sql/sqlite3: invalid value {} for {}: want one of 0, 1, false, true, no, yes, "
                  "off, on",
                  Quote(value), key)));
}

bool IsTimeDeclType(const std::string& lower) {
  return lower == "datetime" || lower == "date" || lower == "timestamp";
}

// The texts of the times bound in place to one statement.
class InPlaceTimes {
 public:
  // Keeps `text` where it stays until the statement has run; `left` bounds the times still
  // to come, this one included.
  const TimeText& Keep(const TimeText& text, size_t left) {
    if (used_ < first_.size()) return first_[used_++] = text;
    // Room for all that may follow at once: a growing vector would move the texts bound.
    if (more_.capacity() == 0) more_.reserve(left);
    return more_.emplace_back(text);
  }

 private:
  std::array<TimeText, 4> first_;  // what most statements need, without an allocation
  size_t used_ = 0;
  std::vector<TimeText> more_;
};

// Bound copies beyond this many bytes are dropped after the use rather than kept with the
// cached statement until its next one.
constexpr size_t kKeptCopyBytes = 4096;

// Binds `args` to the parameters 1..n of `stmt`. With `in_place` the statement runs to its end
// before `args` go (Exec): texts and blobs are bound where they are, and the texts of times
// are written into `in_place`. Otherwise (rows that outlive the caller's values) SQLite copies
// them; `large_copy` then tells whether a copy is worth dropping after the use.
Error BindArgs(sqlite3* db, sqlite3_stmt* stmt, std::span<const Value> args, InPlaceTimes* in_place,
               bool& large_copy) {
  sqlite3_destructor_type keep = in_place != nullptr ? SQLITE_STATIC : SQLITE_TRANSIENT;
  size_t copied = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const Value& arg = args[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<Null>(arg)) {
      rc = sqlite3_bind_null(stmt, index);
    } else if (auto* v = std::get_if<int64_t>(&arg)) {
      rc = sqlite3_bind_int64(stmt, index, *v);
    } else if (auto* d = std::get_if<double>(&arg)) {
      rc = sqlite3_bind_double(stmt, index, *d);
    } else if (auto* b = std::get_if<bool>(&arg)) {
      rc = sqlite3_bind_int64(stmt, index, *b ? 1 : 0);
    } else if (auto* s = std::get_if<std::string>(&arg)) {
      // data() is never null, so an empty string binds as empty text, not NULL.
      rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), keep, SQLITE_UTF8);
      copied += s->size();
    } else if (auto* blob = std::get_if<Blob>(&arg)) {
      // An empty vector may have a null data(), which SQLite would bind as NULL.
      rc = blob->bytes.empty()
               ? sqlite3_bind_zeroblob(stmt, index, 0)
               : sqlite3_bind_blob64(stmt, index, blob->bytes.data(), blob->bytes.size(), keep);
      copied += blob->bytes.size();
    } else if (auto* t = std::get_if<Time>(&arg)) {
      if (in_place != nullptr) {
        const TimeText& text = in_place->Keep(FormatTimeText(*t), args.size() - i);
        rc = sqlite3_bind_text64(stmt, index, text.chars.data(), text.size, SQLITE_STATIC,
                                 SQLITE_UTF8);
      } else {
        const TimeText text = FormatTimeText(*t);
        rc = sqlite3_bind_text64(stmt, index, text.chars.data(), text.size, SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
      }
    }
    if (rc != SQLITE_OK) {
      return Error::Make<SqliteError>(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    }
  }
  large_copy = in_place == nullptr && copied > kKeptCopyBytes;
  return {};
}

Error ArgCountError(size_t want, size_t got) {
  return NewError(fmt::format("sql: expected {} arguments, got {}", want, got));
}

bool OnlySpace(const char* begin, const char* end) {
  return std::all_of(begin, end, [](unsigned char c) { return std::isspace(c) || c == ';'; });
}

// What a column's declared type makes of its integer and text values.
enum class ColumnKind : uint8_t { kPlain, kTime, kBool };

ColumnKind KindOf(const std::string& decl_type) {
  const std::string lower = Lower(decl_type);
  if (IsTimeDeclType(lower)) return ColumnKind::kTime;
  if (lower == "boolean") return ColumnKind::kBool;
  return ColumnKind::kPlain;
}

}  // namespace

// The columns of a statement's result, worked out once per preparation rather than per row.
struct ResultShape {
  std::vector<std::string> columns;
  std::vector<std::string> decl_types;
  std::vector<ColumnKind> kinds;
};

struct Conn::Statement {
  Statement(sqlite3_stmt* s, std::string t, bool c) : stmt(s), text(std::move(t)), cached(c) {}
  ~Statement() { sqlite3_finalize(stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* stmt;
  std::string text;  // what it is found by; empty when not cached
  uint64_t key = 0;  // TextKey(text); 0 when not cached
  bool cached;
  bool in_use = true;
  // Set while the bindings hold large copies, which the release then drops; others stay
  // until the next use binds every parameter again.
  bool drop_bindings = false;
  uint64_t last_use = 0;
  // Filled by the first query over the statement. SQLite prepares a statement again when the
  // schema changed (SQLITE_SCHEMA), which may change its columns; `reprepares` is SQLite's
  // count of that when the shape was read.
  std::shared_ptr<const ResultShape> shape;
  int reprepares = 0;
};

namespace {

std::shared_ptr<const ResultShape> ReadShape(sqlite3_stmt* stmt) {
  auto shape = std::make_shared<ResultShape>();
  const int n = sqlite3_column_count(stmt);
  shape->columns.reserve(static_cast<size_t>(n));
  shape->decl_types.reserve(static_cast<size_t>(n));
  shape->kinds.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    const char* decl = sqlite3_column_decltype(stmt, i);
    shape->columns.emplace_back(name ? name : "");
    shape->decl_types.emplace_back(decl ? decl : "");
    shape->kinds.push_back(KindOf(shape->decl_types.back()));
  }
  return shape;
}

int Reprepares(sqlite3_stmt* stmt) {
  return sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
}

// Reads the columns of `statement` as of its preparation number `reprepares`; apart from the
// runs that find them read.
[[gnu::noinline]] void ReadShapeOf(Conn::Statement& statement, int reprepares) {
  statement.shape = ReadShape(statement.stmt);
  statement.reprepares = reprepares;
}

std::string_view ColumnText(sqlite3_stmt* stmt, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))};
}

// The value of column `i` of the current row, by storage class and declared type.
Value ReadColumn(sqlite3_stmt* stmt, int i, ColumnKind kind) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_column_int64(stmt, i);
      if (kind == ColumnKind::kTime) return TimeFromUnixInteger(v);
      if (kind == ColumnKind::kBool) return v != 0;
      return v;
    }
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const std::string_view text = ColumnText(stmt, i);
      if (kind == ColumnKind::kTime) return ParseTime(text);
      return std::string(text);
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
      const int n = sqlite3_column_bytes(stmt, i);
      Blob blob;
      if (data != nullptr) blob.bytes.assign(data, data + n);
      return blob;
    }
    default:
      return Null{};
  }
}

std::string_view ValueText(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_value_bytes(value))};
}

// Column `i` into `dst` straight from the statement where the holder's kind is the value's
// own, which is what typed holders meet on every row; true when done. Any other pairing goes
// through ConvertAssign, and these cases give what it gives. The column is read through its
// sqlite3_value, which spares the connection look-up of each sqlite3_column_* call; that value
// is unprotected, which is right for a connection that one holder uses at a time.
bool ScanDirect(sqlite3_stmt* stmt, int i, ColumnKind kind, Holder& dst) {
  sqlite3_value* value = sqlite3_column_value(stmt, i);
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      if (std::holds_alternative<AnyValue>(dst)) return false;
      // A NULL leaves the holder invalid with its zero value; the string keeps its capacity.
      std::visit(
          [](auto& h) {
            using H = std::decay_t<decltype(h)>;
            if constexpr (std::is_same_v<H, NullString>) {
              h.String.clear();
              h.Valid = false;
            } else if constexpr (!std::is_same_v<H, AnyValue>) {
              h = H{};
            }
          },
          dst);
      return true;
    case SQLITE_INTEGER:
      if (kind == ColumnKind::kPlain) {
        if (auto* h = std::get_if<NullInt64>(&dst)) {
          h->Int64 = sqlite3_value_int64(value);
          h->Valid = true;
          return true;
        }
        // A "bool" column holds 0 and 1; other integers take ConvertAssign's error.
        if (auto* h = std::get_if<NullBool>(&dst)) {
          const int64_t v = sqlite3_value_int64(value);
          if (v != 0 && v != 1) return false;
          h->Bool = v == 1;
          h->Valid = true;
          return true;
        }
      } else if (kind == ColumnKind::kBool) {
        if (auto* h = std::get_if<NullBool>(&dst)) {
          h->Bool = sqlite3_value_int64(value) != 0;
          h->Valid = true;
          return true;
        }
      } else if (auto* h = std::get_if<NullTime>(&dst)) {
        h->Time = TimeFromUnixInteger(sqlite3_value_int64(value));
        h->Valid = true;
        return true;
      }
      return false;
    case SQLITE_FLOAT:
      if (auto* h = std::get_if<NullFloat64>(&dst)) {
        h->Float64 = sqlite3_value_double(value);
        h->Valid = true;
        return true;
      }
      return false;
    case SQLITE_TEXT:
      if (kind == ColumnKind::kTime) {
        if (auto* h = std::get_if<NullTime>(&dst)) {
          h->Time = ParseTime(ValueText(value));
          h->Valid = true;
          return true;
        }
      } else if (auto* h = std::get_if<NullString>(&dst)) {
        const std::string_view text = ValueText(value);
        if (text.size() <= h->String.capacity()) {
          h->String.assign(text);
        } else {
          // A holder whose text was moved on (into a record) gets a string of the text's size
          // rather than one grown to twice its old room.
          h->String = std::string(text);
        }
        h->Valid = true;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The rare ways of ScanRow, apart from it: a wrong number of holders, and a column whose
// value and holder are not of one kind, converted as ConvertAssign does.
[[gnu::noinline]] Error HolderCountError(size_t want, size_t got) {
  return NewError(fmt::format("sql: expected {} destination arguments in Scan, not {}", want, got));
}
[[gnu::noinline]] Error ScanConverted(sqlite3_stmt* stmt, const ResultShape& shape, size_t i,
                                      Holder& dst) {
  const ColumnKind kind = shape.kinds[i];
  if (Error err = ConvertAssign(dst, ReadColumn(stmt, static_cast<int>(i), kind))) {
    return WrapWithText(err, fmt::format("sql: Scan error on column index {}, name {}: {}", i,
                                         Quote(shape.columns[i]), err.message()));
  }
  return {};
}

// The current row of `stmt` into `dest`, one holder per column of `shape`.
Error ScanRow(sqlite3_stmt* stmt, const ResultShape& shape, std::span<Holder> dest) {
  const size_t n = shape.columns.size();
  if (dest.size() != n) return HolderCountError(n, dest.size());
  for (size_t i = 0; i < n; ++i) {
    if (ScanDirect(stmt, static_cast<int>(i), shape.kinds[i], dest[i])) continue;
    if (Error err = ScanConverted(stmt, shape, i, dest[i])) return err;
  }
  return {};
}

// Whether a statement that failed with `code` should be prepared afresh next time rather than
// reused: a failed re-preparation (a table gone) leaves it failing the same way.
bool DropAfter(int code) {
  return code == SQLITE_ERROR || code == SQLITE_SCHEMA;
}

class SqliteRows final : public Rows {
 public:
  // Only a context that can end is kept: the others never stop a step.
  SqliteRows(std::shared_ptr<Conn> conn, Conn::Statement* statement, const Context& ctx)
      : conn_(std::move(conn)),
        statement_(statement),
        ctx_(ctx.CanEnd() ? ctx : Context::Background()) {
    if (statement_->shape == nullptr) {
      statement_->shape = ReadShape(statement_->stmt);
      statement_->reprepares = Reprepares(statement_->stmt);
    }
    shape_ = statement_->shape;
  }
  ~SqliteRows() override { Finish(); }

  // Made and dropped by every query.
  BK_RECYCLED_NEW(SqliteRows)

  const std::vector<std::string>& Columns() const override { return shape_->columns; }
  const std::vector<std::string>& DeclTypes() const override { return shape_->decl_types; }

  Result<bool> Next() override {
    has_row_ = false;
    if (statement_ == nullptr) return false;
    if (Error err = ctx_.Err()) {
      Finish();
      return std::unexpected(err);
    }
    const int rc = sqlite3_step(statement_->stmt);
    if (!stepped_ && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
      stepped_ = true;
      RefreshShape();
    }
    if (rc == SQLITE_ROW) {
      has_row_ = true;
      return true;
    }
    // Past the last row or on an error the statement is done: release the connection now,
    // as a reader that stops at the end need not close explicitly.
    Error err = rc == SQLITE_DONE ? Error() : conn_->LastError();
    Finish(rc != SQLITE_DONE && DropAfter(rc & 0xff));
    if (err) return std::unexpected(err);
    return false;
  }

  Error Scan(std::span<Holder> dest) override {
    if (!has_row_) {
      return NewError(statement_ == nullptr ? "sql: Rows are closed"
                                            : "sql: Scan called without calling Next");
    }
    return ScanRow(statement_->stmt, *shape_, dest);
  }

  Error Close() override {
    Finish();
    return {};
  }

 private:
  // After the first step of a statement SQLite may have prepared it again for a changed
  // schema; its columns are then read again. Earlier references to the old lists stay valid
  // while the rows live.
  void RefreshShape() {
    const int reprepares = Reprepares(statement_->stmt);
    if (reprepares == statement_->reprepares) return;
    statement_->shape = ReadShape(statement_->stmt);
    statement_->reprepares = reprepares;
    retired_shape_ = std::move(shape_);
    shape_ = statement_->shape;
  }

  void Finish(bool drop = false) {
    has_row_ = false;
    if (statement_ != nullptr) {
      conn_->Release(statement_, drop);
      statement_ = nullptr;
    }
    conn_.reset();  // after the statement: the connection may go to another holder now
  }

  std::shared_ptr<Conn> conn_;
  Conn::Statement* statement_;  // null once finished
  Context ctx_;
  std::shared_ptr<const ResultShape> shape_;
  std::shared_ptr<const ResultShape> retired_shape_;
  bool stepped_ = false;
  bool has_row_ = false;
};

}  // namespace

Result<ConnParams> ParseDataSourceName(std::string_view dsn) {
  ConnParams params;
  const size_t q = dsn.find('?');
  params.filename = std::string(dsn.starts_with("file:") ? dsn : dsn.substr(0, q));
  if (q == std::string_view::npos) return params;
  std::string_view query = dsn.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    const std::string key = Unescape(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1));
    if (key == "_fk" || key == "_foreign_keys") {
      BK_ASSIGN_OR_RETURN(params.foreign_keys, ParseBoolParam(key, value));
    } else if (key == "_busy_timeout" || key == "_timeout") {
      int ms = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec != std::errc() || end != value.data() + value.size() || ms < 0) {
        return std::unexpected(NewError(
            fmt::format("sql/sqlite3: invalid value {} for {}: want milliseconds as a whole number",
                        Quote(value), key)));
      }
      params.busy_timeout_ms = ms;
    }
  }
  return params;
}

Result<std::unique_ptr<Conn>> Conn::Open(std::string_view dsn) {
  BK_ASSIGN_OR_RETURN(const ConnParams params, ParseDataSourceName(dsn));
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(params.filename.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    Error err = db != nullptr
                    ? Error::Make<SqliteError>(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                    : Error::Make<SqliteError>(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(err);
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Conn> conn(new Conn(db));
  std::vector<std::string> pragmas = {
      fmt::format("PRAGMA busy_timeout = {};", params.busy_timeout_ms)};
  if (params.foreign_keys) {
    pragmas.push_back(fmt::format("PRAGMA foreign_keys = {};", *params.foreign_keys ? 1 : 0));
  }
  pragmas.push_back("PRAGMA locking_mode = NORMAL;");
  pragmas.push_back("PRAGMA synchronous = NORMAL;");
  const Context background = Context::Background();
  for (const std::string& pragma : pragmas) {
    // Run once per connection: not worth a place in the cache.
    BK_TRY(conn->ExecStatements(background, pragma, {}, /*cache=*/false));
  }
  return conn;
}

Conn::Conn(sqlite3* db) : db_(db) {}

Conn::~Conn() {
  statements_.clear();  // finalised before the close, which would otherwise be deferred
  sqlite3_close_v2(db_);
}

Error Conn::LastError() const {
  return Error::Make<SqliteError>(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Result<ExecResult> Conn::Exec(const Context& ctx, std::string_view query,
                              std::span<const Value> args) {
  return ExecStatements(ctx, query, args, /*cache=*/true);
}

Result<ExecResult> Conn::ExecStatements(const Context& ctx, std::string_view query,
                                        std::span<const Value> args, bool cache) {
  ExecResult result;
  const char* tail = query.data();
  const char* const end = query.data() + query.size();
  size_t used = 0;
  while (tail < end) {
    BK_TRY(ctx.Err());
    // A text that is one statement runs from the cache; each of several is prepared in turn.
    Statement* kept = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (cache && tail == query.data() && (kept = Idle(query)) != nullptr) {
      stmt = kept->stmt;
      tail = end;
    } else {
      const char* next = nullptr;
      if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &stmt, &next) != SQLITE_OK) {
        return std::unexpected(LastError());
      }
      const bool whole = tail == query.data() && OnlySpace(next, end);
      tail = next;
      if (stmt == nullptr) continue;  // only white space or a comment was left
      if (cache && whole) kept = Keep(query, stmt);
    }
    auto give_back = [&](bool drop) {
      if (kept != nullptr) {
        Release(kept, drop);
      } else {
        sqlite3_finalize(stmt);
      }
    };
    const auto want = static_cast<size_t>(sqlite3_bind_parameter_count(stmt));
    const size_t left = args.size() - used;
    if (want > left || (OnlySpace(tail, end) && want != left)) {
      give_back(false);
      return std::unexpected(ArgCountError(used + want, args.size()));
    }
    // The statement runs to its end below, while the arguments live: bound in place.
    InPlaceTimes times;
    bool large_copy = false;
    if (Error err = BindArgs(db_, stmt, args.subspan(used, want), &times, large_copy)) {
      give_back(false);
      return std::unexpected(err);
    }
    used += want;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    give_back(rc != SQLITE_DONE && DropAfter(rc & 0xff));
    if (rc != SQLITE_DONE) return std::unexpected(LastError());
    result.last_insert_id = sqlite3_last_insert_rowid(db_);
    result.rows_affected = sqlite3_changes64(db_);
  }
  if (used != args.size()) return std::unexpected(ArgCountError(used, args.size()));
  return result;
}

Result<sqlite3_stmt*> Conn::PrepareSingle(std::string_view query) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, query.data(), static_cast<int>(query.size()), &stmt, &tail) !=
      SQLITE_OK) {
    return std::unexpected(LastError());
  }
  if (stmt == nullptr) return std::unexpected(NewError("sql: empty query"));
  if (!OnlySpace(tail, query.data() + query.size())) {
    sqlite3_finalize(stmt);
    return std::unexpected(NewError("sql: a query must hold a single statement"));
  }
  return stmt;
}

Error Conn::BindAll(sqlite3_stmt* stmt, std::span<const Value> args, bool& large_copy) {
  const auto want = static_cast<size_t>(sqlite3_bind_parameter_count(stmt));
  if (want != args.size()) return ArgCountError(want, args.size());
  return BindArgs(db_, stmt, args, nullptr, large_copy);
}

Result<sqlite3_stmt*> Conn::Prepare(const Context& ctx, std::string_view query,
                                    std::span<const Value> args) {
  BK_TRY(ctx.Err());
  BK_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, PrepareSingle(query));
  bool large_copy = false;
  if (Error err = BindAll(stmt, args, large_copy)) {
    sqlite3_finalize(stmt);
    return std::unexpected(err);
  }
  return stmt;
}

// Apart from the statement's usual way, in which it is found idle.
[[gnu::noinline]] Result<Conn::Statement*> Conn::PrepareKept(std::string_view query) {
  BK_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, PrepareSingle(query));
  return Keep(query, stmt);
}

[[gnu::always_inline]] inline Result<Conn::Statement*> Conn::TakeInline(
    const Context& ctx, std::string_view query, std::span<const Value> args) {
  BK_TRY(ctx.Err());
  Statement* statement = Idle(query);
  if (statement == nullptr) {
    BK_ASSIGN_OR_RETURN(statement, PrepareKept(query));
  }
  // The rows may outlive the arguments: SQLite copies them.
  bool large_copy = false;
  Error err = BindAll(statement->stmt, args, large_copy);
  statement->drop_bindings = large_copy || err;
  if (err) {
    Release(statement);
    return std::unexpected(err);
  }
  return statement;
}

Result<Conn::Statement*> Conn::Take(const Context& ctx, std::string_view query,
                                    std::span<const Value> args) {
  return TakeInline(ctx, query, args);
}

namespace {

// What a kept statement is looked for by, at the same cost for any length of text: the size
// and the first and last eight bytes. Texts that share it are told apart by comparing them.
uint64_t TextKey(std::string_view text) {
  const size_t n = text.size();
  uint64_t head = 0;
  uint64_t tail = 0;
  if (n >= 8) {
    std::memcpy(&head, text.data(), 8);
    std::memcpy(&tail, text.data() + n - 8, 8);
  } else if (n > 0) {
    std::memcpy(&head, text.data(), n);
  }
  return (head * 0x9e3779b97f4a7c15u) ^ ((tail ^ n) * 0xc2b2ae3d27d4eb4fu);
}

// The hint slot of a key: its top bits, where the multiplications mix every byte in.
size_t HintSlot(uint64_t key) {
  return static_cast<size_t>(key >> 58);
}

}  // namespace

// Part of every statement's run: made a part of its callers.
[[gnu::always_inline]] inline Conn::Statement* Conn::Idle(std::string_view query) {
  const uint64_t key = TextKey(query);
  Statement*& hint = hints_[HintSlot(key)];
  auto usable = [key, query](const Statement& s) {
    return s.key == key && s.cached && !s.in_use && s.text == query;
  };
  Statement* found = hint != nullptr && usable(*hint) ? hint : nullptr;
  for (auto it = statements_.begin(); found == nullptr && it != statements_.end(); ++it) {
    if (it->key == key && usable(*it->statement)) found = hint = it->statement.get();
  }
  if (found != nullptr) {
    found->in_use = true;
    found->last_use = ++uses_;
  }
  return found;
}

void Conn::Forget(const Statement* statement) {
  Statement*& hint = hints_[HintSlot(statement->key)];
  if (hint == statement) hint = nullptr;
}

Conn::Statement* Conn::Keep(std::string_view query, sqlite3_stmt* stmt) {
  size_t cached = 0;
  auto oldest = statements_.end();
  for (auto it = statements_.begin(); it != statements_.end(); ++it) {
    const Statement& s = *it->statement;
    if (!s.cached) continue;
    ++cached;
    if (!s.in_use && (oldest == statements_.end() || s.last_use < oldest->statement->last_use)) {
      oldest = it;
    }
  }
  if (cached >= kStatementCacheSize && oldest != statements_.end()) {
    Forget(oldest->statement.get());
    statements_.erase(oldest);
    --cached;
  }
  // With every cached statement in use the new one runs once and goes.
  const bool keep = cached < kStatementCacheSize;
  Kept& kept = statements_.emplace_back(
      Kept{.key = keep ? TextKey(query) : 0,
           .statement = std::make_unique<Statement>(stmt, keep ? std::string(query) : "", keep)});
  Statement* statement = kept.statement.get();
  statement->key = kept.key;
  statement->last_use = ++uses_;
  if (keep) hints_[HintSlot(statement->key)] = statement;
  return statement;
}

void Conn::Release(Statement* statement, bool drop) {
  if (statement->cached && !drop) {
    sqlite3_reset(statement->stmt);
    // Every use binds all of the statement's parameters again, so what the last one bound
    // (values in place, gone with the call that bound them) is never read; only large copies
    // are dropped now rather than kept until then.
    if (statement->drop_bindings) {
      sqlite3_clear_bindings(statement->stmt);
      statement->drop_bindings = false;
    }
    statement->in_use = false;
    return;
  }
  Drop(statement);
}

// Apart from Release's usual way, in which the statement stays.
[[gnu::noinline]] void Conn::Drop(Statement* statement) {
  Forget(statement);
  std::erase_if(statements_,
                [statement](const Kept& kept) { return kept.statement.get() == statement; });
}

size_t Conn::CachedStatements() const {
  return static_cast<size_t>(
      std::count_if(statements_.begin(), statements_.end(),
                    [](const Kept& kept) { return kept.statement->cached; }));
}

Result<bool> Conn::QueryRow(const Context& ctx, std::string_view query, std::span<const Value> args,
                            std::span<Holder> dest) {
  BK_ASSIGN_OR_RETURN(Statement * statement, TakeInline(ctx, query, args));
  sqlite3_stmt* stmt = statement->stmt;
  // The shape as the rows keep it: read at the first use, and again after a step that
  // prepared the statement anew.
  if (statement->shape == nullptr) ReadShapeOf(*statement, Reprepares(stmt));
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
    if (const int reprepares = Reprepares(stmt); reprepares != statement->reprepares) {
      ReadShapeOf(*statement, reprepares);
    }
  }
  if (rc == SQLITE_ROW) {
    Error err = ScanRow(stmt, *statement->shape, dest);
    Release(statement);
    if (err) return std::unexpected(std::move(err));
    return true;
  }
  Error err = rc == SQLITE_DONE ? Error() : LastError();
  Release(statement, rc != SQLITE_DONE && DropAfter(rc & 0xff));
  if (err) return std::unexpected(std::move(err));
  return false;
}

Result<std::unique_ptr<Rows>> QueryOn(std::shared_ptr<Conn> conn, const Context& ctx,
                                      std::string_view query, std::span<const Value> args) {
  BK_ASSIGN_OR_RETURN(Conn::Statement * statement, conn->Take(ctx, query, args));
  return std::make_unique<SqliteRows>(std::move(conn), statement, ctx);
}

}  // namespace binkeeper::sql
