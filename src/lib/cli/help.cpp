/*
 * Builds help output as plain strings, from the full text down to single flag lines. HelpText puts
 * the trimmed description first and appends UsageText, which in turn uses FlagUsages for the flag
 * table and HelpTopics for its last list. The functions share no state and print nothing; they
 * read const commands and flag sets and return text. Sections in UsageText bring their own leading
 * blank line, so a piece placed between them must not end in a line feed.
 */
#include "lib/cli/help.hpp"

#include <algorithm>
#include <vector>

#include "lib/base/format.hpp"

namespace binkeeper::cli {
namespace {

// A usage text may name the flag's value in back quotes ("read `file`"): that name replaces
// the type name in the left column, and the quotes are dropped from the text.
struct UsageParts {
  // Empty for a bool flag without a quoted name, in which case the left column ends at the flag's
  // name.
  std::string value_name;
  std::string usage;
};

// Only the first pair of back quotes counts; later ones stay in the text. For "read `file` now",
// open is 5 and close is 10, which gives the name "file" and the usage "read file now". A single
// unmatched quote leaves close at npos, so the text stays unchanged and the type name is used.
UsageParts SplitUsage(const Flag& flag) {
  const size_t open = flag.usage.find('`');
  // The check for npos comes first because open + 1 would wrap to 0 and search the text from its
  // start.
  const size_t close = open == std::string::npos ? open : flag.usage.find('`', open + 1);
  if (close != std::string::npos) {
    std::string name = flag.usage.substr(open + 1, close - open - 1);
    std::string usage = flag.usage.substr(0, open) + name + flag.usage.substr(close + 1);
    return {std::move(name), std::move(usage)};
  }
  return {std::string(flag.value->TypeName()), flag.usage};
}

// Counts bytes, not screen columns. Text that is already wider comes back whole, so a caller that
// wants aligned columns must pass the widest width it has measured.
std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// Keeps the order of SortedCommands; an empty result makes UsageText drop the whole section.
std::vector<const Command*> HelpTopics(const Command& command) {
  std::vector<const Command*> topics;
  for (const Command* child : command.SortedCommands()) {
    if (child->IsHelpTopic()) topics.push_back(child);
  }
  return topics;
}

}  // namespace

// The result is a view into the caller's text and is valid only while that storage lives. Text
// made up of white space alone gives an empty view.
std::string_view TrimTrailingWhitespace(std::string_view text) {
  const size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Works in two passes, because the usage column is known only once every left part has been built
// and measured. A lone text flag "  -n, --name string" is 19 characters wide, so its usage starts
// after 22.
std::string FlagUsages(const FlagSet& flags) {
  struct Line {
    std::string left;
    std::string right;
  };
  std::vector<Line> lines;
  size_t widest = 0;
  for (const Flag* flag : flags.Visible()) {
    UsageParts parts = SplitUsage(*flag);
    Line line;
    // The six spaces match the width of "  -n, ", which keeps long names aligned whether or not a
    // flag has a shorthand. The explicit std::string is needed because adding a char to a literal
    // would move a pointer instead of joining text.
    line.left = flag->shorthand != '\0' ? std::string("  -") + flag->shorthand + ", --" + flag->name
                                        : "      --" + flag->name;
    if (!parts.value_name.empty()) line.left += " " + parts.value_name;
    line.right = std::move(parts.usage);
    if (!flag->DefaultIsZero()) {
      // Tests the value's own type rather than the shown name, so a text flag whose usage renames
      // its value still gets a quoted default.
      const bool is_text = flag->value->TypeName() == "string";
      line.right +=
          " (default " + (is_text ? Quote(flag->default_value) : flag->default_value) + ")";
    }
    // Must run before the move below, which takes the text out of line.left.
    widest = std::max(widest, line.left.size());
    lines.push_back(std::move(line));
  }
  // Usage texts start two columns after the longest left part plus one.
  const size_t column = widest + 3;
  std::string out;
  for (const Line& line : lines) {
    out += PadRight(line.left, column);
    // A usage of several lines keeps its later lines in the usage column.
    for (char c : line.right) {
      out += c;
      // The default was appended to the usage earlier, so it also lands in this column when the
      // usage has several lines.
      if (c == '\n') out.append(column, ' ');
    }
    out += '\n';
  }
  return out;
}

std::string UsageText(const Command& command) {
  const bool has_subcommands = command.HasAvailableSubcommands();
  std::string out = "Usage:";
  // A command that both runs and has available subcommands gets two use lines.
  if (command.Runnable()) out += "\n  " + command.UseLine();
  if (has_subcommands) out += "\n  " + command.CommandPath() + " [command]";

  if (!command.Aliases().empty()) {
    out += "\n\nAliases:\n  " + command.Name();
    for (const std::string& alias : command.Aliases()) out += ", " + alias;
  }

  if (has_subcommands) {
    const std::vector<Command*> listed = command.ListedCommands();
    // Names shorter than the minimum are padded to 11, so descriptions start after 2 + 11 + 1 = 14
    // characters; one longer name moves the column for the whole list.
    size_t padding = kMinNamePadding;
    for (const Command* child : listed) padding = std::max(padding, child->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* child : listed) {
      out += "\n  " + PadRight(child->Name(), padding) + " " + child->Short();
    }
  }

  // Asks for visible flags rather than declared ones, so a command whose flags are all hidden gets
  // no empty heading.
  if (!command.Flags().Visible().empty()) {
    out += "\n\nFlags:\n";
    // Drops the table's final line feed, since the next section adds its own. The view points into
    // the temporary string from FlagUsages, which lives until this statement ends.
    out += TrimTrailingWhitespace(FlagUsages(command.Flags()));
  }

  if (const std::vector<const Command*> topics = HelpTopics(command); !topics.empty()) {
    // Measured apart from the command list because topics are shown by their full path, not by
    // their name.
    size_t padding = kMinNamePadding;
    for (const Command* topic : topics) padding = std::max(padding, topic->CommandPath().size());
    out += "\n\nAdditional help topics:";
    for (const Command* topic : topics) {
      out += "\n  " + PadRight(topic->CommandPath(), padding) + " " + topic->Short();
    }
  }

  if (has_subcommands) {
    out += "\n\nUse \"" + command.CommandPath() +
           " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

std::string HelpText(const Command& command) {
  std::string out;
  // The choice is made before trimming: a long description of white space alone still wins over
  // the short one, and no description is printed.
  const std::string& description = command.Long().empty() ? command.Short() : command.Long();
  if (const std::string_view trimmed = TrimTrailingWhitespace(description); !trimmed.empty()) {
    out += trimmed;
    out += "\n\n";
  }
  // A command that neither runs nor has subcommands shows its description alone.
  if (command.Runnable() || command.HasSubcommands()) out += UsageText(command);
  return out;
}

}  // namespace binkeeper::cli
