#include "store/logentry/mutation.hpp"

#include "store/core/mutation_impl.hpp"

namespace binkeeper::store {

template class MutationBase<LogentryMutation, LogentryEntity>;

}  // namespace binkeeper::store
