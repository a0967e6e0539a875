// The add command: registers one watched project from its flags.
#include <utility>

#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"

namespace binkeeper::cmd {

// Registers one project from command-line text held in shared strings. The parser writes each
// flag's text into its string through the pointer bound in addCmd, and the action then calls
// RunAdd, which reads the same strings, checks them and the database file, and saves the project
// through the store. The strings outlive a run and belong to the whole process, so two runs must
// not overlap.
std::string addRootPath;
std::string addServiceName;
std::string addBinaryPath;
std::string addBinaryTargetPath;
std::string addUser;
std::string addGroup;

namespace {

constexpr const char* kAddLong = R"(add a project for watching
Example:
A project residing in /var/www/ruvik/project
with a binary project at /var/www/ruvik/project/project
and a systemd service named ruvik-project.service
with the binary being owned by ruvik:ruvik

binkeeper add \
--root-path="/var/www/ruvik/project" \
--binary-path="project" \
--service-name="ruvik-project.service" \
--user="ruvik" \
--group="ruvik"

let's assume we'd like to resulting binary to be moved to /usr/local/bin/project after building
we add
--binary-target-path="/usr/local/bin/project"

or with short notation:
binkeeper add \
-r="/var/www/ruvik/project" \
-b="project" \
-s="ruvik-project.service" \
-u="ruvik" \
-g="ruvik"

with moving the compiled binary
-t="/usr/local/bin/project"

)";

}  // namespace

cli::Command addCmd(
    {
        .name = "add",
        .short_description = "add a project for watching",
        .long_description = kAddLong,
        .action = [](cli::Invocation& call) { return RunAdd(EnvOf(call)); },
    },
    [](cli::FlagSet& flags) {
      flags.String(&addRootPath, "root-path", 'r', "", "/var/www/example.com/goroot")
          .CompleteFilenames();
      flags.String(&addServiceName, "service-name", 's', "", "mysystemd.service");
      flags.String(&addBinaryPath, "binary-path", 'b', "", "binkeeper or cmd/run/binkeeper");
      flags
          .String(&addBinaryTargetPath, "binary-target-path", 't', "",
                  "../binaries/binkeeper-binary")
          .CompleteFilenames();
      // User and group fall back to nginx when the flag is left out, so their "is empty" errors in
      // RunAdd need an explicit empty value such as --user="". The three required flags above
      // default to empty text and fail when simply omitted.
      flags.String(&addUser, "user", 'u', "nginx", "www-data");
      flags.String(&addGroup, "group", 'g', "nginx", "www-data");
    });

// NameStateFile sits outside WithStore so that it sees whatever the work returns: a missing file
// or table gains the database path and the setup hint, while a flag error such as "user is empty"
// passes through unchanged.
Error RunAdd(Env& env) {
  return NameStateFile(
      WithStore(env,
                [&env](store::Client& client, const Context& ctx) -> Error {
                  // A value of only spaces is a value; only the empty text is missing.
                  const std::pair<const std::string*, const char*> required[] = {
                      {&addUser, "user is empty"},
                      {&addGroup, "group is empty"},
                      {&addRootPath, "root-path is empty"},
                      {&addBinaryPath, "binary-path is empty"},
                      {&addServiceName, "service-name is empty"},
                  };
                  // Stops at the first empty value in array order: with both root-path and
                  // binary-path left out, only "root-path is empty" is reported.
                  for (const auto& [value, error] : required) {
                    if (value->empty()) return NewError(error);
                  }
                  // Both file checks must precede Save, because the connection is opened with
                  // mode=rwc and its first statement would create a missing file. A missing file
                  // passes the access check, which reports only EACCES, and is caught by the next
                  // line.
                  BK_TRY(CheckStateAccess(env, "add", true));
                  BK_TRY(StateFileMissing(env));

                  auto create = client.Project.Create()
                                    .SetUser(addUser)
                                    .SetGroup(addGroup)
                                    .SetRootPath(addRootPath)
                                    .SetBinaryPath(addBinaryPath)
                                    .SetServiceName(addServiceName);
                  // The move flag and the target path are set together or not at all, so a project
                  // added here without a target never asks for a move.
                  if (!addBinaryTargetPath.empty()) {
                    create.SetMoveToTarget(true).SetBinaryTargetPath(addBinaryTargetPath);
                  }
                  BK_ASSIGN_OR_RETURN(const auto project, create.Save(ctx));
                  *env.out << "Saved project with ID: " << project->ID << "\n";
                  return Error();
                }),
      env);
}

}  // namespace binkeeper::cmd
