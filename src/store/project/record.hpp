// The Project record: one row of `projects` in memory, with its loaded edge.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/time.hpp"
#include "store/core/record.hpp"
#include "store/project/entity.hpp"

namespace binkeeper::store {

class LogentryQuery;

struct ProjectEdges {
  /// The project's log entries; filled by an eager load.
  std::vector<std::shared_ptr<Logentry>> Logentries;
  /// Whether each edge was asked to be loaded, in edge order.
  std::array<bool, 1> loadedTypes{};

  /// The loaded log entries (possibly none), or a NotLoadedError for "logentries".
  Result<std::vector<std::shared_ptr<Logentry>>> LogentriesOrErr() const;
};

/// A watched project. `String()` gives "Project(id=1, create_time=Tue Mar  5 14:07:09 2024,
/// user=..., ...)" with every field of the list, `Update()` its update-one builder.
class Project : public RecordBase<Project, ProjectEntity> {
 public:
  int64_t ID = 0;
  BK_PROJECT_FIELDS(BK_FIELD_MEMBER)
  ProjectEdges Edges;

  /// The query along this record's edge, on the record's configuration.
  LogentryQuery QueryLogentries() const;
};

}  // namespace binkeeper::store
