// The manual page binkeeper(8) against the built executable's help: every command has its
// subsection and every flag its entry, no more and no less; its version is the build's; and
// the formatters have nothing to say about the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/subprocess.hpp"

namespace binkeeper::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kPage = fs::path(BINKEEPER_SOURCE_DIR) / "doc" / "binkeeper.8";

bool HaveProgram(const std::string& name) {
  return RunProcess({"sh", "-c", "command -v " + name}, EnvironmentWith({})).status == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The long names of the flags on `text` ("--root-path" gives "root-path"), with roff's
// escaped hyphens read as hyphens.
std::set<std::string> LongFlags(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  std::set<std::string> names;
  const std::regex flag(R"(--([a-z][a-z-]*[a-z]))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), flag); it != std::sregex_iterator();
       ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// What `binkeeper [path...] --help` shows: the subcommands and the long flag names.
struct Help {
  std::set<std::string> commands;
  std::set<std::string> flags;
};

Help HelpOf(const std::vector<std::string>& path) {
  std::vector<std::string> argv = {BINKEEPER_EXE};
  argv.insert(argv.end(), path.begin(), path.end());
  argv.push_back("--help");
  const ProcessResult result = RunProcess(argv, EnvironmentWith({}));
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(argv) << result.err;
  Help help;
  std::string section;
  for (const std::string& line : Lines(result.out)) {
    if (!line.empty() && line[0] != ' ') {
      section = line;
    } else if (line.empty()) {
      section.clear();
    } else if (section == "Available Commands:") {
      help.commands.insert(line.substr(2, line.find(' ', 2) - 2));
    } else if (section == "Flags:") {
      const auto flags = LongFlags(line);
      help.flags.insert(flags.begin(), flags.end());
    }
  }
  return help;
}

// The page's structure: for each .SH section and each .SS subsection inside COMMANDS, the
// flags named by its .TP entries. The subsection of a command is keyed "COMMANDS/name".
std::map<std::string, std::set<std::string>> PageEntries() {
  std::ifstream in(kPage);
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, std::set<std::string>> entries;
  std::string section;
  std::string key;
  bool tag_line_next = false;
  for (const std::string& line : Lines(text.str())) {
    if (line.starts_with(".SH ")) {
      section = line.substr(4);
      key = section;
      entries[key];
    } else if (line.starts_with(".SS ") && section == "COMMANDS") {
      key = section + "/" + line.substr(4);
      entries[key];
    } else if (line == ".TP") {
      tag_line_next = true;
    } else if (tag_line_next) {
      tag_line_next = false;
      const auto flags = LongFlags(line);
      entries[key].insert(flags.begin(), flags.end());
    }
  }
  return entries;
}

TEST(ManPageTest, HasASubsectionForEveryCommandOfTheHelp) {
  const auto entries = PageEntries();
  std::set<std::string> documented;
  for (const auto& [key, flags] : entries) {
    if (key.starts_with("COMMANDS/")) documented.insert(key.substr(9));
  }
  const Help root = HelpOf({});
  ASSERT_FALSE(root.commands.empty());
  EXPECT_EQ(documented, root.commands);
}

TEST(ManPageTest, DocumentsEveryFlagWhereItsCommandIs) {
  const auto entries = PageEntries();
  // The root's flags, help included, are the page's OPTIONS.
  ASSERT_TRUE(entries.contains("OPTIONS"));
  EXPECT_EQ(entries.at("OPTIONS"), HelpOf({}).flags);

  // Each command's own flags and those of its subcommands (completion bash, ...) are in its
  // subsection; the help flag that every command has is documented once, under OPTIONS.
  for (const std::string& command : HelpOf({}).commands) {
    SCOPED_TRACE(command);
    const Help help = HelpOf({command});
    std::set<std::string> flags = help.flags;
    for (const std::string& sub : help.commands) {
      const auto sub_flags = HelpOf({command, sub}).flags;
      flags.insert(sub_flags.begin(), sub_flags.end());
    }
    EXPECT_THAT(flags, ::testing::Contains("help"));
    flags.erase("help");
    const auto it = entries.find("COMMANDS/" + command);
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->second, flags);
  }
}

TEST(ManPageTest, NamesTheBuiltVersion) {
  std::ifstream in(kPage);
  std::string title;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".TH ")) {
      title = line;
      break;
    }
  }
  EXPECT_THAT(title, ::testing::HasSubstr(" \"binkeeper " BINKEEPER_VERSION "\" "));
}

TEST(ManPageTest, FormatsWithoutWarnings) {
  struct Formatter {
    const char* program;
    std::vector<std::string> argv;
  };
  const Formatter formatters[] = {
      {"groff", {"groff", "-ww", "-z", "-man", kPage.string()}},
      // What lintian runs on a packaged page.
      {"man", {"man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", kPage.string()}},
  };
  for (const Formatter& f : formatters) {
    SCOPED_TRACE(f.program);
    if (!HaveProgram(f.program)) {
      std::cout << "skipped " << f.program << ": not installed (scripts/deps installs it)\n";
      continue;
    }
    const ProcessResult result =
        RunProcess(f.argv, EnvironmentWith({{"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "80"}}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
  }
  if (!HaveProgram("groff") && !HaveProgram("man")) {
    GTEST_SKIP() << "neither groff nor man is installed (scripts/deps installs them)";
  }
}

}  // namespace
}  // namespace binkeeper::testing
