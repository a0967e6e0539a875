// The help and usage texts of a command, laid out byte for byte as users and scripts see them.
#pragma once

#include <string>
#include <string_view>

#include "lib/cli/command.hpp"
#include "lib/cli/flag.hpp"

namespace binkeeper::cli {

/// The narrowest column that command names are padded to in a command list.
inline constexpr size_t kMinNamePadding = 11;

/// One line per visible flag, sorted by long name: "  -n, --name type", padded so that all
/// usage texts start in one column, the usage and, for a non-zero default, " (default ...)".
/// Every line ends with a line feed; empty when no flag is visible.
std::string FlagUsages(const FlagSet& flags);

/// The usage text: "Usage:" with the use lines, the aliases, the available subcommands, the
/// flags, the help topics and the hint for subcommand help; ends with a line feed.
std::string UsageText(const Command& command);

/// The full help: the long (else the short) description without trailing white space and an
/// empty line, then the usage text when the command runs or has subcommands.
std::string HelpText(const Command& command);

/// `text` without trailing spaces, tabs and line feeds.
std::string_view TrimTrailingWhitespace(std::string_view text);

}  // namespace binkeeper::cli
