/*
 * Builds the help, completion and hidden completion commands and attaches them to a root that has
 * no subcommand of that name. The root owns what is added, and the completion command owns its
 * shell subcommands. Texts that mention the program take the root's name when the command is made,
 * while the actions find the tree through the running command's Root().
 */
#include "lib/cli/default_commands.hpp"

#include <memory>

#include <fmt/format.h>

#include "lib/base/format.hpp"
#include "lib/cli/complete.hpp"
#include "lib/cli/find.hpp"
#include "lib/cli/help.hpp"
#include "lib/cli/scripts.hpp"

namespace binkeeper::cli {
namespace {

// The flag is declared and read back by this one constant, so the two names cannot drift apart.
constexpr std::string_view kNoDescriptionsFlag = "no-descriptions";

// A word can go between back quotes when it holds no back quote and no control character
// other than a tab.
bool CanBackQuote(std::string_view word) {
  for (char c : word) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // the cast keeps UTF-8 text acceptable.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '`' || byte == 0x7F || (byte < 0x20 && c != '\t')) return false;
  }
  return true;
}

// Looks its words up with the same walk that selects commands. It returns nothing, so even an
// unknown topic, reported on `err`, ends the run without an error.
void RunHelp(Invocation& call) {
  Command& root = call.command.Root();
  const Found found = FindCommand(root, call.args);
  // Only a word unknown at the root is reported. Below it the walk stops at the last match, so
  // "help completion nosuch" shows the help of completion.
  if (CheckUnknownCommand(found)) {
    call.err << "Unknown help topic " << BackQuotedList(call.args) << "\n" << UsageText(root);
    return;
  }
  call.out << HelpText(*found.command);
}

// Help topics are command paths: complete the next name below the ones already given.
Completions CompleteHelpTopics(const Command& help, std::span<const std::string> before,
                               std::string_view word) {
  const Command* node = &help.Root();
  for (const std::string& name : before) {
    // Aliases are followed as well as names; one word that matches nothing leaves no candidates.
    node = node->FindSubcommand(name);
    if (node == nullptr) return {.directive = kDirectiveNoFileFallback};
  }
  return CompleteSubcommands(*node, word);
}

std::unique_ptr<Command> MakeHelpCommand(const Command& root) {
  auto help = std::make_unique<Command>(Command::Info{
      .name = "help",
      .usage_args = "[command]",
      .short_description = "Help about any command",
      .long_description = fmt::format("Help provides help for any command in the application.\n"
                                      "Simply type {} help [path to command] for full details.",
                                      root.Name()),
      .action = RunHelp,
      .complete_args = CompleteHelpTopics,
  });
  // The mark keeps help in command lists although it does not count as an available subcommand.
  help->MarkAsHelpCommand();
  return help;
}

// Makes the subcommand for one shell. The action captures `shell` by value because it runs long
// after this function has returned.
std::unique_ptr<Command> MakeShellCommand(Shell shell, const Command& root) {
  const std::string name(ShellName(shell));
  return std::make_unique<Command>(
      Command::Info{
          .name = name,
          .short_description = "Generate the autocompletion script for " + name,
          .long_description = CompletionHelp(shell, root.Name()),
          .action =
              [shell](Invocation& call) {
                // The flag has no bound variable, so its value is fetched by name; a failed lookup
                // counts as not set.
                const bool plain =
                    call.command.Flags().GetBool(kNoDescriptionsFlag).value_or(false);
                // The flag turns descriptions off while the script generator is told whether to
                // include them, hence the negation.
                call.out << CompletionScript(shell, call.command.Root().Name(), !plain);
              },
      },
      [](FlagSet& flags) {
        flags.Bool(nullptr, std::string(kNoDescriptionsFlag), '\0', false,
                   "disable completion descriptions");
      });
}

// It has no action, so selecting it alone shows its help with the list of shells.
std::unique_ptr<Command> MakeCompletionCommand(const Command& root) {
  auto completion = std::make_unique<Command>(Command::Info{
      .name = "completion",
      .short_description = "Generate the autocompletion script for the specified shell",
      .long_description = fmt::format(
          "Write the script that lets your shell complete the commands and flags of {}.\n"
          "See the help of each shell's subcommand for how to load it.",
          root.Name()),
  });
  for (Shell shell : AllShells()) completion->AddCommand(MakeShellCommand(shell, root));
  return completion;
}

std::unique_ptr<Command> MakeCompleteCommand() {
  return std::make_unique<Command>(Command::Info{
      .name = std::string(kCompleteCommand),
      .usage_args = "[command-line]",
      .short_description = "Request completion choices for a command line",
      .aliases = {std::string(kCompleteNoDescCommand)},
      .hidden = true,
      // Every word, flags included, belongs to the command line being completed.
      .disable_flag_parsing = true,
      .action =
          [](Invocation& call) {
            const Completions completions = Complete(call.command.Root(), call.args);
            // Both names run this action. `called_as` holds the word that was typed, which is how
            // the alias drops the descriptions.
            WriteCompletions(call.out, completions, call.called_as != kCompleteNoDescCommand);
          },
  });
}

}  // namespace

// An empty list gives "[]". A word such as "a`b" cannot stand between back quotes and goes through
// Quote instead.
std::string BackQuotedList(std::span<const std::string> words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += CanBackQuote(words[i]) ? "`" + words[i] + "`" : Quote(words[i]);
  }
  return out + "]";
}

void AddDefaultCommands(Command& root) {
  if (root.HasSubcommands()) {
    // FindSubcommand also matches aliases, so a program's own command that answers to "help" keeps
    // its place.
    if (root.FindSubcommand("help") == nullptr) root.AddCommand(MakeHelpCommand(root));
    if (root.FindSubcommand("completion") == nullptr) {
      root.AddCommand(MakeCompletionCommand(root));
    }
  }
  if (root.FindSubcommand(kCompleteCommand) == nullptr) root.AddCommand(MakeCompleteCommand());
}

}  // namespace binkeeper::cli
