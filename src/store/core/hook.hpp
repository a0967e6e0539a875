// The write-side extension point: operation kinds, the generic change-set interface that
// hooks see, and the chain runner that wraps a builder's write step in the hooks.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/base/format.hpp"

namespace binkeeper::store {

/// A dynamically typed value: a time, a string, a bool, an integer, a record, a row count or
/// a list.
using Value = std::any;

/// "%T" of a dynamically typed value; "<nil>" for an empty one.
std::string ValueTypeName(const Value& value);

/// The kind of a write, one bit per kind so that a set of kinds is their OR.
class Op {
 public:
  constexpr Op() = default;
  constexpr explicit Op(uint32_t value) : value_(value) {}
  constexpr uint32_t value() const { return value_; }
  /// True when this kind is one of the kinds in `set`.
  constexpr bool Is(Op set) const { return (value_ & set.value_) != 0; }
  /// "OpCreate", "OpUpdate", ..., or "Op(<n>)" for any other value.
  std::string String() const;

  friend constexpr Op operator|(Op a, Op b) { return Op(a.value_ | b.value_); }
  friend constexpr bool operator==(Op, Op) = default;

 private:
  uint32_t value_ = 0;
};

inline constexpr Op OpCreate{1};
inline constexpr Op OpUpdate{2};
inline constexpr Op OpUpdateOne{4};
inline constexpr Op OpDelete{8};
inline constexpr Op OpDeleteOne{16};

/// A change set of either entity, as hooks see it.
class Mutation {
 public:
  virtual ~Mutation() = default;

  virtual store::Op Op() const = 0;
  /// The entity type name, as the entity traits give it.
  virtual std::string Type() const = 0;

  virtual std::vector<std::string> Fields() const = 0;
  /// The value set for a field, or an empty value and false.
  virtual std::pair<Value, bool> Field(std::string_view name) const = 0;
  /// The stored value of a field before the change (update-one only).
  virtual Result<Value> OldField(const Context& ctx, std::string_view name) = 0;
  virtual Error SetField(std::string_view name, Value value) = 0;
  virtual std::vector<std::string> AddedFields() const = 0;
  virtual std::pair<Value, bool> AddedField(std::string_view name) const = 0;
  virtual Error AddField(std::string_view name, Value value) = 0;
  virtual std::vector<std::string> ClearedFields() const = 0;
  virtual bool FieldCleared(std::string_view name) const = 0;
  virtual Error ClearField(std::string_view name) = 0;
  virtual Error ResetField(std::string_view name) = 0;

  virtual std::vector<std::string> AddedEdges() const = 0;
  virtual std::vector<std::string> RemovedEdges() const = 0;
  virtual std::vector<std::string> ClearedEdges() const = 0;
  virtual std::vector<Value> AddedIDs(std::string_view edge) const = 0;
  virtual std::vector<Value> RemovedIDs(std::string_view edge) const = 0;
  virtual bool EdgeCleared(std::string_view edge) const = 0;
  virtual Error ClearEdge(std::string_view edge) = 0;
  virtual Error ResetEdge(std::string_view edge) = 0;
};

/// Runs a change set: a Value (a record or a row count) or an error.
using Mutator = std::function<Result<Value>(const Context&, Mutation&)>;
/// Wraps a mutator in another; usually does something and calls the one it wraps.
using Hook = std::function<Mutator(Mutator)>;

inline constexpr std::string_view kUninitializedHook =
    "store: uninitialized hook (forgotten import store/runtime?)";

/// Runs `exec`, the builder's write step, inside `hooks`: the first hook is the outermost.
/// Fails with "unexpected mutation type %T" when a hook passes on a change set of another
/// type, "unexpected node type %T returned from %T" when the chain returns something other
/// than an R, and the uninitialized-hook message for a null hook; a hook's own error comes
/// back unchanged.
template <class R, class M>
Result<R> withHooks(const Context& ctx, const std::function<Result<R>(const Context&)>& exec,
                    M& mutation, const std::vector<Hook>& hooks) {
  if (hooks.empty()) return exec(ctx);

  Mutator mutator = [&exec, &mutation](const Context& c, Mutation& m) -> Result<Value> {
    if (typeid(m) != typeid(M)) {
      return std::unexpected(NewError("unexpected mutation type " + TypeName(typeid(m))));
    }
    // A hook may hand on another change set of the same type; its content becomes ours.
    if (&m != &mutation) mutation = static_cast<M&>(m);
    Result<R> result = exec(c);
    if (!result) return std::unexpected(std::move(result).error());
    return Value(std::move(*result));
  };
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (!*it) return std::unexpected(NewError(std::string(kUninitializedHook)));
    mutator = (*it)(std::move(mutator));
  }
  if (!mutator) return std::unexpected(NewError(std::string(kUninitializedHook)));

  Result<Value> value = mutator(ctx, mutation);
  if (!value) return std::unexpected(std::move(value).error());
  if (auto* typed = std::any_cast<R>(&*value)) return std::move(*typed);
  return std::unexpected(NewError("unexpected node type " + ValueTypeName(*value) +
                                  " returned from " + TypeName<M>()));
}

}  // namespace binkeeper::store
