// The writes: one log entry created per call, and 1,000 through one bulk create, each beside
// the raw statement that does the same work.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/base/context.hpp"
#include "lib/sql/time_format.hpp"
#include "lib/sys/clock.hpp"

namespace binkeeper::bench {
namespace {

constexpr int kBulk = 1'000;
// A line of the length the runner writes.
constexpr const char* kContent = "build of /srv/projects/project-17 finished in 1.42s";
// The statement the baseline steps: the store's columns, its time text, the id from SQLite.
constexpr const char* kInsert = "INSERT INTO `logentries` (`date`, `content`) VALUES (?, ?)";

void BindEntry(RawDb& db, sqlite3_stmt* stmt, const std::string& date) {
  db.Expect(
      sqlite3_bind_text(stmt, 1, date.data(), static_cast<int>(date.size()), SQLITE_TRANSIENT),
      SQLITE_OK, "bind");
  db.Expect(sqlite3_bind_text(stmt, 2, kContent, -1, SQLITE_STATIC), SQLITE_OK, "bind");
}

// One entry in autocommit; its id.
int64_t RawCreate(RawDb& db) {
  Use use(db.Kept(kInsert));
  // The store stamps a new entry with the current time, kept as text.
  BindEntry(db, use.get(), sql::FormatTime(sys::Now()));
  db.Expect(sqlite3_step(use.get()), SQLITE_DONE, "insert");
  return sqlite3_last_insert_rowid(db.handle());
}

// `n` entries in one transaction through one statement; the ids, as the store returns them.
std::vector<int64_t> RawCreateBulk(RawDb& db, int n) {
  std::vector<int64_t> ids;
  ids.reserve(static_cast<size_t>(n));
  db.Exec("BEGIN");
  {
    Use use(db.Kept(kInsert));
    for (int i = 0; i < n; ++i) {
      BindEntry(db, use.get(), sql::FormatTime(sys::Now()));
      db.Expect(sqlite3_step(use.get()), SQLITE_DONE, "insert");
      ids.push_back(sqlite3_last_insert_rowid(db.handle()));
      sqlite3_reset(use.get());
    }
  }
  db.Exec("COMMIT");
  return ids;
}

}  // namespace

void AddWriteOperations() {
  AddOperation({
      .key = "Create",
      .label = "Create, one log entry per call",
      .store =
          [](benchmark::State& state, Location& at) {
            store::Client& client = *at.Get("logentries", true).client;
            const Context ctx = Context::Background();
            for (auto _ : state) {
              auto saved = client.Logentry.Create().SetContent(kContent).Save(ctx);
              if (!Check(state, saved && (*saved)->ID > 0,
                         saved ? "no id" : saved.error().message())) {
                break;
              }
            }
          },
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Get("logentries", false).raw;
            for (auto _ : state) {
              if (!Check(state, RawCreate(db) > 0, "no id")) break;
            }
          },
  });
  AddOperation({
      .key = "CreateBulk",
      .label = "CreateBulk, 1,000 log entries",
      .store =
          [](benchmark::State& state, Location& at) {
            store::Client& client = *at.Get("logentries", true).client;
            const Context ctx = Context::Background();
            for (auto _ : state) {
              std::vector<decltype(client.Logentry.Create())> builders;
              builders.reserve(kBulk);
              for (int i = 0; i < kBulk; ++i) {
                builders.push_back(client.Logentry.Create().SetContent(kContent));
              }
              auto saved = client.Logentry.CreateBulk(std::move(builders)).Save(ctx);
              if (!Check(state, saved && saved->size() == kBulk && saved->back()->ID > 0,
                         saved ? "wrong records" : saved.error().message())) {
                break;
              }
            }
            state.SetItemsProcessed(state.iterations() * kBulk);
          },
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Get("logentries", false).raw;
            for (auto _ : state) {
              std::vector<int64_t> ids = RawCreateBulk(db, kBulk);
              if (!Check(state, ids.size() == kBulk && ids.back() > 0, "no ids")) break;
              benchmark::DoNotOptimize(ids);
            }
            state.SetItemsProcessed(state.iterations() * kBulk);
          },
  });
}

}  // namespace binkeeper::bench
