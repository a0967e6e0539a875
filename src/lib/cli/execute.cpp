/*
 * Runs one command line from start to finish: it completes the tree, selects a command, parses its
 * flags, then shows help or runs the action. Each stage that fails writes its message to
 * `options.err` and returns the same error, so later stages can rely on the earlier ones.
 */
#include "lib/cli/execute.hpp"

#include "lib/cli/default_commands.hpp"
#include "lib/cli/find.hpp"
#include "lib/cli/help.hpp"
#include "lib/cli/printable.hpp"

namespace binkeeper::cli {
namespace {

void PrepareTree(Command& command) {
  FlagSet& flags = command.Flags();
  // A second run finds the flag already there; declaring it again would throw. "-h" is given only
  // if the command does not use that letter itself.
  if (flags.Lookup("help") == nullptr) {
    const char shorthand = flags.LookupShorthand('h') == nullptr ? 'h' : '\0';
    flags.Bool(nullptr, "help", shorthand, false, "help for " + command.Name());
  }
  // Flags are bound to long-lived variables; a run must not see what an earlier run set.
  flags.ResetToDefaults();
  for (Command* child : command.Commands()) PrepareTree(*child);
}

bool HelpRequested(const Command& command) {
  // If the program declared "help" as a flag of another type, GetBool fails and this counts as not
  // requested.
  const Result<bool> help = command.Flags().GetBool("help");
  return help && *help;
}

}  // namespace

Error Execute(Command& root, std::span<const std::string> args, const RunOptions& options) {
  // Must come before PrepareTree, so that the added commands get their help flag too.
  AddDefaultCommands(root);
  PrepareTree(root);

  Found found = FindCommand(root, args);
  if (Error err = CheckUnknownCommand(found)) {
    options.err << "Error: " << EscapeControlCharacters(err.message()) << "\n"
                << "Run '" << root.CommandPath() << " --help' for usage.\n";
    return err;
  }

  Command& command = *found.command;
  std::vector<std::string> positional;
  if (command.FlagParsingDisabled()) {
    // Nothing is filtered here, so even "--help" reaches the action as a word.
    positional = std::move(found.rest);
  } else {
    Result<std::vector<std::string>> parsed = command.Flags().Parse(found.rest);
    if (!parsed) {
      options.err << "Error: " << EscapeControlCharacters(parsed.error().message()) << "\n"
                  << UsageText(command) << "\n";
      return parsed.error();
    }
    positional = std::move(*parsed);
    // Checked after parsing, so a bad flag is reported even when "--help" is also given.
    if (HelpRequested(command)) {
      options.out << HelpText(command);
      return {};
    }
  }
  if (!command.Runnable()) {
    options.out << HelpText(command);
    return {};
  }

  // The call only borrows `positional` and `found.called_as`; both are locals that outlive Run, so
  // an action must copy what it wants to keep.
  Invocation call{.command = command,
                  .args = positional,
                  .called_as = found.called_as,
                  .out = options.out,
                  .err = options.err,
                  .data = options.data};
  if (Error err = command.Run(call)) {
    options.err << "Error: " << EscapeControlCharacters(err.message()) << "\n"
                << UsageText(command) << "\n";
    return err;
  }
  return {};
}

}  // namespace binkeeper::cli
