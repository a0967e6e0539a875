// Turning table changes into the statements that carry them out, each with the description
// that names it in an error.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/migrate/diff.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::migrate {

/// One statement of a plan, with its bound arguments.
struct Statement {
  std::string cmd = {};
  std::vector<sql::Value> args = {};
  std::string comment = {};  // what the statement does, e.g. `create "projects" table`
};

/// The statements that carry out a list of table changes, in order.
struct Plan {
  std::vector<Statement> statements = {};
  bool rebuild = false;  // a table is rebuilt; the plan is wrapped in foreign_keys off and on
};

/// The statements for `changes`, in their order; empty changes give none. Fails when a table
/// of the catalogue cannot be written (a foreign key without a referenced table).
Result<Plan> PlanChanges(std::span<const TableChange> changes);

/// The prefix of the table a rebuild creates before it takes the old table's place.
inline constexpr std::string_view kRebuildPrefix = "new_";

}  // namespace binkeeper::migrate
