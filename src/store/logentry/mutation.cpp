#include "store/logentry/mutation.hpp"

#include "store/core/mutation_impl.hpp"

namespace binkeeper::store {

template class MutationBase<LogentryMutation, LogentryEntity>;

LogentryMutation::LogentryMutation(store::config cfg, store::Op op,
                                   const std::vector<Option>& options)
    : MutationBase(std::move(cfg), op) {
  for (const auto& option : options) option(*this);
}

LogentryMutation newLogentryMutation(store::config cfg, store::Op op,
                                     const std::vector<LogentryMutation::Option>& options) {
  return LogentryMutation(std::move(cfg), op, options);
}

LogentryMutation::Option withLogentryID(int64_t id) {
  return LogentryMutation::WithID(id);
}

LogentryMutation::Option withLogentry(std::shared_ptr<Logentry> record) {
  return LogentryMutation::With(std::move(record));
}

}  // namespace binkeeper::store
