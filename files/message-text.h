#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Names from outside the program (paths, the working directory, what a file
// system says about them) as a message shows them: every control character
// (C0, DEL and C1), every byte that is not part of valid UTF-8 and the
// backslash are written as escapes, "\x1b", "\xff", "\\", so that a name can
// neither move the terminal's cursor nor pass for text of the program's
// own; printable UTF-8 ("é") stays as it is.

// The room the escaped text takes: at most four bytes for each of text's.
std::size_t escapedSize(std::string_view text);

// Writes the escaped text at out, which has room for escapedSize(text), and
// returns the end of what was written. Allocates nothing.
char* writeEscaped(char* out, std::string_view text);

std::string escaped(std::string_view text);
