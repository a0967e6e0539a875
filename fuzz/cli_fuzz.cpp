// The command-line parser on any words: a tree shaped like the program's (text flags with
// one-letter names and defaults, a bool flag, nested, hidden and aliased commands, one that
// takes its flags as words) with actions that only look at what they got. The input's words
// are split at byte 0x00; help, completion and the hidden completion protocol are reached
// through the words, as from a shell.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cli/command.hpp"
#include "lib/cli/execute.hpp"

namespace {

using binkeeper::Error;
using binkeeper::cli::Command;
using binkeeper::cli::FlagSet;
using binkeeper::cli::Invocation;

std::string root_path, service, binary, target, user, group;
bool toggle = false;

// Fails on some words, so that the action's error path is taken too.
Error Look(Invocation& call) {
  for (const std::string& word : call.args) {
    if (word == "fail") return binkeeper::NewError("action failed on " + word);
  }
  call.out << call.called_as << ' ' << call.args.size() << '\n';
  return Error();
}

Command& Tree() {
  static Command root(
      {.name = "prog", .short_description = "root", .long_description = "long"},
      [](FlagSet& flags) { flags.Bool(&toggle, "toggle", 't', false, "a toggle"); });
  static Command add(
      {.name = "add", .short_description = "add one", .action = Look}, [](FlagSet& flags) {
        flags.String(&root_path, "root-path", 'r', "", "root").CompleteFilenames();
        flags.String(&service, "service-name", 's', "", "service");
        flags.String(&binary, "binary-path", 'b', "", "binary");
        flags.String(&target, "binary-target-path", 'T', "", "target").CompleteDirectories();
        flags.String(&user, "user", 'u', "nginx", "user");
        flags.String(&group, "group", 'g', "nginx", "group").Hide();
      });
  static Command list({.name = "list", .aliases = {"ls"}, .action = Look});
  static Command group_cmd({.name = "group", .usage_args = "[command]"});
  static Command leaf({.name = "leaf", .aliases = {"lf", "l"}, .action = Look},
                      [](FlagSet& flags) { flags.Bool(nullptr, "verbose", 'v', true, "more"); });
  static Command hidden({.name = "hidden", .hidden = true, .action = Look});
  static Command raw({.name = "raw", .disable_flag_parsing = true, .action = Look});
  static Command topic({.name = "topic", .short_description = "a help topic"});
  static std::once_flag once;
  std::call_once(once, [] {
    root.AddCommand(add);
    root.AddCommand(list);
    root.AddCommand(group_cmd);
    group_cmd.AddCommand(leaf);
    root.AddCommand(hidden);
    root.AddCommand(raw);
    root.AddCommand(topic);
  });
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  for (size_t at = 0; at <= text.size() && words.size() < 64;) {
    const size_t end = text.find('\0', at);
    words.emplace_back(
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (size == 0) words.clear();
  std::ostringstream out, err;
  (void)binkeeper::cli::Execute(Tree(), words, {.out = out, .err = err});
  return 0;
}
