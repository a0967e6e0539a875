/*
 * Builds the parser's own errors: the message for an unknown command, with its suggestions, and
 * flag errors from a ready text.
 */
#include "lib/cli/errors.hpp"

#include "lib/base/format.hpp"

namespace binkeeper::cli {

UnknownCommandError::UnknownCommandError(std::string word, std::string root,
                                         std::vector<std::string> suggestions)
    : word_(std::move(word)), root_(std::move(root)), suggestions_(std::move(suggestions)) {}

std::string UnknownCommandError::message() const {
  std::string text = "unknown command " + Quote(word_) + " for " + Quote(root_);
  // Without suggestions the message is one line with no newline at its end; with them it ends in a
  // newline.
  if (!suggestions_.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const std::string& name : suggestions_) text += "\t" + name + "\n";
  }
  return text;
}

Error NewFlagError(std::string text) {
  return Error::Make<FlagError>(std::move(text));
}

}  // namespace binkeeper::cli
