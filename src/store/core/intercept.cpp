/*
 * Carries a query's settings through a Context and wraps the function that runs the query in a
 * chain of interceptors. setContextOp stores the query context under its type, and
 * QueryFromContext finds it again further down the call. The two adapters let a plain function
 * serve as an interceptor; chainInterceptors then nests the interceptors around the innermost
 * querier.
 */
#include "store/core/intercept.hpp"

namespace binkeeper::store {
namespace {

class FuncInterceptor : public Interceptor {
 public:
  explicit FuncInterceptor(std::function<Querier(Querier)> fn) : fn_(std::move(fn)) {}
  Querier Intercept(Querier next) override { return fn_(std::move(next)); }

 private:
  std::function<Querier(Querier)> fn_;
};

class FuncTraverser : public Interceptor, public Traverser {
 public:
  explicit FuncTraverser(std::function<Error(const Context&, Query&)> fn) : fn_(std::move(fn)) {}
  // Adds no layer to the chain, so the function's work happens in Traverse alone.
  Querier Intercept(Querier next) override { return next; }
  Error Traverse(const Context& ctx, Query& query) override { return fn_(ctx, query); }

 private:
  std::function<Error(const Context&, Query&)> fn_;
};

}  // namespace

std::shared_ptr<QueryContext> QueryContext::Clone() const {
  auto copy = std::make_shared<QueryContext>();
  copy->Op = Op;
  copy->Type = Type;
  // A null cell means the value was not set, and the copy keeps it null.
  if (Unique) copy->Unique = std::make_shared<const bool>(*Unique);
  if (Limit) copy->Limit = std::make_shared<const int>(*Limit);
  if (Offset) copy->Offset = std::make_shared<const int>(*Offset);
  copy->Fields = Fields;
  return copy;
}

std::shared_ptr<QueryContext> QueryFromContext(const Context& ctx) {
  return ctx.Value<QueryContext>();
}

Context NewQueryContext(const Context& ctx, std::shared_ptr<QueryContext> qc) {
  return ctx.WithValue(std::move(qc));
}

std::shared_ptr<Interceptor> InterceptFunc(std::function<Querier(Querier)> fn) {
  return std::make_shared<FuncInterceptor>(std::move(fn));
}

std::shared_ptr<Interceptor> TraverseFunc(std::function<Error(const Context&, Query&)> fn) {
  return std::make_shared<FuncTraverser>(std::move(fn));
}

Context setContextOp(const Context& ctx, const std::shared_ptr<QueryContext>& qc,
                     std::string_view op) {
  // When a context is already carried, qc is left untouched and its Op is not set.
  if (QueryFromContext(ctx) != nullptr) return ctx;
  qc->Op = std::string(op);
  return NewQueryContext(ctx, qc);
}

Result<Querier> chainInterceptors(Querier querier,
                                  const std::vector<std::shared_ptr<Interceptor>>& inters) {
  // Wrapping runs from last to first, so the first entry ends up outermost: {A, B} gives
  // A(B(querier)).
  for (auto it = inters.rbegin(); it != inters.rend(); ++it) {
    // Preparation rejects null entries first; this guards callers that skip it.
    if (*it == nullptr) return std::unexpected(NewError(std::string(kUninitializedInterceptor)));
    querier = (*it)->Intercept(std::move(querier));
  }
  return querier;
}

}  // namespace binkeeper::store
