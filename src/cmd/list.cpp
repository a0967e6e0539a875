// The list command: prints the watched projects as a table.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"
#include "lib/table/table.hpp"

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

}  // namespace

cli::Command listCmd({
    .name = "list",
    .short_description = "Lists all watched projects",
    .action = [](cli::Invocation& call) { return RunList(EnvOf(call)); },
});

Error RunList(Env& env) {
  return WithStore(env, [&env](store::Client& client, const Context& ctx) -> Error {
    auto projects = client.Project.Query().All(ctx);
    if (!projects) return projects.error();

    table::Table t;
    t.AppendHeader(rowHeader);
    // The records are read only for this table: their texts move into its cells (a braced
    // row would copy each of them twice, into the list and out of it).
    for (const auto& p : *projects) {
      table::Row row;
      row.reserve(rowHeader.size());
      row.emplace_back(p->ID);
      for (std::string* text : {&p->RootPath, &p->BinaryPath, &p->ServiceName, &p->User, &p->Group,
                                &p->BinaryTargetPath}) {
        row.emplace_back(std::move(*text));
      }
      t.AppendRow(std::move(row));
    }
    t.SetIndexColumn(1);
    t.SetTitle("Watched Projects");
    *env.out << t.Render() << '\n';
    return Error();
  });
}

}  // namespace binkeeper::cmd
