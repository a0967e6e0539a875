// The start command: a rebuild pass every 24 hours.
#include "cmd/commands.hpp"

namespace binkeeper::cmd {

cli::Command startCmd({
    .name = "start",
    .short_description = "A brief description of your command",
    .action = [](cli::Invocation& call) { return RunStart(EnvOf(call)); },
});

Error RunStart(Env& /*env*/) {
  return NewError("start is not built yet");
}

}  // namespace binkeeper::cmd
