// The reads: All over 10,000 and 100,000 projects into records, Count, Exist and Get by id,
// each beside the raw statement that does the same work.
#include <fmt/format.h>

#include "harness.hpp"
#include "lib/base/context.hpp"
#include "store/project/where.hpp"

namespace binkeeper::bench {
namespace {

// The single-row and count benchmarks share this size, and with it one file per side in each
// location.
constexpr int kSmall = 10'000;
constexpr int kLarge = 100'000;

void StoreAll(benchmark::State& state, Location& at, int n) {
  // Fetched before the loop, so making, filling and warming the file is not timed. The library may
  // enter this function several times to settle the iteration count; later entries find the file
  // already there.
  store::Client& client = *at.Projects(n, true).client;
  const Context ctx = Context::Background();
  for (auto _ : state) {
    // The records are freed at the end of each iteration, so their destruction is part of the
    // measured time, as it is for the raw rows.
    auto nodes = client.Project.Query().All(ctx);
    // The result is tested before it is dereferenced, and the same test picks the message: a wrong
    // size, or the store's own error.
    if (!Check(state, nodes && nodes->size() == static_cast<size_t>(n),
               nodes ? "wrong row count" : nodes.error().message())) {
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
    benchmark::DoNotOptimize(nodes);
  }
  // Makes the reported rate one of projects, not calls: 5 iterations over 10,000 count as 50,000
  // items.
  state.SetItemsProcessed(state.iterations() * n);
}

// Only row counts are checked here, since RawAll throws on an SQLite error.
void RawAllBench(benchmark::State& state, Location& at, int n, bool time_as_text) {
  RawDb& db = *at.Projects(n, false).raw;
  for (auto _ : state) {
    std::vector<RawProject> rows = RawAll(db, time_as_text);
    if (!Check(state, rows.size() == static_cast<size_t>(n), "wrong row count")) break;
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Meant for kSmall and kLarge only: any size other than kSmall is labelled 100,000.
void AddAll(int n) {
  // The lambdas take `n` by value because they run long after this call has returned.
  AddOperation({
      .key = fmt::format("All_{}", n),
      .label = fmt::format("All, {} projects", n == kSmall ? "10,000" : "100,000"),
      .store = [n](benchmark::State& s, Location& at) { StoreAll(s, at, n); },
      .raw = [n](benchmark::State& s, Location& at) { RawAllBench(s, at, n, false); },
  });
  // Added straight after its main row, since a note is read against the store row above it. The
  // null store side makes main register a raw benchmark only.
  AddOperation({
      .key = fmt::format("All_{}_time_text", n),
      .label = "  note: raw keeping create_time as text",
      .store = nullptr,
      .raw = [n](benchmark::State& s, Location& at) { RawAllBench(s, at, n, true); },
  });
}

}  // namespace

// Call it once per process: each call appends to the shared list, so a second one would double the
// rows.
void AddReadOperations() {
  AddAll(kSmall);
  AddAll(kLarge);

  AddOperation({
      .key = "Count",
      .label = "Count, 10,000 projects",
      .store =
          [](benchmark::State& state, Location& at) {
            store::Client& client = *at.Projects(kSmall, true).client;
            const Context ctx = Context::Background();
            for (auto _ : state) {
              auto n = client.Project.Query().Count(ctx);
              if (!Check(state, n && *n == kSmall, n ? "wrong count" : n.error().message())) break;
            }
          },
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Projects(kSmall, false).raw;
            for (auto _ : state) {
              // The statement is prepared by the first call and reused by the later ones.
              if (!Check(state, RawCount(db, RawStatement::kCount) == kSmall, "wrong count")) {
                break;
              }
            }
          },
  });
  AddOperation({
      .key = "Count_star",
      .label = "  note: raw SELECT COUNT(*)",
      .store = nullptr,
      .raw =
          [](benchmark::State& state, Location& at) {
            // The same file as the raw side of Count, so the two figures differ by the statement
            // alone.
            RawDb& db = *at.Projects(kSmall, false).raw;
            for (auto _ : state) {
              if (!Check(state, RawCount(db, RawStatement::kCountStar) == kSmall, "wrong count")) {
                break;
              }
            }
          },
  });

  AddOperation({
      .key = "Exist",
      .label = "Exist by id",
      .store =
          [](benchmark::State& state, Location& at) {
            store::Client& client = *at.Projects(kSmall, true).client;
            const Context ctx = Context::Background();
            // Starts from 0 in every run, so both sides ask for the same ids in the same order: 1,
            // 7920, 5839 and so on. 7919 shares no factor with 10,000, so each id comes up once
            // before any repeats.
            int64_t i = 0;
            for (auto _ : state) {
              // The query is built anew in each iteration, so its construction counts towards the
              // store's time.
              auto found =
                  client.Project.Query().Where(store::project::ID(NthId(i++, kSmall))).Exist(ctx);
              // A failed call and a false answer both end the run, with different messages; every
              // id asked for exists.
              if (!Check(state, found && *found, found ? "not found" : found.error().message())) {
                break;
              }
            }
          },
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Projects(kSmall, false).raw;
            int64_t i = 0;
            for (auto _ : state) {
              if (!Check(state, RawExist(db, NthId(i++, kSmall)), "not found")) break;
            }
          },
  });

  AddOperation({
      .key = "Get",
      .label = "Get by id",
      .store =
          [](benchmark::State& state, Location& at) {
            store::Client& client = *at.Projects(kSmall, true).client;
            const Context ctx = Context::Background();
            int64_t i = 0;
            for (auto _ : state) {
              // Held in a variable because the counter moves on, while the check below needs the
              // same id again.
              const int64_t id = NthId(i++, kSmall);
              auto node = client.Project.Get(ctx, id);
              if (!Check(state, node && (*node)->ID == id,
                         node ? "wrong id" : node.error().message())) {
                break;
              }
              benchmark::DoNotOptimize(node);
            }
          },
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Projects(kSmall, false).raw;
            // Lives outside the loop so that its strings keep their room and later rows need fewer
            // allocations.
            RawProject row;
            int64_t i = 0;
            for (auto _ : state) {
              const int64_t id = NthId(i++, kSmall);
              // RawGet must come first: it fills `row`, whose id is compared only when a row was
              // found.
              if (!Check(state, RawGet(db, id, row) && row.id == id, "not found")) break;
              benchmark::DoNotOptimize(row);
            }
          },
  });
  AddOperation({
      .key = "Get_prepare_per_call",
      .label = "  note: raw preparing the statement per call",
      .store = nullptr,
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Projects(kSmall, false).raw;
            RawProject row;
            int64_t i = 0;
            for (auto _ : state) {
              const int64_t id = NthId(i++, kSmall);
              // Does the same work as Get's raw side on the same file and ids, so the gap between
              // the two is the cost of preparing and finalising.
              if (!Check(state, RawGetPreparedPerCall(db, id, row) && row.id == id, "not found")) {
                break;
              }
              benchmark::DoNotOptimize(row);
            }
          },
  });
}

}  // namespace binkeeper::bench
