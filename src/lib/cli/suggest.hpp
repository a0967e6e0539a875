// Suggestions for a mistyped command name: names within a small edit distance of the word,
// or names that start with it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace binkeeper::cli {

/// The largest edit distance at which a name is still suggested.
inline constexpr size_t kSuggestionDistance = 2;

/// The Levenshtein distance between `a` and `b`, comparing ASCII letters without case.
size_t EditDistanceIgnoringCase(std::string_view a, std::string_view b);

/// The `names`, in their order, that lie within kSuggestionDistance of `typed` (ignoring
/// case) or that start with it (ignoring case; an empty word starts no name).
std::vector<std::string> SuggestionsFor(std::string_view typed, std::span<const std::string> names);

}  // namespace binkeeper::cli
