// The list command: prints the watched projects as a table.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"
#include "lib/base/error.hpp"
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

}  // namespace

cli::Command listCmd({
    .name = "list",
    .short_description = "Lists all watched projects",
    .action = [](cli::Invocation& call) { return RunList(EnvOf(call)); },
});

Error RunList(Env& env) {
  return WithStore(env, [&env](store::Client& client, const Context& ctx) -> Error {
    namespace project = store::project;
    // Only the columns the table shows, each row as plain values: no record is made, and the
    // creation time, which the table leaves out, is never read or parsed.
    using Shown = std::tuple<int64_t, std::string, std::string, std::string, std::string,
                             std::string, std::string>;
    std::vector<Shown> projects;
    {
      auto query = client.Project.Query().Select(
          {std::string(project::FieldID), std::string(project::FieldRootPath),
           std::string(project::FieldBinaryPath), std::string(project::FieldServiceName),
           std::string(project::FieldUser), std::string(project::FieldGroup),
           std::string(project::FieldBinaryTargetPath)});
      BK_TRY(query.Scan(ctx, &projects));
    }

    table::Table t;
    t.AppendHeader(rowHeader);
    size_t bytes = 0;
    for (const Shown& p : projects) {
      std::apply([&bytes](int64_t, const auto&... text) { bytes += (20 + ... + text.size()); }, p);
    }
    t.Reserve(projects.size(), projects.size() * rowHeader.size(), bytes);
    for (const Shown& p : projects) {
      t.AddRow();
      std::apply(
          [&t](int64_t id, const auto&... text) {
            t.AddCell(id);
            (t.AddCell(text), ...);
          },
          p);
    }
    // The table holds its own copy of every text now.
    std::vector<Shown>().swap(projects);
    t.SetIndexColumn(1);
    t.SetTitle("Watched Projects");
    std::string text = t.Render();
    text += '\n';
    env.out->write(text.data(), static_cast<std::streamsize>(text.size()));
    return Error();
  });
}

}  // namespace binkeeper::cmd
