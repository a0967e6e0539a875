#include "store/logentry/table.hpp"

#include "store/core/table.hpp"
#include "store/logentry/entity.hpp"
#include "store/project/entity.hpp"

namespace binkeeper::store::migrate {

namespace lib = binkeeper::migrate;

const lib::Table& LogentriesTable() {
  // The edge's column and foreign key come from the edge list; the key refers to the
  // projects' table, which is made first and never moves.
  static const lib::Table table = EntityTable<LogentryEntity>(
      schema::Logentry::Fields,
      {
          {.name = "date", .kind = lib::Kind::kTime},
          {.name = "content", .kind = lib::Kind::kString, .size = 2147483647},
      });
  return table;
}

const std::vector<lib::Column>& LogentriesColumns() {
  return LogentriesTable().columns;
}

}  // namespace binkeeper::store::migrate
