// The Logentry record: one row of `logentries` in memory, with its loaded edge.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/time.hpp"
#include "store/config.hpp"
#include "store/record.hpp"

namespace binkeeper::store {

class LogentryUpdateOne;
class ProjectQuery;

class Project;

struct LogentryEdges {
  /// The owning project, when loaded and present.
  std::shared_ptr<store::Project> Project;
  /// Whether each edge was asked to be loaded, in edge order.
  std::array<bool, 1> loadedTypes{};

  /// The loaded project; a NotFoundError for "project" when it was loaded and there is none,
  /// a NotLoadedError for "project" when it was not loaded.
  Result<std::shared_ptr<store::Project>> ProjectOrErr() const;
};

class Logentry : public RecordBase<Logentry> {
 public:
  /// The entity type name.
  static constexpr std::string_view kType = "Logentry";
  int64_t ID = 0;
  Time Date;
  std::string Content;
  LogentryEdges Edges;

  /// The owning project's id, present only when the foreign-key column was read non-NULL.
  std::optional<int64_t> project_logentries;
  /// How each catalogue column is read into the record.
  static std::span<const ColumnBinding<Logentry>> Bindings();

  /// "Logentry(id=1, date=Tue Mar  5 14:07:09 2024, content=...)".
  std::string String() const;
  /// An update-one builder for this record's row, on the record's configuration; a copy of
  /// the record serves as the row's old values.
  LogentryUpdateOne Update() const;
  /// The query along this record's edge, on the record's configuration.
  ProjectQuery QueryProject() const;
};

}  // namespace binkeeper::store
