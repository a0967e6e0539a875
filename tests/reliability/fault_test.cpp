// The commands against a broken environment: a damaged or read-only database file, a full file
// system, a missing state directory, a missing go, a built file swapped for a link. Each must
// fail with a clear error and exit status 1 and leave the file as it was; what only reads may
// still work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "reliability/fixed_path_fixture.hpp"
#include "runner/fake_tools.hpp"

namespace binkeeper::testing {
namespace {

namespace fs = std::filesystem;

// Runs inside the namespace with "$@" = executable, output directory, the command's words,
// after the case's own preparation ($BK_PREPARE), with $BK_PATH as the command's PATH; records the
// state directory's names and the database file before and after the command, and the command's
// streams and status.
constexpr const char* kFaultDriver = R"SH(
exe=$1 out=$2
shift 2
eval "$BK_PREPARE" || exit 3
state=/var/lib/binkeeper
snapshot() {
  ls -A "$state" >"$out/$1.ls" 2>&1
  [ ! -e "$state/binkeeper.dat" ] || cp "$state/binkeeper.dat" "$out/$1.dat"
}
snapshot before
PATH=$BK_PATH "$exe" "$@" >"$out/out" 2>"$out/err"
echo "$?" >"$out/status"
snapshot after
)SH";

// The state directory bound read-only onto itself.
constexpr const char* kReadOnly =
    "mount --bind /var/lib/binkeeper /var/lib/binkeeper && "
    "mount -o remount,bind,ro /var/lib/binkeeper";
// A tiny file system in place of the state directory, holding the store and a filler that
// takes every free block ...
constexpr const char* kFull =
    "mount -t tmpfs -o size=128k,mode=0755 tmpfs /var/lib/binkeeper && "
    "cp \"$out/seed.dat\" /var/lib/binkeeper/binkeeper.dat && "
    "{ dd if=/dev/zero of=/var/lib/binkeeper/filler bs=4k 2>/dev/null; true; }";
// ... or all but 32 KB: room for a journal, not for a 100 KB row.
const std::string kNearlyFull =
    std::string(kFull) + " && truncate -s -32K /var/lib/binkeeper/filler";

enum class Damage { kNone, kNotADatabase, kTreePage, kNoStateDir };

struct Case {
  const char* name;
  Damage damage;
  std::string prepare;  // shell text run in the namespace before the command
  std::vector<std::string> args;
  int status;
  std::string first_err_line;  // empty: the command succeeds and lists the earlier row
  const char* path = "all";    // which fakes are on PATH: "all", "no-go", "swap"
};

class FaultTest : public FixedPathTest {
 protected:
  void SetUp() override {
    FixedPathTest::SetUp();
    if (IsSkipped()) return;
    SetUpStore();
    runner::testing::MakeProgramTree(work_ + "/app", "app", "nobody", "nogroup");
    fs::create_directories(out_);
    const ProcessResult add = Run({BINKEEPER_EXE, "add", "-r", work_ + "/app", "-b", "app", "-s",
                                   "app.service", "-u", "nobody", "-g", "nogroup"});
    ASSERT_EQ(add.status, 0) << add.err;
    fs::copy_file(DbFile(), out_ + "/seed.dat");
    // Stale programs, so that a pass builds, changes owners and writes a log entry.
    for (const std::string set : {"all", "no-go", "swap"}) {
      const std::string bin = work_ + "/bin-" + set;
      fs::create_directories(bin);
      runner::testing::FakeTools tools = {.probe = "printf '%s: go1.20.1\\n' \"$3\"",
                                          .build = "echo '# built'"};
      // The user's own probe of the built file puts a link to the state file in its place.
      if (set == "swap") {
        tools.built_probe += "; PATH=/usr/bin:/bin ln -sf /var/lib/binkeeper/binkeeper.dat \"$3\"";
      }
      runner::testing::WriteFakeTools(bin, work_ + "/calls.log", tools);
    }
    fs::remove(work_ + "/bin-no-go/go");
  }

  // Puts the seed store back in the state directory, damaged as asked.
  void Restore(Damage damage) {
    fs::remove_all(varlib_ + "/binkeeper");
    if (damage == Damage::kNoStateDir) return;
    fs::create_directories(varlib_ + "/binkeeper");
    fs::copy_file(out_ + "/seed.dat", DbFile());
    if (damage == Damage::kNotADatabase) {
      std::ofstream(DbFile(), std::ios::binary | std::ios::trunc)
          << std::string(4096, '\x5a') << "not a database";
    } else if (damage == Damage::kTreePage) {
      // Garbage over the header of the projects table's root page.
      const auto root =
          Query(DbFile(), "SELECT rootpage FROM sqlite_master WHERE name = 'projects'");
      const auto page_size = Query(DbFile(), "PRAGMA page_size");
      ASSERT_EQ(root.size(), 1u);
      ASSERT_EQ(page_size.size(), 1u);
      std::fstream file(DbFile(), std::ios::binary | std::ios::in | std::ios::out);
      file.seekp((std::stoll(root[0]) - 1) * std::stoll(page_size[0]));
      file << std::string(12, '\xff');
    }
  }

  std::string out_ = work_ + "/out";
};

TEST_F(FaultTest, EachFaultFailsClearlyAndLeavesTheFileAsItWas) {
  const std::string app = work_ + "/app";
  const std::string long_value(100 * 1024, 'x');
  const std::vector<std::string> add = {"add", "-r", app, "-b", "app", "-s", "new.service"};
  const std::vector<std::string> add_long = {"add", "-r", app, "-b", "app", "-s", long_value};
  const std::vector<std::string> list = {"list"};
  const std::vector<std::string> cron = {"cron"};
  const std::string locked_out = "Error: attempt to write a readonly database";
  const std::string malformed = "Error: database disk image is malformed";
  const std::string not_a_db = "Error: file is not a database";
  const std::string full = "Error: database or disk is full";
  const std::string no_file =
      "Error: unable to open database file: /var/lib/binkeeper/binkeeper.dat (binkeeper setup "
      "creates it)";
  const Case cases[] = {
      {"garbage file: add", Damage::kNotADatabase, "", add, 1, not_a_db},
      {"garbage file: list", Damage::kNotADatabase, "", list, 1, not_a_db},
      {"garbage file: cron", Damage::kNotADatabase, "", cron, 1, not_a_db},
      {"damaged table page: add", Damage::kTreePage, "", add, 1, malformed},
      {"damaged table page: list", Damage::kTreePage, "", list, 1, malformed},
      {"damaged table page: cron", Damage::kTreePage, "", cron, 1, malformed},
      {"read-only mount: add", Damage::kNone, kReadOnly, add, 1, locked_out},
      {"read-only mount: cron", Damage::kNone, kReadOnly, cron, 1,
       "Error: open /var/lib/binkeeper/pass.lock: read-only file system"},
      {"read-only mount: list", Damage::kNone, kReadOnly, list, 0, ""},
      {"full file system: add", Damage::kNone, kFull, add, 1, full},
      {"nearly full file system: long add", Damage::kNone, kNearlyFull, add_long, 1, full},
      // The rebuild happened; the error says whose log entry was lost.
      {"full file system: cron", Damage::kNone, kFull, cron, 1,
       "Error: project 1 (" + app +
           "/app): rebuilt, but its log entry was not saved: database "
           "or disk is full"},
      {"full file system: list", Damage::kNone, kFull, list, 0, ""},
      {"no state directory: add", Damage::kNoStateDir, "", add, 1, no_file},
      {"no state directory: list", Damage::kNoStateDir, "", list, 1, no_file},
      {"no state directory: cron", Damage::kNoStateDir, "", cron, 1,
       "Error: failed opening connection to sqlite: unable to open database file: "
       "/var/lib/binkeeper/binkeeper.dat (binkeeper setup creates it)"},
      {"go not on PATH: cron", Damage::kNone, "", cron, 1,
       "Error: exec: \"go\": executable file not found in $PATH", "no-go"},
      {"the built file swapped for a link before it is given away: cron", Damage::kNone, "", cron,
       1,
       "Error: project 1 (" + app + "/app): " + app +
           "/.binkeeper-1-app changed after it was checked: it is a symbolic link now",
       "swap"},
  };
  const std::string seed_row =
      "|  1 | " + app + " | app    | app.service  | nobody | nogroup |        |";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore(c.damage);
    for (const char* name : {"before.dat", "after.dat", "before.ls", "after.ls"}) {
      fs::remove(out_ + "/" + name);
    }
    std::vector<std::string> argv = {BINKEEPER_EXE, out_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Only the fakes: a missing program must not be found elsewhere on the machine.
    const ProcessResult run =
        Run(argv, {{"BK_PATH", work_ + "/bin-" + c.path}, {"BK_PREPARE", c.prepare}}, kFaultDriver);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string err = ReadFile(out_ + "/err");
    EXPECT_EQ(ReadFile(out_ + "/status"), std::to_string(c.status) + "\n") << err;
    if (c.first_err_line.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_NE(ReadFile(out_ + "/out").find("\n" + seed_row + "\n"), std::string::npos)
          << ReadFile(out_ + "/out");
    } else {
      EXPECT_EQ(err.substr(0, err.find('\n')), c.first_err_line) << err;
      EXPECT_EQ(ReadFile(out_ + "/out"), "");
    }
    // The file byte for byte as it was, and no new file beside it (a journal left behind).
    EXPECT_EQ(fs::exists(out_ + "/after.dat"), fs::exists(out_ + "/before.dat"));
    EXPECT_TRUE(ReadFile(out_ + "/after.dat") == ReadFile(out_ + "/before.dat"))
        << "the database file changed";
    // Beside it only the lock that a pass takes.
    std::string after_ls = ReadFile(out_ + "/after.ls");
    if (c.args == cron) {
      if (const size_t at = after_ls.find("pass.lock\n"); at != std::string::npos) {
        after_ls.erase(at, 10);
      }
    }
    EXPECT_EQ(after_ls, ReadFile(out_ + "/before.ls"));
    if (c.damage == Damage::kNone) {
      // The earlier row is still there.
      EXPECT_EQ(Query(out_ + "/after.dat", "SELECT id, service_name FROM projects"),
                std::vector<std::string>{"1|app.service"});
      EXPECT_EQ(IntegrityCheck(out_ + "/after.dat"), "ok");
    }
    if (c.damage == Damage::kNoStateDir) {
      EXPECT_FALSE(fs::exists(varlib_ + "/binkeeper")) << "the state directory was created";
    }
  }
}

}  // namespace
}  // namespace binkeeper::testing
