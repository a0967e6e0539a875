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
  BK_TRY(CheckStateIsPrivate(env));
  return WithStore(env, [&env](store::Client& client, const Context& /*ctx*/) {
    return runner::NewRunner(client, RunnerOptions(env)).Run();
  });
}

}  // namespace binkeeper::cmd
