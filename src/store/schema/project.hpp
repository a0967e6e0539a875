// The schema of the Project entity: a watched project and where its program is built.
#pragma once

#include <array>
#include <string_view>

#include "store/schema/field.hpp"

namespace binkeeper::store::schema {

/// A watched project (label "project", table "projects").
struct Project {
  static constexpr std::string_view kLabel = "project";
  static constexpr std::string_view kTable = "projects";

  /// The fields in column order.
  static constexpr std::array<Field, 9> Fields = {{
      {.name = "id", .kind = FieldKind::kInt, .primary_key = true},
      {.name = "create_time", .kind = FieldKind::kTime, .has_default = true, .immutable = true},
      {.name = "user"},
      {.name = "group"},
      {.name = "root_path"},
      {.name = "service_name"},
      {.name = "binary_path"},
      {.name = "move_to_target", .kind = FieldKind::kBool, .has_default = true},
      {.name = "binary_target_path", .optional = true},
  }};

  /// The project's log entries (one to many), stored on the log entries' side.
  static constexpr std::array<Edge, 1> Edges = {{
      {.name = "logentries",
       .type = "Logentry",
       .table = "logentries",
       .column = "project_logentries"},
  }};
};

}  // namespace binkeeper::store::schema
