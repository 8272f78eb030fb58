/*
 * Turns printf-style arguments into strings, plain or wrapped in ANSI colour codes. The variadic
 * functions open a va_list and hand it down; coloured output passes through one helper, so a
 * stream and a string receive the same bytes. None of the printing functions asks whether the
 * terminal shows colour, so a caller that cares must test that first.
 */
#include "util/Format.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

namespace util {

std::string vformat(const char* fmt, va_list args) {
    // Most texts fit on the stack; only longer ones pay for a second pass.
    char buffer[256];
    va_list copy;
    // The first pass reads a copy because vsnprintf uses up the list it is given, and args must
    // still stand at its start for a second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, fmt, copy);
    va_end(copy);
    if (length <= 0) return {};
    // The length leaves out the terminator, so 255 characters just fit and 256 need the second
    // pass.
    if (length < static_cast<int>(sizeof buffer)) return std::string(buffer, length);

    std::string text(static_cast<size_t>(length), '\0');
    const int again = std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    if (again < 0) return {};
    if (static_cast<size_t>(again) < text.size()) text.resize(static_cast<size_t>(again));
    return text;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    return text;
}

namespace {

std::string colored(int color, const char* fmt, va_list args) {
    std::string text;
    // Colour 3 gives ESC[0;33m; the range keeps the code to one digit.
    if (color >= 1 && color <= 7) {
        text += "\33[0;3";
        text += static_cast<char>('0' + color);
        text += 'm';
    }
    text += vformat(fmt, args);
    text += "\33[m";
    return text;
}

}  // namespace

void printColored(std::ostream& out, int color, const char* fmt, va_list args) {
    out << colored(color, fmt, args);
}

void printColored(std::ostream& out, int color, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    printColored(out, color, fmt, args);
    va_end(args);
}

std::string coloredString(int color, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = colored(color, fmt, args);
    va_end(args);
    return text;
}

bool terminalSupportsColor() {
    const char* term = std::getenv("TERM");
    if (term == nullptr) return false;
    static const char* const known[] = {
        "xterm",  "xterm-color",     "xterm-256color", "screen",
        "screen-256color", "tmux",   "tmux-256color",  "rxvt-unicode",
        "rxvt-unicode-256color",     "linux",          "cygwin",
    };
    bool listed = false;
    for (const char* name : known) listed = listed || std::strcmp(term, name) == 0;
    // Only standard output is tested, whatever stream is printed to later.
    return listed && isatty(STDOUT_FILENO) == 1;
}

}  // namespace util
