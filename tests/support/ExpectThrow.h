// The check of an exception of the core: its type, the (file, line) it
// reports and, when asked, its message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "util/MyException.h"

namespace zq::support {

// Runs f and expects an E reporting (file, line); with `what` also that
// what() text, with flags >= 0 also those flags.
template <class E = DimConsistentException>
void expectThrowAt(const std::function<void()>& f, const std::string& file, int line,
                   const char* what = nullptr, int flags = -1) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << file << ":" << line;
    } catch (const E& e) {
        EXPECT_EQ(e.file(), file);
        EXPECT_EQ(e.line(), line);
        if (flags >= 0) {
            EXPECT_EQ(e.flags(), flags);
        }
        if (what != nullptr) {
            EXPECT_STREQ(e.what(), what);
        }
    }
}

// Runs f and expects an E reporting (file, line) without a message of its own:
// its what() text is then the class's own, naming class and location.
template <class E = DimConsistentException>
void expectThrowWithoutMessageAt(const std::function<void()>& f, const std::string& file, int line,
                                 int flags = -1) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << file << ":" << line;
    } catch (const E& e) {
        EXPECT_EQ(e.file(), file);
        EXPECT_EQ(e.line(), line);
        if (flags >= 0) {
            EXPECT_EQ(e.flags(), flags);
        }
        EXPECT_EQ(e.message(), "");
        EXPECT_STREQ(e.what(), E(file, line).what());
    }
}

}  // namespace zq::support
