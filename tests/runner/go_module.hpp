// Tiny Go modules for tests against the real toolchain: written, built as root would have
// built them before binkeeper, made stale by rewriting the version they carry, and handed to
// the projects' user.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/sys/process.hpp"
#include "runner/runner.hpp"

namespace binkeeper::runner::testing {

/// This process's environment for root's own builds of the fixtures, in `dir`: a local,
/// offline toolchain, and one build cache beside the executable; the variables it set go
/// again when it does, and so do those given to Set.
class FixtureGoEnv {
 public:
  explicit FixtureGoEnv(const std::string& dir) {
    Set("HOME", dir + "/root-home");
    Set("GOPATH", dir + "/root-gopath");
    Set("GOCACHE",
        (std::filesystem::path(BINKEEPER_EXE).parent_path() / "go-build-cache").string());
    Set("GOTOOLCHAIN", "local");
    Set("GOFLAGS", "-buildvcs=false");
    Set("GOPROXY", "off");
  }
  ~FixtureGoEnv() {
    for (const std::string& name : set_) ::unsetenv(name.c_str());
  }
  FixtureGoEnv(const FixtureGoEnv&) = delete;
  FixtureGoEnv& operator=(const FixtureGoEnv&) = delete;

  /// Sets a variable until this goes.
  void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }

 private:
  std::vector<std::string> set_;
};

/// The whole content of a file; empty when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// A module "example.com/<name>" in `root` (made), with `main_go` as its main.go.
inline void WriteModule(const std::string& root, const std::string& name,
                        const std::string& main_go) {
  std::filesystem::create_directories(root);
  std::ofstream(root + "/go.mod") << "module example.com/" << name << "\n\ngo 1.19\n";
  std::ofstream(root + "/main.go") << main_go;
}

/// Builds the module in `root` into `root`/`program` with this process's environment.
inline void BuildModule(const std::string& root, const std::string& program) {
  sys::ProgramOptions options;
  options.dir = root;
  options.merge_output = true;
  auto built = sys::RunProgram("go", {"build", "-o", program}, options);
  ASSERT_TRUE(built.has_value()) << built.error().message();
}

/// Makes `file` look built by another release than `toolchain`: every copy of the version is
/// rewritten to another of the same length, and so is the action part of its build id,
/// which "go build" would otherwise take as proof that the file is up to date.
inline void MakeStale(const std::string& file, const std::string& toolchain) {
  auto build_id = sys::Output("go", {"tool", "buildid", file});
  ASSERT_TRUE(build_id.has_value()) << build_id.error().message();
  const std::string old_id = build_id->substr(0, build_id->find('\n'));
  ASSERT_FALSE(old_id.empty());
  std::string new_id = old_id;
  new_id.front() = new_id.front() == 'A' ? 'B' : 'A';
  std::string old_version = toolchain;
  old_version.back() = old_version.back() == '0' ? '1' : '0';
  std::string bytes = FileText(file);
  auto replace_all = [&bytes](const std::string& from, const std::string& to) {
    size_t copies = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
      bytes.replace(at, from.size(), to);
      ++copies;
    }
    return copies;
  };
  ASSERT_GT(replace_all(toolchain, old_version), 0u);
  ASSERT_GT(replace_all(old_id, new_id), 0u);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(getVersionOfFile(file).value_or("?"), old_version);
}

/// Gives `root` and everything under it to `uid`:`gid`, as a deployed tree is.
inline void GiveTree(const std::string& root, uid_t uid, gid_t gid) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
  ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0);
}

/// A stale program `root`/`name` of the module `name`, in a tree of `uid`:`gid`.
inline void StaleProgram(const std::string& root, const std::string& name,
                         const std::string& main_go, const std::string& toolchain, uid_t uid,
                         gid_t gid) {
  WriteModule(root, name, main_go);
  BuildModule(root, name);
  MakeStale(root + "/" + name, toolchain);
  GiveTree(root, uid, gid);
}

}  // namespace binkeeper::runner::testing
