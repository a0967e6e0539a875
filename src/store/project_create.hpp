// The create builders of projects.
#pragma once

#include "store/create.hpp"
#include "store/project_mutation.hpp"
#include "store/setters.hpp"

namespace binkeeper::store {

// Gathers a new project's values in mutation_ through setters that return the builder for
// chaining. An empty optional passed to SetNillableCreateTime leaves any earlier value in place;
// with none pending, the create default can still supply the time.
class ProjectCreate : public CreateBuilder<ProjectCreate, ProjectMutation>,
                      public ProjectSetters<ProjectCreate> {
 public:
  using CreateBuilder::CreateBuilder;
  using CreateBuilder::Mutation;
  using CreateBuilder::SetID;

  ProjectCreate& SetCreateTime(sys::Time t) {
    mutation_.SetCreateTime(t);
    return *this;
  }
  ProjectCreate& SetNillableCreateTime(std::optional<sys::Time> t) {
    if (t) mutation_.SetCreateTime(*t);
    return *this;
  }
};

using ProjectCreateBulk = CreateBulkBuilder<ProjectCreate>;

}  // namespace binkeeper::store
