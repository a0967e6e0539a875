// The scan front that projections and groupings share: the typed accessors over their Scan,
// and the one row loop that turns result rows into elements, either appended to a caller's list
// or handed to a caller's function as each row is read.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/base/time.hpp"
#include "lib/sql/builder.hpp"
#include "lib/sql/driver.hpp"
#include "store/core/aggregate.hpp"
#include "store/core/config.hpp"
#include "store/core/errors.hpp"
#include "store/core/intercept.hpp"
#include "store/core/streaming.hpp"

namespace binkeeper::store {

/// The error of a Scan given no list to fill.
inline constexpr std::string_view kNullScanDestination = "store: Scan called without a destination";

namespace internal {

// The holder a scalar element is read from, and how the element is taken out of it. A NULL
// reads as the element's zero value.
template <class T>
struct ScalarScan;
template <std::integral T>
requires(!std::same_as<T, bool>) struct ScalarScan<T> {
  static sql::Holder holder() { return sql::NullInt64{}; }
  static T get(const sql::Holder& h) { return static_cast<T>(std::get<sql::NullInt64>(h).Int64); }
};
template <std::floating_point T>
struct ScalarScan<T> {
  static sql::Holder holder() { return sql::NullFloat64{}; }
  static T get(const sql::Holder& h) {
    return static_cast<T>(std::get<sql::NullFloat64>(h).Float64);
  }
};
template <>
struct ScalarScan<bool> {
  static sql::Holder holder() { return sql::NullBool{}; }
  static bool get(const sql::Holder& h) { return std::get<sql::NullBool>(h).Bool; }
};
template <>
struct ScalarScan<std::string> {
  static sql::Holder holder() { return sql::NullString{}; }
  // Taken out of the holder: the next row overwrites it anyway.
  static std::string get(sql::Holder& h) { return std::move(std::get<sql::NullString>(h).String); }
};
template <>
struct ScalarScan<Time> {
  static sql::Holder holder() { return sql::NullTime{}; }
  static Time get(const sql::Holder& h) { return std::get<sql::NullTime>(h).Time; }
};
template <>
struct ScalarScan<sql::Value> {
  static sql::Holder holder() { return sql::AnyValue{}; }
  static sql::Value get(sql::Holder& h) { return std::move(std::get<sql::AnyValue>(h).value); }
};

template <class T>
concept Scalar = requires(sql::Holder& h) {
  { ScalarScan<T>::holder() } -> std::same_as<sql::Holder>;
  { ScalarScan<T>::get(h) } -> std::convertible_to<T>;
};

// A record-like element takes the columns by name, as the records do.
template <class T>
concept ByName = std::default_initializable<T> &&
    requires(T t, const std::vector<std::string>& columns, std::vector<sql::Holder>& values) {
  { T::scanValues(columns) } -> std::same_as<std::vector<sql::Holder>>;
  { t.assignValues(columns, values) } -> std::same_as<Error>;
};

template <class T>
struct IsTuple : std::false_type {};
template <class... Ts>
struct IsTuple<std::tuple<Ts...>> : std::bool_constant<(Scalar<Ts> && ...)> {};

template <class T>
struct IsFunctionT : std::false_type {};
template <class R, class... A>
struct IsFunctionT<std::function<R(A...)>> : std::true_type {};
// A std::function, which may be empty.
template <class T>
concept IsFunction = IsFunctionT<T>::value;

template <class T, size_t... I>
T tupleOf(std::vector<sql::Holder>& holders, std::index_sequence<I...>) {
  return T{ScalarScan<std::tuple_element_t<I, T>>::get(holders[I])...};
}

}  // namespace internal

/// What a list of the projection may hold: a scalar (one column per row), a tuple of scalars
/// (the columns in order), or a type that takes the columns by name as records do.
template <class T>
concept ScanElement = internal::Scalar<T> || internal::ByName<T> || internal::IsTuple<T>::value;

namespace internal {

// The holders a T's row is read into, made once per statement.
template <ScanElement T>
std::vector<sql::Holder> holdersFor(const std::vector<std::string>& columns) {
  std::vector<sql::Holder> holders;
  if constexpr (Scalar<T>) {
    holders.push_back(ScalarScan<T>::holder());
  } else if constexpr (ByName<T>) {
    holders = T::scanValues(columns);
  } else {
    std::apply([&](auto... e) { (holders.push_back(ScalarScan<decltype(e)>::holder()), ...); },
               T{});
  }
  return holders;
}

// Calls `fn` on one element; a function that returns nothing has no error to give.
template <class F, class T>
Error callOn(F& fn, T&& element) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, T&&>>) {
    fn(std::forward<T>(element));
    return Error();
  } else {
    return fn(std::forward<T>(element));
  }
}

}  // namespace internal

/// No bound on the rows a scan reads.
inline constexpr size_t kEveryRow = static_cast<size_t>(-1);

/// Reads each row of `rows` into a T and hands it to `emit` as an rvalue, in row order, before
/// the next row is read; returns at the first error of a step, a scan or `emit`. A row with other
/// than the element's number of columns fails with the SQL layer's scan error. After `max_rows`
/// rows it steps no further (the caller closes the rows), for a statement whose LIMIT says no
/// more can follow.
template <ScanElement T, class Emit>
Error EachRow(sql::Rows& rows, Emit&& emit, size_t max_rows = kEveryRow) {
  const std::vector<std::string>& columns = rows.Columns();
  std::vector<sql::Holder> holders = internal::holdersFor<T>(columns);
  for (size_t read = 0; read != max_rows; ++read) {
    BK_ASSIGN_OR_RETURN(bool more, rows.Next());
    if (!more) return Error();
    BK_TRY(rows.Scan(holders));
    if constexpr (internal::Scalar<T>) {
      BK_TRY(internal::callOn(emit, internal::ScalarScan<T>::get(holders.front())));
    } else if constexpr (internal::ByName<T>) {
      T element;
      BK_TRY(element.assignValues(columns, holders));
      BK_TRY(internal::callOn(emit, std::move(element)));
    } else {
      BK_TRY(internal::callOn(
          emit, internal::tupleOf<T>(holders, std::make_index_sequence<std::tuple_size_v<T>>())));
    }
  }
  return Error();
}

/// Appends one element per row of `rows`, at most `max_rows`, to `out`, in row order; fails as
/// EachRow does.
template <ScanElement T>
Error ScanRows(sql::Rows& rows, std::vector<T>& out, size_t max_rows = kEveryRow) {
  return EachRow<T>(
      rows, [&out](T&& element) { out.push_back(std::move(element)); }, max_rows);
}

/// Runs `statement` through `cfg`'s driver and appends its rows, at most `max_rows`, to `dest`;
/// nothing is appended when the query or the scan fails, and their errors come back unchanged.
template <ScanElement T>
Error QueryInto(const Context& ctx, const store::config& cfg, const sql::Statement& statement,
                std::vector<T>& dest, size_t max_rows = kEveryRow) {
  BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(cfg));
  BK_ASSIGN_OR_RETURN(auto rows, driver->Query(ctx, statement.text, statement.args));
  std::vector<T> out;
  Error err = ScanRows(*rows, out, max_rows);
  Error close = rows->Close();
  BK_TRY(err);
  BK_TRY(close);
  if (dest.empty()) {
    dest = std::move(out);
  } else {
    dest.insert(dest.end(), std::make_move_iterator(out.begin()),
                std::make_move_iterator(out.end()));
  }
  return Error();
}

/// What the innermost querier of a streamed scan returns to the interceptors: the rows went to
/// the caller's function as they were read, so the chain sees only how many there were.
struct StreamedScan {
  int64_t rows = 0;
};

/// Runs `statement` through `cfg`'s driver and hands each row, as a T, to `fn` as EachRow does;
/// the number of rows handed on, or the first error of the query, the scan or `fn`. The rows are
/// closed on every way out, an exception from `fn` included (which passes through unchanged).
/// While the rows are open a write through the same store on this thread fails with
/// kWriteInStreamedScan, and so does the scan, whatever `fn` made of the write's error.
template <ScanElement T, class F>
Result<StreamedScan> QueryEach(const Context& ctx, const store::config& cfg,
                               const sql::Statement& statement, F& fn) {
  BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(cfg));
  // The rows close themselves when destroyed, which covers an exception.
  BK_ASSIGN_OR_RETURN(auto rows, driver->Query(ctx, statement.text, statement.args));
  StreamedScan streamed;
  Error err;
  {
    internal::OpenStreamedScan open(*driver);
    err = EachRow<T>(*rows, [&](T&& element) {
      ++streamed.rows;
      return internal::callOn(fn, std::move(element));
    });
    if (!err) err = open.refused();
  }
  Error close = rows->Close();
  BK_TRY(err);
  BK_TRY(close);
  return streamed;
}

/// The error of a ScanEach given a null function.
inline constexpr std::string_view kNullScanFunction = "store: ScanEach called without a function";

/// The scan front of a projection or grouping `Owner`: the typed accessors, each a Scan into a
/// list of its type. `Owner` offers `template <class T> Error Scan(const Context&,
/// std::vector<T>*)` and `selectedFields()`, the live fields list of its query, so later field
/// changes are seen.
template <class Owner>
class selector {
 public:
  /// The texts of the single selected column; fails before any statement when more than one
  /// field is selected.
  Result<std::vector<std::string>> Strings(const Context& ctx) const {
    return list<std::string>(ctx, "Strings");
  }
  std::vector<std::string> StringsX(const Context& ctx) const { return ValueOrThrow(Strings(ctx)); }
  /// The one text; NotFoundError with the entity's label for no row, an error naming the count
  /// for more.
  Result<std::string> String(const Context& ctx) const {
    return single<std::string>(ctx, "Strings");
  }
  std::string StringX(const Context& ctx) const { return ValueOrThrow(String(ctx)); }

  /// The integers of the single selected column (or aggregate).
  Result<std::vector<int64_t>> Ints(const Context& ctx) const { return list<int64_t>(ctx, "Ints"); }
  std::vector<int64_t> IntsX(const Context& ctx) const { return ValueOrThrow(Ints(ctx)); }
  /// The one integer; NotFoundError for no row, an error naming the count for more.
  Result<int64_t> Int(const Context& ctx) const { return single<int64_t>(ctx, "Ints"); }
  int64_t IntX(const Context& ctx) const { return ValueOrThrow(Int(ctx)); }

  /// The floating-point numbers of the single selected column (or aggregate).
  Result<std::vector<double>> Float64s(const Context& ctx) const {
    return list<double>(ctx, "Float64s");
  }
  std::vector<double> Float64sX(const Context& ctx) const { return ValueOrThrow(Float64s(ctx)); }
  /// The one number; NotFoundError for no row, an error naming the count for more.
  Result<double> Float64(const Context& ctx) const { return single<double>(ctx, "Float64s"); }
  double Float64X(const Context& ctx) const { return ValueOrThrow(Float64(ctx)); }

  /// The booleans of the single selected column.
  Result<std::vector<bool>> Bools(const Context& ctx) const { return list<bool>(ctx, "Bools"); }
  std::vector<bool> BoolsX(const Context& ctx) const { return ValueOrThrow(Bools(ctx)); }
  /// The one boolean; NotFoundError for no row, an error naming the count for more.
  Result<bool> Bool(const Context& ctx) const { return single<bool>(ctx, "Bools"); }
  bool BoolX(const Context& ctx) const { return ValueOrThrow(Bool(ctx)); }

 protected:
  explicit selector(std::string_view label) : label_(label) {}

  /// Calls each aggregate function on `s`; a null one fails the statement.
  std::vector<std::string> aggregate(sql::Selector& s) const {
    std::vector<std::string> expressions;
    expressions.reserve(fns_.size());
    for (const auto& fn : fns_) {
      if (!fn) {
        s.AddError(NewError("store: uninitialized aggregate function"));
        continue;
      }
      expressions.push_back(fn(s));
    }
    return expressions;
  }

  std::string_view label_;
  std::vector<AggregateFunc> fns_;

 private:
  template <class T>
  Result<std::vector<T>> list(const Context& ctx, std::string_view name) const {
    if (static_cast<const Owner&>(*this).selectedFields().size() > 1) {
      return std::unexpected(NewError(
          fmt::format("store: {} is not achievable when selecting more than 1 field", name)));
    }
    std::vector<T> out;
    BK_TRY(static_cast<const Owner&>(*this).Scan(ctx, &out));
    return out;
  }
  template <class T>
  Result<T> single(const Context& ctx, std::string_view name) const {
    BK_ASSIGN_OR_RETURN(std::vector<T> items, list<T>(ctx, name));
    if (items.size() == 1) return T(items.front());
    if (items.empty()) return std::unexpected(Error::Make<NotFoundError>(std::string(label_)));
    return std::unexpected(NewError(
        fmt::format("store: {} returned {} results when one was expected", name, items.size())));
  }
};

/// What a projection and a grouping `Derived` of a Q share: the query, a handle on its state
/// so that the builder sees every later change to it and may be kept and run after the
/// expression that made it, the aggregate functions, and the scan through the query's
/// interceptors under the operation name `Derived::kOp`.
template <class Derived, class Q>
class QueryScan : public selector<Derived>, public Query {
 public:
  /// Appends aggregate functions.
  template <class... F>
  Derived& Aggregate(F&&... fns) {
    (this->fns_.push_back(AggregateFunc(std::forward<F>(fns))), ...);
    return static_cast<Derived&>(*this);
  }

  /// Runs the statement through the query's interceptors and appends its rows to `*dest`;
  /// runs on a clone of the query, which stays as it was. Fails before any statement on a null
  /// `dest`, a bad field name (ValidationError) or a broken statement (the select builder's
  /// error); driver and scan errors come back unchanged.
  template <class T>
  Error Scan(const Context& ctx, std::vector<T>* dest) const {
    Q root = query_.Clone();
    return scanOn(ctx, root, dest);
  }
  /// As Scan; any error is fatal.
  template <class T>
  void ScanX(const Context& ctx, std::vector<T>* dest) const {
    ThrowIfError(Scan(ctx, dest));
  }
  /// Scan over `root`, which it prepares (and so changes) in place. With `stop_at_limit` the
  /// scan reads no further than the query's limit allows, so a LIMIT 1 statement is not stepped
  /// on to its end after its row.
  template <class T>
  Error scanOn(const Context& ctx, Q& root, std::vector<T>* dest,
               bool stop_at_limit = false) const {
    if (dest == nullptr) return NewError(std::string(kNullScanDestination));
    Context c = setContextOp(ctx, root.queryContext(), Derived::kOp);
    BK_TRY(root.prepareQuery(c));
    const Derived& self = static_cast<const Derived&>(*this);
    if (!stop_at_limit) return scanWithInterceptors(c, root, self, root.interceptors(), dest);
    // The same chain; the innermost step reads the limit of the query it is given, whose
    // statement that limit ends.
    struct Bounded {
      const Derived& scan;
      Error sqlScan(const Context& inner, Q& q, std::vector<T>* out) const {
        const std::shared_ptr<const int>& limit = q.queryContext()->Limit;
        const size_t max_rows =
            limit != nullptr && *limit >= 0 ? static_cast<size_t>(*limit) : kEveryRow;
        return scan.sqlScan(inner, q, out, max_rows);
      }
    } bounded{self};
    return scanWithInterceptors(c, root, bounded, root.interceptors(), dest);
  }

  /// Runs the statement of Scan through the query's interceptors, under the same operation name
  /// and on a clone of the query, and hands each row, scanned into a T as Scan would, to `fn` as
  /// it is read; nothing is held beyond the row at hand. `fn` takes the element as an rvalue and
  /// returns nothing or an Error; an error from it ends the scan and comes back, and no further
  /// row reaches it. A by-name T may keep views into the holders it is given: they stay as they
  /// are until `fn` returns. Fails before any statement on a null `fn` or as Scan does; driver
  /// and scan errors come back unchanged; an exception from `fn` passes through, and the rows
  /// are closed on every way out.
  ///
  /// `fn` may read, but not write through the same store: while the rows are open, a create,
  /// update or delete made on this thread through this store's driver (or a transaction begun
  /// on it) fails at once with kWriteInStreamedScan, and so does the scan, also when `fn` drops
  /// that error. (Outside a transaction the write would wait out the busy timeout on the scan's
  /// own read lock; inside one it would read back the rows it adds.) A write from another
  /// thread, or through another connection pool, is not refused: it waits for the lock as any
  /// other connection's does.
  ///
  /// The interceptors see a StreamedScan (the number of rows handed on) as the innermost
  /// querier's value. The rows have gone to `fn` by then, so there is no result to replace: a
  /// chain that returns anything other than a StreamedScan fails the scan with the chain's
  /// "unexpected type" error, after whatever rows did reach `fn`.
  template <ScanElement T, class F>
  requires std::invocable<F&, T&&> Error ScanEach(const Context& ctx, F&& fn)
  const {
    if constexpr (std::is_pointer_v<std::decay_t<F>> || internal::IsFunction<std::decay_t<F>>) {
      if (fn == nullptr) return NewError(std::string(kNullScanFunction));
    }
    Q root = query_.Clone();
    Context c = setContextOp(ctx, root.queryContext(), Derived::kOp);
    BK_TRY(root.prepareQuery(c));
    Querier querier = QuerierFor<Q, StreamedScan>(
        [this, &fn](const Context& inner, Q& q) { return sqlEach<T>(inner, q, fn); });
    Result<StreamedScan> streamed =
        withInterceptors<StreamedScan>(c, root, std::move(querier), root.interceptors());
    return streamed ? Error() : std::move(streamed).error();
  }
  /// As ScanEach; any error is fatal.
  template <ScanElement T, class F>
  requires std::invocable<F&, T&&>
  void ScanEachX(const Context& ctx, F&& fn) const { ThrowIfError(ScanEach<T>(ctx, fn)); }

  /// The innermost step of Scan: runs `root`'s statement and appends its rows to `*dest`.
  template <class T>
  Error sqlScan(const Context& ctx, Q& root, std::vector<T>* dest,
                size_t max_rows = kEveryRow) const {
    if (dest == nullptr) return NewError(std::string(kNullScanDestination));
    BK_ASSIGN_OR_RETURN(sql::Statement statement,
                        static_cast<const Derived&>(*this).statementOf(ctx, root));
    return QueryInto(ctx, root.config(), statement, *dest, max_rows);
  }
  /// The innermost step of ScanEach: runs `root`'s statement and hands its rows to `fn`.
  template <ScanElement T, class F>
  Result<StreamedScan> sqlEach(const Context& ctx, Q& root, F& fn) const {
    BK_ASSIGN_OR_RETURN(sql::Statement statement,
                        static_cast<const Derived&>(*this).statementOf(ctx, root));
    return QueryEach<T>(ctx, root.config(), statement, fn);
  }

  /// The query the builder runs on.
  const Q& query() const { return query_; }
  /// The query, for the eager-load operations that act on it.
  Q& edgeQuery() { return query_; }
  /// The query's fields list as it is now.
  const std::vector<std::string>& selectedFields() const { return query_.queryContext()->Fields; }

 protected:
  explicit QueryScan(Q query) : selector<Derived>(Q::kLabel), query_(std::move(query)) {}

  Q query_;
};

}  // namespace binkeeper::store
