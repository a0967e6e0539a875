// The fish completion script: one dynamic completion that asks the program for candidates.
#include "lib/cli/scripts.hpp"

namespace binkeeper::cli::internal {

// The final "complete -f" turns off fish's own file completion, so file names come only through
// _complete_files; the "-e" line before it erases earlier rules, so sourcing again adds no
// duplicates. For "--out=src/", prefix is "--out=" and value is "src/", and each path is printed
// with the prefix back in front. Without "=", prefix is an empty list, and the quotes in
// "$prefix$path" matter: unquoted, the empty list would make the whole argument vanish. Quoting
// "$current" likewise keeps an empty word as an argument. Extensions are compared with the part
// before the tab, while the printed path keeps its description.
const std::string_view kFishTemplate = R"SCRIPT(# fish completion for @PROG@
# Written by "@PROG@ completion fish". To use it in the current shell:
#     @PROG@ completion fish | source
# or save it as ~/.config/fish/completions/@PROG@.fish.
# The candidates come from the program itself: "@PROG@ @COMPLETE@ WORDS... CURRENT"
# prints one candidate per line (a tab and a description may follow) and then a line
# ":DIRECTIVE" whose bits say: 1 error, 2 no space after the word, 4 no file names as a
# fallback, 8 complete file names (the candidates are extensions), 16 directory names.
# fish has no way to leave out the space, so bit 2 is ignored here.

function __@FUNC@_complete_files --argument-names kind current
    set -l extensions $argv
    set -e extensions[1..2]
    # For "--flag=value" only the value is a file name, but fish replaces the whole word.
    set -l prefix (string match -r -- '^-[^=]*=' $current)
    set -l value (string replace -r -- '^-[^=]*=' '' $current)
    set -l paths
    if test "$kind" = dirs
        set paths (__fish_complete_directories "$value")
    else
        set paths (__fish_complete_path "$value")
    end
    for path in $paths
        set -l name (string split -f1 \t -- $path)
        # Directories stay, so that the user can walk down to the files inside them.
        if test (count $extensions) -eq 0; or string match -q -- '*/' $name
            echo "$prefix$path"
            continue
        end
        for extension in $extensions
            if string match -q -- "*.$extension" $name
                echo "$prefix$path"
                break
            end
        end
    end
end

function __@FUNC@_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l program $words[1]
    set -e words[1]
    set -l lines ($program @COMPLETE@ $words "$current" 2>/dev/null)
    or return

    # Without a directive line the answer is no answer.
    set -l directive 1
    if string match -qr -- '^:[0-9]+$' $lines[-1]
        set directive (string sub -s 2 -- $lines[-1])
        set -e lines[-1]
    end

    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        __@FUNC@_complete_files dirs "$current"
        return
    end
    if test (math "bitand($directive, 8)") -ne 0
        __@FUNC@_complete_files files "$current" $lines
        return
    end

    set -l candidates
    for line in $lines
        test -n "$line"; and set -a candidates $line
    end
    if test (count $candidates) -eq 0
        if test (math "bitand($directive, 4)") -eq 0
            __@FUNC@_complete_files files "$current"
        end
        return
    end
    printf '%s\n' $candidates
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)SCRIPT";

}  // namespace binkeeper::cli::internal
