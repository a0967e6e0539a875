// The Logentry record: one row of `logentries` in memory, with its loaded edge.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/time.hpp"
#include "store/core/record.hpp"
#include "store/logentry/entity.hpp"

namespace binkeeper::store {

class ProjectQuery;

struct LogentryEdges {
  /// The owning project, when loaded and present.
  std::shared_ptr<store::Project> Project;
  /// Whether each edge was asked to be loaded, in edge order.
  std::array<bool, 1> loadedTypes{};

  /// The loaded project; a NotFoundError for "project" when it was loaded and there is none,
  /// a NotLoadedError for "project" when it was not loaded.
  Result<std::shared_ptr<store::Project>> ProjectOrErr() const;
};

/// One stored build output. `String()` gives "Logentry(id=1, date=Tue Mar  5 14:07:09 2024,
/// content=...)", `Update()` its update-one builder.
class Logentry : public RecordBase<Logentry, LogentryEntity> {
 public:
  int64_t ID = 0;
  BK_LOGENTRY_FIELDS(BK_FIELD_MEMBER)
  LogentryEdges Edges;
  /// The owning project's id, present only when the foreign-key column was read non-NULL.
  std::optional<int64_t> project_logentries;

  /// The query along this record's edge, on the record's configuration.
  ProjectQuery QueryProject() const;
};

}  // namespace binkeeper::store
