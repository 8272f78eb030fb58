/*
 * Checks text helpers, the sparse matrix printers and the scope guard, mostly through tables whose
 * rows pair an input with its exact result. The edge rows matter most: empty text, separators with
 * nothing between them, numbers beyond 64 bits and widths below zero. The printers write to
 * stdout, so their output is captured and compared as a whole, spaces included. The guard tests
 * share one log that shows which actions ran and in what order.
 */
#include "util/StringUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/ScopeGuard.h"

namespace string_util_test {

namespace {

using Strings = std::vector<std::string>;

TEST(StringUtil, TrimAndSuffixes) {
    const std::string padded = "  a b \t";
    EXPECT_EQ(util::trim(padded.data(), padded.size()), "a b");
    EXPECT_EQ(util::trim("   "), "");
    EXPECT_EQ(util::trim(""), "");
    EXPECT_EQ(util::trim("\n\vx\f\r"), "x");
    EXPECT_EQ(util::trim("abc", 2), "ab");  // only the given length counts

    struct Row {
        const char* text;
        const char* suffix;
        bool ends;
        const char* removed;
    };
    const Row rows[] = {
        {"graph.dot", ".dot", true, "graph"}, {".dot", "graph.dot", false, ".dot"},
        {"graph.dot", "", true, "graph.dot"}, {".txt", ".txt", true, ".txt"},
        {"abc.txt", ".txt", true, "abc"},     {"abc.txt", ".dot", false, "abc.txt"},
        {"", "", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.suffix);
        EXPECT_EQ(util::endsWith(row.text, row.suffix), row.ends);
        // Text that lacks the suffix comes back unchanged, also when the suffix is longer than the
        // text, as with ".dot" and "graph.dot".
        EXPECT_EQ(util::removeSuffix(row.text, row.suffix), row.removed);
    }
    // Passes the same object as both arguments; a string counts as its own suffix.
    const std::string same = "x";
    EXPECT_TRUE(util::endsWith(same, same));
}

TEST(StringUtil, CStringHelpers) {
    struct Row {
        const char* in;
        const char* out;
    };
    // Text made only of blanks keeps one of them, so "   " becomes " " and not "". A tab is no
    // blank here: "a\t " loses the space and stops at the tab.
    const Row blanks[] = {{"ab  ", "ab"}, {"   ", " "}, {"a\t ", "a\t"}, {"", ""}, {"x", "x"}};
    for (const Row& row : blanks) {
        SCOPED_TRACE(row.in);
        // trimTrailingBlanks edits its argument in place, so it needs a writable copy; the + 1
        // takes the terminator along.
        std::vector<char> buffer(row.in, row.in + std::strlen(row.in) + 1);
        util::trimTrailingBlanks(buffer.data());
        EXPECT_STREQ(buffer.data(), row.out);
    }

    char* copy = util::duplicateString("hello");
    EXPECT_STREQ(copy, "hello");
    // The caller owns the copy and releases it with free, so duplicateString must keep allocating
    // in a way that matches free, not with new[].
    std::free(copy);
    EXPECT_EQ(util::duplicateString(nullptr), nullptr);

    const char* hay = "abcabc";
    EXPECT_EQ(util::findSubstring(hay, "ca"), hay + 2);
    EXPECT_EQ(util::findSubstring(hay, "x"), nullptr);
    // An empty needle is not found, unlike strstr, which would return the start of the text.
    EXPECT_EQ(util::findSubstring(hay, ""), nullptr);
    EXPECT_EQ(util::findSubstring("", "a"), nullptr);

    EXPECT_EQ(util::stripEnds("(abc)"), "abc");
    // The first and last characters go whatever they are, so two characters leave nothing, and
    // empty text must stay empty.
    EXPECT_EQ(util::stripEnds("ab"), "");
    EXPECT_EQ(util::stripEnds("abc"), "b");
    EXPECT_EQ(util::stripEnds(""), "");
}

TEST(StringUtil, Comparisons) {
    struct Row {
        const char* a;
        const char* b;
        bool space;
        bool layout;
    };
    const Row rows[] = {
        {"a b", "ab", true, false},
        {"a", "", false, false},
        {"", "", true, true},
        {"a\nb", "ab", true, true},
        {"a \n b", "a b", true, true},
        {" x", "x", true, false},
        {"\n\nx", "x", true, true},
        {"a  \t b", "a b", true, true},
        {"x  ", "x", true, true},
        {"x", "y", false, false},
        {"ab", "abc", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.a << "\" vs \"" << row.b << '"');
        // The first comparison drops all blanks and line breaks, so " x" equals "x". The layout
        // one drops line breaks and trailing blanks and treats a run of blanks as one, but a
        // leading blank or a blank between letters still counts: "a b" differs from "ab".
        EXPECT_EQ(util::equalsIgnoringSpace(row.a, row.b), row.space);
        EXPECT_EQ(util::equalsIgnoringLayout(row.a, row.b), row.layout);
        EXPECT_EQ(util::equalsIgnoringLayout(row.b, row.a), row.layout);
    }
}

TEST(StringUtil, SplittingAndReplacing) {
    // The first entry shows that pieces are appended to what the vector already holds. The lone
    // blank between the commas is trimmed to "" and kept, whereas separators that touch, as in the
    // next case, give no piece.
    Strings out{"kept"};
    util::splitAnyOf("a, ,b", ",", out);
    EXPECT_EQ(out, (Strings{"kept", "a", "", "b"}));
    out.clear();
    util::splitAnyOf(",,a;;b,", ",;", out);
    EXPECT_EQ(out, (Strings{"a", "b"}));
    out.clear();
    util::splitAnyOf("  whole  ", "", out);
    EXPECT_EQ(out, (Strings{"whole"}));
    out.clear();
    util::splitAnyOf("", ",", out);
    EXPECT_TRUE(out.empty());

    // Unlike splitAnyOf, split drops a piece that is empty after trimming, so the blank between
    // the semicolons vanishes.
    EXPECT_EQ(util::split("a; ;b;", ";"), (Strings{"a", "b"}));
    // The separator matches as a whole string; the four colons are two separators with an empty,
    // dropped piece between them.
    EXPECT_EQ(util::split("a::b::::c", "::"), (Strings{"a", "b", "c"}));
    EXPECT_EQ(util::split("", ";"), Strings{});
    EXPECT_EQ(util::split(" x y ", ""), Strings{"x y"});

    // The output grows when it is too short; the last piece is appended again.
    Strings into;
    EXPECT_EQ(util::splitInto("a;b;c", ";", into), 3);
    EXPECT_EQ(into, (Strings{"a", "b", "c", "c"}));
    Strings longer{"1", "2", "3", "4"};
    // Existing slots are overwritten from the front and the rest stay: x and y replace 1 and 2,
    // then 3 and 4 remain, and the last piece y is appended. Callers must use the returned count,
    // not the vector's size.
    EXPECT_EQ(util::splitInto("x; y", ";", longer), 2);
    EXPECT_EQ(longer, (Strings{"x", "y", "3", "4", "y"}));
    Strings none{"z"};
    // With no piece left there is no last one to append, so the vector is untouched.
    EXPECT_EQ(util::splitInto(" ; ", ";", none), 0);
    EXPECT_EQ(none, Strings{"z"});

    // Replaced text is not searched again; otherwise "a" to "aa" would never finish.
    EXPECT_EQ(util::replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(util::replaceAll("x.y.z", ".", "::"), "x::y::z");
    EXPECT_EQ(util::replaceAll("abc", "", "-"), "abc");
    EXPECT_EQ(util::replaceAll("abab", "ab", ""), "");
}

TEST(StringUtil, PadRepeatRandom) {
    EXPECT_EQ(util::pad("ab", 5, true), "ab   ");
    EXPECT_EQ(util::pad("ab", 5, false), "   ab");
    // The width is exact, so longer text is cut to it: width 3 keeps "abc" and width 0 keeps
    // nothing. A negative width leaves the text as it is.
    EXPECT_EQ(util::pad("abcdef", 3, true), "abc");
    EXPECT_EQ(util::pad("abc", 3, false), "abc");
    EXPECT_EQ(util::pad("abc", -1, true), "abc");
    EXPECT_EQ(util::pad("abc", 0, true), "");
    EXPECT_EQ(util::repeat("ab", 3), "ababab");
    EXPECT_EQ(util::repeat("ab", -1), "");
    EXPECT_EQ(util::repeat("ab", 0), "");

    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string s = util::randomString(10);
        ASSERT_EQ(s.size(), 10u);
        for (char c : s) EXPECT_TRUE(c >= 'a' && c <= 'z') << s;
        seen.insert(s);
    }
    // Asks for more than 15 different strings out of 20, not for 20, so that a chance repeat does
    // not fail the test while a constant result does.
    EXPECT_GT(seen.size(), 15u);
    EXPECT_EQ(util::randomString(0), "");
}

TEST(StringUtil, ReadInteger) {
    struct Row {
        const char* input;
        int64_t value;
        int next;  // next character left in the stream, or -1 for none
    };
    // A run of signs is accepted, but a blank after the sign ends the number, so "- 5" gives 0.
    // Values outside the 64-bit range stop at its nearest end instead of wrapping.
    const Row rows[] = {
        {" --+12x", 12, 'x'},
        {"-7 8", -7, '8'},
        {"\t+42", 42, -1},
        {"0", 0, -1},
        {"- 5", 0, '5'},
        {"99999999999999999999", INT64_MAX, -1},
        {"-9223372036854775808", INT64_MIN, -1},
        {"-99999999999999999999;", INT64_MIN, ';'},
        {"9223372036854775807", INT64_MAX, -1},
        {"abc", 0, 'a'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        std::istringstream in(row.input);
        EXPECT_EQ(util::readInteger(in), row.value);
        // Reading a number up to the end of the input sets the stream's state bits; without
        // clearing them a remaining character could not be read.
        in.clear();
        std::string rest;
        in >> rest;
        // The extraction above skips blanks, so `next` is the next visible character: '8' for "-7
        // 8".
        if (row.next < 0) EXPECT_TRUE(rest.empty()) << rest;
        else EXPECT_EQ(rest.empty() ? -1 : rest[0], row.next);
    }
}

TEST(StringUtil, SparseRowPrinting) {
    // 3x4 matrix: row 0 has (0,1)=1.5 and (0,3)=2; row 1 is empty; row 2 has (2,0)=-1.
    const double values[] = {1.5, 2.0, -1.0};
    // Row r owns entries rowStart[r] up to, not including, rowStart[r + 1]; row 1 spans 2 to 2 and
    // is empty.
    const int rowStart[] = {0, 2, 2, 3};
    const int colIndex[] = {1, 3, 0};
    const int rows[] = {2, 0, 1};
    testing::internal::CaptureStdout();
    // Rows print in the order listed, here 2, 0, 1. A zero before a stored entry prints as "0 , "
    // and one after the last entry as "0, ", so the spacing in the expected text is deliberate.
    util::printSparseRows(4, 3, rows, values, rowStart, colIndex);
    const std::string line(34, '=');
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              line + "\n-1.000000, 0, 0, 0, \n0 , 1.500000, 0 , 2.000000, \n0, 0, 0, 0, \n" +
                  line + "\n");

    const double diag[] = {1, 2};
    const int start2[] = {0, 1, 2};
    const int col2[] = {0, 1};
    testing::internal::CaptureStdout();
    util::printSparseMatrix(2, diag, start2, col2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              line + "\n1.000000, 0, \n0 , 2.000000, \n" + line + "\n");
}

TEST(ScopeGuard, RunsActionsAtStartAndEnd) {
    std::vector<std::string> log;
    {
        util::ScopeGuard guard([&] { log.push_back("start"); }, [&] { log.push_back("end"); });
        EXPECT_EQ(log, Strings{"start"});
    }
    EXPECT_EQ(log, (Strings{"start", "end"}));

    log.clear();
    { util::ScopeGuard guard(nullptr, [&] { log.push_back("end"); }); }
    EXPECT_EQ(log, Strings{"end"});

    log.clear();
    { util::ScopeGuard guard([&] { log.push_back("start"); }, nullptr); }
    EXPECT_EQ(log, Strings{"start"});

    // A throwing start propagates and the end action never runs.
    log.clear();
    // When the constructor throws, the object never came to exist, so no destructor runs that
    // could call the end action.
    EXPECT_THROW(util::ScopeGuard([] { throw std::runtime_error("no"); },
                                  [&] { log.push_back("end"); }),
                 std::runtime_error);
    EXPECT_TRUE(log.empty());

    // A throwing end action does not escape the destructor.
    EXPECT_NO_THROW({ util::ScopeGuard guard(nullptr, [] { throw std::runtime_error("late"); }); });
}

}  // namespace

}  // namespace string_util_test
