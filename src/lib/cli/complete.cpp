/*
 * Works out what may replace the last word of a partial command line. Complete selects the command
 * from the earlier words, then goes through what is left with ClassifyWord to learn which flags
 * were given, which positional words came before and whether a flag still waits for its value.
 * From that state it picks one source: a flag's value, flag names, the command's own completer,
 * its subcommands or plain file names. WriteCompletions turns the answer into text, candidates
 * first and the directive last.
 */
#include "lib/cli/complete.hpp"

#include <algorithm>
#include <set>

#include "lib/cli/find.hpp"

namespace binkeeper::cli {
namespace {

// The flag that a flag word names (the last of a group of letters), or null.
const Flag* FlagOfWord(const FlagSet& flags, std::string_view word) {
  if (word.starts_with("--")) {
    const std::string_view body = word.substr(2);
    // For "--out=x" the body is "out=x" and the lookup uses "out"; without "=" find gives npos and
    // substr keeps the whole body.
    return flags.Lookup(body.substr(0, body.find('=')));
  }
  const Flag* last = nullptr;
  // An unknown letter ends the scan, so the result is the last flag known before it, or null if
  // the first letter is unknown.
  for (char letter : word.substr(1)) {
    const Flag* flag = flags.LookupShorthand(letter);
    if (flag == nullptr) break;
    last = flag;
    if (!flag->IsBool()) break;  // the rest of the word is its value
  }
  return last;
}

Completions CompleteValue(const Flag& flag) {
  switch (flag.completion) {
    case ValueCompletion::kFilenames: {
      Completions out{.directive = kDirectiveFilenames};
      // Under this directive the candidates are extensions rather than words to insert, so they
      // carry no description.
      for (const std::string& ext : flag.extensions) out.candidates.push_back({ext, ""});
      return out;
    }
    case ValueCompletion::kDirectories:
      return {.directive = kDirectiveDirectories};
    case ValueCompletion::kNone:
      break;
  }
  return {.directive = kDirectiveNoFileFallback};
}

// Offers visible flags that are not in `given`. A flag can yield two candidates: "-" matches both
// "--out" and "-o", while "--" matches the long form only.
Completions CompleteFlagNames(const Command& command, const std::set<const Flag*>& given,
                              std::string_view word) {
  Completions out{.directive = kDirectiveNoFileFallback};
  for (const Flag* flag : command.Flags().Visible()) {
    if (given.contains(flag)) continue;
    if (std::string name = "--" + flag->name; name.starts_with(word)) {
      out.candidates.push_back({std::move(name), flag->usage});
    }
    if (flag->shorthand != '\0') {
      if (std::string name = std::string("-") + flag->shorthand; name.starts_with(word)) {
        out.candidates.push_back({std::move(name), flag->usage});
      }
    }
  }
  return out;
}

// The output is line based, with a tab between value and description, so a newline or tab inside a
// text would break it. "a\tb\nc" becomes "a b".
std::string OneLine(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  std::ranges::replace(line, '\t', ' ');
  return line;
}

}  // namespace

Completions CompleteSubcommands(const Command& command, std::string_view word) {
  Completions out{.directive = kDirectiveNoFileFallback};
  for (const Command* child : command.ListedCommands()) {
    // Only names are compared, so aliases are not offered; an empty word matches every listed
    // command.
    if (child->Name().starts_with(word)) out.candidates.push_back({child->Name(), child->Short()});
  }
  return out;
}

Completions Complete(Command& root, std::span<const std::string> words) {
  const std::string_view word = words.empty() ? std::string_view() : words.back();
  const std::span<const std::string> before = words.empty() ? words : words.first(words.size() - 1);

  // The word under the cursor is kept out of the walk: with the single word "add" the command
  // stays the root and "add" is completed, not entered.
  const Found found = FindCommand(root, before);
  if (CheckUnknownCommand(found)) return {.directive = kDirectiveNoFileFallback};
  const Command& command = *found.command;
  const FlagSet& flags = command.Flags();

  // Read the words after the command path as the parser would, without setting any flag.
  std::set<const Flag*> given;
  std::vector<std::string> positional;
  const Flag* awaiting_value = nullptr;
  // With flag parsing disabled the action gets every word as it stands, so dashes mean nothing
  // here either.
  bool flags_ended = command.FlagParsingDisabled();
  for (size_t i = 0; i < found.rest.size(); ++i) {
    const std::string& current = found.rest[i];
    const WordKind kind = flags_ended ? WordKind::kPositional : ClassifyWord(flags, current);
    switch (kind) {
      case WordKind::kEndOfFlags:
        flags_ended = true;
        break;
      case WordKind::kPositional:
        positional.push_back(current);
        break;
      case WordKind::kFlag:
      case WordKind::kFlagAndValue:
        if (const Flag* flag = FlagOfWord(flags, current)) given.insert(flag);
        if (kind == WordKind::kFlagAndValue) {
          // The flag is the last word before the cursor, so the cursor word is its value.
          // Otherwise the value is already there, and the extra step keeps it from counting as
          // positional.
          if (i + 1 == found.rest.size()) awaiting_value = FlagOfWord(flags, current);
          ++i;
        }
        break;
    }
  }

  // This comes before the dash test because the parser takes the next word as the value even when
  // it starts with "-".
  if (awaiting_value != nullptr) return CompleteValue(*awaiting_value);
  if (!flags_ended && word.starts_with("-")) {
    if (const size_t equals = word.find('='); word.starts_with("--") && equals != word.npos) {
      // For "--out=ab" the "=" is at 5, so substr(2, 3) gives "out".
      const Flag* flag = flags.Lookup(word.substr(2, equals - 2));
      if (flag == nullptr || flag->IsBool()) return {.directive = kDirectiveNoFileFallback};
      return CompleteValue(*flag);
    }
    return CompleteFlagNames(command, given, word);
  }
  // The command's own completer goes before its subcommands and gets only the positional words,
  // without flags and their values.
  if (const ArgsCompleter& completer = command.ArgsCompletion()) {
    return completer(command, positional, word);
  }
  if (command.HasSubcommands()) {
    // The walk stopped at an earlier positional word that names no subcommand, so no subcommand
    // name can follow it.
    if (!positional.empty()) return {.directive = kDirectiveNoFileFallback};
    return CompleteSubcommands(command, word);
  }
  return {.directive = kDirectiveDefault};
}

void WriteCompletions(std::ostream& out, const Completions& completions, bool descriptions) {
  for (const CompletionCandidate& candidate : completions.candidates) {
    out << OneLine(candidate.value);
    if (descriptions && !candidate.description.empty()) {
      out << '\t' << OneLine(candidate.description);
    }
    out << '\n';
  }
  // Written even when there are no candidates, as a decimal number: an answer with only
  // kDirectiveNoFileFallback is the single line ":4".
  out << ':' << completions.directive << '\n';
}

}  // namespace binkeeper::cli
