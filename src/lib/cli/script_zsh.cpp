// The zsh completion script, a completion function for the completion system (compsys).
#include "lib/cli/scripts.hpp"

namespace binkeeper::cli::internal {

// Holds the script text with its placeholders still in place; CompletionScript fills them in. On a
// request the shell function passes the program the words before the cursor and the unquoted
// current prefix, splits the answer into lines and takes the last off as the directive. It starts
// at 1, so an answer without a directive line counts as an error. The bits are then tested in
// order: error, file or directory names (24 is 8 + 16), and candidates, with file names as the
// fallback when none came and bit 4 is clear. Colons in names are escaped because _describe splits
// name from description at a colon.
const std::string_view kZshTemplate = R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@
# Written by "@PROG@ completion zsh". To use it in the current shell (after compinit):
#     source <(@PROG@ completion zsh)
# or save it as "_@PROG@" in a directory of $fpath.
# The candidates come from the program itself: "@PROG@ @COMPLETE@ WORDS... CURRENT"
# prints one candidate per line (a tab and a description may follow) and then a line
# ":DIRECTIVE" whose bits say: 1 error, 2 no space after the word, 4 no file names as a
# fallback, 8 complete file names (the candidates are extensions), 16 directory names.

_@FUNC@() {
  local -a lines candidates nospace
  local out line name description directive=1
  local current=${(Q)PREFIX}

  out=$(${(Q)words[1]} @COMPLETE@ "${(@Q)words[2,CURRENT-1]}" "$current" 2>/dev/null) || return 1
  lines=("${(@f)out}")
  # Without a directive line the answer is no answer.
  if [[ ${lines[-1]} == :<-> ]]; then
    directive=${lines[-1]#:}
    lines[-1]=()
  fi

  (( directive & 1 )) && return 1
  if (( directive & 24 )); then
    # For "--flag=value" only the value is a file name.
    [[ $current == -*=* ]] && compset -P '*='
    if (( directive & 16 )); then
      _files -/
    elif (( ${#lines} )); then
      _files -g "*.(${(j:|:)lines})"
    else
      _files
    fi
    return
  fi

  for line in "${lines[@]}"; do
    [[ -n $line ]] || continue
    name=${line%%$'\t'*}
    description=
    [[ $line == *$'\t'* ]] && description=${line#*$'\t'}
    candidates+=("${name//:/\\:}${description:+:$description}")
  done
  if (( ${#candidates} )); then
    (( directive & 2 )) && nospace=(-S '')
    _describe -t @FUNC@-choices 'choice' candidates "${nospace[@]}"
    return
  fi
  (( directive & 4 )) || _files
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
  # Autoloaded from $fpath by the first completion request: answer it.
  _@FUNC@ "$@"
elif (( $+functions[compdef] )); then
  compdef _@FUNC@ @PROG@
else
  print -u2 "@PROG@ completion: run compinit before loading this script"
fi
)SCRIPT";

}  // namespace binkeeper::cli::internal
