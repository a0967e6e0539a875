// The delete builders of projects. The log entries of a deleted project stay,
// unlinked by the schema's ON DELETE SET NULL.
#pragma once

#include "store/delete.hpp"
#include "store/project_mutation.hpp"

namespace binkeeper::store {

using ProjectDelete = DeleteBuilder<ProjectMutation>;
using ProjectDeleteOne = DeleteOneBuilder<ProjectDelete>;

}  // namespace binkeeper::store
