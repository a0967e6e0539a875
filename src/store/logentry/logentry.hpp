// The column catalogue of the Logentry entity: label, table, columns, foreign key, edge and
// defaults.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "lib/base/time.hpp"

namespace binkeeper::sql {
class Selector;
}

namespace binkeeper::store::logentry {

inline constexpr std::string_view Label = "logentry";
inline constexpr std::string_view Table = "logentries";

inline constexpr std::string_view FieldID = "id";
inline constexpr std::string_view FieldDate = "date";
inline constexpr std::string_view FieldContent = "content";

/// The table's field columns in field order.
inline constexpr std::array<std::string_view, 3> Columns = {FieldID, FieldDate, FieldContent};
/// The foreign-key columns, which are not fields.
inline constexpr std::array<std::string_view, 1> ForeignKeys = {"project_logentries"};

inline constexpr std::string_view EdgeProject = "project";
/// The edge lives in this table's foreign-key column; the other side is "projects".
inline constexpr std::string_view ProjectTable = "logentries";
inline constexpr std::string_view ProjectInverseTable = "projects";
inline constexpr std::string_view ProjectColumn = "project_logentries";

/// True when `column` is one of Columns or ForeignKeys.
bool ValidColumn(std::string_view column);

/// The value of date for a log entry created without one: the current time.
extern std::function<Time()> DefaultDate;

// The ordering-option type lives beside the predicate types, in store/predicate.

}  // namespace binkeeper::store::logentry
