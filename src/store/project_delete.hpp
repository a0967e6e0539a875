// The delete builders of projects. The log entries of a deleted project stay, unlinked by the
// schema's ON DELETE SET NULL.
#pragma once

#include "store/delete.hpp"
#include "store/project_mutation.hpp"

namespace binkeeper::store {

class ProjectDelete : public DeleteBuilder<ProjectDelete, ProjectMutation> {
 public:
  using DeleteBuilder::DeleteBuilder;
};

using ProjectDeleteOne = DeleteOneBuilder<ProjectDelete>;

}  // namespace binkeeper::store
