#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "store/client.hpp"
#include "store/core/aggregate.hpp"
#include "store/core/streaming.hpp"
#include "store/store_fixture.hpp"

namespace binkeeper::store {
namespace {

using testing::Row;
using testing::StoreTest;

class ScanEachTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    InsertProject("a");
    InsertProject("b", "/opt/b");
    InsertProject("a");
  }
  ProjectQuery Projects(std::vector<std::shared_ptr<Interceptor>> inters = {}) {
    return ProjectQuery(config_, std::move(inters));
  }
  const std::string& LastText() {
    EXPECT_FALSE(driver_->calls.empty());
    static const std::string none;
    return driver_->calls.empty() ? none : driver_->calls.back().text;
  }
  // The rows that ScanEach hands on, in order.
  template <class T, class B>
  Error Streamed(const B& builder, std::vector<T>& out) {
    return builder.template ScanEach<T>(ctx_, [&out](T&& row) { out.push_back(std::move(row)); });
  }

  const Context ctx_ = Context::Background();
};

// Each element kind arrives in row order, as Scan lists it, from the same statement.
TEST_F(ScanEachTest, RowsArriveInOrderAsScanListsThem) {
  auto same = [&](const auto& builder, auto element) {
    using T = decltype(element);
    std::vector<T> listed, streamed;
    ASSERT_FALSE(builder.Scan(ctx_, &listed));
    const std::string listed_text = LastText();
    ASSERT_FALSE(Streamed(builder, streamed));
    EXPECT_EQ(LastText(), listed_text);
    EXPECT_EQ(streamed, listed);
    EXPECT_FALSE(streamed.empty());
    EXPECT_EQ(driver_->open_rows, 0);
  };
  same(Projects().Select({"user"}), std::string());
  same(Projects().Select({"id"}), int64_t{});
  same(Projects().Select({"id", "user", "binary_target_path"}),
       std::tuple<int64_t, std::string, std::string>());
  same(Projects().Select({"user", "binary_target_path"}), Row());
  same(Projects().GroupBy("user").Aggregate(Count()), std::tuple<std::string, int64_t>());
  same(Projects().Aggregate(Max("id")), int64_t{});

  std::vector<std::string> users;
  ASSERT_FALSE(Streamed(Projects().Select({"user"}), users));
  EXPECT_EQ(users, (std::vector<std::string>{"a", "b", "a"}));
  std::vector<std::tuple<std::string, int64_t>> groups;
  ASSERT_FALSE(Streamed(Projects().GroupBy("user").Aggregate(Count()), groups));
  EXPECT_EQ(groups, (std::vector<std::tuple<std::string, int64_t>>{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(LastText(),
            "SELECT `projects`.`user`, COUNT(*) FROM `projects` GROUP BY `projects`.`user`");
}

// An error from the function, or an exception, ends the scan at once with the rows closed; the
// builder and its query stay as they were and run again in full.
TEST_F(ScanEachTest, TheFunctionStopsTheScan) {
  auto projection = Projects().Select({"id"});
  projection.Order(project::ByID());
  std::vector<int64_t> seen;
  Error err = projection.ScanEach<int64_t>(ctx_, [&seen](int64_t id) -> Error {
    seen.push_back(id);
    return id == 2 ? NewError("enough") : Error();
  });
  EXPECT_EQ(err.message(), "enough");
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(driver_->open_rows, 0);

  seen.clear();
  EXPECT_THROW((void)projection.ScanEach<int64_t>(ctx_,
                                                  [&seen](int64_t id) {
                                                    seen.push_back(id);
                                                    throw std::runtime_error("thrown");
                                                  }),
               std::runtime_error);
  EXPECT_EQ(seen, std::vector<int64_t>{1});
  EXPECT_EQ(driver_->open_rows, 0);

  auto grouping = Projects().GroupBy("user");
  int calls = 0;
  EXPECT_THROW(grouping.ScanEachX<std::string>(ctx_,
                                               [&calls](std::string&&) -> Error {
                                                 ++calls;
                                                 return NewError("stop");
                                               }),
               FatalError);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(driver_->open_rows, 0);

  // Both builders, kept, run again from the first row.
  seen.clear();
  ASSERT_FALSE(Streamed(projection, seen));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(projection.IntsX(ctx_), (std::vector<int64_t>{1, 2, 3}));
  std::vector<std::string> users;
  ASSERT_FALSE(Streamed(grouping, users));
  EXPECT_EQ(users, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(driver_->open_rows, 0);
}

// The interceptors run around a streamed scan under the operation name of Scan and see the
// number of rows handed on; a chain that puts anything else in its place fails the scan.
TEST_F(ScanEachTest, InterceptorsRunAroundIt) {
  std::vector<std::string> seen;
  auto spy = InterceptFunc([&seen](Querier next) -> Querier {
    return [&seen, next](const Context& inner, Query& query) -> Result<Value> {
      auto qc = QueryFromContext(inner);
      seen.push_back((qc ? qc->Op : "none") + " in" +
                     (dynamic_cast<ProjectQuery*>(&query) ? "" : " other"));
      Result<Value> value = next(inner, query);
      const auto* streamed = value ? std::any_cast<StreamedScan>(&*value) : nullptr;
      seen.push_back(streamed ? "out " + std::to_string(streamed->rows) : "out ?");
      return value;
    };
  });
  std::vector<std::string> users;
  ASSERT_FALSE(Streamed(Projects({spy}).Select({"user"}), users));
  ASSERT_FALSE(Streamed(Projects({spy}).GroupBy("user"), users));
  EXPECT_EQ(users, (std::vector<std::string>{"a", "b", "a", "a", "b"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"Select in", "out 3", "GroupBy in", "out 2"}));

  struct Case {
    const char* name;
    std::shared_ptr<Interceptor> inter;
    size_t rows;  // that reach the function
    std::string error;
  };
  const std::string replaced =
      "unexpected type long returned from binkeeper::store::ProjectQuery. expected type: "
      "binkeeper::store::StreamedScan";
  const Case cases[] = {
      {"replaces the result after the rows", InterceptFunc([](Querier next) -> Querier {
         return [next](const Context& ctx, Query& q) -> Result<Value> {
           BK_TRY(next(ctx, q));
           return Value(int64_t{3});
         };
       }),
       3, replaced},
      {"answers without running the scan", InterceptFunc([](Querier) -> Querier {
         return [](const Context&, Query&) -> Result<Value> { return Value(int64_t{3}); };
       }),
       0, replaced},
      {"fails", InterceptFunc([](Querier) -> Querier {
         return [](const Context&, Query&) -> Result<Value> {
           return std::unexpected(NewError("refused"));
         };
       }),
       0, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    users.clear();
    EXPECT_EQ(Streamed(Projects({c.inter}).Select({"user"}), users).message(), c.error);
    EXPECT_EQ(users.size(), c.rows);
    EXPECT_EQ(driver_->open_rows, 0);
  }
}

// What fails a Scan fails a ScanEach with the same error, and no row reaches the function.
TEST_F(ScanEachTest, FailsAsScanDoes) {
  struct Case {
    const char* name;
    std::function<SelectBuilder<ProjectQuery>()> builder;
  };
  const Case cases[] = {
      {"bad field",
       [&] {
         return Projects().Select({"user", "nope"});
       }},
      {"bad aggregate", [&] { return Projects().Aggregate(Sum("nope")); }},
      {"null aggregate", [&] { return Projects().Aggregate(AggregateFunc()); }},
      {"more columns than the element",
       [&] {
         return Projects().Select({"user", "group"});
       }},
  };
  auto expect_same = [&](const auto& builder) {
    std::vector<std::string> listed, streamed;
    const Error scan = builder.Scan(ctx_, &listed);
    ASSERT_TRUE(scan);
    EXPECT_EQ(Streamed(builder, streamed).message(), scan.message());
    EXPECT_TRUE(streamed.empty());
    EXPECT_EQ(driver_->open_rows, 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(c.builder());
  }
  {
    SCOPED_TRACE("grouping by a bad field");
    expect_same(Projects().GroupBy("nope"));
  }
  {
    SCOPED_TRACE("driver error");
    driver_->fail_queries = true;
    expect_same(Projects().Select({"user"}));
    expect_same(Projects().GroupBy("user"));
    driver_->fail_queries = false;
  }
  {
    SCOPED_TRACE("no driver");
    store::config empty;
    expect_same(ProjectQuery(empty, {}).Select({"user"}));
  }

  // A function that is not there fails before any statement.
  driver_->calls.clear();
  std::function<void(std::string &&)> none;
  void (*null)(std::string &&) = nullptr;
  EXPECT_EQ(Projects().Select({"user"}).ScanEach<std::string>(ctx_, none).message(),
            "store: ScanEach called without a function");
  EXPECT_EQ(Projects().GroupBy("user").ScanEach<std::string>(ctx_, null).message(),
            "store: ScanEach called without a function");
  EXPECT_TRUE(driver_->calls.empty());
}

// A write through the same store from a streamed scan's function would wait out the busy timeout
// on the scan's own read lock and fail (outside a transaction), or read back the rows it adds and
// never end (inside one). It fails at once instead, and the scan fails with it even when the
// function dropped the error; nothing is written, and writes work again once the scan is over.
TEST_F(ScanEachTest, AWriteFromTheFunctionFailsAtOnce) {
  Client client = NewClient({Driver(driver_)});
  const std::string refused(kWriteInStreamedScan);
  using Write = std::function<Error(const Client&, int64_t id)>;
  struct Case {
    const char* name;
    Write write;
  };
  const Case writes[] = {
      {"create",
       [](const Client& c, int64_t) {
         return c.Project.Create()
             .SetUser("new")
             .SetGroup("www")
             .SetRootPath("/srv")
             .SetServiceName("svc")
             .SetBinaryPath("bin")
             .Exec(Context::Background());
       }},
      {"create in bulk",
       [](const Client& c, int64_t) {
         auto one = c.Project.Create()
                        .SetUser("new")
                        .SetGroup("www")
                        .SetRootPath("/srv")
                        .SetServiceName("svc")
                        .SetBinaryPath("bin");
         return c.Project.CreateBulk({one, one}).Exec(Context::Background());
       }},
      {"update",
       [](const Client& c, int64_t id) {
         return c.Project.Update()
             .Where(project::ID(id))
             .SetUser("new")
             .Exec(Context::Background());
       }},
      {"update one",
       [](const Client& c, int64_t id) {
         return c.Project.UpdateOneID(id).SetUser("new").Exec(Context::Background());
       }},
      {"delete",
       [](const Client& c, int64_t id) {
         return binkeeper::internal::ToError(
             c.Project.Delete().Where(project::ID(id)).Exec(Context::Background()));
       }},
      {"delete one",
       [](const Client& c, int64_t id) {
         return c.Project.DeleteOneID(id).Exec(Context::Background());
       }},
  };
  const std::vector<std::string> before = {"a", "b", "a"};
  auto users = [&] { return ProjectQuery(config_, {}).Select({"user"}).StringsX(ctx_); };

  // Where the scan runs and where the function writes: the same client or transaction, a
  // transaction the function begins on the scan's client, the client outside the scan's
  // transaction. The last two would stall too: on the scan's lock at the commit, on the
  // transaction's lock at once.
  enum Where { kClient, kTx, kNewTx, kOutsideTx };
  const std::pair<Where, const char*> places[] = {{kClient, "outside a transaction"},
                                                  {kTx, "in a transaction"},
                                                  {kNewTx, "in a transaction of the function"},
                                                  {kOutsideTx, "outside the scan's transaction"}};
  for (const auto& [place, place_name] : places) {
    for (const Case& w : writes) {
      for (const bool keeps_error : {true, false}) {
        SCOPED_TRACE(std::string(w.name) + ", " + place_name +
                     (keeps_error ? ", error returned" : ", error dropped"));
        std::shared_ptr<Tx> tx;
        if (place == kTx || place == kOutsideTx) tx = client.Tx(ctx_).value();
        const Client& scans = tx ? tx->Client() : client;
        std::vector<std::string> seen;
        const auto start = std::chrono::steady_clock::now();
        Error err =
            scans.Project.Query().Select({"id"}).ScanEach<int64_t>(ctx_, [&](int64_t id) -> Error {
              Error e;
              if (place == kNewTx) {
                std::shared_ptr<Tx> inner = client.Tx(ctx_).value();
                e = w.write(inner->Client(), id);
                EXPECT_FALSE(inner->Rollback());
              } else {
                e = w.write(place == kOutsideTx ? client : scans, id);
              }
              seen.push_back(e.message());
              return keeps_error ? e : Error();
            });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(err.message(), refused);
        // Every row reached the function when it went on; each write was refused.
        EXPECT_EQ(seen, std::vector<std::string>(keeps_error ? 1 : 3, refused));
        EXPECT_EQ(driver_->open_rows, 0);
        if (place == kTx) {
          // The transaction is intact and writes once the scan is over.
          EXPECT_FALSE(w.write(scans, 2));
        }
        if (tx) {
          ASSERT_FALSE(tx->Rollback());
        }
        EXPECT_EQ(users(), before);
      }
    }
  }

  // Reads from the function are no writes; the X form fails as well, and an exception from the
  // function ends the scan's hold, so that the next write goes through.
  int64_t counted = 0;
  EXPECT_FALSE(client.Project.Query().Select({"id"}).ScanEach<int64_t>(
      ctx_, [&](int64_t) { counted += client.Project.Query().CountX(ctx_); }));
  EXPECT_EQ(counted, 9);
  EXPECT_THROW(client.Project.Query().GroupBy("user").ScanEachX<std::string>(
                   ctx_, [&](std::string&&) { (void)writes[0].write(client, 0); }),
               FatalError);
  EXPECT_THROW(client.Project.Query().Select({"id"}).ScanEach<int64_t>(
                   ctx_, [](int64_t) { throw std::runtime_error("thrown"); }),
               std::runtime_error);
  EXPECT_FALSE(writes[3].write(client, 1));
  EXPECT_EQ(users(), (std::vector<std::string>{"new", "b", "a"}));
}

// A scan refuses only its own thread's writes: another thread's write waits for the read lock as
// any other connection's would, and goes through once the scan is over.
TEST_F(ScanEachTest, AnotherThreadsWriteWaitsForTheScan) {
  // On the pool itself: the recording driver keeps its calls without a lock.
  Client client = NewClient({Driver(pool_)});
  std::thread writer;
  Error written = NewError("not run");
  ASSERT_FALSE(client.Project.Query().Select({"id"}).ScanEach<int64_t>(ctx_, [&](int64_t id) {
    if (id != 1) return;
    writer = std::thread([&] {
      written = client.Project.UpdateOneID(2).SetUser("new").Exec(Context::Background());
    });
    // Long enough for the writer to reach the lock while the scan still holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }));
  writer.join();
  EXPECT_FALSE(written) << written.message();
  EXPECT_EQ(client.Project.Query().Select({"user"}).StringsX(ctx_),
            (std::vector<std::string>{"a", "new", "a"}));
}

}  // namespace
}  // namespace binkeeper::store
