// The conditions and ordering options made from the field lists: each case must compile as it
// stands and fail to compile with -DBK_WRONG, where the other entity's constructor, a kind
// that the field's type or rules do not have, or a value of another type takes its place
// (check.cmake runs both).
#include "store/store.hpp"

#ifdef BK_WRONG
// The argument that is not picked disappears in preprocessing, so the correct build never compiles
// the wrong expression.
#define PICK(right, wrong) wrong
#else
#define PICK(right, wrong) right
#endif

using namespace binkeeper;
using namespace binkeeper::store;

// Compiling this function is the whole test. A build defines a CASE_ macro to keep one statement;
// with none defined, the cast still uses the parameter.
void Use(Client& c) {
  (void)c;
#ifdef CASE_equality_of_another_entity
  c.Project.Query().Where(PICK(project::UserEQ("a"), logentry::ContentEQ("a")));
#endif
#ifdef CASE_list_of_another_entity
  c.Project.Update().Where(PICK(project::UserIn({"a"}), logentry::ContentIn({"a"}))).SetUser("x");
#endif
#ifdef CASE_ordered_of_another_entity
  c.Logentry.Query().Where(PICK(logentry::DateGT(Time{}), project::CreateTimeGT(Time{})));
#endif
#ifdef CASE_text_match_of_another_entity
  c.Logentry.Delete().Where(PICK(logentry::ContentContains("x"), project::UserContains("x")));
#endif
#ifdef CASE_fold_in_a_traversal
  // The query starts at projects but now yields log entries, so a project condition, valid one
  // step earlier, must be refused.
  LogentryQuery entries = c.Project.Query().QueryLogentries();
  entries.Where(PICK(logentry::ContentEqualFold("x"), project::UserEqualFold("x")));
#endif
#ifdef CASE_nil_test_in_an_eager_load
  // The lambda names its parameter type, so the error arises inside its body, at the loaded
  // entity's own Where.
  c.Logentry.Query().WithProject(
      [](ProjectQuery& q) { q.Where(PICK(project::BinaryTargetPathIsNil(), logentry::IDGT(1))); });
#endif
#ifdef CASE_id_of_another_entity
  c.Project.UpdateOneID(1).Where(PICK(project::IDNotIn({1}), logentry::IDNotIn({1})));
#endif
#ifdef CASE_combinator_child
  c.Project.Query().Where(project::And(PICK(project::UserEQ("a"), logentry::ContentEQ("a"))));
#endif
#ifdef CASE_negation_child
  c.Project.Query().Where(project::Not(PICK(project::UserEQ("a"), logentry::ContentEQ("a"))));
#endif
#ifdef CASE_combinator_result
  // Both Or calls are well formed by themselves. The refusal must come from Where, which shows
  // that a combined condition keeps its children's entity.
  c.Logentry.Query().Where(PICK(logentry::Or(logentry::IDEQ(1)), project::Or(project::IDEQ(1))));
#endif
#ifdef CASE_order_of_another_entity
  c.Project.Query().Order(PICK(project::ByUser(), logentry::ByContent()));
#endif
#ifdef CASE_order_in_an_eager_load
  c.Project.Query().WithLogentries(
      [](LogentryQuery& q) { q.Order(PICK(logentry::ByDate(Desc()), project::ByUser(Desc()))); });
#endif
#ifdef CASE_order_as_condition
  // Both sides belong to Project, so only the difference between a condition and an ordering can
  // reject the wrong one.
  c.Project.Query().Where(PICK(project::UserEQ("a"), project::ByUser()));
#endif
#ifdef CASE_condition_as_order
  c.Project.Query().Order(PICK(project::ByUser(), project::UserEQ("a")));
#endif
#ifdef CASE_direction_is_not_a_bool
  c.Project.Query().Order(project::ByUser(PICK(Desc(), true)));
#endif
#ifdef CASE_no_ordered_comparison_of_a_bool
  // A bool field has equality tests but no greater-than constructor, so the wrong name does not
  // exist.
  c.Project.Query().Where(PICK(project::MoveToTargetNEQ(true), project::MoveToTargetGT(true)));
#endif
#ifdef CASE_no_text_match_of_a_time
  c.Project.Query().Where(
      PICK(project::UserHasPrefix("2024"), project::CreateTimeHasPrefix("2024")));
#endif
#ifdef CASE_no_nil_test_of_a_required_field
  // The binary target path may be NULL, while the user is required and so has no nil test.
  c.Project.Query().Where(PICK(project::BinaryTargetPathNotNil(), project::UserNotNil()));
#endif
#ifdef CASE_value_of_the_field_type
  c.Project.Query().Where(PICK(project::UserEQ("1"), project::UserEQ(1)));
#endif
}
