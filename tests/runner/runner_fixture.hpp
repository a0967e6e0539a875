// A migrated store in a temporary directory for the rebuild pass, with a directory of
// programs put first on PATH, and the process's working directory and PATH put back after
// each test. The directory is open to every user, since the pass runs programs as the
// projects' users: nobody:nogroup as root, else this process's own user.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/sql/value.hpp"
#include "lib/sys/workdir.hpp"
#include "runner/fake_tools.hpp"
#include "runner/runner.hpp"
#include "store/client.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::runner::testing {

using ::binkeeper::testing::TempDir;

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = sys::Getwd().value_or("/");
    ::chmod(dir_.str().c_str(), 0755);
    ::mkdir(bin_dir_.c_str(), 0755);
    if (::geteuid() != 0) {
      const passwd* me = ::getpwuid(::geteuid());
      const group* my_group = ::getgrgid(::getegid());
      ASSERT_TRUE(me != nullptr && my_group != nullptr) << "this process's user has no name";
      user_ = me->pw_name;
      group_ = my_group->gr_name;
    } else if (::getpwnam("nobody") == nullptr || ::getgrnam("nogroup") == nullptr) {
      GTEST_SKIP() << "no user nobody or group nogroup";
    }
    path_.emplace(bin_dir_);

    auto client = store::Open(
        "sqlite3", "file:" + dir_.File("binkeeper.dat") + "?mode=rwc&cache=private&_fk=1");
    ASSERT_TRUE(client.has_value()) << client.error().message();
    client_.emplace(std::move(*client));
    const Error migrated = client_->Schema.Create(ctx_);
    ASSERT_FALSE(migrated) << migrated.message();
  }

  void TearDown() override {
    if (client_) (void)client_->Close();
    (void)sys::Chdir(cwd_);
    path_.reset();
  }

  /// Makes a directory under the test's directory and returns its path.
  std::string MakeDir(const std::string& name) {
    const std::string path = dir_.File(name);
    ::mkdir(path.c_str(), 0755);
    return path;
  }

  /// Makes a project's tree under the test's directory, as MakeProgramTree, for the projects'
  /// user; returns the program's path.
  std::string MakeProject(const std::string& root, const std::string& binary = "app") {
    return MakeProgramTree(dir_.File(root), binary, user_, group_);
  }

  /// The options of a pass whose private caches go under the test's directory.
  Options TestOptions() const { return Options{.cache_dir = dir_.File("cache")}; }

  /// Runs a statement directly on the store.
  void Exec(const std::string& text) {
    auto result = client_->config_.driver->Exec(ctx_, text, {});
    ASSERT_TRUE(result.has_value()) << text << ": " << result.error().message();
  }

  /// Inserts a project row with plain SQL and returns its id.
  int64_t InsertProject(const std::string& root, const std::string& binary,
                        const std::string& user = "", const std::string& group = "") {
    const std::vector<sql::Value> args = {std::string("2024-03-05 14:07:09+00:00"),
                                          user.empty() ? user_ : user,
                                          group.empty() ? group_ : group,
                                          root,
                                          std::string("app.service"),
                                          binary};
    auto result = client_->config_.driver->Exec(
        ctx_,
        "INSERT INTO projects (create_time, user, `group`, root_path, service_name, "
        "binary_path) VALUES (?, ?, ?, ?, ?, ?)",
        args);
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result ? result->last_insert_id : 0;
  }

  /// Every log entry as "<project id or -> <content>", in id order, read with plain SQL.
  std::vector<std::string> Logentries() {
    std::vector<std::string> out;
    auto rows = client_->config_.driver->Query(
        ctx_, "SELECT project_logentries, content FROM logentries ORDER BY id", {});
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    if (!rows) return out;
    for (auto next = (*rows)->Next(); next.value_or(false); next = (*rows)->Next()) {
      std::vector<sql::Holder> row = {sql::NullInt64{}, sql::NullString{}};
      const Error err = (*rows)->Scan(row);
      EXPECT_FALSE(err) << err.message();
      const auto& project = std::get<sql::NullInt64>(row[0]);
      out.push_back((project.Valid ? std::to_string(project.Int64) : std::string("-")) + " " +
                    std::get<sql::NullString>(row[1]).String);
    }
    (void)(*rows)->Close();
    return out;
  }

  TempDir dir_{"binkeeper-runner"};
  std::string bin_dir_ = dir_.File("bin");
  Context ctx_ = Context::Background();
  std::optional<store::Client> client_;
  std::string cwd_;
  std::optional<FirstOnPath> path_;
  std::string user_ = "nobody";  // the projects' user and group unless a test says otherwise
  std::string group_ = "nogroup";
};

}  // namespace binkeeper::runner::testing
