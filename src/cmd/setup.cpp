// The setup command: creates the state directory and the database.
#include "cmd/commands.hpp"

namespace binkeeper::cmd {

cli::Command setupCmd({
    .name = "setup",
    .short_description = "A brief description of your command",
    .action = [](cli::Invocation& call) { return RunSetup(EnvOf(call)); },
});

Error RunSetup(Env& /*env*/) {
  return NewError("setup is not built yet");
}

}  // namespace binkeeper::cmd
