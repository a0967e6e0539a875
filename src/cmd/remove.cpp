// The remove command: reports that it was called and changes nothing.
#include "cmd/commands.hpp"

namespace binkeeper::cmd {

// Prints one fixed line without opening the store, so it behaves the same whether or not a
// database exists.
cli::Command removeCmd({
    .name = "remove",
    .short_description = "A brief description of your command",
    .long_description =
        "A longer description that spans multiple lines and likely contains examples\n"
        "and usage of using your command. For example:\n"
        "\n"
        "remove is where watching a project will come to an end.\n"
        "For now it only reports that it was called:\n"
        "no project, no file and no service is touched.",
    .action = [](cli::Invocation& call) { RunRemove(EnvOf(call)); },
});

// Returns nothing, so the action has no error to pass on; Execute has already refused a null
// output stream.
void RunRemove(Env& env) {
  *env.out << "remove called\n";
}

}  // namespace binkeeper::cmd
