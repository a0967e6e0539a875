// What the generic store asks of the whole set of entities, answered where the entity list is
// (client.cpp): the tables to migrate and the columns of a table.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lib/migrate/schema.hpp"

namespace binkeeper::store {

/// Whether `column` is a catalogue column of the entity whose table is `table`; nothing when
/// no entity has that table.
std::optional<bool> ValidColumnOfTable(std::string_view table, std::string_view column);

}  // namespace binkeeper::store

namespace binkeeper::store::migrate {

/// The tables to migrate, one per entity in the entity list's order.
const std::vector<const binkeeper::migrate::Table*>& Tables();

}  // namespace binkeeper::store::migrate
