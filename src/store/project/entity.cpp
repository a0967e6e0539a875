#include "store/project/entity.hpp"

#include <algorithm>

#include "lib/sys/clock.hpp"
#include "store/core/errors.hpp"
#include "store/project/mutation.hpp"
#include "store/project/record.hpp"
#include "store/project/table.hpp"

namespace binkeeper::store {

namespace project {

bool ValidColumn(std::string_view column) {
  return std::find(Columns.begin(), Columns.end(), column) != Columns.end();
}

std::function<Time()> DefaultCreateTime = [] { return sys::Now(); };

BK_ENTITY_ID_PREDICATES(ProjectEntity)

}  // namespace project

BK_ENTITY_FIELD_FUNCTIONS(ProjectEntity, BK_PROJECT_FIELDS)

const EdgeInfo& ProjectEntity::Edge() {
  static constexpr EdgeInfo kLogentries{
      .name = project::EdgeLogentries,
      .table = project::LogentriesTable,
      .column = project::LogentriesColumn,
      .target_table = project::LogentriesInverseTable,
      .rel = graph::Rel::kO2M,
      .inverse = false,
  };
  return kLogentries;
}

std::vector<std::shared_ptr<Logentry>>& ProjectEntity::Loaded(Project& project) {
  return project.Edges.Logentries;
}

const binkeeper::migrate::Table& ProjectEntity::MigrationTable() {
  return migrate::ProjectsTable();
}

Result<std::vector<std::shared_ptr<Logentry>>> ProjectEdges::LogentriesOrErr() const {
  if (loadedTypes[0]) return Logentries;
  return std::unexpected(Error::Make<NotLoadedError>(std::string(project::EdgeLogentries)));
}

}  // namespace binkeeper::store
