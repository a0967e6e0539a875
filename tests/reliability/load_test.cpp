// Many writers on one store at once: parallel `add` loops while `list` and `cron` loop beside
// them, all as separate processes on the fixed path, and what each of them reported checked
// against the file afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "reliability/fixed_path_fixture.hpp"
#include "runner/fake_tools.hpp"

namespace binkeeper::testing {
namespace {

// Runs inside the namespace with "$@" = executable, output directory, writers, adds per
// writer, most runs of each of the others. Each add leaves add-W-I.out and .err, and
// add-W-I.rc with "status start-ns end-ns"; the list, cron and setup loops run until the adds
// are done (or the count is reached) and record their failures and how often they ran.
constexpr const char* kLoadDriver = R"SH(
exe=$1 out=$2 writers=$3 adds=$4 most=$5
pids=
w=1
while [ "$w" -le "$writers" ]; do
  (
    i=1
    while [ "$i" -le "$adds" ]; do
      start=$(date +%s%N)
      "$exe" add --root-path="$out/app" --binary-path=app --service-name="load-$w-$i" \
        --user=nobody --group=nogroup >"$out/add-$w-$i.out" 2>"$out/add-$w-$i.err"
      rc=$?
      echo "$rc $start $(date +%s%N)" >"$out/add-$w-$i.rc"
      i=$((i + 1))
    done
  ) &
  pids="$pids $!"
  w=$((w + 1))
done
beside() {
  name=$1
  shift
  n=0
  while [ ! -e "$out/adds-done" ] && [ "$n" -lt "$most" ]; do
    "$@" >/dev/null 2>"$out/$name.last-err"
    rc=$?
    [ "$rc" -eq 0 ] || { echo "status $rc:"; cat "$out/$name.last-err"; } >>"$out/$name.failures"
    n=$((n + 1))
  done
  echo "$n" >"$out/$name.runs"
}
beside list "$exe" list &
lister=$!
beside cron "$exe" cron &
croner=$!
beside setup "$exe" setup &
setter=$!
wait $pids
touch "$out/adds-done"
wait $lister $croner $setter
)SH";

constexpr int kWriters = 8;
constexpr int kAddsPerWriter = 100;
constexpr int kMostBesideRuns = 400;
constexpr long long kBusyTimeoutNs = 5'000'000'000LL;

TEST_F(FixedPathTest, ParallelAddsBesideListAndCron) {
  SetUpStore();
  const std::string out = work_ + "/out";
  const std::string bin = work_ + "/bin";
  std::filesystem::create_directories(out);
  runner::testing::MakeProgramTree(out + "/app", "app", "nobody", "nogroup");
  std::filesystem::create_directories(bin);
  // Every program is stale, so that each pass also writes: a build, a change of owner and a log
  // entry per project.
  runner::testing::WriteFakeTools(
      bin, work_ + "/calls.log",
      {.probe = runner::testing::kStaleProbe, .build = "echo '# built'"});
  const char* path = std::getenv("PATH");
  const auto result = Run({BINKEEPER_EXE, out, std::to_string(kWriters),
                           std::to_string(kAddsPerWriter), std::to_string(kMostBesideRuns)},
                          {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}}, kLoadDriver,
                          std::chrono::seconds(600));
  ASSERT_FALSE(result.timed_out) << "the load driver did not finish in 600 s";
  ASSERT_EQ(result.status, 0) << result.err;

  // What every add said, against the rows.
  std::map<std::string, std::string> service_by_id;
  for (const auto& row : QueryRows(DbFile(), "SELECT id, service_name FROM projects")) {
    service_by_id[row[0]] = row[1];
  }
  std::set<std::string> services;
  for (const auto& [id, service] : service_by_id) services.insert(service);
  int saved = 0, failed = 0, locked_late = 0;
  long long slowest_ns = 0;
  for (int w = 1; w <= kWriters; ++w) {
    for (int i = 1; i <= kAddsPerWriter; ++i) {
      const std::string name = "add-" + std::to_string(w) + "-" + std::to_string(i);
      const std::string service = "load-" + std::to_string(w) + "-" + std::to_string(i);
      SCOPED_TRACE(name);
      int status = -1;
      long long start = 0, end = 0;
      ASSERT_EQ(std::sscanf(ReadFile(out + "/" + name + ".rc").c_str(), "%d %lld %lld", &status,
                            &start, &end),
                3);
      slowest_ns = std::max(slowest_ns, end - start);
      const std::string stdout_text = ReadFile(out + "/" + name + ".out");
      const std::string stderr_text = ReadFile(out + "/" + name + ".err");
      if (status == 0) {
        ++saved;
        const std::string prefix = "Saved project with ID: ";
        ASSERT_TRUE(stdout_text.starts_with(prefix) && stdout_text.ends_with("\n")) << stdout_text;
        const std::string id =
            stdout_text.substr(prefix.size(), stdout_text.size() - prefix.size() - 1);
        ASSERT_TRUE(service_by_id.contains(id)) << "reported id " << id << " has no row";
        EXPECT_EQ(service_by_id[id], service);
        continue;
      }
      ++failed;
      EXPECT_EQ(stdout_text, "");
      EXPECT_FALSE(services.contains(service)) << "a failed add left its row";
      if (stderr_text.find("database is locked") != std::string::npos) {
        // Only a wait longer than the busy timeout may end so.
        EXPECT_GE(end - start, kBusyTimeoutNs)
            << "locked after " << (end - start) / 1'000'000 << " ms: " << stderr_text;
        if (end - start >= kBusyTimeoutNs) ++locked_late;
      } else {
        ADD_FAILURE() << "add failed: " << stderr_text;
      }
    }
  }
  EXPECT_EQ(static_cast<size_t>(saved), service_by_id.size()) << "rows nobody reported";

  EXPECT_EQ(ReadFile(out + "/list.failures"), "");
  EXPECT_EQ(ReadFile(out + "/cron.failures"), "");
  EXPECT_EQ(ReadFile(out + "/setup.failures"), "");
  EXPECT_EQ(IntegrityCheck(DbFile()), "ok");
  EXPECT_EQ(Query(DbFile(),
                  "SELECT count(*) FROM logentries WHERE project_logentries NOT IN "
                  "(SELECT id FROM projects)"),
            std::vector<std::string>{"0"});

  auto runs = [&](const std::string& name) {
    const std::string text = ReadFile(out + "/" + name + ".runs");
    return text.substr(0, text.find('\n'));
  };
  const std::string summary =
      "adds saved " + std::to_string(saved) + ", failed " + std::to_string(failed) +
      " (locked after the busy timeout: " + std::to_string(locked_late) + "), slowest add " +
      std::to_string(slowest_ns / 1'000'000) + " ms; runs beside them: list " + runs("list") +
      ", cron " + runs("cron") + ", setup " + runs("setup") + "; log entries " +
      Query(DbFile(), "SELECT count(*) FROM logentries").front();
  RecordProperty("load", summary);
  std::printf("load: %s\n", summary.c_str());
}

// setup on a state that has no tables yet, several at once: each one's migration reads the
// schema and then needs the write lock that another holds.
TEST_F(FixedPathTest, ParallelSetupsOnAFreshState) {
  constexpr int kRounds = 5;
  constexpr int kSetups = 8;
  const std::string out = work_ + "/out";
  std::filesystem::create_directories(out);
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(varlib_ + "/binkeeper");
    const auto result = Run({BINKEEPER_EXE, out, std::to_string(kSetups)}, {}, R"SH(
exe=$1 out=$2 k=1
while [ "$k" -le "$3" ]; do
  { "$exe" setup >"$out/setup-$k.out" 2>&1; echo "$?" >"$out/setup-$k.rc"; } &
  k=$((k + 1))
done
wait
)SH");
    ASSERT_EQ(result.status, 0) << result.err;
    for (int k = 1; k <= kSetups; ++k) {
      const std::string name = out + "/setup-" + std::to_string(k);
      EXPECT_EQ(ReadFile(name + ".rc"), "0\n") << ReadFile(name + ".out");
    }
    EXPECT_EQ(Query(DbFile(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"logentries", "projects", "sqlite_sequence"}));
    EXPECT_EQ(IntegrityCheck(DbFile()), "ok");
  }
}

}  // namespace
}  // namespace binkeeper::testing
