// Values that try to break out: quotes, semicolons, SQL, line ends, tabs, leading dashes,
// non-ASCII text and 100 KB lengths, registered with `add`, listed, and handed by a pass to a
// go that records its exact argument vectors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/base/format.hpp"
#include "lib/table/table.hpp"
#include "reliability/fixed_path_fixture.hpp"
#include "runner/fake_tools.hpp"

namespace binkeeper::testing {
namespace {

namespace fs = std::filesystem;

struct Project {
  std::string root_leaf;  // the project directory's name under the test's projects directory
  std::string binary;
  std::string service;
  std::string user;
  std::string group;
  std::string target;  // empty: none
};

// A text of `size` bytes made of `piece` over and over.
std::string Repeat(const std::string& piece, size_t size) {
  std::string out;
  while (out.size() < size) out += piece;
  out.resize(size);
  return out;
}

// One recorded call: the working directory, then the arguments.
struct Call {
  std::string cwd;
  std::vector<std::string> args;
};

// The calls a recorder logged: per call "<tool>\0<cwd>\0<argc>\0" and each argument and a \0.
std::vector<Call> ReadCalls(const std::string& path, const std::string& tool) {
  const std::string text = ReadFile(path);
  std::vector<std::string> fields;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    if (end == std::string::npos) break;
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<Call> calls;
  for (size_t i = 0; i + 2 < fields.size();) {
    const std::string name = fields[i];
    Call call{.cwd = fields[i + 1], .args = {}};
    const size_t argc = std::stoul(fields[i + 2]);
    call.args.assign(fields.begin() + static_cast<long>(i + 3),
                     fields.begin() + static_cast<long>(std::min(fields.size(), i + 3 + argc)));
    i += 3 + argc;
    if (name == tool) calls.push_back(std::move(call));
  }
  return calls;
}

TEST_F(FixedPathTest, HostileValuesAreStoredListedAndPassedVerbatim) {
  SetUpStore();
  const std::string projects = work_ + "/projects";
  const Project cases[] = {
      {"quote'd \"dir\"; DROP TABLE projects;--", "bin'); DELETE FROM projects; --",
       "svc\" OR \"1\"=\"1", "o'brien\"; --", "g' OR '1'='1", "/opt/it's \"here\""},
      {"-rf", "--help", "-s", "-R", "--reference=/etc/shadow", "--version"},
      {"line\nfeed\tand tab", "bin\nary\tx", "first line\nsecond\tline", "us\ter", "gr\noup",
       "\ttarget\n"},
      {"ünïcødé 程序 😀", "двоичный", "サービス.service", "ユーザー", "группа", "/usr/local/bin/é"},
      {"$(touch pwned) `touch pwned` ${HOME}", "a;b|c&d>e<f", "%s%n%x\\x41\\0", "u*?[", "g~!",
       "$PATH"},
      {"long", Repeat("b'\";-- ", 100 * 1024), Repeat("s;\"", 100 * 1024), Repeat("ü-", 100 * 1024),
       "g", Repeat("-t;'", 100 * 1024)},
  };
  // Each tree is nobody's, as a deployed one is its user's, and holds its program where a name
  // that long can be.
  for (const Project& p : cases) {
    const std::string root = projects + "/" + p.root_leaf;
    fs::create_directories(root);
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    if (p.binary.size() > 255) continue;
    std::ofstream(root + "/" + p.binary) << "old\n";
    ASSERT_EQ(::chown((root + "/" + p.binary).c_str(), 65534, 65534), 0);
  }

  // The values as separate words with "--name=value", so that none is split or taken for a
  // flag of its own.
  for (const Project& p : cases) {
    std::vector<std::string> argv = {BINKEEPER_EXE,
                                     "add",
                                     "--root-path=" + projects + "/" + p.root_leaf,
                                     "--binary-path=" + p.binary,
                                     "--service-name=" + p.service,
                                     "--user=" + p.user,
                                     "--group=" + p.group};
    if (!p.target.empty()) argv.push_back("--binary-target-path=" + p.target);
    const ProcessResult add = Run(argv);
    ASSERT_EQ(add.status, 0) << add.err.substr(0, 2000);
  }

  // Stored byte for byte.
  const auto rows = QueryRows(DbFile(),
                              "SELECT root_path, binary_path, service_name, user, `group`, "
                              "coalesce(binary_target_path, '') FROM projects ORDER BY id");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("project " + std::to_string(i + 1));
    const Project& p = cases[i];
    EXPECT_TRUE(rows[i] == (std::vector<std::string>{projects + "/" + p.root_leaf, p.binary,
                                                     p.service, p.user, p.group, p.target}));
  }
  EXPECT_EQ(Query(DbFile(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            std::vector<std::string>{"3"});

  // Listed as the table of exactly those texts.
  table::Table expected;
  expected.AppendHeader({"ID", "Root Path", "Binary", "Service Name", "User", "Group", "Target"});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Project& p = cases[i];
    expected.AppendRow({static_cast<int64_t>(i + 1), projects + "/" + p.root_leaf, p.binary,
                        p.service, p.user, p.group, p.target});
  }
  expected.SetTitle("Watched Projects");
  const ProcessResult list = Run({BINKEEPER_EXE, "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(list.out == expected.Render() + "\n") << "the list differs from the stored values";

  // One pass with a recorder for go; every program is stale.
  const std::string bin = work_ + "/bin";
  const std::string calls = work_ + "/calls";
  fs::create_directories(bin);
  const std::string record =
      "{ printf '%s\\0' \"${0##*/}\" \"$PWD\" \"$#\"; printf '%s\\0' \"$@\"; } >>'" + calls + "'\n";
  runner::testing::WriteScript(bin + "/go", record +
                                                "case $1 in\n"
                                                "version) if [ $# -eq 1 ]; then echo 'go version "
                                                "go1.21.4 linux/amd64'; else case ${4##*/} in "
                                                ".binkeeper-*) printf '%s: go1.21.4\\n\\tpath\\t"
                                                "example.com/app\\n' \"$4\" ;; *) printf '%s: "
                                                "go1.20.1\\n' \"$4\" ;; esac; fi ;;\n"
                                                "list) echo 'main example.com/app' ;;\n"
                                                "build) echo new > \"$3\"; echo '# built' ;;\n"
                                                "esac\n");
  auto fresh_calls = [&calls] {
    fs::remove(calls);
    std::ofstream(calls).flush();
    fs::permissions(calls, fs::perms(0666));  // the fakes run as the projects' user
  };

  // As stored, no project's user exists: each project fails naming its user, and nothing
  // runs for any of them.
  fresh_calls();
  const ProcessResult refused = Run({BINKEEPER_EXE, "cron"}, {{"PATH", bin + ":/usr/bin:/bin"}});
  EXPECT_EQ(refused.status, 1);
  for (const Project& p : cases) {
    EXPECT_NE(refused.err.find("): user " + Quote(p.user) + " does not exist"), std::string::npos)
        << p.user.substr(0, 100);
  }
  EXPECT_EQ(ReadCalls(calls, "go").size(), 1u);

  // Given a user that exists, the paths still reach go as they are, and each rebuilt program
  // is given the stored group, one that user is not in.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DbFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE projects SET user = 'nobody', `group` = 'root'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  fresh_calls();
  const ProcessResult cron = Run({BINKEEPER_EXE, "cron"}, {{"PATH", bin + ":/usr/bin:/bin"}});
  // Only the program whose name no folder can hold fails, after its probe.
  const size_t last = std::size(cases) - 1;
  EXPECT_EQ(cron.status, 1);
  EXPECT_TRUE(cron.err.starts_with("Error: project 6 (")) << cron.err.substr(0, 200);
  EXPECT_NE(cron.err.find(": file name too long\n"), std::string::npos)
      << cron.err.substr(cron.err.size() - std::min<size_t>(cron.err.size(), 300));

  const std::vector<Call> go = ReadCalls(calls, "go");
  // The toolchain, then a probe, the root's package, a build and the built file's probe each.
  ASSERT_EQ(go.size(), 1 + 4 * last + 1);
  EXPECT_EQ(go[0].args, std::vector<std::string>{"version"});
  for (size_t i = 0; i <= last; ++i) {
    SCOPED_TRACE("project " + std::to_string(i + 1));
    const Project& p = cases[i];
    const std::string root = projects + "/" + p.root_leaf;
    const std::string file = root + "/" + p.binary;
    EXPECT_TRUE(go[1 + 4 * i].args == (std::vector<std::string>{"version", "-m", "--", file}));
    if (i == last) break;
    const std::string built = root + "/.binkeeper-" + std::to_string(i + 1) + "-" + p.binary;
    EXPECT_TRUE(go[2 + 4 * i].args == (std::vector<std::string>{"list", "-find", "-f",
                                                                "{{.Name}} {{.ImportPath}}", "."}));
    EXPECT_TRUE(go[3 + 4 * i].args == (std::vector<std::string>{"build", "-o", built}));
    EXPECT_EQ(go[3 + 4 * i].cwd, root);
    EXPECT_TRUE(go[4 + 4 * i].args == (std::vector<std::string>{"version", "-m", "--", built}));
    EXPECT_EQ(ReadFile(file), "new\n");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 0u);
  }
  for (const auto& entry : fs::recursive_directory_iterator(work_)) {
    EXPECT_NE(entry.path().filename(), "pwned") << "a value ran as a shell command";
  }
  EXPECT_EQ(Query(DbFile(), "SELECT count(*) FROM logentries WHERE content = '# built\n'"),
            std::vector<std::string>{std::to_string(last)});
}

}  // namespace
}  // namespace binkeeper::testing
