/*
 * Checks the lookup of function names by numeric code and the text built for a formula around a
 * given argument. Name lookups are tried at both ends of their tables and beyond, where they must
 * give a fixed fallback instead of reading past the end. Formulas are compared as exact text,
 * because brackets and the scalar or vector form depend on the argument and the flag.
 */
#include "vars/FunctionNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace zq {
namespace function_names_test {
namespace {

TEST(FunctionNamesTest, Tables) {
    EXPECT_STREQ(funTypeName(0), "0");
    EXPECT_STREQ(funTypeName(14), "()^{-1}");
    EXPECT_STREQ(funTypeName(15), " ().^2");
    EXPECT_STREQ(funTypeName(USER_CONV2D_VALID), "conv2d_valid");
    EXPECT_STREQ(funTypeName(USER_SQUARED_BATHTUB), "squared_bathtub");
    EXPECT_STREQ(funTypeName(41), "min");
    EXPECT_STREQ(funTypeName(42), "");
    // Codes are unsigned; this one lies above the range of a 32-bit int and must still count as
    // past the end.
    EXPECT_STREQ(funTypeName(4000000000u), "");
    // No code from 0 to 41 may lack a name, so a gap in the table fails here with its code.
    for (unsigned c = 0; c <= 41; ++c) EXPECT_GT(std::strlen(funTypeName(c)), 0u) << c;

    EXPECT_EQ(basicPFunKindName(0), "abs");
    EXPECT_EQ(basicPFunKindName(12), "negEntr");
    EXPECT_EQ(basicPFunKindName(16), "zero");
    EXPECT_EQ(basicPFunKindName(17), "unknown");
    EXPECT_TRUE(isIndicatorPFunKind(5));
    EXPECT_TRUE(isIndicatorPFunKind(8));
    EXPECT_FALSE(isIndicatorPFunKind(4));
    EXPECT_FALSE(isIndicatorPFunKind(9));
    // The cast wraps to the largest unsigned value, which must not fall into the indicator range 5
    // to 8.
    EXPECT_FALSE(isIndicatorPFunKind(static_cast<unsigned>(-1)));
}

TEST(FunctionNamesTest, Formulas) {
    struct Row {
        bool single;
        int kind;
        const char* x;
        const char* text;
    };
    // The flag picks the scalar or the vector form: kind 15 gives "x^2" or "x^T*x". For kinds 15
    // and 16 a plain name stays bare while an expression such as a*x-b gets brackets, since the
    // power or factor would otherwise bind to one part of it.
    const std::vector<Row> rows = {
        {true, 0, "x", "|x|"},
        {true, 1, "x", "e^{x}"},
        {true, 2, "x", "huber(x)"},
        {true, 3, "x", "squaredHinge(x)"},
        {true, 4, "a*x", "a*x"},
        {true, 5, "x", "I(x IN [0, 1])"},
        {true, 6, "x", "I(x==0)"},
        {true, 7, "x", "I(x>=0)"},
        {true, 8, "x", "I(x<=0)"},
        {true, 9, "x", "log(1+e^{x})"},
        {true, 10, "x", "max(x,0)"},
        {true, 11, "x", "min(x,0)"},
        {true, 12, "x", "(x)*log(x)"},
        {false, 12, "x", "(x).*log(x)"},
        {true, 13, "x", "(-log(x))"},
        {true, 14, "x", "1/(x)"},
        {true, 15, "x", "x^2"},
        {false, 15, "x", "x^T*x"},
        {true, 15, "a*x-b", "(a*x-b)^2"},
        {false, 15, "a*x-b", "(a*x-b)^T*(a*x-b)"},
        {true, 16, "y", "0*y"},
        {true, 16, "a*x-b", "0*(a*x-b)"},
        {true, 17, "x", "0"},
        {true, -1, "x", "0"},
        {true, 0, "", "||"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " " + r.x);
        EXPECT_EQ(basicPFunFormula(r.single, r.kind, r.x), r.text);
    }
    // Kinds 15 and 16 refuse an empty argument, whereas kind 0 accepts it and gives "||".
    EXPECT_THROW(basicPFunFormula(true, 15, ""), std::invalid_argument);
    EXPECT_THROW(basicPFunFormula(false, 16, ""), std::invalid_argument);
}

}  // namespace
}  // namespace function_names_test
}  // namespace zq
