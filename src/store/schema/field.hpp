// The building blocks of the entity schema: a field's kind and rules, and an edge between two
// entities. Plain constant data, so the schema needs no initialisation at run time.
#pragma once

#include <cstdint>
#include <string_view>

namespace binkeeper::store::schema {

/// The kind of value a field holds.
enum class FieldKind { kInt, kTime, kString, kBool };

/// One field of an entity.
struct Field {
  std::string_view name;
  FieldKind kind = FieldKind::kString;
  bool optional = false;     // may be absent (stored as NULL); otherwise required
  bool has_default = false;  // a default fills the field at creation when it is not set
  bool immutable = false;    // no update builder can set it
  int64_t max_size = 0;      // largest size of a string; 0 when unbounded
  bool primary_key = false;  // assigned by the database unless the caller sets it
};

/// One edge from an entity to another.
struct Edge {
  std::string_view name;
  std::string_view type;         // the entity at the other end
  bool unique = false;           // at most one entity at the other end
  bool inverse = false;          // the back side of an edge declared on the other entity
  std::string_view ref = {};     // for an inverse edge: the name of the edge it inverts
  std::string_view table = {};   // the table that stores the edge
  std::string_view column = {};  // the column that stores it
};

}  // namespace binkeeper::store::schema
