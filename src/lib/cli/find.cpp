/*
 * Walks a command line down the command tree. FirstPositional finds the next candidate word,
 * FindCommand consumes it when it names a subcommand, and CheckUnknownCommand judges what the walk
 * left over.
 */
#include "lib/cli/find.hpp"

#include "lib/cli/errors.hpp"
#include "lib/cli/suggest.hpp"

namespace binkeeper::cli {

std::optional<size_t> FirstPositional(const FlagSet& flags, std::span<const std::string> words) {
  for (size_t i = 0; i < words.size(); ++i) {
    switch (ClassifyWord(flags, words[i])) {
      case WordKind::kEndOfFlags:
        return std::nullopt;
      case WordKind::kPositional:
        return i;
      case WordKind::kFlagAndValue:
        ++i;  // the flag's value is no command name
        break;
      case WordKind::kFlag:
        break;
    }
  }
  return std::nullopt;
}

Found FindCommand(Command& root, std::span<const std::string> words) {
  Found found{.command = &root, .called_as = root.Name(), .rest = {words.begin(), words.end()}};
  while (found.command->HasSubcommands()) {
    // Words are classified with the flags of the command reached so far. A flag that only a
    // subcommand knows is unknown here and is taken to have no separate value.
    const std::optional<size_t> index = FirstPositional(found.command->Flags(), found.rest);
    if (!index) break;
    Command* sub = found.command->FindSubcommand(found.rest[*index]);
    if (sub == nullptr) break;
    // Copied before the erase, which destroys the element. Flags before the name stay: "-v add x"
    // selects add and leaves "-v x" for it to parse.
    found.called_as = found.rest[*index];
    found.rest.erase(found.rest.begin() + static_cast<ptrdiff_t>(*index));
    found.command = sub;
  }
  return found;
}

Error CheckUnknownCommand(const Found& found) {
  const Command& command = *found.command;
  // Below the root, a word that names no subcommand is left as an argument of the command.
  if (command.Parent() != nullptr || !command.HasSubcommands()) return {};
  const std::optional<size_t> index = FirstPositional(command.Flags(), found.rest);
  if (!index) return {};
  const std::string& word = found.rest[*index];
  std::vector<std::string> names;
  // Suggestions come from the listed commands, so hidden ones are not given away.
  for (const Command* child : command.ListedCommands()) names.push_back(child->Name());
  return Error::Make<UnknownCommandError>(word, command.Name(), SuggestionsFor(word, names));
}

}  // namespace binkeeper::cli
