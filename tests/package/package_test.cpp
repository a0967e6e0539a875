// The Debian package that scripts/package builds (the package.build test makes it first): its
// files and fields, the unpacked files at work from a temporary root, the systemd units as
// systemd and go see them, the maintainer scripts, lintian's verdict, and `cmake --install`
// putting the same files in the same places.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/help_texts.hpp"
#include "e2e/subprocess.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kSourceDir = BINKEEPER_SOURCE_DIR;

bool HaveProgram(const std::string& name) {
  return RunProcess({"sh", "-c", "command -v " + name}, EnvironmentWith({})).status == 0;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every file the package installs, with its mode as `ls -l` shows it.
const std::map<std::string, std::string> kPackageFiles = {
    {"/usr/sbin/binkeeper", "-rwxr-xr-x"},
    {"/usr/share/man/man8/binkeeper.8.gz", "-rw-r--r--"},
    {"/usr/share/bash-completion/completions/binkeeper", "-rw-r--r--"},
    {"/usr/share/zsh/vendor-completions/_binkeeper", "-rw-r--r--"},
    {"/usr/share/fish/vendor_completions.d/binkeeper.fish", "-rw-r--r--"},
    {"/usr/lib/systemd/system/binkeeper-cron.service", "-rw-r--r--"},
    {"/usr/lib/systemd/system/binkeeper-cron.timer", "-rw-r--r--"},
    {"/usr/lib/systemd/system/binkeeper.service", "-rw-r--r--"},
    {"/usr/share/doc/binkeeper/copyright", "-rw-r--r--"},
    {"/usr/share/doc/binkeeper/changelog.gz", "-rw-r--r--"},
};

const char* const kUnits[] = {"binkeeper-cron.service", "binkeeper-cron.timer",
                              "binkeeper.service"};

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("dpkg-deb")) {
      GTEST_SKIP() << "dpkg-deb is not installed (scripts/deps installs dpkg-dev)";
    }
    const ProcessResult arch = Run({"dpkg", "--print-architecture"});
    ASSERT_EQ(arch.status, 0) << arch.err;
    arch_ = arch.out.substr(0, arch.out.find('\n'));
    deb_ = fs::path(BINKEEPER_PACKAGE_DIR) /
           ("binkeeper_" + std::string(BINKEEPER_VERSION) + "_" + arch_ + ".deb");
    if (!fs::exists(deb_)) {
      GTEST_SKIP() << "no package at " << deb_ << " (the package.build test says why)";
    }
  }

  ProcessResult Run(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {}) {
    return RunProcess(argv, EnvironmentWith(env), {}, std::chrono::seconds(120));
  }

  // Unpacks the package's files into root_, as dpkg would below /.
  void Unpack() {
    const ProcessResult result = Run({"dpkg-deb", "-x", deb_.string(), root_.string()});
    ASSERT_EQ(result.status, 0) << result.err;
  }

  // The environment a shell gets to complete from the unpacked tree: the packaged executable
  // first on PATH, the unpacked share directory as the system's data directory, and a home
  // of its own so that no user's configuration takes part.
  std::map<std::string, std::string> UnpackedShellEnv() {
    const char* path = std::getenv("PATH");
    fs::create_directories(dir_.path() / "home");
    return {
        {"PATH", (root_ / "usr/sbin").string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"HOME", (dir_.path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.path() / "home/.config").string()},
        {"XDG_DATA_HOME", (dir_.path() / "home/.local/share").string()},
        {"XDG_DATA_DIRS", (root_ / "usr/share").string()},
        {"TERM", "xterm"},
    };
  }

  // Runs `script` as root in a private mount namespace, so that what it mounts stays there,
  // with `args` as $0, $1, ... Its exit status 90 means it could not mount.
  ProcessResult InNamespace(const std::string& script, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private",
                                     "sh",      "-c",      script};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, env);
  }

  std::string arch_;
  fs::path deb_;
  TempDir dir_{"binkeeper-package"};
  fs::path root_ = dir_.path() / "root";
};

TEST_F(PackageTest, HoldsEveryInstalledFileAtItsPath) {
  const ProcessResult listing = Run({"dpkg-deb", "-c", deb_.string()});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::map<std::string, std::string> files;
  for (const std::string& line : Lines(listing.out)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    ASSERT_TRUE(path.starts_with("./")) << line;
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
    } else {
      files[path.substr(1)] = mode;
    }
  }
  EXPECT_EQ(files, kPackageFiles);
}

TEST_F(PackageTest, ControlFieldsAgreeWithTheBuildAndTheChangelog) {
  const ProcessResult control = Run({"dpkg-deb", "-f", deb_.string()});
  ASSERT_EQ(control.status, 0) << control.err;
  std::map<std::string, std::string> fields;
  for (const std::string& line : Lines(control.out)) {
    const size_t colon = line.find(": ");
    if (line[0] != ' ' && colon != std::string::npos) {
      fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  EXPECT_EQ(fields["Package"], "binkeeper");
  EXPECT_EQ(fields["Version"], BINKEEPER_VERSION);
  EXPECT_EQ(fields["Architecture"], arch_);
  EXPECT_EQ(fields["Section"], "admin");
  EXPECT_EQ(fields["Recommends"], "golang-go");
  // Computed from the executable's shared libraries; the toolchain is only recommended.
  EXPECT_THAT(fields["Depends"], HasSubstr("libsqlite3-0 "));
  EXPECT_THAT(fields["Depends"], HasSubstr("libc6 "));
  EXPECT_THAT(fields["Depends"], Not(HasSubstr("golang")));

  Unpack();
  const fs::path changelog = dir_.path() / "changelog";
  const ProcessResult unzipped =
      Run({"sh", "-c", "gzip -dc \"$0\" > \"$1\"",
           (root_ / "usr/share/doc/binkeeper/changelog.gz").string(), changelog.string()});
  ASSERT_EQ(unzipped.status, 0) << unzipped.err;
  if (!HaveProgram("dpkg-parsechangelog")) {
    GTEST_SKIP() << "dpkg-parsechangelog is not installed (scripts/deps installs dpkg-dev)";
  }
  const ProcessResult version =
      Run({"dpkg-parsechangelog", "-l", changelog.string(), "-S", "Version"});
  ASSERT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, std::string(BINKEEPER_VERSION) + "\n");
}

TEST_F(PackageTest, UnpackedExecutableRunsAndPageIsTheSource) {
  Unpack();
  const ProcessResult help = Run({(root_ / "usr/sbin/binkeeper").string(), "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out, kRootHelp);
  EXPECT_EQ(help.err, "");

  const ProcessResult page =
      Run({"gzip", "-dc", (root_ / "usr/share/man/man8/binkeeper.8.gz").string()});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.out, ReadFile(kSourceDir / "doc/binkeeper.8"));
}

// bash-completion's loader, as bash runs it at the first Tab on a command it has no
// completion for; then the function it registered, called as bash calls it. Prints the file
// that defined the function, then the replies.
constexpr const char* kBashDriver = R"SH(
source /usr/share/bash-completion/bash_completion || exit 3
_completion_loader binkeeper
registration=$(complete -p binkeeper) || exit 4
function=${registration#*-F }
function=${function%% *}
shopt -s extdebug
declare -F "$function" | cut -d' ' -f3-
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE=$*
COMP_POINT=${#COMP_LINE}
COMP_TYPE=9
COMPREPLY=()
"$function" binkeeper "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)SH";

TEST_F(PackageTest, BashCompletesFromTheUnpackedScript) {
  if (!fs::exists("/usr/share/bash-completion/bash_completion")) {
    GTEST_SKIP() << "bash-completion is not installed (scripts/deps installs it)";
  }
  Unpack();
  const std::string script = (root_ / "usr/share/bash-completion/completions/binkeeper").string();
  struct Case {
    std::vector<std::string> words;
    std::string replies;
  };
  const Case cases[] = {
      {{"binkeeper", "a"}, "add\n"},
      {{"binkeeper", "add", "--ro"}, "--root-path\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-c", kBashDriver, "bash"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const ProcessResult result = Run(argv, UnpackedShellEnv());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, script + "\n" + c.replies);
  }
}

// Types a line and a Tab into an interactive zsh on a pseudo-terminal whose completion system
// has the unpacked vendor-completions directory first in $fpath, as Debian's zsh has
// /usr/share/zsh/vendor-completions; then writes the edited line and the file that
// _binkeeper was loaded from to $BK_DUMP.
constexpr const char* kZshDriver = R"SH(
zmodload zsh/zpty || exit 3
zpty comp env TERM=xterm zsh -f -i || exit 4
zpty -w comp "fpath=(${(q)BK_VENDOR} \$fpath); bindkey -e; autoload -Uz compinit; compinit -u -D"
zpty -w comp 'zmodload zsh/parameter'
zpty -w comp 'dump() { print -rl -- "$BUFFER" "$functions_source[_binkeeper]" > "$BK_DUMP"; zle send-break }'
zpty -w comp "zle -N dump; bindkey '^Xd' dump; PS1='RE''ADY> '"
zpty -r comp setup_output '*READY> *' || exit 5
zpty -w -n comp "$1"$'\t'$'\C-xd'
for i in {1..200}; do
  [[ -s $BK_DUMP ]] && break
  sleep 0.05
done
zpty -d comp
cat -- "$BK_DUMP" 2>/dev/null
)SH";

TEST_F(PackageTest, ZshCompletesFromTheUnpackedScript) {
  if (!HaveProgram("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/deps installs it)";
  Unpack();
  const fs::path vendor = root_ / "usr/share/zsh/vendor-completions";
  const fs::path driver = dir_.path() / "driver.zsh";
  std::ofstream(driver) << kZshDriver;
  struct Case {
    std::string typed;
    std::string line;
  };
  const Case cases[] = {
      {"binkeeper a", "binkeeper add "},
      {"binkeeper add --ro", "binkeeper add --root-path "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const fs::path dump = dir_.path() / "zsh-buffer";
    fs::remove(dump);
    auto env = UnpackedShellEnv();
    env["BK_DUMP"] = dump.string();
    env["BK_VENDOR"] = vendor.string();
    const ProcessResult result = Run({"zsh", "-f", driver.string(), c.typed}, env);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.line + "\n" + (vendor / "_binkeeper").string() + "\n");
  }
}

TEST_F(PackageTest, FishCompletesFromTheUnpackedScript) {
  if (!HaveProgram("fish")) GTEST_SKIP() << "fish is not installed (scripts/deps installs it)";
  Unpack();
  // fish looks for completions in fish/vendor_completions.d of each data directory.
  const std::string script =
      (root_ / "usr/share/fish/vendor_completions.d/binkeeper.fish").string();
  struct Case {
    std::string line;
    std::string completions;
  };
  const Case cases[] = {
      {"binkeeper a", "add\tadd a project for watching\n"},
      {"binkeeper add --ro", "--root-path\t/var/www/example.com/goroot\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ProcessResult result = Run(
        {"fish", "-c", "complete -C\"$argv[1]\"; functions --details __binkeeper_complete", c.line},
        UnpackedShellEnv());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.completions + script + "\n");
  }
}

TEST_F(PackageTest, TheLongRunningServiceRestartsAfterAFailedPass) {
  Unpack();
  const std::string service = ReadFile(root_ / "usr/lib/systemd/system/binkeeper.service");
  EXPECT_THAT(Lines(service), ::testing::Contains("Restart=on-failure"));
  std::string pause;
  for (const std::string& line : Lines(service)) {
    if (line.starts_with("RestartSec=")) pause = line.substr(11);
  }
  ASSERT_FALSE(pause.empty()) << "no RestartSec=";
  if (HaveProgram("systemd-analyze")) {
    // systemd's own reading of the pause, in microseconds.
    const ProcessResult span = Run({"systemd-analyze", "timespan", pause});
    ASSERT_EQ(span.status, 0) << span.err;
    const size_t at = span.out.find("\xce\xbcs: ");
    ASSERT_NE(at, std::string::npos) << span.out;
    EXPECT_GE(std::stoll(span.out.substr(at + 5)), 60'000'000) << pause;
  }
  const std::string cron = ReadFile(root_ / "usr/lib/systemd/system/binkeeper-cron.service");
  EXPECT_THAT(Lines(cron), ::testing::Contains("Type=oneshot"));
}

TEST_F(PackageTest, SystemdAcceptsTheUnitsWhereTheyAreInstalled) {
  if (!HaveProgram("systemd-analyze")) {
    GTEST_SKIP() << "systemd-analyze is not installed (scripts/deps installs systemd)";
  }
  if (geteuid() != 0) GTEST_SKIP() << "laying the package over /usr needs root";
  Unpack();
  // The unpacked /usr is laid over the machine's in a namespace of its own, so the units are
  // checked at their installed place, where the executable they start and the manual page
  // they name must exist.
  std::vector<std::string> args = {root_.string()};
  args.insert(args.end(), std::begin(kUnits), std::end(kUnits));
  const ProcessResult result = InNamespace(
      "mount -t overlay overlay -o lowerdir=\"$0/usr\":/usr /usr || exit 90\n"
      "exec systemd-analyze verify \"$@\"",
      args);
  if (result.status == 90) GTEST_SKIP() << "cannot mount an overlay here: " << result.err;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// The Environment= assignments and the CacheDirectory= of a unit file.
struct UnitEnvironment {
  std::map<std::string, std::string> vars;
  std::string cache_directory;
};

UnitEnvironment ReadUnitEnvironment(const fs::path& unit) {
  UnitEnvironment result;
  for (const std::string& line : Lines(ReadFile(unit))) {
    if (line.starts_with("CacheDirectory=")) result.cache_directory = line.substr(15);
    if (!line.starts_with("Environment=")) continue;
    std::string value = line.substr(12);
    // One assignment per line here, quoted when it holds a space.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const size_t equals = value.find('=');
    result.vars[value.substr(0, equals)] = value.substr(equals + 1);
  }
  return result;
}

TEST_F(PackageTest, ServiceEnvironmentBuildsACheckoutAsItsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "building as another user needs root";
  for (const char* program : {"go", "git", "setpriv"}) {
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (Run({"id", "nobody"}).status != 0) GTEST_SKIP() << "no user nobody to own the checkout";
  Unpack();
  fs::permissions(dir_.path(), fs::perms(0755));

  // A checkout that nobody owns, as the projects' trees are; the pass builds it as nobody,
  // whose home does not exist, with the caches of nobody's own that the pass makes under the
  // service's cache directory (here the test's).
  const fs::path tree = dir_.path() / "app";
  fs::create_directories(tree);
  std::ofstream(tree / "go.mod") << "module example.com/app\n\ngo 1.19\n";
  std::ofstream(tree / "main.go") << "package main\n\nfunc main() {}\n";
  const std::string cache = (dir_.path() / "cache/users/65534").string();
  const ProcessResult checkout =
      Run({"sh", "-c",
           "cd \"$0\" && git init -q && git add . && "
           "git -c user.name=t -c user.email=t@example.com commit -qm t && chown -R nobody \"$0\" "
           "&& mkdir -p \"$1\" && chown nobody \"$1\" && chmod 700 \"$1\"",
           tree.string(), cache});
  ASSERT_EQ(checkout.status, 0) << checkout.err;
  const std::vector<std::string> as_nobody = {
      "setpriv", "--reuid=nobody",     "--regid=nogroup",   "--clear-groups", "env",
      "-i",      "PATH=/usr/bin:/bin", "HOME=/nonexistent", "USER=nobody",    "LOGNAME=nobody"};
  // Without caches of its own, go has nowhere to put its build cache.
  std::vector<std::string> bare = {"sh", "-c", "cd \"$0\" && exec \"$@\"", tree.string()};
  bare.insert(bare.end(), as_nobody.begin(), as_nobody.end());
  bare.insert(bare.end(), {"go", "build"});
  const ProcessResult failed = Run(bare);
  ASSERT_NE(failed.status, 0) << "this checkout no longer shows the pitfall";
  EXPECT_THAT(failed.err, HasSubstr("cache"));

  for (const char* unit : {"binkeeper-cron.service", "binkeeper.service"}) {
    SCOPED_TRACE(unit);
    const UnitEnvironment env = ReadUnitEnvironment(root_ / "usr/lib/systemd/system" / unit);
    EXPECT_EQ(env.cache_directory, "binkeeper");
    // Root's home and caches are no project's: the pass sets them per user.
    for (const char* name : {"HOME", "GOCACHE", "GOMODCACHE", "GOPATH", "XDG_CACHE_HOME"}) {
      EXPECT_EQ(env.vars.count(name), 0u) << name;
    }
    EXPECT_EQ(env.vars.count("GOTOOLCHAIN") ? env.vars.at("GOTOOLCHAIN") : "", "local");
    EXPECT_EQ(env.vars.count("GOFLAGS") ? env.vars.at("GOFLAGS") : "",
              "-buildvcs=false -modcacherw");
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", tree.string()};
    argv.insert(argv.end(), as_nobody.begin(), as_nobody.end());
    argv.insert(argv.end(), {"GOCACHE=" + cache + "/go-build", "GOMODCACHE=" + cache + "/mod",
                             "GOPATH=" + cache + "/go"});
    for (const auto& [name, value] : env.vars) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {"go", "build"});
    fs::remove(tree / "app");
    const ProcessResult build = Run(argv);
    EXPECT_EQ(build.status, 0) << build.err;
    EXPECT_TRUE(fs::exists(tree / "app"));
  }
}

TEST_F(PackageTest, MaintainerScriptsReloadSystemdAndEnableNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "running the scripts in a private namespace needs root";
  for (const char* dir : {"/run", "/var/cache", "/etc/systemd/system"}) {
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no " << dir << " to mount over";
  }
  const fs::path control = dir_.path() / "control";
  const ProcessResult extracted = Run({"dpkg-deb", "-e", deb_.string(), control.string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // systemctl and deb-systemd-invoke only note how they were called.
  const fs::path fake = dir_.path() / "fake-bin";
  fs::create_directories(fake);
  for (const char* program : {"systemctl", "deb-systemd-invoke"}) {
    std::ofstream(fake / program) << "#!/bin/sh\necho \"${0##*/} $*\" >> \"$BK_CALLS\"\n";
    fs::permissions(fake / program, fs::perms::owner_all);
  }

  // The script runs with /run, /var/cache and /etc/systemd/system replaced by empty ones, the
  // services' cache and an enabled timer in place; then it shows the calls and what is left.
  const std::string run_script = R"SH(
mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /var/cache &&
  mount -t tmpfs tmpfs /etc/systemd/system || exit 90
[ "$BK_SYSTEMD" = 1 ] && mkdir -p /run/systemd/system
mkdir -p /var/cache/binkeeper/go-build/00 /var/cache/binkeeper/mod/example.com
touch /var/cache/binkeeper/go-build/00/entry
mkdir /etc/systemd/system/timers.target.wants
ln -s /usr/lib/systemd/system/binkeeper-cron.timer /etc/systemd/system/timers.target.wants/
: > "$BK_CALLS"
PATH="$BK_FAKE:$PATH" sh "$0" "$1" || echo "exit status $?"
cat "$BK_CALLS"
find /var/cache /etc/systemd/system | sort
)SH";
  const std::string cache =
      "/var/cache\n/var/cache/binkeeper\n/var/cache/binkeeper/go-build\n"
      "/var/cache/binkeeper/go-build/00\n/var/cache/binkeeper/go-build/00/entry\n"
      "/var/cache/binkeeper/mod\n/var/cache/binkeeper/mod/example.com\n";
  const std::string enabled =
      "/etc/systemd/system\n/etc/systemd/system/timers.target.wants\n"
      "/etc/systemd/system/timers.target.wants/binkeeper-cron.timer\n";
  const std::string untouched = enabled + cache;
  const std::string reload = "systemctl --system daemon-reload\n";
  struct Case {
    const char* script;
    const char* action;
    bool systemd_running;
    std::string output;
  };
  const Case cases[] = {
      {"postinst", "configure", true, reload + untouched},
      {"postinst", "configure", false, untouched},
      {"prerm", "upgrade", true, untouched},
      {"prerm", "remove", true,
       "deb-systemd-invoke stop binkeeper-cron.timer binkeeper-cron.service "
       "binkeeper.service\n" +
           untouched},
      {"prerm", "remove", false, untouched},
      {"postrm", "upgrade", true, untouched},
      {"postrm", "remove", true, reload + untouched},
      {"postrm", "purge", true,
       reload + "/etc/systemd/system\n/etc/systemd/system/timers.target.wants\n/var/cache\n"},
      {"postrm", "purge", false,
       "/etc/systemd/system\n/etc/systemd/system/timers.target.wants\n/var/cache\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.action +
                 (c.systemd_running ? " with systemd" : " without systemd"));
    const ProcessResult result = InNamespace(run_script, {(control / c.script).string(), c.action},
                                             {{"BK_CALLS", (dir_.path() / "calls").string()},
                                              {"BK_FAKE", fake.string()},
                                              {"BK_SYSTEMD", c.systemd_running ? "1" : "0"}});
    if (result.status == 90) GTEST_SKIP() << "cannot mount here: " << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.output);
  }
}

TEST_F(PackageTest, LintianFindsNoError) {
  if (!HaveProgram("lintian")) {
    GTEST_SKIP() << "lintian is not installed (scripts/deps installs it)";
  }
  const ProcessResult result = Run({"lintian", "--fail-on", "error", deb_.string()});
  // What lintian still says, warnings included, for the test's log.
  std::cout << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, Not(HasSubstr("E: ")));
}

// `cmake --install` of this build (a debug one, but the layout is the same) puts exactly the
// package's files below the prefix given at install time, with the units naming the
// executable there.
TEST_F(PackageTest, CmakeInstallPutsThePackagesFilesBelowTheGivenPrefix) {
  std::set<std::string> package_files;
  for (const auto& [path, mode] : kPackageFiles) package_files.insert(path);
  for (const std::string prefix : {"/usr", "/opt/binkeeper"}) {
    SCOPED_TRACE(prefix);
    const fs::path destdir = dir_.path() / ("install" + std::to_string(prefix.size()));
    const ProcessResult install =
        Run({BINKEEPER_CMAKE, "--install", BINKEEPER_BUILD_DIR, "--prefix", prefix},
            {{"DESTDIR", destdir.string()}});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    std::set<std::string> installed;
    for (const auto& entry : fs::recursive_directory_iterator(destdir)) {
      if (!entry.is_directory())
        installed.insert("/" + entry.path().lexically_relative(destdir).string());
    }
    std::set<std::string> expected;
    for (const std::string& path : package_files) {
      expected.insert(prefix + path.substr(std::string("/usr").size()));
    }
    EXPECT_EQ(installed, expected);
    for (const char* unit : {"binkeeper-cron.service", "binkeeper.service"}) {
      const std::string text =
          ReadFile(destdir / fs::path(prefix).relative_path() / "lib/systemd/system" / unit);
      EXPECT_THAT(text, HasSubstr("\nExecStart=" + prefix + "/sbin/binkeeper ")) << unit;
    }
  }
}

}  // namespace
}  // namespace binkeeper::testing
