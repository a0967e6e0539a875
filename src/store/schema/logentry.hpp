// The schema of the Logentry entity: one stored build output.
#pragma once

#include <array>
#include <string_view>

#include "store/schema/field.hpp"

namespace binkeeper::store::schema {

/// One stored build output (label "logentry", table "logentries").
struct Logentry {
  static constexpr std::string_view kLabel = "logentry";
  static constexpr std::string_view kTable = "logentries";

  /// The fields in column order.
  static constexpr std::array<Field, 3> Fields = {{
      {.name = "id", .kind = FieldKind::kInt, .primary_key = true},
      {.name = "date", .kind = FieldKind::kTime, .has_default = true, .immutable = true},
      {.name = "content", .max_size = 2147483647},
  }};

  /// The project the entry belongs to, if any: the inverse of Project's "logentries".
  static constexpr std::array<Edge, 1> Edges = {{
      {.name = "project",
       .type = "Project",
       .unique = true,
       .inverse = true,
       .ref = "logentries",
       .table = "logentries",
       .column = "project_logentries"},
  }};
};

}  // namespace binkeeper::store::schema
