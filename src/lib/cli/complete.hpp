// The completion engine behind the hidden completion command: given the words of a command
// line up to the cursor, it finds what may stand in the last one.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "lib/cli/command.hpp"
#include "lib/cli/completion_result.hpp"

namespace binkeeper::cli {

/// The hidden command that completion scripts call, and its alias without descriptions.
inline constexpr std::string_view kCompleteCommand = "__complete";
inline constexpr std::string_view kCompleteNoDescCommand = "__completeNoDesc";

/// Completes the last of `words` (the words after the program's name; the one under the
/// cursor last, possibly empty): subcommand names, flag names after "-" or "--", flag values
/// that name files or directories, or what the command's own completer offers. Flags of the
/// tree are not touched.
Completions Complete(Command& root, std::span<const std::string> words);

/// Writes `completions` as the scripts read them: one candidate per line, followed by a tab
/// and its description when `descriptions` is set and it has one, then ":<directive>".
void WriteCompletions(std::ostream& out, const Completions& completions, bool descriptions);

/// The listed subcommands of `command` whose names start with `word`, described by their
/// short descriptions; never falls back to file names.
Completions CompleteSubcommands(const Command& command, std::string_view word);

}  // namespace binkeeper::cli
