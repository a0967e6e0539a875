// The configuration that the client, every entity client, builder and record carry by value,
// with references to the hook and interceptor registries that all copies share.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/sql/driver.hpp"
#include "store/core/entity.hpp"
#include "store/core/hook.hpp"
#include "store/core/intercept.hpp"

namespace binkeeper::store {

namespace internal {
/// A new slot number: 0, 1, 2, ... in the order of the calls.
size_t NextEntitySlot();
}  // namespace internal

/// The slot of entity `E` in the per-entity registries, given at its first use.
template <EntityTraits E>
size_t EntitySlot() {
  static const size_t slot = internal::NextEntitySlot();
  return slot;
}

/// One ordered list of T per entity. The client makes every entity's list when it makes the
/// registry, so that later registrations never move another entity's list while it is read.
template <class T>
class PerEntity {
 public:
  /// The list of entity `E` (empty when nothing was ever registered for it).
  template <EntityTraits E>
  const std::vector<T>& Of() const {
    const size_t slot = EntitySlot<E>();
    if (slot >= lists_.size()) return empty_;
    return lists_[slot];
  }
  /// The list of entity `E`, to append to.
  template <EntityTraits E>
  std::vector<T>& For() {
    const size_t slot = EntitySlot<E>();
    if (slot >= lists_.size()) lists_.resize(slot + 1);
    return lists_[slot];
  }

 private:
  std::vector<std::vector<T>> lists_;
  static inline const std::vector<T> empty_;
};

/// One ordered hook list per entity.
using HookRegistry = PerEntity<Hook>;
/// One ordered interceptor list per entity.
using InterceptorRegistry = PerEntity<std::shared_ptr<Interceptor>>;

/// Prints one debug line. Every configuration copy carries one, so a plain function is held as
/// it is, and any other callable once, shared by the copies.
class LogFunc {
 public:
  LogFunc() = default;
  LogFunc(std::nullptr_t) {}  // NOLINT: as a function's "none"
  /// Holds `fn`: any callable taking the line; an empty std::function makes an empty LogFunc.
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, LogFunc> &&
           std::is_invocable_v<std::remove_cvref_t<F>&, std::string_view>)
      LogFunc(F&& fn) {  // NOLINT: made from a callable like a std::function
    if constexpr (std::is_convertible_v<F, Plain>) {
      plain_ = static_cast<Plain>(fn);
    } else {
      std::function<void(std::string_view)> any(std::forward<F>(fn));
      if (any)
        shared_ = std::make_shared<const std::function<void(std::string_view)>>(std::move(any));
    }
  }

  /// Whether there is a function to call.
  explicit operator bool() const { return plain_ != nullptr || shared_ != nullptr; }
  /// Calls the function with `line`; throws std::bad_function_call when there is none.
  void operator()(std::string_view line) const {
    if (plain_ != nullptr) return plain_(line);
    if (shared_ == nullptr) throw std::bad_function_call();
    (*shared_)(line);
  }

 private:
  using Plain = void (*)(std::string_view);
  Plain plain_ = nullptr;
  std::shared_ptr<const std::function<void(std::string_view)>> shared_;
};

/// The standard logger's print-line function: the line on standard error, preceded by the
/// local date and time as "YYYY/MM/DD HH:MM:SS ".
void DefaultLog(std::string_view line);

struct config {
  std::shared_ptr<sql::Driver> driver;
  bool debug = false;
  LogFunc log = DefaultLog;
  std::shared_ptr<HookRegistry> hooks = std::make_shared<HookRegistry>();
  std::shared_ptr<InterceptorRegistry> inters = std::make_shared<InterceptorRegistry>();
};

/// Changes a configuration; options apply in the order given.
using Option = std::function<void(config&)>;

namespace internal {
/// "store: the client has no driver (open the store with Open or give the Driver option)".
Error NoDriverError();
}  // namespace internal

/// The configuration's driver; "store: the client has no driver (open the store with Open or
/// give the Driver option)" when it was made without one.
inline Result<sql::Driver*> driverOf(const config& cfg) {
  if (cfg.driver == nullptr) return std::unexpected(internal::NoDriverError());
  return cfg.driver.get();
}

/// The option that sets the configuration's driver.
Option Driver(std::shared_ptr<sql::Driver> driver);

}  // namespace binkeeper::store
