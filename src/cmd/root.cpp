// The root command and the entry that runs a command line against the tree.
#include <mutex>
#include <stdexcept>

#include "cmd/commands.hpp"
#include "lib/cli/execute.hpp"

namespace binkeeper::cmd {

// Ties the separate command records into one tree and runs a command line against it. Execute
// checks the streams, attaches the subcommands on first use, and passes the Env along as the
// call's data, which is where each action's EnvOf finds it again.
cli::Command rootCmd(
    {
        .name = std::string(kProgramName),
        .short_description = "A brief description of your application",
        .long_description =
            "A longer description that spans multiple lines and likely contains\n"
            "examples and usage of using your application. For example:\n"
            "\n"
            "binkeeper keeps the programs of Go projects deployed on this server\n"
            "in step with the installed Go toolchain: register a project with add,\n"
            "then let cron run the rebuild pass from the system's job scheduler.",
    },
    [](cli::FlagSet& flags) {
      // Nothing reads it; it is part of the root's help.
      flags.Bool(nullptr, "toggle", 't', false, "Help message for toggle");
    });

namespace {

// Runs from Execute, not during static initialization, since the records are globals of different
// source files whose construction order is unspecified. The once flag keeps a second Execute in
// the same process from attaching them again.
void AttachSubcommands() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (cli::Command* sub :
         {&addCmd, &cleanCmd, &cronCmd, &listCmd, &removeCmd, &setupCmd, &startCmd}) {
      rootCmd.AddCommand(*sub);
    }
  });
}

}  // namespace

int Execute(std::span<const std::string> args, Env& env) {
  if (env.out == nullptr || env.err == nullptr) {
    throw std::invalid_argument("binkeeper::cmd::Execute needs an output and an error stream");
  }
  AttachSubcommands();
  const Error err = cli::Execute(rootCmd, args, {.out = *env.out, .err = *env.err, .data = &env});
  return err ? 1 : 0;
}

}  // namespace binkeeper::cmd
