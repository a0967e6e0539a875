/*
 * Checks the store's error kinds from three sides: the exact text they print, how a kind is found
 * under layers of Wrap(), and how ClassifyWriteError() turns a failed write into a store error or
 * hands it back. The tests share no state. A kind is looked up with as<T>(), whose result is
 * compared with null before use, and an error that must come back unchanged is recognised by its
 * get() pointer, not by its text.
 */
#include "store/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/graph/errors.hpp"
#include "testing/matchers.hpp"

namespace binkeeper::store {
namespace {

using ::binkeeper::testing::HasError;

TEST(StoreErrorsTest, MessagesOfEachKind) {
  EXPECT_EQ(Error::Make<NotFoundError>("project").message(), "store: project not found");
  EXPECT_EQ(Error::Make<NotSingularError>("logentry").message(), "store: logentry not singular");
  EXPECT_EQ(Error::Make<NotLoadedError>("logentries").message(),
            "store: logentries edge was not loaded");
  // The first argument is kept as the field's name and the second is the whole message: no prefix
  // is added, so the text has to bring its own "store: ".
  Error validation = NewValidationError("user", "store: missing required field \"Project.user\"");
  EXPECT_EQ(validation.message(), "store: missing required field \"Project.user\"");
  ASSERT_NE(validation.as<ValidationError>(), nullptr);
  EXPECT_EQ(validation.as<ValidationError>()->Name, "user");
  // The cause carries the same text as the error itself, so printing either gives one message and
  // not a doubled one.
  EXPECT_EQ(validation.cause().message(), validation.message());
}

TEST(StoreErrorsTest, ValidationMessagesAndNames) {
  struct Case {
    Error err;
    const char* message;
    const char* name;
  };
  // The last case holds the quoting rule: a quote inside the field's name is escaped in the
  // message, while Name keeps the raw text. For both entities a missing id is reported under the
  // name "id".
  const Case cases[] = {
      {MissingRequiredField("Project", "create_time"),
       "store: missing required field \"Project.create_time\"", "create_time"},
      {MissingRequiredField("Project", "move_to_target"),
       "store: missing required field \"Project.move_to_target\"", "move_to_target"},
      {MissingRequiredField("Logentry", "content"),
       "store: missing required field \"Logentry.content\"", "content"},
      {MissingIDForUpdate("Project"), "store: missing \"Project.id\" for update", "id"},
      {MissingIDForUpdate("Logentry"), "store: missing \"Logentry.id\" for update", "id"},
      {InvalidQueryField("no\"pe"), "store: invalid field \"no\\\"pe\" for query", "no\"pe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.err.message(), c.message);
    ASSERT_NE(c.err.as<ValidationError>(), nullptr);
    EXPECT_EQ(c.err.as<ValidationError>()->Name, c.name);
  }
}

TEST(StoreErrorsTest, KindTestsLookAlongTheChain) {
  Error not_found = Error::Make<NotFoundError>("project");
  // Two layers, so a lookup that tried just the outermost error or its direct cause would miss the
  // kind.
  Error wrapped = Wrap(Wrap(not_found, "inner"), "outer");
  EXPECT_TRUE(IsNotFound(not_found));
  EXPECT_TRUE(IsNotFound(wrapped));
  EXPECT_EQ(wrapped.message(), "outer: inner: store: project not found");
  EXPECT_FALSE(IsNotFound(Error::Make<NotSingularError>("project")));
  // A default Error stands for success and has no kind.
  EXPECT_FALSE(IsNotFound(Error()));
  // The text is that of a real not-found error, but the kind comes from the type, so a plain error
  // with the same words does not count.
  EXPECT_FALSE(IsNotFound(NewError("store: project not found")));

  Error constraint =
      ClassifyWriteError(NewError("FOREIGN KEY constraint failed"), "logentry", WriteKind::kCreate);
  Error deep = Wrap(constraint, "saving");
  ASSERT_NE(deep.as<ConstraintError>(), nullptr);
  EXPECT_EQ(deep.as<ConstraintError>()->cause().message(), "FOREIGN KEY constraint failed");
}

// Holds which driver messages count as constraint failures. The match is on a part of the message,
// so a prefix such as "exec failed: " or a trailing code does not hide it.
TEST(StoreErrorsTest, ConstraintConversionByMessage) {
  struct Case {
    const char* message;
    bool constraint;
  };
  const Case cases[] = {
      {"UNIQUE constraint failed: projects.id", true},
      {"FOREIGN KEY constraint failed", true},
      {"exec failed: UNIQUE constraint failed: t.x (2067)", true},
      {"Error 1062: Duplicate entry", true},
      {"Error 1451: Cannot delete", true},
      {"Error 1452: Cannot add", true},
      {"pq: duplicate key value violates unique constraint \"x\"", true},
      {"insert violates foreign key constraint \"fk\"", true},
      {"unique constraint failed", false},  // letter case matters
      {"foreign key constraint failed", false},
      {"no such table: projects", false},
      {"database is locked", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Error original = NewError(c.message);
    Error got = ClassifyWriteError(original, "project", WriteKind::kCreate);
    if (c.constraint) {
      EXPECT_THAT(got,
                  HasError<ConstraintError>(std::string("store: constraint failed: ") + c.message));
      // Equal pointers show that the cause is the very error passed in, not a new one with the
      // same text.
      EXPECT_EQ(got.cause().get(), original.get());
    } else {
      EXPECT_EQ(got.get(), original.get());
    }
  }
}

TEST(StoreErrorsTest, RuntimeErrorsAreClassifiedByType) {
  Error runtime_constraint = Error::Make<graph::ConstraintError>("edge already has an owner");
  // This message contains none of the phrases from the table above, so it can be recognised by
  // type alone, and that through one layer of Wrap(). The wrapper's "linking: " stays in the new
  // message.
  Error got =
      ClassifyWriteError(Wrap(runtime_constraint, "linking"), "logentry", WriteKind::kCreate);
  EXPECT_THAT(got, HasError<ConstraintError>(
                       "store: constraint failed: linking: edge already has an owner"));

  Error missing = Error::Make<graph::NotFoundError>("projects", "7");
  // The label in the result is the "project" given to the call, not the "projects" that the
  // runtime's error was made with.
  EXPECT_THAT(ClassifyWriteError(missing, "project", WriteKind::kUpdate),
              HasError<NotFoundError>("store: project not found"));
  // Only an update turns it into the store's kind, and only the runtime's error itself.
  EXPECT_EQ(ClassifyWriteError(missing, "project", WriteKind::kDelete).get(), missing.get());
  // One layer of Wrap() is enough to keep a not-found error as it is, unlike the constraint above,
  // which is found at depth.
  Error wrapped = Wrap(missing, "ctx");
  EXPECT_EQ(ClassifyWriteError(wrapped, "project", WriteKind::kUpdate).get(), wrapped.get());
}

}  // namespace
}  // namespace binkeeper::store
