// The list command: prints the watched projects as a table.
#include <array>
#include <string_view>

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
    for (const auto& p : *projects) {
      t.AppendRow({p->ID, p->RootPath, p->BinaryPath, p->ServiceName, p->User, p->Group,
                   p->BinaryTargetPath});
    }
    t.SetIndexColumn(1);
    t.SetTitle("Watched Projects");
    *env.out << t.Render() << '\n';
    return Error();
  });
}

}  // namespace binkeeper::cmd
