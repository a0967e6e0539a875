// The command record: a node of a command tree with its texts, flags, subcommands and action.
#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/cli/completion_result.hpp"
#include "lib/cli/flag.hpp"

namespace binkeeper::cli {

class Command;

/// What an action gets: the command that runs, the words left after flag parsing, the output
/// streams of the run and the caller's data given to Execute.
struct Invocation {
  Command& command;
  std::span<const std::string> args;  ///< the positional words, flags removed
  std::string_view called_as;         ///< the name or alias the command was selected by
  std::ostream& out;
  std::ostream& err;
  const std::any& data;

  /// The caller's object handed to Execute as a T*; throws std::bad_any_cast for another type.
  template <class T>
  T& Data() const {
    return *std::any_cast<T*>(data);
  }
};

class Action;

/// A callable that can serve as an action (and is not an Action already).
template <class F>
concept ActionCallable =
    std::invocable<F&, Invocation&> && !std::same_as<std::remove_cvref_t<F>, Action>;

/// A command's action: one that may fail (returns Error) or one that cannot (returns nothing).
class Action {
 public:
  Action() = default;
  template <ActionCallable F>
  Action(F fn) {  // NOLINT(google-explicit-constructor): lets `.action = Run` read naturally
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Invocation&>>) {
      fn_ = [fn = std::move(fn)](Invocation& call) mutable {
        fn(call);
        return Error();
      };
    } else {
      static_assert(std::is_convertible_v<std::invoke_result_t<F&, Invocation&>, Error>,
                    "an action returns Error or nothing");
      fn_ = std::move(fn);
    }
  }

  /// True when there is an action to run.
  explicit operator bool() const { return static_cast<bool>(fn_); }
  /// Runs the action; its error, or an empty Error for an action that cannot fail.
  Error operator()(Invocation& call) const { return fn_(call); }

 private:
  std::function<Error(Invocation&)> fn_;
};

/// Completes a command's positional word `word`, given the positional words before it.
using ArgsCompleter = std::function<Completions(
    const Command& command, std::span<const std::string> before, std::string_view word)>;

/// A node of the command tree. Records are made once and live as long as the tree; they
/// cannot be copied or moved because subcommands point at their parent.
class Command {
 public:
  /// The texts and behaviour of a command, written as one aggregate.
  struct Info {
    std::string name = {};               ///< as typed; for the root, the program's name
    std::string usage_args = {};         ///< shown after the name in the use line, e.g. "[command]"
    std::string short_description = {};  ///< one line, shown in the parent's command list
    std::string long_description = {};   ///< shown atop the command's help; short one if empty
    std::vector<std::string> aliases = {};  ///< further names that select the command
    bool hidden = false;                    ///< left out of help, suggestions and completion
    bool disable_flag_parsing = false;      ///< hand every word to the action, flags included
    Action action = {};                     ///< empty: the command shows its help when selected
    ArgsCompleter complete_args = {};       ///< completes positional words; default: subcommands
  };

  /// A command made of `info`; `define_flags`, when given, declares its flags at once.
  explicit Command(Info info, const std::function<void(FlagSet&)>& define_flags = nullptr);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// The fields of Info, as given.
  const std::string& Name() const { return info_.name; }
  const std::string& UsageArgs() const { return info_.usage_args; }
  const std::string& Short() const { return info_.short_description; }
  const std::string& Long() const { return info_.long_description; }
  const std::vector<std::string>& Aliases() const { return info_.aliases; }
  bool Hidden() const { return info_.hidden; }
  bool FlagParsingDisabled() const { return info_.disable_flag_parsing; }
  const ArgsCompleter& ArgsCompletion() const { return info_.complete_args; }

  /// True when the command has an action.
  bool Runnable() const { return static_cast<bool>(info_.action); }
  /// Runs the action. Throws std::logic_error when the command has none.
  Error Run(Invocation& call) const;

  /// The parent, or null for the root.
  Command* Parent() const { return parent_; }
  /// The root of the tree this command belongs to.
  Command& Root();
  const Command& Root() const;
  /// The names from the root down to this command, separated by spaces: "prog sub".
  std::string CommandPath() const;
  /// The command path, the usage arguments and " [flags]" when the command shows flags.
  std::string UseLine() const;

  /// The command's own flags.
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  /// Marks the text flag `name` as naming a file, so that the shell completes file names.
  /// Errors: "no such flag --%s".
  Error MarkFlagFilename(std::string_view name, std::vector<std::string> extensions = {});
  /// Marks the text flag `name` as naming a directory. Errors: "no such flag --%s".
  Error MarkFlagDirname(std::string_view name);

  /// Attaches `child`, which the caller keeps alive as long as this command. Throws
  /// std::logic_error when `child` already has a parent or its name is taken here.
  Command& AddCommand(Command& child);
  /// Attaches `child` and keeps it. Throws as the other overload.
  Command& AddCommand(std::unique_ptr<Command> child);
  /// The subcommands in the order they were added.
  const std::vector<Command*>& Commands() const { return children_; }
  /// The subcommands sorted by name.
  std::vector<Command*> SortedCommands() const;
  /// The subcommands that a command list shows, sorted by name: the available ones and the
  /// help command.
  std::vector<Command*> ListedCommands() const;
  /// The subcommand whose name or alias is exactly `word`, or null.
  Command* FindSubcommand(std::string_view word) const;
  /// True when any subcommand is attached, hidden ones included.
  bool HasSubcommands() const { return !children_.empty(); }

  /// True when the command shows in its parent's list: not hidden, and either runnable or
  /// grouping available subcommands.
  bool IsAvailable() const;
  /// True when the command is a non-hidden help topic: no action and no subcommands.
  bool IsHelpTopic() const;
  /// True when some subcommand is available (the help command does not count).
  bool HasAvailableSubcommands() const;
  /// Marks this command as the tree's help command, which is listed but never "available".
  void MarkAsHelpCommand() { is_help_command_ = true; }
  /// True for the tree's help command.
  bool IsHelpCommand() const { return is_help_command_; }

 private:
  Info info_;
  FlagSet flags_;
  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  std::vector<std::unique_ptr<Command>> owned_children_;
  bool is_help_command_ = false;
};

}  // namespace binkeeper::cli
