/*
 * Checks how a store client is put together: which driver names Open accepts, which clients share
 * hook and interceptor registries, and which option wins when two set the same thing. Each test
 * builds its own clients, so none depends on another. No query succeeds here: the only one that
 * runs is expected to fail on its missing directory.
 */
#include "store/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/store_fixture.hpp"

namespace binkeeper::store {
namespace {

TEST(OpenTest, DriverNames) {
  struct Case {
    const char* name;
    const char* error;  // null: opens
  };
  const Case cases[] = {
      {"sqlite3", nullptr},
      {"sqlite", "unsupported driver: \"sqlite\""},
      {"", "unsupported driver: \"\""},
      {"SQLITE3", "unsupported driver: \"SQLITE3\""},
      {"mysql", "sql: unknown driver \"mysql\" (forgotten import?)"},
      {"postgres", "sql: unknown driver \"postgres\" (forgotten import?)"},
  };
  // The data source is the same for each name, so the name alone decides the outcome. "SQLITE3" is
  // refused because the match is case sensitive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Open(c.name, "file:/nonexistent/dir/x.dat?mode=rwc&cache=private&_fk=1");
    if (c.error == nullptr) {
      ASSERT_TRUE(client.has_value()) << client.error().message();
      EXPECT_EQ(client->config_.driver->Dialect(), "sqlite3");
      // Opening touches nothing; the first statement meets the missing directory.
      EXPECT_FALSE(std::filesystem::exists("/nonexistent/dir"));
      // In SQLite, mode=rwc may create the database file but not its parent directory, so this
      // query has to fail.
      auto all = client->Project.Query().All(Context::Background());
      ASSERT_FALSE(all.has_value());
      EXPECT_EQ(all.error().message(), "unable to open database file");
      EXPECT_FALSE(client->Close());
    } else {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().message(), c.error);
    }
  }
}

TEST(ClientTest, RegistriesAreSharedByCopiesOfOneClientOnly) {
  Client a = NewClient({});
  Client b = NewClient({});
  // The copy is taken before anything is registered, so it can see the later hook and interceptor
  // only through a registry it shares with its source.
  Client copy = a;
  auto inter = InterceptFunc([](Querier next) { return next; });
  Hook hook = [](Mutator next) { return next; };

  a.Intercept({inter});
  a.Use({hook});
  EXPECT_EQ(a.Project.Interceptors().size(), 1u);
  EXPECT_EQ(a.Logentry.Interceptors().size(), 1u);
  EXPECT_EQ(copy.Project.Interceptors().size(), 1u);
  EXPECT_EQ(copy.Logentry.Hooks().size(), 1u);
  EXPECT_TRUE(b.Project.Interceptors().empty());
  EXPECT_TRUE(b.Logentry.Hooks().empty());

  // An entity client registers for its own entity only.
  b.Project.Use({hook, hook});
  b.Logentry.Intercept({inter});
  // The same hook passed twice counts twice: registration does not drop duplicates.
  EXPECT_EQ(b.Project.Hooks().size(), 2u);
  EXPECT_TRUE(b.Logentry.Hooks().empty());
  EXPECT_EQ(b.Logentry.Interceptors().size(), 1u);
  EXPECT_TRUE(b.Project.Interceptors().empty());
}

TEST(ClientTest, OptionsApplyInOrder) {
  auto first = std::make_shared<testing::RecordingDriver>(nullptr);
  auto second = std::make_shared<testing::RecordingDriver>(nullptr);
  Client client = NewClient({Driver(first), Driver(second)});
  // The later option replaces the earlier one, in the client's config and in its schema alike.
  EXPECT_EQ(client.config_.driver, second);
  EXPECT_EQ(client.Schema.driver(), second);
  EXPECT_FALSE(client.config_.debug);
  // Closing a client that has no driver reports no error.
  EXPECT_FALSE(NewClient({}).Close());
}

}  // namespace
}  // namespace binkeeper::store
