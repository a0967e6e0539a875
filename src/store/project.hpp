// The Project record: one row of `projects` in memory, with its loaded edges.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/time.hpp"
#include "store/config.hpp"
#include "store/record.hpp"

namespace binkeeper::store {

class ProjectUpdateOne;
class LogentryQuery;

class Logentry;

struct ProjectEdges {
  /// The project's log entries; filled by an eager load.
  std::vector<std::shared_ptr<Logentry>> Logentries;
  /// Whether each edge was asked to be loaded, in edge order.
  std::array<bool, 1> loadedTypes{};

  /// The loaded log entries (possibly none), or a NotLoadedError for "logentries".
  Result<std::vector<std::shared_ptr<Logentry>>> LogentriesOrErr() const;
};

class Project : public RecordBase<Project> {
 public:
  /// The entity type name.
  static constexpr std::string_view kType = "Project";
  int64_t ID = 0;
  Time CreateTime;
  std::string User;
  std::string Group;
  std::string RootPath;
  std::string ServiceName;
  std::string BinaryPath;
  bool MoveToTarget = false;
  /// Empty when the column is NULL.
  std::string BinaryTargetPath;
  ProjectEdges Edges;

  /// How each catalogue column is read into the record.
  static std::span<const ColumnBinding<Project>> Bindings();

  /// "Project(id=1, create_time=Tue Mar  5 14:07:09 2024, user=..., binary_target_path=...)".
  std::string String() const;
  /// An update-one builder for this record's row, on the record's configuration; a copy of
  /// the record serves as the row's old values.
  ProjectUpdateOne Update() const;
  /// The query along this record's edge, on the record's configuration.
  LogentryQuery QueryLogentries() const;
};

}  // namespace binkeeper::store
