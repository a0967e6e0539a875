/*
 * Finds names close to a mistyped word by two independent tests, edit distance and prefix, both
 * ignoring case. Each name is tested once, so one that passes both is listed once.
 */
#include "lib/cli/suggest.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace binkeeper::cli {
namespace {

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

size_t EditDistanceIgnoringCase(std::string_view a, std::string_view b) {
  // One row of the classic dynamic-programming table is enough.
  std::vector<size_t> row(b.size() + 1);
  // Row 0: turning an empty word into the first j characters of b takes j insertions.
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Still the previous row's value; it is saved before the overwrite, as the next column needs
      // it as its diagonal.
      const size_t above = row[j];
      const size_t substitution = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> SuggestionsFor(std::string_view typed,
                                        std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    // Swapped letters cost 2, so "lsit" still finds "list"; "comp" is 6 away from "completion" and
    // needs the prefix test.
    const bool close = EditDistanceIgnoringCase(typed, name) <= kSuggestionDistance;
    const bool prefix = !typed.empty() && StartsWithIgnoringCase(name, typed);
    if (close || prefix) out.push_back(name);
  }
  return out;
}

}  // namespace binkeeper::cli
