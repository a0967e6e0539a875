// The built executable, run as a child process: exit statuses and streams of the documented
// command lines, and completion driven in real bash, zsh and fish.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmd/help_texts.hpp"
#include "e2e/subprocess.hpp"

namespace binkeeper::testing {
namespace {

namespace fs = std::filesystem;

// The build supplies this path. Its directory goes first on PATH below and the shells run the
// program by name, so the file has to be called binkeeper.
const fs::path kExe = BINKEEPER_EXE;

// The shell's command -v exits with 0 when it finds the name. The name becomes part of the script
// text, so it has to be a plain word such as zsh.
bool HaveProgram(const std::string& name) {
  return RunProcess({"sh", "-c", "command -v " + name}, EnvironmentWith({})).status == 0;
}

TEST(ExecutableTest, DocumentedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // An unknown command fails with status 1, whereas help for an unknown topic writes to the error
  // stream but still returns 0.
  const Case cases[] = {
      {{}, 0, kRootHelp, ""},
      {{"--help"}, 0, kRootHelp, ""},
      {{"add", "-h"}, 0, kAddHelp, ""},
      {{"help", "add"}, 0, kAddHelp, ""},
      {{"list", "--help"}, 0, kListHelp, ""},
      {{"nosuch"}, 1, "", kUnknownNosuch},
      {{"ad"}, 1, "", kUnknownAd},
      {{"list", "--toggle"}, 1, "", kListToggle},
      {{"remove", "a", "b"}, 0, "remove called\n", ""},
      {{"help", "nosuch"}, 0, "", "Unknown help topic [`nosuch`]\n" + kRootUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> argv = {kExe.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult result = RunProcess(argv, EnvironmentWith({}));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// A scratch directory to complete file names in, with the executable first on PATH and HOME
// pointing inside, so that no shell touches the real home.
class ShellCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "binkeeper-e2e-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and the final path is read back from it.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "home");
    // Each entry is the single match for a prefix used in the cases: pro gives the directory
    // projects, no the file notes.txt.
    fs::create_directories(dir_ / "work" / "projects" / "one");
    std::ofstream(dir_ / "work" / "notes.txt") << "x\n";
    const char* path = std::getenv("PATH");
    // The XDG variables are set too, because programs that honour them look there rather than
    // under HOME. Fixed TERM and COLUMNS keep the terminal settings the same wherever the test
    // runs.
    env_ = EnvironmentWith({
        {"PATH", kExe.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"HOME", (dir_ / "home").string()},
        {"XDG_CONFIG_HOME", (dir_ / "home" / ".config").string()},
        {"XDG_DATA_HOME", (dir_ / "home" / ".local" / "share").string()},
        {"TERM", "xterm"},
        {"COLUMNS", "80"},
    });
  }
  void TearDown() override {
    // Given an error code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Writes `text` to a file of the scratch directory and returns its path.
  fs::path WriteFile(const std::string& name, const std::string& text) {
    const fs::path file = dir_ / name;
    // The unnamed stream closes at the end of this statement, so the text is written out before a
    // shell gets the path.
    std::ofstream(file) << text;
    return file;
  }

  // Relative names such as pro are completed in the work directory; the limit keeps a hanging
  // shell from blocking the tests.
  ProcessResult RunIn(const std::vector<std::string>& argv) {
    return RunProcess(argv, env_, dir_ / "work", std::chrono::seconds(30));
  }

  fs::path dir_;
  std::vector<std::string> env_;
};

// Calls the function that the generated script registers for binkeeper the way bash's
// programmable completion does: the script's arguments are the words as bash splits them
// (also at "="), $BK_COMP_LINE the line as typed when it differs from the words joined.
constexpr const char* kBashDriver = R"SH(
if [[ $BK_WITH_BASH_COMPLETION == 1 ]]; then
  source /usr/share/bash-completion/bash_completion || exit 3
fi
source <(binkeeper completion bash) || exit 4
registration=$(complete -p binkeeper) || exit 5
function=${registration#*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE=${BK_COMP_LINE:-$*}
COMP_POINT=${#COMP_LINE}
COMP_TYPE=${BK_COMP_TYPE:-9}
COMPREPLY=()
"$function" binkeeper "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)SH";

// The driver takes the words as its arguments and completes the last one. For "binkeeper a" it
// sets COMP_CWORD to 2 - 1 = 1, COMP_LINE to the joined words and COMP_POINT to their length, 11.
// Its exit codes 3, 4 and 5 tell which set-up step failed.
TEST_F(ShellCompletionTest, Bash) {
  const fs::path driver = WriteFile("driver.bash", kBashDriver);
  struct Case {
    std::vector<std::string> words;
    std::string replies;
    // 9 is the code of Tab, for plain completion; 63, a question mark, is what bash passes when a
    // second Tab lists the choices.
    const char* comp_type = "9";
    // Set where joining the words with spaces would not give the typed line, as for
    // --root-path=pro, which bash splits into three words.
    std::string line = "";
  };
  // The driver's printf writes one line break even for an empty reply list, so having nothing to
  // offer, as after --user, reads as a lone line break.
  const Case cases[] = {
      {{"binkeeper", "a"}, "add\n"},
      {{"binkeeper", "add", "--ro"}, "--root-path\n"},
      {{"binkeeper", "add", "-u", "x", "--gr"}, "--group\n"},
      {{"binkeeper", "help", "rem"}, "remove\n"},
      {{"binkeeper", "completion", ""}, "bash\nfish\npowershell\nzsh\n"},
      {{"binkeeper", "add", "--root-path", "pro"}, "projects\n"},
      {{"binkeeper", "add", "-t", "no"}, "notes.txt\n"},
      {{"binkeeper", "add", "--root-path", "=", "pro"},
       "projects\n",
       "9",
       "binkeeper add --root-path=pro"},
      {{"binkeeper", "add", "--user", ""}, "\n"},
      // Listing several choices (a second Tab) shows their descriptions.
      {{"binkeeper", "c"},
       "clean       (Cleans the binkeeper database)\n"
       "completion  (Generate the autocompletion script for the specified shell)\n"
       "cron        (this command is meant to be ran via cron)\n",
       "63"},
  };
  // The script has to give the same replies with and without the bash-completion package loaded.
  // The first round needs the package installed, or the driver exits with 3.
  for (const char* with_package : {"1", "0"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("bash-completion ") + with_package + ": " +
                   ::testing::PrintToString(c.words));
      std::vector<std::string> argv = {"bash", "--norc", "--noprofile", driver.string()};
      argv.insert(argv.end(), c.words.begin(), c.words.end());
      std::vector<std::string> env = env_;
      env.push_back(std::string("BK_WITH_BASH_COMPLETION=") + with_package);
      env.push_back(std::string("BK_COMP_TYPE=") + c.comp_type);
      if (!c.line.empty()) env.push_back("BK_COMP_LINE=" + c.line);
      const ProcessResult result = RunProcess(argv, env, dir_ / "work", std::chrono::seconds(30));
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, c.replies);
    }
  }
}

// Types a line and a Tab into an interactive zsh on a pseudo-terminal (zsh's own zpty
// module), with the completion system on and the generated script either sourced or saved
// as _binkeeper in a directory of $fpath ($BK_FPATH), then writes the edited line to $BK_DUMP
// through a widget bound to Ctrl-X d.
constexpr const char* kZshDriver = R"SH(
zmodload zsh/zpty || exit 3
zpty comp env TERM=xterm zsh -f -i || exit 4
if [[ -n $BK_FPATH ]]; then
  binkeeper completion zsh > "$BK_FPATH/_binkeeper" || exit 6
  zpty -w comp "fpath=(${(q)BK_FPATH} \$fpath)"
fi
zpty -w comp "bindkey -e; autoload -Uz compinit; compinit -u -D"
[[ -n $BK_FPATH ]] || zpty -w comp "source <(binkeeper completion zsh)"
zpty -w comp 'dump() { print -r -- "$BUFFER" > "$BK_DUMP"; zle send-break }; zle -N dump'
zpty -w comp "bindkey '^Xd' dump; PS1='RE''ADY> '"
# The prompt shows once the set-up ran; the typed line comes after it.
zpty -r comp setup_output '*READY> *' || exit 5
zpty -w -n comp "$1"$'\t'$'\C-xd'
for i in {1..200}; do
  [[ -s $BK_DUMP ]] && break
  sleep 0.05
done
zpty -d comp
cat -- "$BK_DUMP" 2>/dev/null
)SH";

// The result compared here is the edited command line, not a list of candidates: a finished word
// gains a space, a directory a slash and no space. The line break at the end comes from print in
// the dump widget.
TEST_F(ShellCompletionTest, Zsh) {
  if (!HaveProgram("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/deps installs it)";
  const fs::path driver = WriteFile("driver.zsh", kZshDriver);
  struct Case {
    std::string typed;
    std::string line;
  };
  const Case cases[] = {
      {"binkeeper a", "binkeeper add \n"},
      {"binkeeper add --ro", "binkeeper add --root-path \n"},
      {"binkeeper add -u x --gr", "binkeeper add -u x --group \n"},
      {"binkeeper help rem", "binkeeper help remove \n"},
      {"binkeeper completion b", "binkeeper completion bash \n"},
      {"binkeeper add --root-path pro", "binkeeper add --root-path projects/\n"},
      {"binkeeper add --root-path=pro", "binkeeper add --root-path=projects/\n"},
  };
  const fs::path functions = dir_ / "zsh-functions";
  fs::create_directories(functions);
  // For fpath the driver saves the script where compinit will find it; otherwise it sources the
  // script after compinit has run.
  for (const std::string load : {"source", "fpath"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(load + ": " + c.typed);
      const fs::path dump = dir_ / "zsh-buffer";
      // The driver waits until this file has content, so one left from the previous case would be
      // taken for the new result.
      fs::remove(dump);
      std::vector<std::string> env = env_;
      env.push_back("BK_DUMP=" + dump.string());
      if (load == "fpath") env.push_back("BK_FPATH=" + functions.string());
      const ProcessResult result = RunProcess({"zsh", "-f", driver.string(), c.typed}, env,
                                              dir_ / "work", std::chrono::seconds(30));
      // Polling for the dump takes about 200 * 0.05 = 10 seconds at most, well within the 30
      // allowed, so a timeout points to another step, such as waiting for the prompt. If no line
      // was dumped, cat fails on the missing file and the status is not 0.
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, c.line);
    }
  }
}

TEST_F(ShellCompletionTest, Fish) {
  if (!HaveProgram("fish")) GTEST_SKIP() << "fish is not installed (scripts/deps installs it)";
  struct Case {
    std::string line;
    std::string completions;
    bool descriptions = true;
  };
  // Fish prints each candidate with its description after a tab; the directory candidates here
  // have none. After --user no file names may be offered, so the output is empty.
  const Case cases[] = {
      {"binkeeper a", "add\tadd a project for watching\n"},
      {"binkeeper add --ro", "--root-path\t/var/www/example.com/goroot\n"},
      {"binkeeper help rem", "remove\tA brief description of your command\n"},
      {"binkeeper add --root-path pro", "projects/\n"},
      {"binkeeper add --root-path=pro", "--root-path=projects/\n"},
      {"binkeeper add --user ", ""},
      {"binkeeper c", "clean\ncompletion\ncron\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string load = c.descriptions
                                 ? "binkeeper completion fish | source"
                                 : "binkeeper completion fish --no-descriptions | source";
    // The typed line travels as a separate argument and reaches the script as $argv[1], so its
    // spaces need no quoting inside the command text.
    const ProcessResult result =
        RunIn({"fish", "--no-config", "-c", load + "; complete -C\"$argv[1]\"", c.line});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.completions);
  }
}

}  // namespace
}  // namespace binkeeper::testing
