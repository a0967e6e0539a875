// The building blocks of the entity schema: a field's kind and rules, and an edge between two
// entities. Plain constant data, made from each entity's field list, so the schema needs no
// initialisation at run time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/base/time.hpp"
#include "store/core/fields.hpp"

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
  bool unique = false;       // no two rows hold the same value
};

/// One edge from an entity to another.
struct Edge {
  std::string_view name;
  std::string_view type;         // the entity at the other end
  bool unique = false;           // at most one entity at the other end
  bool inverse = false;          // the back side of an edge declared on the other entity
  std::string_view ref = {};     // for an inverse edge: the name of the edge it inverts
  std::string_view column = {};  // the foreign-key column that stores it
};

/// The id field every entity has first.
inline constexpr Field kIDField{.name = "id", .kind = FieldKind::kInt, .primary_key = true};

/// The schema field of a list's row of type T.
template <class T>
constexpr Field Describe(std::string_view name, FieldRules rules, bool has_default) {
  FieldKind kind = FieldKind::kString;
  if constexpr (std::is_same_v<T, Time>) {
    kind = FieldKind::kTime;
  } else if constexpr (std::is_same_v<T, bool>) {
    kind = FieldKind::kBool;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    kind = FieldKind::kInt;
  } else {
    static_assert(std::is_same_v<T, std::string>, "fields are times, bools, integers or texts");
  }
  return Field{.name = name,
               .kind = kind,
               .optional = rules.optional,
               .has_default = has_default,
               .immutable = rules.immutable,
               .max_size = rules.max_size,
               .unique = rules.unique};
}

}  // namespace binkeeper::store::schema
