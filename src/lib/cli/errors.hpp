// The kinds of error that the command-line parser itself reports, so that the caller (and a
// test) can tell a mistyped command line from an action's failure.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.hpp"

namespace binkeeper::cli {

/// A command line whose flags cannot be parsed: an unknown flag, a missing or invalid value.
class FlagError : public TextError {
 public:
  using TextError::TextError;
};

/// A first word that names no subcommand of the root.
class UnknownCommandError : public ErrorBase {
 public:
  /// `word` as typed, the root's name, and the subcommand names that lie close to the word.
  UnknownCommandError(std::string word, std::string root, std::vector<std::string> suggestions);
  /// "unknown command %q for %q", then, when there are suggestions, an empty line, "Did you
  /// mean this?" and one line per suggestion (a tab and the name).
  std::string message() const override;
  const std::string& word() const { return word_; }
  const std::vector<std::string>& suggestions() const { return suggestions_; }

 private:
  std::string word_;
  std::string root_;
  std::vector<std::string> suggestions_;
};

/// A FlagError with the given text.
Error NewFlagError(std::string text);

}  // namespace binkeeper::cli
