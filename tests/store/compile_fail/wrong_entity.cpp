// Each case hands a condition or an ordering to a builder of one entity. Compiled with
// -DCASE_<name>, it must compile as it stands and fail to compile with -DBK_WRONG, where the
// other entity's condition or ordering takes its place (check.cmake runs both).
#include <functional>

#include "store/client.hpp"
#include "store/logentry/where.hpp"
#include "store/project/where.hpp"

#ifdef BK_WRONG
// With BK_WRONG the second argument is compiled in place of the first, and the rest of the
// statement stays the same, so a failure can be put down to that argument.
#define PICK(right, wrong) wrong
#else
#define PICK(right, wrong) right
#endif

using namespace binkeeper;
using namespace binkeeper::store;

void Use(Client& c) {
  (void)c;
  // Both orderings are built from lambdas of the same shape, so nothing but the declared option
  // type tells the two entities apart.
  project::OrderOption by_project = [](sql::Selector&) {};
  logentry::OrderOption by_logentry = [](sql::Selector&) {};
  // These are named variables because std::ref and std::cref do not accept temporaries.
  predicate::Project on_project = project::ID(1);
  predicate::Logentry on_logentry = logentry::ID(1);
  (void)by_project;
  (void)by_logentry;
  (void)on_project;
  (void)on_logentry;

#ifdef CASE_query_where
  c.Project.Query().Where(PICK(project::ID(1), logentry::ID(1)));
#endif
#ifdef CASE_update_where
  c.Project.Update().Where(PICK(project::IDIn({2}), logentry::IDIn({2}))).SetUser("x");
#endif
#ifdef CASE_update_one_where
  c.Project.UpdateOneID(1).Where(PICK(project::ID(1), logentry::ID(1)));
#endif
#ifdef CASE_delete_where
  c.Project.Delete().Where(PICK(project::ID(1), logentry::ID(1)));
#endif
#ifdef CASE_delete_one_where
  c.Logentry.DeleteOneID(1).Where(PICK(logentry::ID(1), project::ID(1)));
#endif
#ifdef CASE_projection_where
  // Select returns a projection, which has a Where of its own, so the entity check has to hold
  // there as well as on the query.
  c.Project.Query().Select({"user"}).Where(PICK(project::ID(1), logentry::ID(1)));
#endif
#ifdef CASE_traversal_where
  // After the traversal the builder is one for log entries, so the project condition is now the
  // wrong one.
  c.Project.Query().QueryLogentries().Where(PICK(logentry::ID(1), project::ID(1)));
#endif
#ifdef CASE_eager_load_where
  c.Project.Query().WithLogentries(
      [](LogentryQuery& q) { q.Where(PICK(logentry::ID(1), project::ID(1))); });
#endif
#ifdef CASE_edge_predicate_where
  // An edge condition belongs to the entity that has the edge, not to the one it leads to:
  // HasProject filters log entries and HasLogentries filters projects.
  c.Logentry.Query().Where(PICK(logentry::HasProject(), project::HasLogentries()));
#endif
#ifdef CASE_edge_predicate_with
  // The outer condition filters projects, but its argument describes the log entries at the far
  // end of the edge.
  c.Project.Query().Where(project::HasLogentriesWith(PICK(logentry::ID(1), project::ID(1))));
#endif
#ifdef CASE_query_order
  c.Project.Query().Order(PICK(by_project, by_logentry));
#endif
#ifdef CASE_projection_order
  c.Logentry.Query().Select({"content"}).Order(PICK(by_logentry, by_project));
#endif
#ifdef CASE_predicate_as_order
  // Both candidates belong to Project, so a check of the entity alone would let the condition
  // through as an ordering.
  c.Project.Query().Order(PICK(by_project, project::ID(1)));
#endif
#ifdef CASE_predicate_conversion
  // No builder takes part here: the condition types themselves must not convert into each other.
  predicate::Project p = PICK(project::ID(1), logentry::ID(1));
  (void)p;
#endif
// A std::reference_wrapper is callable as what it refers to: it counts as that, so a reference
// to the other entity's condition or ordering is refused as the thing itself is.
#ifdef CASE_query_where_cref
  c.Project.Query().Where(PICK(std::cref(on_project), std::cref(on_logentry)));
#endif
#ifdef CASE_query_where_ref_among_others
  // The first argument is valid in both builds, so this fails only if the arguments after the
  // first are checked too.
  c.Project.Query().Where(project::ID(1), PICK(std::ref(on_project), std::ref(on_logentry)));
#endif
#ifdef CASE_update_where_cref
  c.Project.Update().Where(PICK(std::cref(on_project), std::cref(on_logentry))).SetUser("x");
#endif
#ifdef CASE_update_one_where_ref
  c.Project.UpdateOneID(1).Where(PICK(std::ref(on_project), std::ref(on_logentry)));
#endif
#ifdef CASE_delete_where_cref
  c.Logentry.Delete().Where(PICK(std::cref(on_logentry), std::cref(on_project)));
#endif
#ifdef CASE_delete_one_where_cref
  c.Project.DeleteOneID(1).Where(PICK(std::cref(on_project), std::cref(on_logentry)));
#endif
#ifdef CASE_mutation_where_cref
  c.Project.Update().Mutation().Where(PICK(std::cref(on_project), std::cref(on_logentry)));
#endif
#ifdef CASE_mutation_raw_where
  // WhereP is a separate way into the mutation and has to refuse the other entity just as Where
  // does.
  c.Project.Update().Mutation().WhereP(PICK(project::ID(1), logentry::ID(1)));
#endif
#ifdef CASE_mutation_raw_where_cref
  c.Project.Update().Mutation().WhereP(PICK(std::cref(on_project), std::cref(on_logentry)));
#endif
#ifdef CASE_projection_where_cref
  c.Project.Query().Select({"user"}).Where(PICK(std::cref(on_project), std::cref(on_logentry)));
#endif
#ifdef CASE_query_order_ref
  c.Project.Query().Order(PICK(std::ref(by_project), std::ref(by_logentry)));
#endif
#ifdef CASE_projection_order_cref
  c.Logentry.Query().Select({"content"}).Order(PICK(std::cref(by_logentry), std::cref(by_project)));
#endif
#ifdef CASE_predicate_as_order_cref
  c.Project.Query().Order(PICK(std::cref(by_project), std::cref(on_project)));
#endif
#ifdef CASE_nested_reference
  using ToProject = std::reference_wrapper<const predicate::Project>;
  using ToLogentry = std::reference_wrapper<const predicate::Logentry>;
  // Calling std::ref on a reference_wrapper returns a wrapper of the same depth, so the nested
  // type is spelled out by hand. The check must look through both layers to find the entity.
  const ToProject to_project(on_project);
  const ToLogentry to_logentry(on_logentry);
  std::reference_wrapper<const ToProject> twice_project(to_project);
  std::reference_wrapper<const ToLogentry> twice_logentry(to_logentry);
  (void)twice_project;
  (void)twice_logentry;
  c.Project.Query().Where(PICK(twice_project, twice_logentry));
#endif
#ifdef CASE_predicate_conversion_cref
  // The wrapper can be called like the condition it refers to, so a conversion that asked only for
  // a matching call would accept it.
  predicate::Project p = PICK(std::cref(on_project), std::cref(on_logentry));
  (void)p;
#endif
#ifdef CASE_order_conversion
  // The lambdas behind both options take the same selector, yet one option type must not turn into
  // the other.
  project::OrderOption o = PICK(by_project, by_logentry);
  (void)o;
#endif
}
