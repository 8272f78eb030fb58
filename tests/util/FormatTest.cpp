/*
 * Exercises the printf-style string helpers, their coloured variants and the check for colour
 * support on a terminal. The first tests compare returned text with strings built by hand. The
 * last one needs real process state: one guard object swaps file descriptor 1, another swaps the
 * TERM variable, and both put the old state back in their destructors so later tests see the
 * environment unchanged.
 */
#include "util/Format.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace format_test {

namespace {

TEST(Format, TextsOfEveryLengthComeBackWhole) {
    // The lengths cluster around 256, where a terminating null decides whether the text still
    // fits: 255 characters need 256 bytes.
    for (size_t n : {0u, 1u, 254u, 255u, 256u, 257u, 300u, 4096u, 100000u}) {
        SCOPED_TRACE(n);
        std::string arg(n, 'x');
        // front() and back() are undefined on an empty string. With one character, 'z' overwrites
        // 'a'.
        if (n) {
            arg.front() = 'a';
            arg.back() = 'z';
        }
        EXPECT_EQ(util::format("%s", arg.c_str()), arg);
        // A prefix pushes the text over the stack buffer's edge.
        EXPECT_EQ(util::format("[%d]%s|", 7, arg.c_str()), "[7]" + arg + "|");
    }
}

TEST(Format, EmptyAndPlainFormats) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    EXPECT_EQ(util::format(""), "");
#pragma GCC diagnostic pop
    EXPECT_EQ(util::format("%s", ""), "");
    // The star takes its width from the int argument 10, so "Iter" gets six trailing spaces.
    EXPECT_EQ(util::format("%-*s|%8.2f", 10, "Iter", 1.5), "Iter      |    1.50");
    EXPECT_EQ(util::format("%18lld", 42LL), std::string(16, ' ') + "42");
}

TEST(Format, ColouredOutput) {
    struct Row {
        int color;
        const char* expected;
    };
    // Colours outside 1 to 7 get no opening sequence, but the closing reset is still written.
    const Row rows[] = {
        {2, "\33[0;32mok\33[m"}, {1, "\33[0;31mok\33[m"}, {7, "\33[0;37mok\33[m"},
        {0, "ok\33[m"},          {8, "ok\33[m"},          {-3, "ok\33[m"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.color);
        std::ostringstream out;
        util::printColored(out, row.color, "%s", "ok");
        EXPECT_EQ(out.str(), row.expected);
        EXPECT_EQ(util::coloredString(row.color, "%s", "ok"), row.expected);
    }
    const std::string longText(1000, 'q');
    EXPECT_EQ(util::coloredString(3, "%s", longText.c_str()), "\33[0;33m" + longText + "\33[m");
}

// Points standard output somewhere else for the lifetime of the object.
class StdoutRedirect {
public:
    explicit StdoutRedirect(int fd) : saved_(dup(STDOUT_FILENO)) {
        // Flushes text buffered so far to the old destination before the descriptor changes.
        std::fflush(stdout);
        dup2(fd, STDOUT_FILENO);
    }
    ~StdoutRedirect() {
        // Anything printed during the redirection must leave the buffer before descriptor 1 is
        // restored.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

class TermVariable {
public:
    TermVariable() {
        // Copies the text, since a later setenv may invalidate the pointer. An empty optional
        // means TERM was unset.
        if (const char* t = std::getenv("TERM")) saved_ = t;
    }
    ~TermVariable() {
        if (saved_) setenv("TERM", saved_->c_str(), 1);
        else unsetenv("TERM");
    }
    void set(const char* value) {
        if (value) setenv("TERM", value, 1);
        else unsetenv("TERM");
    }

private:
    std::optional<std::string> saved_;
};

TEST(Format, ColourTerminalNeedsKnownTermAndTty) {
    TermVariable term;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    char fileName[] = "/tmp/format_test_XXXXXX";
    const int file = mkstemp(fileName);
    ASSERT_GE(file, 0);
    // The open descriptor keeps the nameless file usable until it is closed.
    unlink(fileName);

    struct Row {
        const char* term;
        bool onTty;
        bool expected;
    };
    const Row rows[] = {
        {"xterm", true, true},         {"screen-256color", true, true}, {"cygwin", true, true},
        {"linux", true, true},         {"xterm-kitty", true, false},    {"XTERM", true, false},
        {"", true, false},             {nullptr, true, false},          {"xterm", false, false},
        {"tmux-256color", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.term ? row.term : "(unset)") + (row.onTty ? " tty" : " file"));
        term.set(row.term);
        bool answer;
        {
            // The inner scope restores standard output before the expectation, so a failure
            // message reaches the real output.
            StdoutRedirect redirect(row.onTty ? tty : file);
            answer = util::terminalSupportsColor();
        }
        EXPECT_EQ(answer, row.expected);
    }
    close(file);
    close(tty);
    close(master);
}

}  // namespace

}  // namespace format_test
