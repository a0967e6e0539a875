// The update builders of projects.
#pragma once

#include "store/project_mutation.hpp"
#include "store/setters.hpp"
#include "store/update.hpp"

namespace binkeeper::store {

// Joins update builders to the shared project setters, which write through the builder's
// `Mutation()`; that name must therefore stay public here.
class ProjectUpdate : public UpdateBuilder<ProjectUpdate, ProjectMutation>,
                      public ProjectUpdateSetters<ProjectUpdate> {
 public:
  using UpdateBuilder::Mutation;
  using UpdateBuilder::UpdateBuilder;
};

// The setters take this type as `Derived`, so a chained call keeps returning `ProjectUpdateOne&`,
// not a base.
class ProjectUpdateOne : public UpdateOneBuilder<ProjectUpdateOne, ProjectMutation>,
                         public ProjectUpdateSetters<ProjectUpdateOne> {
 public:
  using UpdateOneBuilder::Mutation;
  using UpdateOneBuilder::UpdateOneBuilder;
};

}  // namespace binkeeper::store
