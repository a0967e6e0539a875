/*
 * Instantiates the Logentry change set from the template bodies in mutation_impl.hpp.
 */
#include "store/logentry/mutation.hpp"

#include "store/core/mutation_impl.hpp"

namespace binkeeper::store {

BK_ENTITY_MUTATION_INSTANCE(Logentry)

}  // namespace binkeeper::store
