// The projection of a query onto chosen columns: runs the query's statement through its
// interceptors and scans each row into the destination.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"
#include "store/config.hpp"
#include "store/intercept.hpp"

namespace binkeeper::store {

/// The projection of a query onto chosen columns; without aggregate functions it scans each
/// row's columns into the destination.
template <class Q>
class SelectBuilder : public Query {
 public:
  explicit SelectBuilder(Q& query) : query_(&query) {}

  /// Scans the projection into `dest` (a list of identifiers or texts) through the query's
  /// interceptors.
  template <class T>
  Error Scan(const Context& ctx, T* dest) {
    Context c = setContextOp(ctx, query_->queryContext(), "Select");
    BK_TRY(query_->prepareQuery(c));
    return scanWithInterceptors(c, *query_, *this, query_->interceptors(), dest);
  }

  /// The innermost step of Scan: runs the query's statement and reads its single column.
  template <class T>
  Error sqlScan(const Context& ctx, Q& root, std::vector<T>* dest) {
    sql::Selector selector = root.sqlQuery(ctx);
    auto [text, args] = selector.Query();
    BK_TRY(selector.Err());
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, driverOf(root.config()));
    BK_ASSIGN_OR_RETURN(auto rows, driver->Query(ctx, text, args));
    std::vector<T> out;
    Error err = readColumn(*rows, out);
    Error close = rows->Close();
    BK_TRY(err);
    BK_TRY(close);
    *dest = std::move(out);
    return Error();
  }

 private:
  template <class T>
  static Error readColumn(sql::Rows& rows, std::vector<T>& out) {
    while (true) {
      BK_ASSIGN_OR_RETURN(bool more, rows.Next());
      if (!more) return Error();
      std::vector<sql::Holder> holders(rows.Columns().size(), holderFor<T>());
      BK_TRY(rows.Scan(holders));
      out.push_back(valueOf<T>(holders.front()));
    }
  }
  template <class T>
  static sql::Holder holderFor() {
    if constexpr (std::is_same_v<T, int64_t>)
      return sql::NullInt64{};
    else
      return sql::NullString{};
  }
  template <class T>
  static T valueOf(const sql::Holder& h) {
    if constexpr (std::is_same_v<T, int64_t>)
      return std::get<sql::NullInt64>(h).Int64;
    else
      return std::get<sql::NullString>(h).String;
  }

  Q* query_;
};

}  // namespace binkeeper::store
