/*
 * Instantiates the generic change set for projects, using its implementation header.
 */
#include "store/project/mutation.hpp"

#include "store/core/mutation_impl.hpp"

namespace binkeeper::store {

BK_ENTITY_MUTATION_INSTANCE(Project)

}  // namespace binkeeper::store
