// The traits of the Project entity: what the generic store needs to know of it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/core/entity.hpp"
#include "store/core/mutation.hpp"
#include "store/core/record.hpp"
#include "store/project/project.hpp"
#include "store/project/where.hpp"

namespace binkeeper::migrate {
struct Table;
}

namespace binkeeper::store {

template <class Derived, bool kCreate>
class ProjectSetters;
class Logentry;

struct ProjectEntity : EntityTypes<class Project, struct ProjectPending, class ProjectMutation,
                                   class ProjectQuery, predicate::Project, project::OrderOption,
                                   ManyEdgeChanges, struct LogentryEntity> {
  BK_ENTITY_CATALOGUE(project, "Project")
  BK_ENTITY_FIELD_DECLARATIONS(Project, ProjectPending)
  /// The builders' setters; `kCreate` for the create builder's.
  template <class Derived, bool kCreate>
  using Setters = ProjectSetters<Derived, kCreate>;

  /// The "logentries" edge, to many log entries.
  static const EdgeInfo& Edge();
  /// The edge of a new project is written in the log entries' rows, not in the record.
  static void ApplyCreateEdges(const ManyEdgeChanges&, Project&) {}
  /// The log entries an eager load hands to `project`.
  static std::vector<std::shared_ptr<Logentry>>& Loaded(Project& project);
  /// The migration's "projects" table.
  static const binkeeper::migrate::Table& MigrationTable();
};

}  // namespace binkeeper::store
