// The writes: one log entry created per call, 1,000 through one bulk create, one project's
// user updated and one project deleted by id, each beside the raw statements that do the same
// work.
#include <sqlite3.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "lib/base/context.hpp"
#include "lib/sys/clock.hpp"

namespace binkeeper::bench {
namespace {

constexpr int kBulk = kBulkEntries;
// The projects that the update and the delete work over.
constexpr int kProjects = 10'000;
// A line of the length the runner writes.
constexpr const char* kContent = "build of /srv/projects/project-17 finished in 1.42s";
// The users an update sets in turn, so that every update changes the row.
constexpr std::string_view kUsers[] = {"deploy", "www-data"};

// Binds an entry's values in place: they outlive the step.
void BindEntry(RawDb& db, sqlite3_stmt* stmt, const char* date, size_t size) {
  db.Expect(sqlite3_bind_text(stmt, 1, date, static_cast<int>(size), SQLITE_STATIC), SQLITE_OK,
            "bind");
  db.Expect(sqlite3_bind_text(stmt, 2, kContent, -1, SQLITE_STATIC), SQLITE_OK, "bind");
}

// One entry in autocommit; its id.
int64_t RawCreate(RawDb& db) {
  Use use(db, RawStatement::kInsertEntry);
  // The store stamps a new entry with the current time, kept as text.
  char date[kTimeTextRoom];
  BindEntry(db, use.get(), date, WriteTime(sys::Now(), date));
  db.Expect(sqlite3_step(use.get()), SQLITE_DONE, "insert");
  return sqlite3_last_insert_rowid(db.handle());
}

// kBulk entries in one statement, as the store writes them; the ids, as the store returns
// them: the consecutive row ids of the statement's rows.
std::vector<int64_t> RawCreateBulk(RawDb& db) {
  Use use(db, RawStatement::kInsertEntries);
  sqlite3_stmt* stmt = use.get();
  // The dates stay in place until the step.
  std::vector<std::array<char, kTimeTextRoom>> dates(kBulk);
  for (int i = 0; i < kBulk; ++i) {
    char* date = dates[static_cast<size_t>(i)].data();
    const size_t size = WriteTime(sys::Now(), date);
    db.Expect(sqlite3_bind_text(stmt, 2 * i + 1, kContent, -1, SQLITE_STATIC), SQLITE_OK, "bind");
    db.Expect(sqlite3_bind_text(stmt, 2 * i + 2, date, static_cast<int>(size), SQLITE_STATIC),
              SQLITE_OK, "bind");
  }
  db.Expect(sqlite3_step(stmt), SQLITE_DONE, "insert");
  const int64_t last = sqlite3_last_insert_rowid(db.handle());
  std::vector<int64_t> ids(kBulk);
  for (int i = 0; i < kBulk; ++i) ids[static_cast<size_t>(i)] = last - (kBulk - 1 - i);
  return ids;
}

// `n` entries in one transaction, one statement each.
std::vector<int64_t> RawCreateEach(RawDb& db, int n) {
  std::vector<int64_t> ids;
  ids.reserve(static_cast<size_t>(n));
  db.Exec("BEGIN");
  {
    Use use(db, RawStatement::kInsertEntry);
    char date[kTimeTextRoom];
    for (int i = 0; i < n; ++i) {
      BindEntry(db, use.get(), date, WriteTime(sys::Now(), date));
      db.Expect(sqlite3_step(use.get()), SQLITE_DONE, "insert");
      ids.push_back(sqlite3_last_insert_rowid(db.handle()));
      sqlite3_reset(use.get());
    }
  }
  db.Exec("COMMIT");
  return ids;
}

void FillAll(RawDb& db) {
  FillProjects(db, kProjects);
}

// The file of projects that the deletes empty, full again.
void RefillProjects(RawDb& db) {
  db.Exec("DELETE FROM projects");
  FillProjects(db, kProjects);
}

// Deletes ids 1, 2, ... in turn through `remove` (true when the row was there); the table is
// filled again, outside the timing, when the run has deleted every row. A run starts on a
// full table, and one of few iterations (under callgrind) never fills it again.
template <class Remove>
void DeleteInTurn(benchmark::State& state, RawDb& db, Remove&& remove) {
  sqlite3_stmt* count = db.Statement(RawStatement::kCount);
  db.Expect(sqlite3_step(count), SQLITE_ROW, "count");
  const bool full = sqlite3_column_int64(count, 0) == kProjects;
  sqlite3_reset(count);
  if (!full) RefillProjects(db);
  int64_t next = 1;
  for (auto _ : state) {
    if (next > kProjects) {
      state.PauseTiming();
      RefillProjects(db);
      next = 1;
      state.ResumeTiming();
    }
    if (!Check(state, remove(next++), "not deleted")) break;
  }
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
              std::vector<int64_t> ids = RawCreateBulk(db);
              if (!Check(state, ids.size() == kBulk && ids.back() > 0, "no ids")) break;
              benchmark::DoNotOptimize(ids);
            }
            state.SetItemsProcessed(state.iterations() * kBulk);
          },
  });
  AddOperation({
      .key = "CreateBulk_each",
      .label = "  note: raw one INSERT per entry, in a transaction",
      .store = nullptr,
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Get("logentries", false).raw;
            for (auto _ : state) {
              std::vector<int64_t> ids = RawCreateEach(db, kBulk);
              if (!Check(state, ids.size() == kBulk && ids.back() > 0, "no ids")) break;
              benchmark::DoNotOptimize(ids);
            }
            state.SetItemsProcessed(state.iterations() * kBulk);
          },
  });
  AddOperation({
      .key = "UpdateOne",
      .label = "UpdateOneID(id).SetUser(..).Save",
      .store =
          [](benchmark::State& state, Location& at) {
            store::Client& client = *at.Get("projects-update", true, FillAll).client;
            const Context ctx = Context::Background();
            int64_t i = 0;
            for (auto _ : state) {
              const int64_t id = NthId(i, kProjects);
              const std::string_view user = kUsers[i++ % 2];
              auto saved = client.Project.UpdateOneID(id).SetUser(std::string(user)).Save(ctx);
              if (!Check(state, saved && (*saved)->ID == id && (*saved)->User == user,
                         saved ? "wrong record" : saved.error().message())) {
                break;
              }
            }
          },
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Get("projects-update", false, FillAll).raw;
            RawProject row;
            int64_t i = 0;
            for (auto _ : state) {
              const int64_t id = NthId(i, kProjects);
              const std::string_view user = kUsers[i++ % 2];
              if (!Check(state,
                         RawUpdateUser(db, id, user, row) && row.id == id && row.user == user,
                         "wrong row")) {
                break;
              }
            }
          },
  });
  AddOperation({
      .key = "DeleteOne",
      .label = "DeleteOneID(id).Exec",
      .store =
          [](benchmark::State& state, Location& at) {
            Dataset& file = at.Get("projects-delete", true, FillAll);
            store::Client& client = *file.client;
            const Context ctx = Context::Background();
            DeleteInTurn(state, *file.raw,
                         [&](int64_t id) { return !client.Project.DeleteOneID(id).Exec(ctx); });
          },
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Get("projects-delete", false, FillAll).raw;
            DeleteInTurn(state, db, [&](int64_t id) { return RawDelete(db, id); });
          },
  });
}

}  // namespace binkeeper::bench
