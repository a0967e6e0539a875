// The command records of binkeeper, their flag variables and their actions; one source file
// per command defines them. Execute (cmd.hpp) is the way in; this header is for the sources
// of this folder and for tests that look at a record or a flag variable.
#pragma once

#include <string>

#include "cmd/cmd.hpp"
#include "lib/base/error.hpp"
#include "lib/cli/command.hpp"

namespace binkeeper::cmd {

extern cli::Command rootCmd;
extern cli::Command addCmd;
extern cli::Command cleanCmd;
extern cli::Command cronCmd;
extern cli::Command listCmd;
extern cli::Command removeCmd;
extern cli::Command setupCmd;
extern cli::Command startCmd;

// The values of add's flags, filled by the parser before add's action runs.
extern std::string addRootPath;
extern std::string addServiceName;
extern std::string addBinaryPath;
extern std::string addBinaryTargetPath;
extern std::string addUser;
extern std::string addGroup;

/// add's action: registers a project from the flag values.
Error RunAdd(Env& env);
/// clean's action: removes the database and the state directory.
Error RunClean(Env& env);
/// cron's action: one rebuild pass.
Error RunCron(Env& env);
/// list's action: prints the watched projects.
Error RunList(Env& env);
/// remove's action: writes "remove called"; it cannot fail.
void RunRemove(Env& env);
/// setup's action: creates the state directory and the database.
Error RunSetup(Env& env);
/// start's action: a rebuild pass every 24 hours.
Error RunStart(Env& env);

/// The Env of the run that `call` belongs to.
inline Env& EnvOf(const cli::Invocation& call) {
  return call.Data<Env>();
}

}  // namespace binkeeper::cmd
