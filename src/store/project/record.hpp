// The Project record: one row of `projects` in memory, with its loaded edges. `String()` gives
// "Project(id=1, create_time=Tue Mar  5 14:07:09 2024, user=..., ...)" with every field of the
// list, `Update()` its update-one builder, `QueryLogentries()` the traversal to its log entries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/time.hpp"
#include "store/core/record.hpp"
#include "store/logentry/entity.hpp"
#include "store/project/entity.hpp"

namespace binkeeper::store {

BK_ENTITY_RECORD(Project, BK_PROJECT_FIELDS, BK_PROJECT_EDGES)

}  // namespace binkeeper::store
