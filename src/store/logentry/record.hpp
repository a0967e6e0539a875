// The Logentry record: one row of `logentries` in memory, with its loaded edge and the owning
// project's id (`project_logentries`, present only when the foreign-key column was read
// non-NULL). `String()` gives "Logentry(id=1, date=Tue Mar  5 14:07:09 2024, content=...)",
// `Update()` its update-one builder, `QueryProject()` the traversal to its project.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/time.hpp"
#include "store/core/record.hpp"
#include "store/logentry/entity.hpp"
#include "store/project/entity.hpp"

namespace binkeeper::store {

BK_ENTITY_RECORD(Logentry, BK_LOGENTRY_FIELDS, BK_LOGENTRY_EDGES)

}  // namespace binkeeper::store
