// The cron command: one rebuild pass, for the system's job scheduler.
#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"
#include "runner/runner.hpp"

namespace binkeeper::cmd {

cli::Command cronCmd({
    .name = "cron",
    .short_description = "this command is meant to be ran via cron",
    .action = [](cli::Invocation& call) { return RunCron(EnvOf(call)); },
});

Error RunCron(Env& env) {
  BK_ASSIGN_OR_RETURN(runner::Options options, RunnerOptions(env));
  BK_TRY(CheckStateIsPrivate(env));
  BK_TRY(CheckStateIsSetUp(env));
  return WithStore(env, [&](store::Client& client, const Context&) -> Error {
    return runner::NewRunner(client, options).Run();
  });
}

}  // namespace binkeeper::cmd
