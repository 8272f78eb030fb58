// printf-style formatting into std::string and ANSI colour output.
#pragma once

#include <cstdarg>
#include <iosfwd>
#include <string>

namespace util {

// The formatted text, of any length. A format error gives the empty string.
std::string vformat(const char* fmt, va_list args);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes ESC[0;3<c>m when c is 1..7 (red, green, yellow, blue, magenta, cyan,
// white), then the text, then the reset ESC[m. Any other c writes no prefix.
void printColored(std::ostream& out, int color, const char* fmt, va_list args);
void printColored(std::ostream& out, int color, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// What printColored would write, as a string.
std::string coloredString(int color, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// True when TERM names a known colour terminal and standard output is a tty.
bool terminalSupportsColor();

}  // namespace util
