// Project's description and column catalogue. BK_PROJECT_FIELDS is the one place that names
// the fields: the record's members, the change set's pending values and typed accessors, the
// builders' setters, the descriptors, the create defaults, the description and the schema are
// all made from it (see store/core/fields.hpp). BK_PROJECT_EDGES does the same for the edges
// (store/core/edge_list.hpp). The migration's table (project/table.cpp) gives the field columns
// their SQL form; its tests hold it to this list.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/time.hpp"
#include "store/core/edge_list.hpp"
#include "store/core/entity_pieces.hpp"
#include "store/core/fields.hpp"
#include "store/core/schema.hpp"

namespace binkeeper::store::project {

/// The value of create_time for a project created without one: the current time.
extern std::function<Time()> DefaultCreateTime;
/// The value of move_to_target for a project created without one.
inline constexpr bool DefaultMoveToTarget = false;

}  // namespace binkeeper::store::project

// Name, column, type, create default, rules.
#define BK_PROJECT_FIELDS(X)                                                        \
  X(CreateTime, create_time, Time, project::DefaultCreateTime(), .immutable = true) \
  X(User, user, std::string, kNoDefault)                                            \
  X(Group, group, std::string, kNoDefault)                                          \
  X(RootPath, root_path, std::string, kNoDefault)                                   \
  X(ServiceName, service_name, std::string, kNoDefault)                             \
  X(BinaryPath, binary_path, std::string, kNoDefault)                               \
  X(MoveToTarget, move_to_target, bool, project::DefaultMoveToTarget)               \
  X(BinaryTargetPath, binary_target_path, std::string, kNoDefault, .optional = true)

// Owner, name, one neighbour, edge, target, kind, foreign-key column, rules. The log entries'
// rows hold the key.
#define BK_PROJECT_EDGES(X)                                                          \
  X(Project, Logentries, Logentry, logentries, Logentry, ToMany, project_logentries, \
    .inverse = "project")

namespace binkeeper::store {
/// A watched project (label "project", table "projects") and its log entries.
BK_ENTITY_DESCRIPTION(Project, project, "project", "projects", BK_PROJECT_FIELDS, BK_PROJECT_EDGES)
}  // namespace binkeeper::store
