#include "store/project/mutation.hpp"

#include "store/core/mutation_impl.hpp"

namespace binkeeper::store {

template class MutationBase<ProjectMutation, ProjectEntity>;

}  // namespace binkeeper::store
