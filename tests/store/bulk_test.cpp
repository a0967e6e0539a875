#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/client.hpp"
#include "store/write_fixture.hpp"

namespace binkeeper::store {
namespace {

constexpr size_t kSmallThreadStack = size_t{256} << 10;
constexpr int kLarge = 100000;

// Runs `fn` on a thread whose stack holds `stack` bytes, and waits for it.
void OnThread(size_t stack, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  pthread_t thread;
  auto* arg = const_cast<std::function<void()>*>(&fn);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* f) -> void* {
                  (*static_cast<std::function<void()>*>(f))();
                  return nullptr;
                },
                arg),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

class BulkTest : public testing::WriteTest {
 protected:
  ProjectClient Projects() { return ProjectClient(config_); }
  LogentryClient Logentries() { return LogentryClient(config_); }

  // A hook that counts its calls and checks that it runs on the thread that saves.
  Hook Counting(int& calls, std::thread::id& thread, bool& other_thread) {
    return [&](Mutator next) -> Mutator {
      return [&, next](const Context& ctx, Mutation& m) {
        ++calls;
        if (std::this_thread::get_id() != thread) other_thread = true;
        return next(ctx, m);
      };
    };
  }

  ProjectCreate NewProject(int i) {
    return Projects()
        .Create()
        .SetUser("u" + std::to_string(i))
        .SetGroup("g")
        .SetRootPath("/srv")
        .SetServiceName("s")
        .SetBinaryPath("b");
  }
};

struct LargeCase {
  const char* name;
  bool projects;              // else log entries
  bool hooks;                 // two hooks on every builder
  bool small_stack;           // saved on a thread with a 256 KiB stack
  bool last_fails;            // the last builder lacks a required field
  bool last_refused = false;  // the database refuses the last row (a project that is not there)
};

void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr LargeCase kLargeCases[] = {
    {"log entries, no hook, main thread", false, false, false, false},
    {"log entries, no hook, small stack", false, false, true, false},
    {"log entries, two hooks, main thread", false, true, false, false},
    {"log entries, two hooks, small stack", false, true, true, false},
    {"log entries, two hooks, small stack, last fails", false, true, true, true},
    {"log entries, no hook, small stack, last fails", false, false, true, true},
    {"projects, no hook, main thread", true, false, false, false},
    {"projects, no hook, small stack", true, false, true, false},
    {"projects, two hooks, main thread", true, true, false, false},
    {"projects, two hooks, small stack", true, true, true, false},
    {"projects, two hooks, main thread, last fails", true, true, false, true},
    {"log entries, no hook, main thread, last refused", false, false, false, false, true},
    {"log entries, two hooks, small stack, last refused", false, true, true, false, true},
};

class LargeBulkTest : public BulkTest, public ::testing::WithParamInterface<LargeCase> {};

// Each case on a store of its own, as a test of its own, so that the cases run side by side.
TEST_P(LargeBulkTest, AHundredThousandRowsInOneBulk) {
  {
    const LargeCase& c = GetParam();
    int calls_a = 0, calls_b = 0;
    bool other_thread = false;
    std::thread::id saver;
    if (c.hooks) {
      Store().Use({Counting(calls_a, saver, other_thread), Counting(calls_b, saver, other_thread)});
    }

    std::vector<ProjectCreate> projects;
    std::vector<LogentryCreate> entries;
    for (int i = 0; i < kLarge; ++i) {
      if (c.projects) {
        projects.push_back(NewProject(i));
        if (c.last_fails && i == kLarge - 1)
          (void)projects.back().Mutation().ResetField("binary_path");
      } else {
        entries.push_back(Logentries().Create());
        if (!c.last_fails || i != kLarge - 1) entries.back().SetContent("e" + std::to_string(i));
        if (c.last_refused && i == kLarge - 1) entries.back().SetProjectID(999999);
      }
    }

    std::vector<int64_t> ids;
    std::vector<std::string> texts;
    std::string error;
    auto save = [&] {
      saver = std::this_thread::get_id();
      if (c.projects) {
        auto saved = Projects().CreateBulk(std::move(projects)).Save(Context::Background());
        if (!saved) return void(error = saved.error().message());
        for (const auto& p : *saved) {
          ids.push_back(p->ID);
          texts.push_back(p->User);
        }
      } else {
        auto saved = Logentries().CreateBulk(std::move(entries)).Save(Context::Background());
        if (!saved) return void(error = saved.error().message());
        for (const auto& e : *saved) {
          ids.push_back(e->ID);
          texts.push_back(e->Content);
        }
      }
    };
    if (c.small_stack) {
      OnThread(kSmallThreadStack, save);
    } else {
      save();
    }

    const std::string table = c.projects ? "projects" : "logentries";
    if (c.last_refused) {
      // The rows went in by several statements in one transaction: none of them stays.
      EXPECT_TRUE(error.starts_with("store: constraint failed: ")) << error;
      EXPECT_NE(error.find("FOREIGN KEY constraint failed"), std::string::npos) << error;
      EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM " + table), "0");
    } else if (c.last_fails) {
      EXPECT_EQ(error, c.projects ? "store: missing required field \"Project.binary_path\""
                                  : "store: missing required field \"Logentry.content\"");
      EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM " + table), "0");
    } else {
      ASSERT_EQ(error, "");
      ASSERT_EQ(ids.size(), static_cast<size_t>(kLarge));
      const std::string prefix = c.projects ? "u" : "e";
      for (int i = 0; i < kLarge; ++i) {
        ASSERT_EQ(ids[i], ids[0] + i) << i;
        ASSERT_EQ(texts[i], prefix + std::to_string(i)) << i;
      }
      const std::string column = c.projects ? "user" : "content";
      EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM " + table), std::to_string(kLarge));
      // Every row holds its builder's value under the id the record got.
      EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = '" + prefix +
                           "' || (id - " + std::to_string(ids[0]) + ")"),
                std::to_string(kLarge));
    }
    if (c.hooks) {
      // On the way in every builder's hooks run once before the failing check, which the
      // last builder reaches inside all of them.
      EXPECT_EQ(calls_a, kLarge);
      EXPECT_EQ(calls_b, kLarge);
      EXPECT_FALSE(other_thread);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeBulkTest, ::testing::ValuesIn(kLargeCases),
                         [](const ::testing::TestParamInfo<LargeCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

TEST_F(BulkTest, HooksNestInBuilderOrderAroundTheBatch) {
  std::vector<std::string> trace;
  auto tracing = [&trace](std::string name) -> Hook {
    return [&trace, name](Mutator next) -> Mutator {
      return [&trace, name, next](const Context& ctx, Mutation& m) {
        const std::string who = std::any_cast<std::string>(m.Field("content").first);
        trace.push_back(name + ">" + who);
        auto result = next(ctx, m);
        trace.push_back(name + "<" + who);
        return result;
      };
    };
  };
  // Builders made before a hook is added run without it: x and z have none, y has A, w has A
  // and B.
  LogentryCreate x = Logentries().Create().SetContent("x");
  Logentries().Use({tracing("A")});
  LogentryCreate y = Logentries().Create().SetContent("y");
  config_.hooks->For<LogentryEntity>().clear();
  LogentryCreate z = Logentries().Create().SetContent("z");
  Logentries().Use({tracing("A"), tracing("B")});
  LogentryCreate w = Logentries().Create().SetContent("w");
  LogentryCreate v = Logentries().Create().SetContent("v");

  auto saved = Logentries().CreateBulk(x, y, z, w, v).Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(trace, (std::vector<std::string>{"A>y", "A>w", "B>w", "A>v", "B>v", "B<v", "A<v", "B<w",
                                             "A<w", "A<y"}));
  std::vector<std::string> contents;
  for (const auto& e : *saved) contents.push_back(std::to_string(e->ID) + " " + e->Content);
  EXPECT_EQ(contents, (std::vector<std::string>{"1 x", "2 y", "3 z", "4 w", "5 v"}));
  EXPECT_EQ(ScalarText("SELECT group_concat(content, '') FROM (SELECT content FROM logentries "
                       "ORDER BY id)"),
            "xyzwv");
}

// A hook that answers without handing on keeps its builder and those after it from the batch,
// and the batch is not written: the records before it come back without ids, and none for the
// rest.
TEST_F(BulkTest, AHookThatDoesNotHandOnLeavesTheBatchUnwritten) {
  LogentryCreate x = Logentries().Create().SetContent("x");
  Logentries().Use({[](Mutator) -> Mutator {
    return [](const Context&, Mutation&) -> Result<Value> { return Value(); };
  }});
  LogentryCreate y = Logentries().Create().SetContent("y");
  LogentryCreate z = Logentries().Create().SetContent("z");
  auto saved = Logentries().CreateBulk(x, y, z).Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  ASSERT_EQ(saved->size(), 3u);
  ASSERT_NE((*saved)[0], nullptr);
  EXPECT_EQ((*saved)[0]->ID, 0);
  EXPECT_EQ((*saved)[0]->Content, "x");
  EXPECT_EQ((*saved)[1], nullptr);
  EXPECT_EQ((*saved)[2], nullptr);
  EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM logentries"), "0");
}

TEST_F(BulkTest, AHookThatThrowsReachesTheCallerAndNothingIsWritten) {
  Logentries().Use({[](Mutator next) -> Mutator {
    return [next](const Context& ctx, Mutation& m) -> Result<Value> {
      if (std::any_cast<std::string>(m.Field("content").first) == "bad") {
        throw std::runtime_error("hook gave up");
      }
      return next(ctx, m);
    };
  }});
  auto bulk = Logentries().CreateBulk(Logentries().Create().SetContent("good"),
                                      Logentries().Create().SetContent("bad"));
  EXPECT_THROW(
      {
        try {
          (void)bulk.Save(Context::Background());
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "hook gave up");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM logentries"), "0");
}

}  // namespace
}  // namespace binkeeper::store
