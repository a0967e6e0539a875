// Selecting the command that a command line names: the walk down the tree by exact names.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/cli/command.hpp"

namespace binkeeper::cli {

/// The command that a command line selects, and its words without the command path.
struct Found {
  Command* command = nullptr;
  std::string called_as;          ///< the name or alias that selected it (the root's name)
  std::vector<std::string> rest;  ///< flags and positional words, in their order
};

/// Walks `words` from `root`: at each level the first word that is neither a flag nor a
/// flag's value, when it is exactly the name or an alias of a subcommand, selects it and is
/// taken out. The walk stops at a word that selects nothing and never looks past "--".
Found FindCommand(Command& root, std::span<const std::string> words);

/// The index of the first word that `flags` see as neither a flag nor a flag's value, if one
/// comes before "--".
std::optional<size_t> FirstPositional(const FlagSet& flags, std::span<const std::string> words);

/// An UnknownCommandError when the walk stayed at a root that has subcommands although a
/// positional word was given; empty otherwise.
Error CheckUnknownCommand(const Found& found);

}  // namespace binkeeper::cli
