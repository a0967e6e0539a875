/*
 * Turns executed statements into an SQL script on a stream, while queries go to the wrapped
 * driver. Exec, on the driver or in a transaction, goes through Write, which puts the arguments
 * into the text and ends the statement. Since nothing is executed, a later query does not see the
 * effect of earlier statements. The stream is held by reference and must outlive the driver and
 * its transactions.
 */
#include "lib/migrate/write_driver.hpp"

#include <fmt/format.h>

#include "lib/migrate/sqlite.hpp"
#include "lib/sql/time_format.hpp"

namespace binkeeper::migrate {

namespace {

std::string Literal(const sql::Value& value) {
  struct Visitor {
    std::string operator()(const sql::Null&) const { return "NULL"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    // Bools are stored as 1 and 0.
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(const std::string& s) const { return sqlite::QuoteString(s); }
    std::string operator()(const sql::Blob& b) const {
      std::string out = "X'";
      // Two digits per byte keep the literal's length even: the bytes 1 and 255 become X'01FF'.
      for (uint8_t byte : b.bytes) out += fmt::format("{:02X}", byte);
      return out + "'";
    }
    std::string operator()(const Time& t) const { return sqlite::QuoteString(sql::FormatTime(t)); }
  };
  return std::visit(Visitor{}, value);
}

Error Write(std::ostream& out, std::string_view query, std::span<const sql::Value> args) {
  // Arguments are inlined before any output, so a mismatch in their number leaves the stream
  // untouched.
  BK_ASSIGN_OR_RETURN(std::string text, InlineArgs(query, args));
  // Trailing blanks are removed first; otherwise a statement ending in "; " would get a second
  // semicolon.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) {
    text.pop_back();
  }
  if (!text.ends_with(';')) text += ';';
  text += '\n';
  out << text;
  // Flushing before the check lets a failure of the underlying output show up with the statement
  // that caused it.
  out.flush();
  if (!out) return NewError("sql/schema: writing statement: output stream failed");
  return Error();
}

// Holds its own share of the driver, so it can still query after the WriteDriver is gone. No BEGIN
// or COMMIT is written, and a rollback does not take back lines already written.
class WriteTx : public sql::Tx {
 public:
  WriteTx(std::shared_ptr<sql::Driver> driver, std::ostream& out)
      : driver_(std::move(driver)), out_(out) {}
  Result<sql::ExecResult> Exec(const Context&, std::string_view query,
                               std::span<const sql::Value> args) override {
    BK_TRY(Write(out_, query, args));
    // A default result, as no statement ran that could report anything.
    return sql::ExecResult{};
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    return driver_->Query(ctx, query, args);
  }
  Error Commit() override { return Error(); }
  Error Rollback() override { return Error(); }

 private:
  std::shared_ptr<sql::Driver> driver_;
  std::ostream& out_;
};

}  // namespace

Result<std::string> InlineArgs(std::string_view query, std::span<const sql::Value> args) {
  std::string out;
  size_t placeholders = 0;
  // Holds the quote character that opened the current quoted stretch, or 0 outside one. A question
  // mark inside quotes is copied as text.
  char quote = 0;
  for (char c : query) {
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens, which is the same
      out += c;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out += c;
    } else if (c == '?') {
      // Surplus placeholders write nothing but are still counted, so two of them with one argument
      // are reported as 2 against 1. Inserted literals are not scanned again, so a question mark
      // within an argument does no harm.
      if (placeholders < args.size()) out += Literal(args[placeholders]);
      ++placeholders;
    } else {
      out += c;
    }
  }
  if (placeholders != args.size()) {
    return std::unexpected(NewError(fmt::format(
        "sql/schema: statement has {} placeholders but {} arguments", placeholders, args.size())));
  }
  return out;
}

WriteDriver::WriteDriver(std::shared_ptr<sql::Driver> driver, std::ostream& out)
    : driver_(std::move(driver)), out_(out) {}

Result<sql::ExecResult> WriteDriver::Exec(const Context&, std::string_view query,
                                          std::span<const sql::Value> args) {
  BK_TRY(Write(out_, query, args));
  return sql::ExecResult{};
}

Result<std::unique_ptr<sql::Rows>> WriteDriver::Query(const Context& ctx, std::string_view query,
                                                      std::span<const sql::Value> args) {
  return driver_->Query(ctx, query, args);
}

Result<std::unique_ptr<sql::Tx>> WriteDriver::BeginTx(const Context&) {
  return std::make_unique<WriteTx>(driver_, out_);
}

Result<std::unique_ptr<sql::Tx>> WriteDriver::BeginTx(const Context&, const sql::TxOptions&) {
  // The options are ignored because no real transaction is opened.
  return std::make_unique<WriteTx>(driver_, out_);
}

std::string WriteDriver::Dialect() const {
  return driver_->Dialect();
}

Error WriteDriver::Close() {
  return Error();
}

}  // namespace binkeeper::migrate
