// What completing one word yields: the candidates and a directive that tells the shell script
// how to go on. The same numbers appear in the hidden completion command's last output line.
#pragma once

#include <string>
#include <vector>

namespace binkeeper::cli {

/// Bits of the completion directive; the shell scripts test them one by one.
enum Directive : unsigned {
  kDirectiveDefault = 0,         ///< offer the candidates; if there are none, file names
  kDirectiveError = 1,           ///< completion failed: offer nothing
  kDirectiveNoSpace = 2,         ///< add no space after the completed word
  kDirectiveNoFileFallback = 4,  ///< offer no file names even when there are no candidates
  kDirectiveFilenames = 8,       ///< offer file names; the candidates, if any, are the extensions
  kDirectiveDirectories = 16,    ///< offer directory names only
};

/// One word the shell may put in place of the one being completed.
struct CompletionCandidate {
  std::string value = {};
  std::string description = {};
};

/// The answer for one word.
struct Completions {
  std::vector<CompletionCandidate> candidates = {};
  unsigned directive = kDirectiveDefault;
};

}  // namespace binkeeper::cli
