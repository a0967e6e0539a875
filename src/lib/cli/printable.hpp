// Text from outside (a file name, a program's output) made safe to write to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace binkeeper::cli {

/// `text` with every control character but tab and line feed written as an escape, so that
/// it cannot move the cursor, rewrite the screen or set the title: C0 characters and DEL as
/// "\x1b", C1 characters as "\u009b", and bytes that are not UTF-8 as "\xff".
std::string EscapeControlCharacters(std::string_view text);

}  // namespace binkeeper::cli
