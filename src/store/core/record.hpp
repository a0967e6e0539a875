// The generic half of turning a result row into a record: a table of column bindings per
// entity drives scanValues (holders by column) and assignValues (holders into members).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "lib/base/error.hpp"
#include "lib/base/time.hpp"
#include "lib/sql/value.hpp"
#include "store/core/config.hpp"
#include "store/core/entity.hpp"
#include "store/core/hook.hpp"

namespace binkeeper::store {

template <EntityTraits E>
class EntityClient;

/// Values selected for columns outside an entity's catalogue, by column name.
using SelectValues = std::map<std::string, sql::Holder, std::less<>>;

/// A record's SelectValues, made at the first such column: most records have none, and an
/// empty map in each would take a sixth of a record's room.
class ExtraValues {
 public:
  ExtraValues() = default;
  ExtraValues(const ExtraValues& other)
      : values_(other.values_ != nullptr ? std::make_unique<SelectValues>(*other.values_)
                                         : nullptr) {}
  ExtraValues& operator=(const ExtraValues& other) {
    if (this != &other) *this = ExtraValues(other);
    return *this;
  }
  ExtraValues(ExtraValues&&) noexcept = default;
  ExtraValues& operator=(ExtraValues&&) noexcept = default;
  ~ExtraValues() = default;

  /// The value of `column`, replacing an earlier one.
  void Set(const std::string& column, const sql::Holder& value) {
    if (values_ == nullptr) values_ = std::make_unique<SelectValues>();
    values_->insert_or_assign(column, value);
  }
  /// The values; empty when none was selected.
  const SelectValues& Values() const { return values_ != nullptr ? *values_ : kNone; }

 private:
  static inline const SelectValues kNone;
  std::unique_ptr<SelectValues> values_;
};

/// How one catalogue column of record R is scanned and assigned.
template <class R>
struct ColumnBinding {
  std::string_view column;
  sql::Holder (*holder)();                  // an empty holder of the column's kind
  bool (*assign)(sql::Holder&, R& record);  // false: the holder is of another kind
  bool edge_field = false;                  // a foreign key, not a field
};

namespace internal {

template <class T>
struct HolderOf;
template <>
struct HolderOf<int64_t> {
  using type = sql::NullInt64;
  static int64_t get(type& h) { return h.Int64; }
};
template <>
struct HolderOf<std::optional<int64_t>> {
  using type = sql::NullInt64;
  static std::optional<int64_t> get(type& h) { return h.Int64; }
};
template <>
struct HolderOf<std::string> {
  using type = sql::NullString;
  // The text is moved out: the holder is scanned afresh for the next row.
  static std::string get(type& h) { return std::move(h.String); }
};
template <>
struct HolderOf<bool> {
  using type = sql::NullBool;
  static bool get(type& h) { return h.Bool; }
};
template <>
struct HolderOf<Time> {
  using type = sql::NullTime;
  static const Time& get(type& h) { return h.Time; }
};

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using record = R;
  using type = T;
};

}  // namespace internal

/// What a binding's column is besides the member it fills.
struct BindOptions {
  bool edge_field = false;  // a foreign key of an edge, not a field
};

/// The binding of a column to `Member`: a NULL leaves the member as it is. A text is moved
/// from its holder into the member.
template <auto Member>
constexpr ColumnBinding<typename internal::MemberOf<decltype(Member)>::record> Bind(
    std::string_view column, BindOptions options = {}) {
  using R = typename internal::MemberOf<decltype(Member)>::record;
  using T = typename internal::MemberOf<decltype(Member)>::type;
  using H = typename internal::HolderOf<T>::type;
  return {
      .column = column,
      .holder = [] { return sql::Holder(H{}); },
      .assign =
          [](sql::Holder& holder, R& record) {
            H* held = std::get_if<H>(&holder);
            if (held == nullptr) return false;
            if (held->Valid) record.*Member = internal::HolderOf<T>::get(*held);
            return true;
          },
      .edge_field = options.edge_field,
  };
}

/// The binding of the id column: a NULL id reads as 0.
template <auto Member>
constexpr ColumnBinding<typename internal::MemberOf<decltype(Member)>::record> BindID(
    std::string_view column) {
  using R = typename internal::MemberOf<decltype(Member)>::record;
  return {
      .column = column,
      .holder = [] { return sql::Holder(sql::NullInt64{}); },
      .assign =
          [](sql::Holder& holder, R& record) {
            const auto* held = std::get_if<sql::NullInt64>(&holder);
            if (held == nullptr) return false;
            record.*Member = held->Int64;
            return true;
          },
  };
}

template <class R>
const ColumnBinding<R>* FindBinding(std::span<const ColumnBinding<R>> bindings,
                                    std::string_view column) {
  for (const auto& b : bindings) {
    if (b.column == column) return &b;
  }
  return nullptr;
}

/// The binding of the column at `index` of a result: a fetch selects the catalogue's columns
/// in catalogue order, so the binding at the same place is tried before the search by name.
template <class R>
const ColumnBinding<R>* BindingAt(std::span<const ColumnBinding<R>> bindings, size_t index,
                                  std::string_view column) {
  if (index < bindings.size() && bindings[index].column == column) return &bindings[index];
  return FindBinding(bindings, column);
}

/// Takes `values`, a row of the first columns of `Bindings` in their order, into `record`,
/// with each binding's assignment known at compile time; the index of the first holder of
/// another kind than its binding's (the members before it keep their new values), or the
/// number of values.
template <const auto& Bindings, class R, size_t... I>
size_t AssignPrefix(R& record, std::span<sql::Holder> values, std::index_sequence<I...>) {
  const size_t n = values.size();
  size_t at = 0;
  const bool ok = ((I >= n || (at = I, Bindings[I].assign(values[I], record))) && ...);
  return ok ? n : at;
}

/// The error of a holder of another kind than its column's binding.
template <class R>
Error UnexpectedHolder(const ColumnBinding<R>& binding, const std::string& column,
                       const sql::Holder& value) {
  return NewError(fmt::format("unexpected type {} for {} {}", sql::HolderTypeName(value),
                              binding.edge_field ? "edge-field" : "field", column));
}

/// Whether `resolved` are the first of `bindings` in their order, so that AssignPrefix
/// assigns a row of them.
template <class R>
bool InBindingOrder(std::span<const ColumnBinding<R>> bindings,
                    std::span<const ColumnBinding<R>* const> resolved) {
  if (resolved.size() > bindings.size()) return false;
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (resolved[i] != &bindings[i]) return false;
  }
  return true;
}

/// One empty holder per column: the catalogue's kind, or one that takes any value.
template <class R>
std::vector<sql::Holder> ScanValuesOf(std::span<const ColumnBinding<R>> bindings,
                                      const std::vector<std::string>& columns) {
  std::vector<sql::Holder> values;
  values.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto* binding = BindingAt(bindings, i, columns[i]);
    values.push_back(binding != nullptr ? binding->holder() : sql::Holder(sql::AnyValue{}));
  }
  return values;
}

/// The binding of each column of a result (null for a column outside the catalogue), worked
/// out once per result set.
template <class R>
std::vector<const ColumnBinding<R>*> ResolveColumns(std::span<const ColumnBinding<R>> bindings,
                                                    const std::vector<std::string>& columns) {
  std::vector<const ColumnBinding<R>*> resolved;
  resolved.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    resolved.push_back(BindingAt(bindings, i, columns[i]));
  }
  return resolved;
}

/// Takes the holders into `record` through the columns' resolved bindings (texts are moved
/// out, the holders keep their kinds); columns outside the catalogue go to `select_values`.
/// Fails on fewer values than columns and on a holder of the wrong kind; the members assigned
/// before the failing column keep their new values.
template <class R>
Error AssignResolved(std::span<const ColumnBinding<R>* const> resolved, R& record,
                     ExtraValues& select_values, const std::vector<std::string>& columns,
                     std::span<sql::Holder> values) {
  if (values.size() < columns.size()) {
    return NewError(
        fmt::format("mismatch number of scan values: {} != {}", values.size(), columns.size()));
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnBinding<R>* binding = resolved[i];
    if (binding == nullptr) {
      select_values.Set(columns[i], values[i]);
      continue;
    }
    if (!binding->assign(values[i], record))
      return UnexpectedHolder(*binding, columns[i], values[i]);
  }
  return Error();
}

/// As AssignResolved, resolving the columns first.
template <class R>
Error AssignValuesOf(std::span<const ColumnBinding<R>> bindings, R& record,
                     ExtraValues& select_values, const std::vector<std::string>& columns,
                     std::span<sql::Holder> values) {
  const auto resolved = ResolveColumns(bindings, columns);
  return AssignResolved<R>(resolved, record, select_values, columns, values);
}

/// Points a record read in a transaction at the driver the transaction was begun on; throws
/// FatalError "store: <type> is not a transactional entity" for any other record.
void unwrapTxConfig(store::config& cfg, std::string_view type);

/// The value selected for `name`: a nullable holder's content, or an empty value for NULL;
/// fails with "<name> value was not selected".
Result<Value> SelectedValue(const SelectValues& select_values, std::string_view name);

/// What every record R of entity E shares: the configuration of the store that made it, the
/// values of selected columns outside the catalogue, the row-to-record steps driven by the
/// entity's column bindings (`E::Bindings()`), the description and the update-one builder.
template <class R, class E>
class RecordBase {
 public:
  /// The entity's traits and type name.
  using Entity = E;
  static constexpr std::string_view kType = E::kType;
  /// How each catalogue column is read into the record.
  static std::span<const ColumnBinding<R>> Bindings() { return E::Bindings(); }

  /// The configuration of the store that made the record: one block that every record of a
  /// result shares, null for a record the store did not make.
  std::shared_ptr<const store::config> config_;
  /// Values of selected columns outside the catalogue (aggregates, extra columns).
  ExtraValues selectValues;

  /// One empty holder per column name, of the kind that column is read into.
  static std::vector<sql::Holder> scanValues(const std::vector<std::string>& columns) {
    return ScanValuesOf<R>(R::Bindings(), columns);
  }
  /// Takes scanned holders into the record; see AssignResolved for the failures.
  Error assignValues(const std::vector<std::string>& columns, std::span<sql::Holder> values) {
    return AssignValuesOf<R>(R::Bindings(), static_cast<R&>(*this), selectValues, columns, values);
  }
  /// The bindings of a result's columns, for assignResolved.
  static std::vector<const ColumnBinding<R>*> resolveColumns(
      const std::vector<std::string>& columns) {
    return ResolveColumns<R>(R::Bindings(), columns);
  }
  /// As assignValues, with the columns' bindings worked out beforehand.
  Error assignResolved(std::span<const ColumnBinding<R>* const> resolved,
                       const std::vector<std::string>& columns, std::span<sql::Holder> values) {
    return AssignResolved<R>(resolved, static_cast<R&>(*this), selectValues, columns, values);
  }
  /// The value selected for a column outside the catalogue, or "<name> value was not selected".
  Result<store::Value> Value(std::string_view name) const {
    return SelectedValue(selectValues.Values(), name);
  }
  /// "<Type>(id=1, <column>=<value>, ...)", the fields in the order of the entity's list; a
  /// time in the C library's fixed form ("Tue Mar  5 14:07:09 2024").
  std::string String() const {
    const R& record = static_cast<const R&>(*this);
    std::string out = std::string(E::kType) + "(id=" + std::to_string(record.ID);
    E::DescribeFields(out, record);
    out += ")";
    return out;
  }
  /// An update-one builder for this record's row, on the record's configuration; a copy of
  /// the record serves as the row's old values.
  auto Update() const {
    return EntityClient<E>(recordConfig())
        .UpdateOne(std::make_shared<R>(static_cast<const R&>(*this)));
  }
  /// The configuration of the store that made the record; a record the store did not make
  /// has one without a driver, so its operations fail with driverOf's error.
  const store::config& recordConfig() const {
    static const store::config kNone;
    return config_ != nullptr ? *config_ : kNone;
  }
  /// The record, made usable after the transaction it was read or written in has ended; fatal
  /// ("store: <type> is not a transactional entity") on a record from outside a transaction.
  R& Unwrap() {
    store::config cfg = recordConfig();
    unwrapTxConfig(cfg, R::kType);
    config_ = std::make_shared<const store::config>(std::move(cfg));
    return static_cast<R&>(*this);
  }
};

}  // namespace binkeeper::store
