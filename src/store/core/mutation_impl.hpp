// The members of the change-set template that reach the whole store (a client over the change
// set's configuration, its transaction, the ids it concerns) and the update-one options. An
// entity's change set includes this where it instantiates the template, beside its client.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "store/client.hpp"
#include "store/core/entity_client.hpp"
#include "store/core/mutation.hpp"
#include "store/core/tx.hpp"

namespace binkeeper::store {

template <class Derived, class E>
store::Client MutationBase<Derived, E>::Client() const {
  return store::Client(config());
}

template <class Derived, class E>
Result<std::shared_ptr<store::Tx>> MutationBase<Derived, E>::Tx() const {
  std::shared_ptr<store::Tx> tx = txFromConfig(config());
  if (tx == nullptr) {
    return std::unexpected(NewError("store: mutation is not running in a transaction"));
  }
  return tx;
}

template <class Derived, class E>
Result<std::vector<int64_t>> MutationBase<Derived, E>::IDs(const Context& ctx) const {
  const bool one = op_ == OpUpdateOne || op_ == OpDeleteOne;
  if (one && id_.has_value()) return std::vector<int64_t>{*id_};
  if (!one && op_ != OpUpdate && op_ != OpDelete) {
    return std::unexpected(NewError("IDs is not allowed on " + op_.String() + " operations"));
  }
  auto query = EntityClient<E>(config()).Query();
  for (const auto& p : predicates_) query.Where(p);
  return query.IDs(ctx);
}

/// The update-one option of a stored record: its id, and the record itself as the row's old
/// values.
template <class M>
typename M::Option WithRecord(std::shared_ptr<typename M::Record> record) {
  return [record = std::move(record)](M& m) {
    m.SetID(record != nullptr ? record->ID : 0);
    m.setOldValue(
        [record](const Context&, const M&) -> Result<typename M::RecordPtr> { return record; });
  };
}

/// The update-one option of an id: the row's old values are read on first demand, once; a
/// first demand after the write fails with "querying old values post mutation is not allowed".
template <class M>
typename M::Option WithRecordID(int64_t id) {
  return [id](M& m) {
    m.SetID(id);
    // Shared by the copies the hook chain makes of the change set: one load for all of them.
    struct Once {
      std::once_flag flag;
      Result<typename M::RecordPtr> result;
    };
    auto once = std::make_shared<Once>();
    m.setOldValue([once, id](const Context& ctx, const M& self) {
      std::call_once(once->flag, [&] {
        if (self.done()) {
          once->result =
              std::unexpected(NewError("querying old values post mutation is not allowed"));
          return;
        }
        once->result = EntityClient<typename M::Entity>(self.config()).Get(ctx, id);
      });
      return once->result;
    });
  };
}

template <class Derived, class E>
auto MutationBase<Derived, E>::With(RecordPtr record) -> Option {
  return WithRecord<Derived>(std::move(record));
}

template <class Derived, class E>
auto MutationBase<Derived, E>::WithID(int64_t id) -> Option {
  return WithRecordID<Derived>(id);
}

}  // namespace binkeeper::store
