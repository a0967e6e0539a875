#include "lib/sql/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "lib/base/format.hpp"
#include "lib/sql/time_format.hpp"

namespace binkeeper::sql {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;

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

Error BindArgs(sqlite3* db, sqlite3_stmt* stmt, std::span<const Value> args) {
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
      rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* blob = std::get_if<Blob>(&arg)) {
      // An empty vector may have a null data(), which SQLite would bind as NULL.
      rc = blob->bytes.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                               : sqlite3_bind_blob64(stmt, index, blob->bytes.data(),
                                                     blob->bytes.size(), SQLITE_TRANSIENT);
    } else if (auto* t = std::get_if<sys::Time>(&arg)) {
      const std::string text = FormatTime(*t);
      rc =
          sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) {
      return Error::Make<SqliteError>(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    }
  }
  return {};
}

Error ArgCountError(size_t want, size_t got) {
  return NewError(fmt::format("sql: expected {} arguments, got {}", want, got));
}

bool OnlySpace(const char* begin, const char* end) {
  return std::all_of(begin, end, [](unsigned char c) { return std::isspace(c) || c == ';'; });
}

// The value of column `i` of the current row, by storage class and declared type.
Value ReadColumn(sqlite3_stmt* stmt, int i, const std::string& decl_lower) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_column_int64(stmt, i);
      if (IsTimeDeclType(decl_lower)) return TimeFromUnixInteger(v);
      if (decl_lower == "boolean") return v != 0;
      return v;
    }
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      std::string s(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      if (IsTimeDeclType(decl_lower)) return ParseTime(s);
      return s;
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

class SqliteRows : public Rows {
 public:
  SqliteRows(std::shared_ptr<Conn> conn, sqlite3_stmt* stmt, Context ctx)
      : conn_(std::move(conn)), stmt_(stmt), ctx_(std::move(ctx)) {
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      const char* decl = sqlite3_column_decltype(stmt_, i);
      columns_.emplace_back(name ? name : "");
      decl_types_.emplace_back(decl ? decl : "");
      decl_lower_.push_back(Lower(decl_types_.back()));
    }
  }
  ~SqliteRows() override { Finish(); }

  const std::vector<std::string>& Columns() const override { return columns_; }
  const std::vector<std::string>& DeclTypes() const override { return decl_types_; }

  Result<bool> Next() override {
    has_row_ = false;
    if (stmt_ == nullptr) return false;
    if (Error err = ctx_.Err()) {
      Finish();
      return std::unexpected(err);
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      row_.clear();
      for (size_t i = 0; i < columns_.size(); ++i) {
        row_.push_back(ReadColumn(stmt_, static_cast<int>(i), decl_lower_[i]));
      }
      has_row_ = true;
      return true;
    }
    // Past the last row or on an error the statement is done: release the connection now,
    // as a reader that stops at the end need not close explicitly.
    Error err = rc == SQLITE_DONE ? Error() : conn_->LastError();
    Finish();
    if (err) return std::unexpected(err);
    return false;
  }

  Error Scan(std::span<Holder> dest) override {
    if (!has_row_) {
      return NewError(stmt_ == nullptr ? "sql: Rows are closed"
                                       : "sql: Scan called without calling Next");
    }
    if (dest.size() != row_.size()) {
      return NewError(fmt::format("sql: expected {} destination arguments in Scan, not {}",
                                  row_.size(), dest.size()));
    }
    for (size_t i = 0; i < dest.size(); ++i) {
      if (Error err = ConvertAssign(dest[i], row_[i])) {
        return WrapWithText(err, fmt::format("sql: Scan error on column index {}, name {}: {}", i,
                                             Quote(columns_[i]), err.message()));
      }
    }
    return {};
  }

  Error Close() override {
    Finish();
    return {};
  }

 private:
  void Finish() {
    has_row_ = false;
    if (stmt_ != nullptr) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
    row_.clear();
    conn_.reset();
  }

  std::shared_ptr<Conn> conn_;
  sqlite3_stmt* stmt_;
  Context ctx_;
  std::vector<std::string> columns_;
  std::vector<std::string> decl_types_;
  std::vector<std::string> decl_lower_;
  std::vector<Value> row_;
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
    BK_TRY(conn->Exec(background, pragma, {}));
  }
  return conn;
}

Conn::~Conn() {
  sqlite3_close_v2(db_);
}

Error Conn::LastError() const {
  return Error::Make<SqliteError>(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Result<ExecResult> Conn::Exec(const Context& ctx, std::string_view query,
                              std::span<const Value> args) {
  ExecResult result;
  const char* tail = query.data();
  const char* const end = query.data() + query.size();
  size_t used = 0;
  while (tail < end) {
    BK_TRY(ctx.Err());
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &stmt, &next) != SQLITE_OK) {
      return std::unexpected(LastError());
    }
    tail = next;
    if (stmt == nullptr) continue;  // only white space or a comment was left
    const auto want = static_cast<size_t>(sqlite3_bind_parameter_count(stmt));
    const size_t left = args.size() - used;
    if (want > left || (OnlySpace(tail, end) && want != left)) {
      sqlite3_finalize(stmt);
      return std::unexpected(ArgCountError(used + want, args.size()));
    }
    if (Error err = BindArgs(db_, stmt, args.subspan(used, want))) {
      sqlite3_finalize(stmt);
      return std::unexpected(err);
    }
    used += want;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::unexpected(LastError());
    result.last_insert_id = sqlite3_last_insert_rowid(db_);
    result.rows_affected = sqlite3_changes64(db_);
  }
  if (used != args.size()) return std::unexpected(ArgCountError(used, args.size()));
  return result;
}

Result<sqlite3_stmt*> Conn::Prepare(const Context& ctx, std::string_view query,
                                    std::span<const Value> args) {
  BK_TRY(ctx.Err());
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
  const auto want = static_cast<size_t>(sqlite3_bind_parameter_count(stmt));
  if (want != args.size()) {
    sqlite3_finalize(stmt);
    return std::unexpected(ArgCountError(want, args.size()));
  }
  if (Error err = BindArgs(db_, stmt, args)) {
    sqlite3_finalize(stmt);
    return std::unexpected(err);
  }
  return stmt;
}

Result<std::unique_ptr<Rows>> QueryOn(std::shared_ptr<Conn> conn, const Context& ctx,
                                      std::string_view query, std::span<const Value> args) {
  BK_ASSIGN_OR_RETURN(sqlite3_stmt * stmt, conn->Prepare(ctx, query, args));
  return std::make_unique<SqliteRows>(std::move(conn), stmt, ctx);
}

}  // namespace binkeeper::sql
