/*
 * Checks how change sets for projects and log entries answer, through typed accessors and by field
 * or edge name, down to the exact error texts. The first tests build them over an empty config, so
 * everything must come from the change set itself or from a loader the test installs. The tests on
 * MutationStoreTest use the fixture's config and inserted rows instead, because there a change set
 * has to read the ids its conditions match. Throughout, an Error that converts to false means
 * success, which is why ASSERT_FALSE guards calls that must work.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "store/client.hpp"
#include "store/logentry/mutation.hpp"
#include "store/project/mutation.hpp"
#include "store/project/where.hpp"
#include "store/store_fixture.hpp"

namespace binkeeper::store {
namespace {

using testing::StoreTest;

// Success becomes a fixed marker, so one EXPECT_EQ covers both outcomes and a mismatch prints the
// text that came instead.
std::string ErrorText(const Error& err) {
  return err ? err.message() : "<no error>";
}

// The setters run as user, create_time, binary_target_path, but the list starts with create_time:
// it follows the field order of the type, not the order of the calls. The empty path is listed
// too, since being set is what counts.
TEST(ProjectMutationTest, FieldsKeepTheirFixedOrder) {
  ProjectMutation m(config{}, OpCreate);
  EXPECT_TRUE(m.Fields().empty());
  m.SetUser("alice");
  m.SetCreateTime(Time::Unix(1700000000));
  m.SetBinaryTargetPath("");
  EXPECT_EQ(m.Fields(), (std::vector<std::string>{"create_time", "user", "binary_target_path"}));
  EXPECT_EQ(m.Type(), "Project");
  EXPECT_EQ(m.Op(), OpCreate);
}

// The second half of the pair tells whether a value was set. An empty string or false is therefore
// a real value, and only a reset, or never setting it, gives false there.
TEST(ProjectMutationTest, TypedGetterTellsAbsentFromEmpty) {
  ProjectMutation m(config{}, OpCreate);
  EXPECT_EQ(m.User(), (std::pair<std::string, bool>{"", false}));
  m.SetUser("");
  EXPECT_EQ(m.User(), (std::pair<std::string, bool>{"", true}));
  m.SetMoveToTarget(false);
  EXPECT_EQ(m.MoveToTarget(), (std::pair<bool, bool>{false, true}));
  m.ResetUser();
  EXPECT_FALSE(m.User().second);
}

// The by-name interface against one change set: each row runs one operation and names what
// the change set must answer afterwards.
TEST(ProjectMutationTest, ByNameInterface) {
  struct Case {
    const char* name;
    // Takes the change set by reference, because the checks in after look at the state this call
    // leaves behind.
    std::function<Error(ProjectMutation&)> op;
    std::string error;  // empty: must succeed
    // May be null where the error text is the whole expectation; the loop tests it before the
    // call.
    std::function<void(const ProjectMutation&)> after;
  };
  // SetField goes by the exact C++ type held in the value. That is why text rows wrap their
  // literal in std::string: a bare "bob" is held as char const* and refused. An int64_t is
  // reported as long, and an empty Value as <nil>. Rows that fail also check, where after is
  // given, that the refused call left no trace.
  const std::vector<Case> cases = {
      {"set known field", [](auto& m) { return m.SetField("user", std::string("bob")); }, "",
       [](const auto& m) {
         auto [v, ok] = m.Field("user");
         EXPECT_TRUE(ok);
         EXPECT_EQ(std::any_cast<std::string>(v), "bob");
       }},
      {"set time field", [](auto& m) { return m.SetField("create_time", Time::Unix(5)); }, "",
       [](const auto& m) { EXPECT_EQ(m.CreateTime().first, Time::Unix(5)); }},
      {"set bool field", [](auto& m) { return m.SetField("move_to_target", true); }, "",
       [](const auto& m) {
         EXPECT_EQ(m.MoveToTarget(), (std::pair<bool, bool>{true, true}));
       }},
      {"unknown field", [](auto& m) { return m.SetField("nope", std::string("x")); },
       "unknown Project field nope", [](const auto& m) { EXPECT_TRUE(m.Fields().empty()); }},
      {"wrong type", [](auto& m) { return m.SetField("user", int64_t{3}); },
       "unexpected type long for field user", [](const auto& m) { EXPECT_FALSE(m.User().second); }},
      {"no value", [](auto& m) { return m.SetField("group", Value()); },
       "unexpected type <nil> for field group", nullptr},
      {"text literal is not a string", [](auto& m) { return m.SetField("user", "bob"); },
       "unexpected type char const* for field user", nullptr},
      {"clear nullable", [](auto& m) { return m.ClearField("binary_target_path"); }, "",
       [](const auto& m) {
         // One clear has to show in all three views: the list, the lookup by name and the typed
         // query.
         EXPECT_EQ(m.ClearedFields(), std::vector<std::string>{"binary_target_path"});
         EXPECT_TRUE(m.FieldCleared("binary_target_path"));
         EXPECT_TRUE(m.BinaryTargetPathCleared());
       }},
      {"clear required", [](auto& m) { return m.ClearField("user"); },
       "unknown Project nullable field user",
       [](const auto& m) { EXPECT_TRUE(m.ClearedFields().empty()); }},
      {"reset unknown", [](auto& m) { return m.ResetField("nope"); }, "unknown Project field nope",
       nullptr},
      {"add numeric", [](auto& m) { return m.AddField("user", int64_t{1}); },
       "unknown Project numeric field user", nullptr},
      {"clear edge", [](auto& m) { return m.ClearEdge("logentries"); },
       "unknown Project unique edge logentries", nullptr},
      {"reset unknown edge", [](auto& m) { return m.ResetEdge("project"); },
       "unknown Project edge project", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh change set for each row keeps the rows independent of their order.
    ProjectMutation m(config{}, OpCreate);
    Error err = c.op(m);
    EXPECT_EQ(ErrorText(err), c.error.empty() ? "<no error>" : c.error);
    if (c.after) c.after(m);
  }
}

TEST(ProjectMutationTest, FieldOfUnsetAndUnknownNames) {
  ProjectMutation m(config{}, OpCreate);
  auto [moved, moved_set] = m.Field("move_to_target");
  EXPECT_FALSE(moved_set);
  // A known field that is unset still yields a typed zero value, so this cast works. An unknown
  // name, below, yields an any with nothing in it, on which the same cast would throw.
  EXPECT_FALSE(std::any_cast<bool>(moved));
  auto [nope, nope_set] = m.Field("nope");
  EXPECT_FALSE(nope_set);
  EXPECT_FALSE(nope.has_value());
  EXPECT_TRUE(m.AddedFields().empty());
  // Asking for an increment on a non-numeric field just reports absent, while AddField on the same
  // name is an error.
  EXPECT_FALSE(m.AddedField("user").second);
}

TEST(ProjectMutationTest, ClearThenResetLeavesNeitherAndSetAfterClearKeepsBoth) {
  ProjectMutation m(config{}, OpUpdate);
  m.ClearBinaryTargetPath();
  // Resetting removes the clear mark as well as a value, so afterwards the field looks untouched.
  ASSERT_FALSE(m.ResetField("binary_target_path"));
  EXPECT_FALSE(m.BinaryTargetPathCleared());
  EXPECT_FALSE(m.BinaryTargetPath().second);

  // The clear mark and the value are separate state. Setting "x" after the clear does not withdraw
  // the mark, so code that reads the change set must expect both at once.
  m.ClearBinaryTargetPath();
  m.SetBinaryTargetPath("x");
  EXPECT_TRUE(m.BinaryTargetPathCleared());
  EXPECT_EQ(m.BinaryTargetPath(), (std::pair<std::string, bool>{"x", true}));
}

TEST(ProjectMutationTest, EdgeSets) {
  ProjectMutation m(config{}, OpUpdate);
  EXPECT_TRUE(m.AddedEdges().empty());
  // Adding no ids still marks the edge as added: AddedEdges reports that the edge was touched, not
  // that it has ids.
  m.AddLogentryIDs({});
  EXPECT_EQ(m.AddedEdges(), std::vector<std::string>{"logentries"});
  // Ids form a set, so 3, 3, 4 is kept as 3, 4.
  m.AddLogentryIDs({3, 3, 4});
  EXPECT_EQ(m.LogentriesIDs(), (std::vector<int64_t>{3, 4}));

  m.AddLogentryIDs({5});
  // Removing an id also takes it out of the added ones: 3, 4, 5 becomes 3, 4, and 5 stands only
  // among the removed.
  m.RemoveLogentryIDs({5});
  EXPECT_EQ(m.LogentriesIDs(), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(m.RemovedLogentriesIDs(), std::vector<int64_t>{5});
  EXPECT_EQ(m.RemovedEdges(), std::vector<std::string>{"logentries"});
  // The size is asserted first because the next line indexes element 0. By-name access wraps each
  // id in an any, hence the cast.
  ASSERT_EQ(m.RemovedIDs("logentries").size(), 1u);
  EXPECT_EQ(std::any_cast<int64_t>(m.RemovedIDs("logentries")[0]), 5);
  EXPECT_TRUE(m.AddedIDs("project").empty());

  EXPECT_TRUE(m.ClearedEdges().empty());
  m.ClearLogentries();
  EXPECT_TRUE(m.LogentriesCleared());
  EXPECT_TRUE(m.EdgeCleared("logentries"));
  EXPECT_EQ(m.ClearedEdges(), std::vector<std::string>{"logentries"});

  // One reset drops the added ids, the removed ids and the clear mark together.
  ASSERT_FALSE(m.ResetEdge("logentries"));
  EXPECT_TRUE(m.AddedEdges().empty());
  EXPECT_TRUE(m.RemovedEdges().empty());
  EXPECT_FALSE(m.LogentriesCleared());
}

TEST(LogentryMutationTest, ByNameAndEdge) {
  LogentryMutation m(config{}, OpCreate);
  EXPECT_EQ(m.Type(), "Logentry");
  ASSERT_FALSE(m.SetField("content", std::string("ok")));
  ASSERT_FALSE(m.SetField("date", Time::Unix(9)));
  // Content was set first, yet date leads: the fixed order holds for log entries as well.
  EXPECT_EQ(m.Fields(), (std::vector<std::string>{"date", "content"}));
  EXPECT_EQ(ErrorText(m.SetField("content", true)), "unexpected type bool for field content");
  EXPECT_EQ(ErrorText(m.SetField("user", std::string())), "unknown Logentry field user");
  EXPECT_EQ(ErrorText(m.ClearField("content")), "unknown Logentry nullable field content");
  EXPECT_EQ(ErrorText(m.AddField("content", 1)), "unknown Logentry numeric field content");
  EXPECT_EQ(ErrorText(m.ClearEdge("projects")), "unknown Logentry unique edge projects");
  EXPECT_EQ(ErrorText(m.ResetEdge("projects")), "unknown Logentry edge projects");

  EXPECT_TRUE(m.AddedEdges().empty());
  EXPECT_TRUE(m.ProjectIDs().empty());
  // The project edge holds a single id, so it is set rather than added to, and ProjectIDs gives a
  // list of at most that one.
  m.SetProjectID(3);
  EXPECT_EQ(m.AddedEdges(), std::vector<std::string>{"project"});
  EXPECT_EQ(m.ProjectID(), (std::pair<int64_t, bool>{3, true}));
  EXPECT_EQ(m.ProjectIDs(), std::vector<int64_t>{3});
  // ClearEdge accepts a unique edge by name, whereas the many-sided logentries edge of a project
  // is refused. The clear is reported by ClearedEdges and not as a removal.
  ASSERT_FALSE(m.ClearEdge("project"));
  EXPECT_EQ(m.ClearedEdges(), std::vector<std::string>{"project"});
  EXPECT_TRUE(m.RemovedEdges().empty());
  ASSERT_FALSE(m.ResetEdge("project"));
  EXPECT_FALSE(m.ProjectCleared());
  EXPECT_FALSE(m.ProjectID().second);
}

TEST(MutationOldValueTest, TheThreeRules) {
  ProjectMutation create(config{}, OpCreate);
  // The operation is checked before the id: this change set has no id either, but the message is
  // about the operation.
  EXPECT_EQ(ErrorText(create.OldUser(Context::Background()).error()),
            "OldUser is only allowed on UpdateOne operations");
  ProjectMutation update_one(config{}, OpUpdateOne);
  EXPECT_EQ(ErrorText(update_one.OldUser(Context::Background()).error()),
            "OldUser requires an ID field in the mutation");
  // The id is still missing here, yet the unknown name is what gets reported, so by-name lookup
  // checks the name first.
  EXPECT_EQ(ErrorText(update_one.OldField(Context::Background(), "nope").error()),
            "unknown Project field nope");

  update_one.SetID(4);
  // Replaces the loader of the stored record, which lets the test choose the outcome without a
  // driver.
  update_one.setOldValue(
      [](const Context&, const ProjectMutation&) -> Result<std::shared_ptr<Project>> {
        return std::unexpected(Error::Make<NotFoundError>("project"));
      });
  auto old = update_one.OldBinaryTargetPath(Context::Background());
  // The failure gains a prefix naming the getter but keeps its kind, so IsNotFound still
  // recognises it through the wrapping.
  EXPECT_EQ(ErrorText(old.error()),
            "querying old value for OldBinaryTargetPath: store: project not found");
  EXPECT_TRUE(IsNotFound(old.error()));

  auto stored = std::make_shared<Project>();
  stored->User = "carol";
  stored->CreateTime = Time::Unix(77);
  // Installing a new loader takes effect even after the earlier failed load; that failure does not
  // stick.
  update_one.setOldValue(
      [stored](const Context&, const ProjectMutation&) -> Result<std::shared_ptr<Project>> {
        return stored;
      });
  EXPECT_EQ(update_one.OldUser(Context::Background()).value(), "carol");
  auto by_name = update_one.OldField(Context::Background(), "create_time");
  ASSERT_TRUE(by_name.has_value());
  EXPECT_EQ(std::any_cast<Time>(*by_name), Time::Unix(77));

  LogentryMutation entry(config{}, OpDelete);
  EXPECT_EQ(ErrorText(entry.OldContent(Context::Background()).error()),
            "OldContent is only allowed on UpdateOne operations");
}

TEST(MutationIDsTest, OneRowKindsAnswerWithoutTheDatabase) {
  // No driver: any read would fail.
  ProjectMutation create(config{}, OpCreate);
  // A create has no existing rows to name, so asking for ids is an error rather than an empty
  // list.
  EXPECT_EQ(ErrorText(create.IDs(Context::Background()).error()),
            "IDs is not allowed on OpCreate operations");
  ProjectMutation delete_one(config{}, OpDeleteOne);
  // With the id known, a one-row operation answers from the change set alone. The plain OpDelete
  // below has to look up its rows and so stops at the absent driver.
  delete_one.SetID(7);
  EXPECT_EQ(delete_one.IDs(Context::Background()).value(), std::vector<int64_t>{7});
  LogentryMutation no_driver(config{}, OpDelete);
  EXPECT_EQ(ErrorText(no_driver.IDs(Context::Background()).error()),
            "store: the client has no driver (open the store with Open or give the Driver "
            "option)");
}

class MutationStoreTest : public StoreTest {};

TEST_F(MutationStoreTest, IDsReadsTheMatchingRows) {
  InsertProject("a");
  InsertProject("b");
  InsertProject("c");
  ProjectMutation m(config_, OpDelete);
  // The fixture's rows get ids 1, 2 and 3 in order of insertion, which the expected lists rely on.
  m.Where(project::IDIn({1, 3}));
  EXPECT_EQ(m.IDs(Context::Background()).value(), (std::vector<int64_t>{1, 3}));
  // No condition matches every row, so a bulk change set without Where covers the whole table.
  ProjectMutation all(config_, OpUpdate);
  EXPECT_EQ(all.IDs(Context::Background()).value(), (std::vector<int64_t>{1, 2, 3}));
  // An UpdateOne without an id falls back to its conditions and reads the match, here "b" with id
  // 2.
  ProjectMutation one_without_id(config_, OpUpdateOne);
  one_without_id.WhereP([](sql::Selector& s) { s.Where(sql::EQ(s.C("user"), std::string("b"))); });
  EXPECT_EQ(one_without_id.IDs(Context::Background()).value(), std::vector<int64_t>{2});
}

TEST_F(MutationStoreTest, ClientSharesDriverAndRegistries) {
  ProjectMutation m(config_, OpCreate);
  Client client = m.Client();
  // The inters pointer is shared, so equality means the same registry: an interceptor registered
  // through this client reaches the fixture's other clients too.
  EXPECT_EQ(client.config_.driver, config_.driver);
  EXPECT_EQ(client.config_.hooks, config_.hooks);
  EXPECT_EQ(client.config_.inters, config_.inters);
}

}  // namespace
}  // namespace binkeeper::store
