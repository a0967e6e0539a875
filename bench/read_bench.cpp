// The reads: All over 10,000 and 100,000 projects into records, Count, Exist and Get by id,
// each beside the raw statement that does the same work.
#include <sqlite3.h>

#include <stdexcept>

#include <fmt/format.h>

#include "harness.hpp"
#include "lib/base/context.hpp"
#include "lib/sql/driver.hpp"
#include "store/project/where.hpp"

namespace binkeeper::bench {
namespace {

constexpr int kSmall = 10'000;
constexpr int kLarge = 100'000;

// The ids that the single-row reads ask for in turn: spread over the table, all present.
int64_t NthId(int64_t i, int n) {
  return 1 + (i * 7919) % n;
}

void StoreAll(benchmark::State& state, Location& at, int n) {
  store::Client& client = *at.Projects(n, true).client;
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto nodes = client.Project.Query().All(ctx);
    if (!Check(state, nodes && nodes->size() == static_cast<size_t>(n),
               nodes ? "wrong row count" : nodes.error().message())) {
      break;
    }
    benchmark::DoNotOptimize(nodes);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void RawAllBench(benchmark::State& state, Location& at, int n, bool time_as_text) {
  RawDb& db = *at.Projects(n, false).raw;
  for (auto _ : state) {
    std::vector<RawProject> rows = RawAll(db, time_as_text);
    if (!Check(state, rows.size() == static_cast<size_t>(n), "wrong row count")) break;
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void AddAll(int n) {
  AddOperation({
      .key = fmt::format("All_{}", n),
      .label = fmt::format("All, {} projects", n == kSmall ? "10,000" : "100,000"),
      .store = [n](benchmark::State& s, Location& at) { StoreAll(s, at, n); },
      .raw = [n](benchmark::State& s, Location& at) { RawAllBench(s, at, n, false); },
  });
  AddOperation({
      .key = fmt::format("All_{}_time_text", n),
      .label = "  note: raw keeping create_time as text",
      .store = nullptr,
      .raw = [n](benchmark::State& s, Location& at) { RawAllBench(s, at, n, true); },
  });
}

// Passes everything on and keeps the text of each query.
class Recorder : public sql::Driver {
 public:
  explicit Recorder(std::shared_ptr<sql::Driver> inner) : inner_(std::move(inner)) {}
  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override {
    return inner_->Exec(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    texts.emplace_back(query);
    return inner_->Query(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx) override {
    return inner_->BeginTx(ctx);
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx,
                                           const sql::TxOptions& options) override {
    return inner_->BeginTx(ctx, options);
  }
  std::string Dialect() const override { return inner_->Dialect(); }
  Error Close() override { return Error(); }  // the inner driver belongs to the dataset

  std::vector<std::string> texts;

 private:
  std::shared_ptr<sql::Driver> inner_;
};

}  // namespace

void VerifyReadStatements(Location& at) {
  Dataset& file = at.Projects(kSmall, true);
  auto recorder = std::make_shared<Recorder>(file.client->config_.driver);
  store::Client client = store::NewClient({store::Driver(recorder)});
  const Context ctx = Context::Background();
  auto check = [&](const char* what, bool ok, const std::string& want) {
    const std::string got = recorder->texts.empty() ? "(none)" : recorder->texts.back();
    if (!ok || recorder->texts.size() != 1 || got != want) {
      throw std::runtime_error(
          fmt::format("{}: the store ran {} where the baseline runs {}", what, got, want));
    }
    recorder->texts.clear();
  };
  check("All", client.Project.Query().All(ctx).has_value(), SelectAllProjects());
  check("Count", client.Project.Query().Count(ctx).has_value(), CountProjects());
  check("Exist", client.Project.Query().Where(store::project::ID(1)).Exist(ctx).value_or(false),
        SelectIdExists());
  check("Get", client.Project.Get(ctx, 1).has_value(), SelectProjectById());
}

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
            const std::string text = CountProjects();
            for (auto _ : state) {
              if (!Check(state, RawCount(db, text) == kSmall, "wrong count")) break;
            }
          },
  });
  AddOperation({
      .key = "Count_star",
      .label = "  note: raw SELECT COUNT(*)",
      .store = nullptr,
      .raw =
          [](benchmark::State& state, Location& at) {
            RawDb& db = *at.Projects(kSmall, false).raw;
            const std::string text(kCountStar);
            for (auto _ : state) {
              if (!Check(state, RawCount(db, text) == kSmall, "wrong count")) break;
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
            int64_t i = 0;
            for (auto _ : state) {
              auto found =
                  client.Project.Query().Where(store::project::ID(NthId(i++, kSmall))).Exist(ctx);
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
            int64_t i = 0;
            for (auto _ : state) {
              const int64_t id = NthId(i++, kSmall);
              auto row = RawGet(db, id);
              if (!Check(state, row && row->id == id, "not found")) break;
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
            int64_t i = 0;
            for (auto _ : state) {
              const int64_t id = NthId(i++, kSmall);
              auto row = RawGetPreparedPerCall(db, id);
              if (!Check(state, row && row->id == id, "not found")) break;
              benchmark::DoNotOptimize(row);
            }
          },
  });
}

}  // namespace binkeeper::bench
