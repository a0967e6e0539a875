#include "store/logentry/entity.hpp"

#include <algorithm>

#include "lib/sys/clock.hpp"
#include "store/core/errors.hpp"
#include "store/logentry/mutation.hpp"
#include "store/logentry/record.hpp"
#include "store/logentry/table.hpp"
#include "store/project/project.hpp"

namespace binkeeper::store {

namespace logentry {

std::function<Time()> DefaultDate = [] { return sys::Now(); };

bool ValidColumn(std::string_view column) {
  return std::find(Columns.begin(), Columns.end(), column) != Columns.end() ||
         std::find(ForeignKeys.begin(), ForeignKeys.end(), column) != ForeignKeys.end();
}

BK_ENTITY_ID_PREDICATES(LogentryEntity)

}  // namespace logentry

BK_ENTITY_FIELD_FUNCTIONS(LogentryEntity, BK_LOGENTRY_FIELDS,
                          Bind<&Record::project_logentries>(logentry::ForeignKeys[0],
                                                            {.edge_field = true}))

const EdgeInfo& LogentryEntity::Edge() {
  static constexpr EdgeInfo kProject{.name = logentry::EdgeProject,
                                     .table = logentry::ProjectTable,
                                     .column = logentry::ProjectColumn,
                                     .target_table = logentry::ProjectInverseTable,
                                     .rel = graph::Rel::kM2O,
                                     .inverse = true};
  return kProject;
}

void LogentryEntity::ApplyCreateEdges(const UniqueEdgeChanges& edges, Logentry& record) {
  if (edges.ID()) record.project_logentries = edges.ID();
}

const std::optional<int64_t>& LogentryEntity::ForeignKey(const Logentry& entry) {
  return entry.project_logentries;
}

void LogentryEntity::Link(Logentry& entry, std::shared_ptr<Project> project) {
  entry.Edges.Project = std::move(project);
}

const binkeeper::migrate::Table& LogentryEntity::MigrationTable() {
  return migrate::LogentriesTable();
}

Result<std::shared_ptr<Project>> LogentryEdges::ProjectOrErr() const {
  if (!loadedTypes[0]) {
    return std::unexpected(Error::Make<NotLoadedError>(std::string(logentry::EdgeProject)));
  }
  if (Project == nullptr) {
    return std::unexpected(Error::Make<NotFoundError>(std::string(project::Label)));
  }
  return Project;
}

}  // namespace binkeeper::store
