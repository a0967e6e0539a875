// The direction of the ordering options that the entities make from their fields
// (project::ByUser(store::Desc()), ...).
#pragma once

#include <cstdint>

namespace binkeeper::store {

/// The direction of a field's ordering option.
enum class OrderDirection : uint8_t { kAsc, kDesc };

/// Ascending order: smallest first, NULL before every value; the default of every By<Field>.
constexpr OrderDirection Asc() {
  return OrderDirection::kAsc;
}
/// Descending order: largest first, NULL after every value.
constexpr OrderDirection Desc() {
  return OrderDirection::kDesc;
}

}  // namespace binkeeper::store
