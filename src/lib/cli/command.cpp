/*
 * Links commands into a tree through parent pointers and derives paths, usage lines and help
 * listings from it. Attaching a child checks it first, then sets both directions of the link;
 * lookups go down through the children, while paths and the root are found by going up. Misuse of
 * the tree by the program throws, whereas a missing flag comes back as an Error.
 */
#include "lib/cli/command.hpp"

#include <algorithm>
#include <stdexcept>

namespace binkeeper::cli {

Command::Command(Info info, const std::function<void(FlagSet&)>& define_flags)
    : info_(std::move(info)) {
  // An empty function means no flags; calling it would throw.
  if (define_flags) define_flags(flags_);
}

Error Command::Run(Invocation& call) const {
  if (!info_.action) throw std::logic_error("command " + info_.name + " has no action");
  return info_.action(call);
}

Command& Command::Root() {
  Command* node = this;
  while (node->parent_ != nullptr) node = node->parent_;
  return *node;
}

const Command& Command::Root() const {
  const Command* node = this;
  while (node->parent_ != nullptr) node = node->parent_;
  return *node;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return info_.name;
  return parent_->CommandPath() + " " + info_.name;
}

std::string Command::UseLine() const {
  std::string line = CommandPath();
  if (!info_.usage_args.empty()) line += " " + info_.usage_args;
  // Usage text that already places "[flags]" keeps it there, so it is not added twice.
  if (!flags_.Visible().empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Error Command::MarkFlagFilename(std::string_view name, std::vector<std::string> extensions) {
  // The flag must already be defined, since completion is set on the existing Flag.
  Flag* flag = flags_.Lookup(name);
  if (flag == nullptr) return NewError("no such flag --" + std::string(name));
  flag->CompleteFilenames(std::move(extensions));
  return {};
}

Error Command::MarkFlagDirname(std::string_view name) {
  Flag* flag = flags_.Lookup(name);
  if (flag == nullptr) return NewError("no such flag --" + std::string(name));
  flag->CompleteDirectories();
  return {};
}

// Stores only a pointer, so the caller must keep `child` alive as long as this tree uses it. Both
// checks come before any change, so a throw leaves the two commands as they were.
Command& Command::AddCommand(Command& child) {
  if (&child == this || child.parent_ != nullptr) {
    throw std::logic_error("command " + child.Name() + " is already attached");
  }
  if (FindSubcommand(child.Name()) != nullptr) {
    throw std::logic_error("command " + CommandPath() + " already has " + child.Name());
  }
  child.parent_ = this;
  children_.push_back(&child);
  return child;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // Attached before ownership moves: if the checks throw, `child` is still held by the argument
  // and is freed without having been linked.
  Command& added = AddCommand(*child);
  owned_children_.push_back(std::move(child));
  return added;
}

std::vector<Command*> Command::SortedCommands() const {
  // Sorts a copy, leaving children_ in the order of adding, which FindSubcommand searches.
  std::vector<Command*> sorted = children_;
  std::ranges::stable_sort(sorted, {}, &Command::Name);
  return sorted;
}

std::vector<Command*> Command::ListedCommands() const {
  std::vector<Command*> listed;
  for (Command* child : SortedCommands()) {
    // The help command never counts as available, so it is let in separately here.
    if (child->IsAvailable() || (child->IsHelpCommand() && !child->Hidden())) {
      listed.push_back(child);
    }
  }
  return listed;
}

Command* Command::FindSubcommand(std::string_view word) const {
  for (Command* child : children_) {
    if (child->Name() == word ||
        std::ranges::find(child->Aliases(), word) != child->Aliases().end()) {
      return child;
    }
  }
  return nullptr;
}

// Recursive with HasAvailableSubcommands: a group without an action is available only if some
// command below it is. A group holding just the help command is therefore not.
bool Command::IsAvailable() const {
  if (info_.hidden || is_help_command_) return false;
  return Runnable() || HasAvailableSubcommands();
}

bool Command::IsHelpTopic() const {
  return !info_.hidden && !Runnable() && !HasSubcommands() && !is_help_command_;
}

bool Command::HasAvailableSubcommands() const {
  return std::ranges::any_of(children_, &Command::IsAvailable);
}

}  // namespace binkeeper::cli
