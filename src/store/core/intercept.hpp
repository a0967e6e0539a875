// The read-side extension point: the query context that interceptors read, queriers and
// interceptors, and the chain runners that wrap a query's SQL step in the interceptors.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/base/format.hpp"
#include "store/core/hook.hpp"

namespace binkeeper::store {

/// Any of the store's query builders, as queriers and interceptors see it.
class Query {
 public:
  virtual ~Query() = default;
};

/// What a query tells the interceptor chain. Each optional value lives in a cell of its own:
/// setting one replaces the cell, and a clone gets new cells.
struct QueryContext {
  std::string Op;    // the outermost terminal operation, empty until named
  std::string Type;  // the entity type name
  std::shared_ptr<const bool> Unique;
  std::shared_ptr<const int> Limit;
  std::shared_ptr<const int> Offset;
  std::vector<std::string> Fields;  // empty: all columns

  /// A copy with new cells holding the same values.
  std::shared_ptr<QueryContext> Clone() const;
};

/// The query context that `ctx` carries, or null.
std::shared_ptr<QueryContext> QueryFromContext(const Context& ctx);
/// A context derived from `ctx` that carries `qc`.
Context NewQueryContext(const Context& ctx, std::shared_ptr<QueryContext> qc);

/// Runs a query: its result as a Value, or an error.
using Querier = std::function<Result<Value>(const Context&, Query&)>;

/// Wraps a querier in another.
class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual Querier Intercept(Querier next) = 0;
};

/// An interceptor that is also called while a query is prepared, before it runs.
class Traverser {
 public:
  virtual ~Traverser() = default;
  virtual Error Traverse(const Context& ctx, Query& query) = 0;
};

/// An interceptor made of a function.
std::shared_ptr<Interceptor> InterceptFunc(std::function<Querier(Querier)> fn);
/// An interceptor that only traverses: its querier is the one it wraps.
std::shared_ptr<Interceptor> TraverseFunc(std::function<Error(const Context&, Query&)> fn);

inline constexpr std::string_view kUninitializedInterceptor =
    "store: uninitialized interceptor (forgotten import store/runtime?)";

/// Names the operation for the interceptors: when `ctx` carries no query context yet, sets
/// `qc`'s Op to `op` and returns a context carrying `qc`; otherwise returns `ctx` unchanged,
/// so the outermost operation's name stays.
Context setContextOp(const Context& ctx, const std::shared_ptr<QueryContext>& qc,
                     std::string_view op);

/// The querier at the heart of a chain: accepts only a Q and runs `step` on it, failing with
/// "unexpected query type %T" for any other query.
template <class Q, class R>
Querier QuerierFor(std::function<Result<R>(const Context&, Q&)> step) {
  return [step = std::move(step)](const Context& ctx, Query& query) -> Result<Value> {
    if (typeid(query) != typeid(Q)) {
      return std::unexpected(NewError("unexpected query type " + TypeName(typeid(query))));
    }
    Result<R> result = step(ctx, static_cast<Q&>(query));
    if (!result) return std::unexpected(std::move(result).error());
    return Value(std::move(*result));
  };
}

/// Wraps `querier` in `inters`, the first becoming the outermost.
Result<Querier> chainInterceptors(Querier querier,
                                  const std::vector<std::shared_ptr<Interceptor>>& inters);

/// Runs `query` through `inters` around `querier` and checks that an R comes back; fails with
/// "unexpected type %T returned from %T. expected type: %T" otherwise.
template <class R, class Q>
Result<R> withInterceptors(const Context& ctx, Q& query, Querier querier,
                           const std::vector<std::shared_ptr<Interceptor>>& inters) {
  BK_ASSIGN_OR_RETURN(Querier outer, chainInterceptors(std::move(querier), inters));
  Result<Value> value = outer(ctx, query);
  if (!value) return std::unexpected(std::move(value).error());
  if (auto* typed = std::any_cast<R>(&*value)) return std::move(*typed);
  return std::unexpected(NewError("unexpected type " + ValueTypeName(*value) + " returned from " +
                                  TypeName<Q>() + ". expected type: " + TypeName<R>()));
}

/// Runs `step` on `query` through `inters` as withInterceptors does around QuerierFor<Q, R>(step);
/// with no interceptor, calls `step` directly, without the chain's function and value wrapping.
template <class R, class Q, class Step>
Result<R> runQuery(const Context& ctx, Q& query, Step&& step,
                   const std::vector<std::shared_ptr<Interceptor>>& inters) {
  if (inters.empty() && typeid(query) == typeid(Q)) return step(ctx, query);
  return withInterceptors<R>(
      ctx, query, QuerierFor<Q, R>(std::function<Result<R>(const Context&, Q&)>(step)), inters);
}

/// Runs a projection or grouping `selector` of `root` through `inters`, scanning into `*dest`.
/// The innermost querier returns `dest` itself as its Value; an interceptor may replace the
/// result by returning a T, or another T* whose target is copied.
/// `selector` must offer `Error sqlScan(const Context&, Q&, T*)`.
template <class Q, class S, class T>
Error scanWithInterceptors(const Context& ctx, Q& root, S& selector,
                           const std::vector<std::shared_ptr<Interceptor>>& inters, T* dest) {
  Querier querier = [&selector, dest](const Context& c, Query& query) -> Result<Value> {
    if (typeid(query) != typeid(Q)) {
      return std::unexpected(NewError("unexpected query type " + TypeName(typeid(query))));
    }
    BK_TRY(selector.sqlScan(c, static_cast<Q&>(query), dest));
    // The chain sees the destination itself, not a copy of the rows it holds.
    return Value(dest);
  };
  // No chain: the innermost step's own value is the destination, which needs nothing more.
  if (inters.empty() && typeid(root) == typeid(Q)) return selector.sqlScan(ctx, root, dest);
  BK_ASSIGN_OR_RETURN(Querier outer, chainInterceptors(std::move(querier), inters));
  BK_ASSIGN_OR_RETURN(Value value, outer(ctx, root));
  if (dest == nullptr || !value.has_value()) return Error();
  if (auto* ptr = std::any_cast<T*>(&value)) {
    if (*ptr != nullptr && *ptr != dest) *dest = **ptr;
  } else if (auto* same = std::any_cast<T>(&value)) {
    *dest = std::move(*same);
  }
  return Error();
}

}  // namespace binkeeper::store
