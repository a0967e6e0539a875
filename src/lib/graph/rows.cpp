#include "lib/graph/rows.hpp"

#include <optional>
#include <variant>

#include "lib/graph/query.hpp"

namespace binkeeper::graph {

Result<int64_t> ScanRows(const Context& ctx, sql::Rows& rows, const ScanValuesFn& scan_values,
                         const AssignFn& assign) {
  // The holders are made at the first row, when the driver's columns are settled (a statement
  // prepared again for a changed schema has its new ones), and scanned into again for every
  // row: a scan sets each holder whole, so nothing of a row is left for the next, and their
  // strings keep the room they grew.
  const std::vector<std::string>* columns = nullptr;
  std::vector<sql::Holder> values;
  int64_t count = 0;
  for (;;) {
    BK_TRY(ctx.Err());
    BK_ASSIGN_OR_RETURN(const bool has_row, rows.Next());
    if (!has_row) return count;
    if (columns == nullptr) {
      columns = &rows.Columns();
      values = scan_values(*columns);
      // The declared types are the statement's, not the row's: look them up once.
      const std::vector<std::string>& decl_types = rows.DeclTypes();
      for (size_t i = 0; i < values.size() && i < decl_types.size(); ++i) {
        if (!std::holds_alternative<sql::AnyValue>(values[i])) continue;
        if (std::optional<sql::Holder> typed = TypedHolder(decl_types[i])) values[i] = *typed;
      }
    }
    BK_TRY(rows.Scan(values));
    BK_TRY(assign(*columns, values));
    ++count;
  }
}

}  // namespace binkeeper::graph
