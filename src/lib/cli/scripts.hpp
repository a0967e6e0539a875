// Shell completion scripts. Each one asks the program itself for candidates through the
// hidden completion command (see complete.hpp) and follows the directive it answers with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace binkeeper::cli {

/// The shells that completion scripts are written for.
enum class Shell { kBash, kZsh, kFish, kPowerShell };

/// Every shell, in the order the completion command lists them.
std::span<const Shell> AllShells();
/// The shell's name as typed: "bash", "zsh", "fish", "powershell".
std::string_view ShellName(Shell shell);

/// The completion script of `shell` for the program `program`; with `descriptions` off it
/// calls the hidden command by its alias that leaves the descriptions out.
std::string CompletionScript(Shell shell, std::string_view program, bool descriptions);

/// How to load the script of `shell` for `program`: the long description of its command.
std::string CompletionHelp(Shell shell, std::string_view program);

namespace internal {
/// `program` reduced to letters, digits and '_', for names of shell functions.
std::string ShellIdentifier(std::string_view program);
/// `text` with each "@KEY@" of `values` replaced by its value.
std::string FillTemplate(std::string_view text,
                         std::span<const std::pair<std::string_view, std::string_view>> values);

// One script template per shell, with @PROG@, @FUNC@ and @COMPLETE@ to fill in.
extern const std::string_view kBashTemplate;
extern const std::string_view kZshTemplate;
extern const std::string_view kFishTemplate;
extern const std::string_view kPowerShellTemplate;
}  // namespace internal

}  // namespace binkeeper::cli
