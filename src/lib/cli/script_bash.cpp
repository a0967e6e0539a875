// The bash completion script. It works with plain bash and makes use of the bash-completion
// package where that is loaded (word joining around "=", file-name completion).
#include "lib/cli/scripts.hpp"

namespace binkeeper::cli::internal {

// Placeholders between @ signs must be replaced before bash reads this; @FUNC@ forms part of
// function names. The SCRIPT delimiter is needed because the text contains )", which would end a
// plain raw string. "local out" stands apart from its assignment, since joining them would hide
// the program's exit status. For "prog build --o", cword is 2, so "build" and then "--o" are
// passed on. Bits 8 and 16 are tested before lines are read as candidates, because with 8 they are
// extensions. ":6" combines 2 and 4: no added space, and no file names when the list is empty.
// _complete_files reads the caller's local cur.
const std::string_view kBashTemplate = R"SCRIPT(# bash completion for @PROG@
# Written by "@PROG@ completion bash". To use it in the current shell:
#     source <(@PROG@ completion bash)
# The candidates come from the program itself: "@PROG@ @COMPLETE@ WORDS... CURRENT"
# prints one candidate per line (a tab and a description may follow) and then a line
# ":DIRECTIVE" whose bits say: 1 error, 2 no space after the word, 4 no file names as a
# fallback, 8 complete file names (the candidates are extensions), 16 directory names.

__@FUNC@_complete_files() {
    # $1 is "files" or "dirs"; further arguments are file-name extensions to keep.
    local kind=$1
    shift
    local word=$cur
    # For "--flag=value" only the value is a file name; bash breaks the word at "=" too.
    [[ $word == -*=* ]] && word=${word#*=}
    if declare -F _filedir >/dev/null; then
        local cur=$word
        if [[ $kind == dirs ]]; then
            _filedir -d
        elif (($#)); then
            local IFS='|'
            _filedir "$*"
        else
            _filedir
        fi
        return 0
    fi
    compopt -o filenames 2>/dev/null
    if [[ $kind == dirs ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$word")
    elif (($#)); then
        local restore
        restore=$(shopt -p extglob)
        shopt -s extglob
        local IFS='|'
        mapfile -t COMPREPLY < <(compgen -d -- "$word"; compgen -f -X "!*.@($*)" -- "$word")
        eval "$restore"
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$word")
    fi
}

__@FUNC@_describe() {
    # Descriptions only while bash lists several choices; a lone choice is inserted as is.
    # Returns 1 when the choices stay as they are.
    case ${COMP_TYPE-} in
        63 | 33 | 64) ;;
        *) return 1 ;;
    esac
    ((${#COMPREPLY[@]} > 1)) || return 1
    local width=0 name line
    for name in "${COMPREPLY[@]}"; do
        ((${#name} > width)) && width=${#name}
    done
    local columns=${COLUMNS:-80}
    local -a described=()
    for line in "$@"; do
        [[ -n $line ]] || continue
        name=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            printf -v line '%-*s  (%s)' "$width" "$name" "${line#*$'\t'}"
            if ((${#line} > columns - 1 && columns - 4 > width)); then
                line="${line:0:columns-4}..."
            fi
        fi
        described+=("$line")
    done
    COMPREPLY=("${described[@]}")
}

__@FUNC@_complete() {
    local cur prev words cword
    if declare -F _get_comp_words_by_ref >/dev/null; then
        # Keeps "--flag=value" in one word, as the program reads its command line.
        _get_comp_words_by_ref -n =: cur prev words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    COMPREPLY=()

    local out
    out=$("${words[0]}" @COMPLETE@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local -a lines
    mapfile -t lines <<<"$out"
    # Without a directive line the answer is no answer.
    local directive=1
    if ((${#lines[@]})) && [[ ${lines[-1]} =~ ^:([0-9]+)$ ]]; then
        directive=${BASH_REMATCH[1]}
        unset 'lines[-1]'
    fi

    ((directive & 1)) && return 0
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    if ((directive & 8)); then
        __@FUNC@_complete_files files "${lines[@]}"
        return 0
    fi
    if ((directive & 16)); then
        __@FUNC@_complete_files dirs
        return 0
    fi

    local line
    for line in "${lines[@]}"; do
        [[ -n $line ]] && COMPREPLY+=("${line%%$'\t'*}")
    done
    if ((${#COMPREPLY[@]} == 0)); then
        ((directive & 4)) || __@FUNC@_complete_files files
        return 0
    fi
    __@FUNC@_describe "${lines[@]}" && return 0
    # bash breaks words at ":" too, so a choice replaces only the part after the last one.
    if declare -F __ltrim_colon_completions >/dev/null; then
        __ltrim_colon_completions "$cur"
    fi
    return 0
}

complete -F __@FUNC@_complete @PROG@
)SCRIPT";

}  // namespace binkeeper::cli::internal
