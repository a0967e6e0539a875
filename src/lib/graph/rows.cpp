#include "lib/graph/rows.hpp"

#include <optional>
#include <variant>

#include "lib/graph/query.hpp"

namespace binkeeper::graph {

Result<int64_t> ScanRows(const Context& ctx, sql::Rows& rows, const ScanValuesFn& scan_values,
                         const AssignFn& assign) {
  const std::vector<std::string>& columns = rows.Columns();
  const std::vector<std::string>& decl_types = rows.DeclTypes();
  // The declared types are the statement's, not the row's: look them up once.
  std::vector<std::optional<sql::Holder>> typed;
  typed.reserve(decl_types.size());
  for (const std::string& decl : decl_types) typed.push_back(TypedHolder(decl));

  int64_t count = 0;
  for (;;) {
    BK_TRY(ctx.Err());
    BK_ASSIGN_OR_RETURN(const bool has_row, rows.Next());
    if (!has_row) return count;
    std::vector<sql::Holder> values = scan_values(columns);
    for (size_t i = 0; i < values.size() && i < typed.size(); ++i) {
      if (std::holds_alternative<sql::AnyValue>(values[i]) && typed[i]) values[i] = *typed[i];
    }
    BK_TRY(rows.Scan(values));
    BK_TRY(assign(columns, values));
    ++count;
  }
}

}  // namespace binkeeper::graph
