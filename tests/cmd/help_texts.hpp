// The help and usage texts of binkeeper exactly as users see them, shared by the in-process
// command tests and the tests of the built executable.
#pragma once

#include <string>

namespace binkeeper::testing {

// This text also ends kRootHelp and the expected error output of help nosuch, so an edit here
// changes those cases too. Descriptions start two spaces after the longest command name,
// completion.
inline const std::string kRootUsage =
    "Usage:\n"
    "  binkeeper [command]\n"
    "\n"
    "Available Commands:\n"
    "  add         add a project for watching\n"
    "  clean       Cleans the binkeeper database\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  cron        this command is meant to be ran via cron\n"
    "  help        Help about any command\n"
    "  list        Lists all watched projects\n"
    "  remove      A brief description of your command\n"
    "  setup       A brief description of your command\n"
    "  start       A brief description of your command\n"
    "\n"
    "Flags:\n"
    "  -h, --help     help for binkeeper\n"
    "  -t, --toggle   Help message for toggle\n"
    "\n"
    "Use \"binkeeper [command] --help\" for more information about a command.\n";

// Built from kRootUsage, which therefore has to be defined above it. Running without arguments and
// running with --help must both print exactly this.
inline const std::string kRootHelp =
    "A longer description that spans multiple lines and likely contains\n"
    "examples and usage of using your application. For example:\n"
    "\n"
    "binkeeper keeps the programs of Go projects deployed on this server\n"
    "in step with the installed Go toolchain: register a project with add,\n"
    "then let cron run the rebuild pass from the system's job scheduler.\n"
    "\n" +
    kRootUsage;

// Descriptions start three spaces after the longest flag, --binary-target-path string, so a longer
// flag would shift the whole column. The fish completion cases repeat the --root-path description
// and have to change with it.
inline const std::string kAddUsage =
    "Usage:\n"
    "  binkeeper add [flags]\n"
    "\n"
    "Flags:\n"
    "  -b, --binary-path string          binkeeper or cmd/run/binkeeper\n"
    "  -t, --binary-target-path string   ../binaries/binkeeper-binary\n"
    "  -g, --group string                www-data (default \"nginx\")\n"
    "  -h, --help                        help for add\n"
    "  -r, --root-path string            /var/www/example.com/goroot\n"
    "  -s, --service-name string         mysystemd.service\n"
    "  -u, --user string                 www-data (default \"nginx\")\n";

// Adjacent literals join without a separator, so "after" and "building" are on one output line
// although the source breaks there. The backslashes before line ends belong to the shown shell
// command.
inline const std::string kAddHelp =
    "add a project for watching\n"
    "Example:\n"
    "A project residing in /var/www/ruvik/project\n"
    "with a binary project at /var/www/ruvik/project/project\n"
    "and a systemd service named ruvik-project.service\n"
    "with the binary being owned by ruvik:ruvik\n"
    "\n"
    "binkeeper add \\\n"
    "--root-path=\"/var/www/ruvik/project\" \\\n"
    "--binary-path=\"project\" \\\n"
    "--service-name=\"ruvik-project.service\" \\\n"
    "--user=\"ruvik\" \\\n"
    "--group=\"ruvik\"\n"
    "\n"
    "let's assume we'd like to resulting binary to be moved to /usr/local/bin/project after "
    "building\n"
    "we add\n"
    "--binary-target-path=\"/usr/local/bin/project\"\n"
    "\n"
    "or with short notation:\n"
    "binkeeper add \\\n"
    "-r=\"/var/www/ruvik/project\" \\\n"
    "-b=\"project\" \\\n"
    "-s=\"ruvik-project.service\" \\\n"
    "-u=\"ruvik\" \\\n"
    "-g=\"ruvik\"\n"
    "\n"
    "with moving the compiled binary\n"
    "-t=\"/usr/local/bin/project\"\n"
    "\n" +
    kAddUsage;

// Ends with one line break, which kListHelp passes on as it is and kListToggle doubles.
inline const std::string kListUsage =
    "Usage:\n"
    "  binkeeper list [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for list\n";

inline const std::string kListHelp = "Lists all watched projects\n\n" + kListUsage;

// No suggestion is expected for this name, so the hint follows at once, without any usage text.
inline const std::string kUnknownNosuch =
    "Error: unknown command \"nosuch\" for \"binkeeper\"\n"
    "Run 'binkeeper --help' for usage.\n";

// One letter short of add, this name brings a suggestion, indented by a tab and set off by blank
// lines.
inline const std::string kUnknownAd =
    "Error: unknown command \"ad\" for \"binkeeper\"\n"
    "\n"
    "Did you mean this?\n"
    "\tadd\n"
    "\n"
    "Run 'binkeeper --help' for usage.\n";

// A bad flag, unlike an unknown command, brings the usage of list; the added line break makes the
// output end with an empty line.
inline const std::string kListToggle = "Error: unknown flag: --toggle\n" + kListUsage + "\n";

}  // namespace binkeeper::testing
