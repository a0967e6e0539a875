// The start command: a rebuild pass every 24 hours, until one fails.
#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"
#include "lib/sys/ticker.hpp"
#include "runner/runner.hpp"

namespace binkeeper::cmd {

cli::Command startCmd({
    .name = "start",
    .short_description = "A brief description of your command",
    .action = [](cli::Invocation& call) { return RunStart(EnvOf(call)); },
});

Error RunStart(Env& env) {
  BK_ASSIGN_OR_RETURN(runner::Options options, RunnerOptions(env));
  BK_TRY(CheckStateIsPrivate(env));
  // Before any timer: a service that cannot work fails now, where its manager sees it, and
  // not a day later on a file that its store's connection made empty meanwhile.
  BK_TRY(CheckStateIsSetUp(env));
  return WithStore(env, [&](store::Client& client, const Context&) -> Error {
    runner::Runner runner = runner::NewRunner(client, options);
    // The first pass comes one period after the start, never at once.
    sys::Ticker ticker(env.pass_period);
    for (;;) {
      ticker.Wait();
      if (Error err = runner.Run()) return err;
    }
  });
}

}  // namespace binkeeper::cmd
