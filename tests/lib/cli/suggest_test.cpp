/*
 * Checks the edit distance behind "did you mean" hints, then the hints chosen from a fixed list of
 * command names.
 */
#include "lib/cli/suggest.hpp"

#include <gtest/gtest.h>

namespace binkeeper::cli {
namespace {

TEST(EditDistanceTest, CountsEditsIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  // Swapping neighbours has no price of its own: "lsit" to "list" costs two edits, not one.
  const Case cases[] = {
      {"", "", 0},        {"add", "add", 0},        {"ADD", "add", 0}, {"ad", "add", 1},
      {"dad", "add", 2},  {"lsit", "list", 2},      {"", "add", 3},    {"setup", "start", 4},
      {"crn", "cron", 1}, {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(EditDistanceIgnoringCase(c.a, c.b), c.distance);
    EXPECT_EQ(EditDistanceIgnoringCase(c.b, c.a), c.distance);
  }
}

TEST(SuggestionsForTest, NamesCloseToTheWordOrStartingWithIt) {
  const std::vector<std::string> names = {"add",  "clean",  "completion", "cron", "help",
                                          "list", "remove", "setup",      "start"};
  struct Case {
    const char* typed;
    std::vector<std::string> suggested;
  };
  // "c" is far from "clean" in edits, so its hits come from the prefix rule, while "stat" is no
  // prefix of "start" and is found by its distance of one. An empty word suggests nothing,
  // although it starts every name. Hits keep the order of the list.
  const Case cases[] = {
      {"ad", {"add"}},
      {"nosuch", {}},
      {"LIST", {"list"}},
      {"c", {"clean", "completion", "cron"}},
      {"comp", {"completion"}},
      {"stat", {"start"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(SuggestionsFor(c.typed, names), c.suggested);
  }
}

}  // namespace
}  // namespace binkeeper::cli
