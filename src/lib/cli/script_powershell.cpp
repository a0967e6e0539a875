// The PowerShell completion script: a native argument completer that asks the program.
#include "lib/cli/scripts.hpp"

namespace binkeeper::cli::internal {

// The @( ) around the program call keeps a single output line an array; as a bare string,
// $lines[-1] would be its last character. For "prog build --o" with the cursor at the end, "--o"
// stops the loop and is passed once, as $current. Words right of the cursor are left out. The mask
// 24 is 8 + 16 and is tested before lines are read as candidates. A choice such as "my file" is
// inserted as 'my file', and a single quote inside is doubled. The trailing space is part of the
// inserted text unless bit 2 is set. The name stands in for a missing description because
// CompletionResult rejects an empty tooltip.
const std::string_view kPowerShellTemplate = R"SCRIPT(# powershell completion for @PROG@
# Written by "@PROG@ completion powershell". To use it in the current shell:
#     @PROG@ completion powershell | Out-String | Invoke-Expression
# The candidates come from the program itself: "@PROG@ @COMPLETE@ WORDS... CURRENT"
# prints one candidate per line (a tab and a description may follow) and then a line
# ":DIRECTIVE" whose bits say: 1 error, 2 no space after the word, 4 no file names as a
# fallback, 8 complete file names (the candidates are extensions), 16 directory names.

Register-ArgumentCompleter -CommandName '@PROG@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one under the cursor, as typed.
    $elements = @($CommandAst.CommandElements)
    $program = $elements[0].Extent.Text
    $words = @()
    foreach ($element in ($elements | Select-Object -Skip 1)) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        if ($WordToComplete -ne '' -and $element.Extent.EndOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }

    # Older PowerShell drops empty arguments to programs; a quoted pair survives as one.
    $current = $WordToComplete
    if ($current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or
            $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $current = '""'
    }

    $lines = @(& $program @COMPLETE@ @words $current 2>$null)
    # Without a directive line the answer is no answer.
    $directive = 1
    if ($lines.Count -gt 0 -and $lines[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        $lines = @($lines | Select-Object -SkipLast 1)
    }

    if ($directive -band 1) { return }
    # Returning nothing lets PowerShell complete file and directory names itself.
    if ($directive -band 24) { return }

    $results = @()
    foreach ($line in $lines) {
        if ($line -eq '') { continue }
        $name, $description = $line -split "`t", 2
        if (-not $description) { $description = $name }
        $text = $name
        if ($name -match '[\s''"`$();,{}@|&<>#]') { $text = "'" + ($name -replace "'", "''") + "'" }
        if (-not ($directive -band 2)) { $text += ' ' }
        $results += [System.Management.Automation.CompletionResult]::new(
            $text, $name, 'ParameterValue', $description)
    }
    if ($results.Count -eq 0 -and ($directive -band 4)) {
        # An empty choice keeps PowerShell from offering file names.
        return [System.Management.Automation.CompletionResult]::new(
            ' ', ' ', 'ParameterValue', ' ')
    }
    $results
}
)SCRIPT";

}  // namespace binkeeper::cli::internal
