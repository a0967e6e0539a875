/*
 * Turns a shell and a program name into that shell's completion script or into the help on loading
 * it. Both work alike: a switch picks a text with placeholders and FillTemplate puts the values
 * in. The script also needs a function name, which ShellIdentifier derives from the program name,
 * and the hidden command to call, with or without descriptions. Nothing is kept between calls.
 */
#include "lib/cli/scripts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "lib/cli/complete.hpp"

namespace binkeeper::cli {

namespace internal {

// Works byte by byte and keeps the length: "bk-2.0" becomes "bk_2_0". Different names can give the
// same result, as "a-b" and "a.b" do, and a leading digit stays.
std::string ShellIdentifier(std::string_view program) {
  std::string id;
  for (char c : program) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char
    // above 127 may have.
    id += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return id;
}

// Copies the text in one pass from left to right. Inserted values are not searched again, so an
// '@' in a program name cannot start a placeholder.
std::string FillTemplate(std::string_view text,
                         std::span<const std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('@', at);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('@', open + 1);
    if (close == std::string_view::npos) break;
    // The key is what lies between two neighbouring '@', without them; it may be empty or span
    // lines, and then matches no entry.
    const std::string_view key = text.substr(open + 1, close - open - 1);
    const auto hit =
        std::ranges::find(values, key, &std::pair<std::string_view, std::string_view>::first);
    if (hit == values.end()) {
      // Not a placeholder (the '@' of "$@", say): keep it and look on from the next '@'.
      out.append(text.substr(at, close - at));
      // The closing '@' may open the next placeholder, so it is not skipped. With "a@b@PROG@", the
      // key "b" misses, "a@b" is copied, and the search goes on at index 3, where @PROG@ is found.
      at = close;
      continue;
    }
    out.append(text.substr(at, open - at));
    out.append(hit->second);
    at = close + 1;
  }
  // Copies what follows the last placeholder, including a lone '@'. When the text ends in a
  // placeholder, this adds nothing.
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace internal

std::span<const Shell> AllShells() {
  // Static, because the returned span only points at the array and must stay valid after the
  // return.
  static constexpr std::array kShells = {Shell::kBash, Shell::kZsh, Shell::kFish,
                                         Shell::kPowerShell};
  return kShells;
}

std::string_view ShellName(Shell shell) {
  switch (shell) {
    case Shell::kBash:
      return "bash";
    case Shell::kZsh:
      return "zsh";
    case Shell::kFish:
      return "fish";
    case Shell::kPowerShell:
      return "powershell";
  }
  return "";
}

std::string CompletionScript(Shell shell, std::string_view program, bool descriptions) {
  std::string_view text;
  switch (shell) {
    case Shell::kBash:
      text = internal::kBashTemplate;
      break;
    case Shell::kZsh:
      text = internal::kZshTemplate;
      break;
    case Shell::kFish:
      text = internal::kFishTemplate;
      break;
    case Shell::kPowerShell:
      text = internal::kPowerShellTemplate;
      break;
  }
  const std::string function = internal::ShellIdentifier(program);
  // The pairs hold views, so the function name must be a named variable that lives until
  // FillTemplate has returned.
  const std::array<std::pair<std::string_view, std::string_view>, 3> values = {{
      {"PROG", program},
      {"FUNC", function},
      {"COMPLETE", descriptions ? kCompleteCommand : kCompleteNoDescCommand},
  }};
  return internal::FillTemplate(text, values);
}

std::string CompletionHelp(Shell shell, std::string_view program) {
  std::string_view text;
  switch (shell) {
    case Shell::kBash:
      text = R"(Write the bash completion script of @PROG@ to standard output.

To load completions into the current shell:

	source <(@PROG@ completion bash)

To load them into every new shell, save the script where the bash-completion
package finds it:

	@PROG@ completion bash > /etc/bash_completion.d/@PROG@

Without the bash-completion package the script still works, but values
written as --flag=value are completed less well.
)";
      break;
    case Shell::kZsh:
      text = R"(Write the zsh completion script of @PROG@ to standard output.

The completion system must be on; if it is not yet, add to ~/.zshrc:

	autoload -U compinit; compinit

To load completions into the current shell:

	source <(@PROG@ completion zsh)

To load them into every new shell, save the script as _@PROG@ in a directory
of $fpath, for example:

	@PROG@ completion zsh > "${fpath[1]}/_@PROG@"
)";
      break;
    case Shell::kFish:
      text = R"(Write the fish completion script of @PROG@ to standard output.

To load completions into the current shell:

	@PROG@ completion fish | source

To load them into every new shell:

	@PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish
)";
      break;
    case Shell::kPowerShell:
      text = R"(Write the powershell completion script of @PROG@ to standard output.

To load completions into the current shell:

	@PROG@ completion powershell | Out-String | Invoke-Expression

To load them into every new shell, add that line to your PowerShell profile.
)";
      break;
  }
  const std::array<std::pair<std::string_view, std::string_view>, 1> values = {{
      {"PROG", program},
  }};
  return internal::FillTemplate(text, values);
}

}  // namespace binkeeper::cli
