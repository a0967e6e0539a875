// The commands that every tree gets from the parser: help, completion with one subcommand per
// shell, and the hidden command that the completion scripts call back.
#pragma once

#include <span>
#include <string>

#include "lib/cli/command.hpp"

namespace binkeeper::cli {

/// Adds to `root`, unless a subcommand of that name exists: `help` and `completion` (only
/// when the root has subcommands of its own) and the hidden `__complete`. Safe to repeat.
void AddDefaultCommands(Command& root);

/// "[`a` `b`]": the words in back quotes (double quotes with escapes where a word cannot be
/// back-quoted), between square brackets and separated by spaces.
std::string BackQuotedList(std::span<const std::string> words);

}  // namespace binkeeper::cli
