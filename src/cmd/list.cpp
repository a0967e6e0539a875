// The list command: prints the watched projects as a table.
#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/value.hpp"
#include "lib/table/table.hpp"
#include "store/project/project.hpp"

namespace binkeeper::cmd {

namespace {

constexpr std::string_view colTitleIndex = "ID";
constexpr std::string_view colTitleRootPath = "Root Path";
constexpr std::string_view colTitleBinaryPath = "Binary";
constexpr std::string_view colTitleServiceName = "Service Name";
constexpr std::string_view colTitleUser = "User";
constexpr std::string_view colTitleGroup = "Group";
constexpr std::string_view colTitleBinaryTargetPath = "Target";

const table::Row rowHeader = {colTitleIndex,           colTitleRootPath, colTitleBinaryPath,
                              colTitleServiceName,     colTitleUser,     colTitleGroup,
                              colTitleBinaryTargetPath};

// One project's row as list shows it: its id and six texts, viewed in the scan's holders, which
// stay as they are while the row is handed on; nothing is copied before the table's own copy.
struct ListedRow {
  static constexpr size_t kTexts = 6;

  static std::vector<sql::Holder> scanValues(const std::vector<std::string>& columns) {
    std::vector<sql::Holder> holders(columns.size(), sql::NullString{});
    if (!holders.empty()) holders.front() = sql::NullInt64{};
    return holders;
  }
  Error assignValues(const std::vector<std::string>& columns, std::span<const sql::Holder> values) {
    const auto* id =
        values.size() == 1 + kTexts ? std::get_if<sql::NullInt64>(&values[0]) : nullptr;
    if (id == nullptr) {
      return NewError(fmt::format("list: unexpected columns [{}]", fmt::join(columns, " ")));
    }
    ID = id->Int64;
    for (size_t i = 0; i < kTexts; ++i) Texts[i] = std::get<sql::NullString>(values[1 + i]).String;
    return Error();
  }

  int64_t ID = 0;
  // From the root path to the target path (empty for none).
  std::array<std::string_view, kTexts> Texts;
};

}  // namespace

cli::Command listCmd({
    .name = "list",
    .short_description = "Lists all watched projects",
    .action = [](cli::Invocation& call) { return RunList(EnvOf(call)); },
});

Error RunList(Env& env) {
  return NameStateFile(
      WithStore(env,
                [&env](store::Client& client, const Context& ctx) -> Error {
                  BK_TRY(CheckStateAccess(env, "list", false));
                  BK_TRY(StateFileMissing(env));
                  namespace project = store::project;
                  table::Table t;
                  t.AppendHeader(rowHeader);
                  // Only the columns the table shows, in its order: no record is made, and the
                  // creation time, which the table leaves out, is never read or parsed. Each row
                  // goes into the table as it is read, so the rows are never all held twice.
                  auto query = client.Project.Query().Select(
                      {std::string(project::FieldID), std::string(project::FieldRootPath),
                       std::string(project::FieldBinaryPath),
                       std::string(project::FieldServiceName), std::string(project::FieldUser),
                       std::string(project::FieldGroup),
                       std::string(project::FieldBinaryTargetPath)});
                  BK_TRY(query.ScanEach<ListedRow>(ctx, [&t](ListedRow&& row) {
                    t.AddRow();
                    t.AddCell(row.ID);
                    for (std::string_view text : row.Texts) t.AddCell(text);
                  }));
                  t.SetIndexColumn(1);
                  t.SetTitle("Watched Projects");
                  // The text goes out in large pieces as it is drawn, never held whole.
                  t.Render([&env](std::string_view piece) {
                    env.out->write(piece.data(), static_cast<std::streamsize>(piece.size()));
                  });
                  *env.out << '\n';
                  return Error();
                }),
      env);
}

}  // namespace binkeeper::cmd
