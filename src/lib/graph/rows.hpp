// The row loop that node queries and update-one's read-back share: typed holders after the
// declared column types, the caller's scan and assign callbacks, and closing the rows on every
// way out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::graph {

/// Makes the holders for a row of the given columns.
using ScanValuesFn = std::function<std::vector<sql::Holder>(const std::vector<std::string>&)>;
/// Takes a scanned row.
using AssignFn = std::function<Error(const std::vector<std::string>&, std::vector<sql::Holder>&)>;

/// Closes the rows on the ways out that return early (errors, exceptions from callbacks);
/// Close is safe to repeat, so the normal path closes again to learn the error.
class RowsCloser {
 public:
  explicit RowsCloser(sql::Rows& rows) : rows_(rows) {}
  RowsCloser(const RowsCloser&) = delete;
  RowsCloser& operator=(const RowsCloser&) = delete;
  ~RowsCloser() { (void)rows_.Close(); }

 private:
  sql::Rows& rows_;
};

/// Reads every row of `rows`: at the first takes holders from `scan_values` and gives each
/// AnyValue holder a typed one after the column's declared type (TypedHolder); scans every row
/// into those holders and calls `assign`, which may read or move from them but keeps their
/// kinds. Returns the number of rows read, or the first error of the context, a step, a
/// scan or assign. The caller closes the rows.
Result<int64_t> ScanRows(const Context& ctx, sql::Rows& rows, const ScanValuesFn& scan_values,
                         const AssignFn& assign);

}  // namespace binkeeper::graph
