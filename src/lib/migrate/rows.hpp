// Reading a whole small result set (pragmas, schema tables) into memory, and the plain text and
// integer forms of the values found there.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"

namespace binkeeper::migrate {

using Row = std::vector<sql::Value>;

/// Every row of `query`, each value as the driver read it; fails with the driver's error.
Result<std::vector<Row>> QueryAll(sql::ExecQuerier& db, const Context& ctx, std::string_view query,
                                  std::span<const sql::Value> args = {});

/// The text of a text, integer or blob value; nullopt for NULL.
std::optional<std::string> TextOf(const sql::Value& value);
/// The integer of an integer, bool or numeric text value; 0 otherwise.
int64_t IntOf(const sql::Value& value);

}  // namespace binkeeper::migrate
