// The column catalogue of the Project entity: label, table, columns, edge and defaults.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "lib/base/time.hpp"

namespace binkeeper::sql {
class Selector;
}

namespace binkeeper::store::project {

inline constexpr std::string_view Label = "project";
inline constexpr std::string_view Table = "projects";

inline constexpr std::string_view FieldID = "id";
inline constexpr std::string_view FieldCreateTime = "create_time";
inline constexpr std::string_view FieldUser = "user";
inline constexpr std::string_view FieldGroup = "group";
inline constexpr std::string_view FieldRootPath = "root_path";
inline constexpr std::string_view FieldServiceName = "service_name";
inline constexpr std::string_view FieldBinaryPath = "binary_path";
inline constexpr std::string_view FieldMoveToTarget = "move_to_target";
inline constexpr std::string_view FieldBinaryTargetPath = "binary_target_path";

/// The table's columns in field order.
inline constexpr std::array<std::string_view, 9> Columns = {
    FieldID,         FieldCreateTime,   FieldUser,
    FieldGroup,      FieldRootPath,     FieldServiceName,
    FieldBinaryPath, FieldMoveToTarget, FieldBinaryTargetPath,
};

inline constexpr std::string_view EdgeLogentries = "logentries";
/// The edge lives in the log entries' table, in their foreign-key column.
inline constexpr std::string_view LogentriesTable = "logentries";
inline constexpr std::string_view LogentriesInverseTable = "logentries";
inline constexpr std::string_view LogentriesColumn = "project_logentries";

/// True when `column` is one of Columns.
bool ValidColumn(std::string_view column);

/// The value of create_time for a project created without one: the current time.
extern std::function<Time()> DefaultCreateTime;
/// The value of move_to_target for a project created without one.
inline constexpr bool DefaultMoveToTarget = false;

// The ordering-option type lives beside the predicate types, in store/predicate.

}  // namespace binkeeper::store::project
