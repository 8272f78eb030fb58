// The equality-row unsatisfiability checker: proportional coefficient rows
// against the proportions of the right-hand side.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expr/TestValues.h"
#include "linear/LinTerm.h"
#include "matrix/DenseMat.h"
#include "linear/Constraint.h"
#include "linear/UnSatChecker.h"

namespace zq {
namespace eq_row_checker_test {
namespace {

using testing::leaf;

// A rows x cols matrix given row by row.
ValuePtr mat(int rows, int cols, const std::vector<double>& byRows) {
    // Test data is written row by row for legibility, but leaf takes it column by column. For
    // example {1, 3, 2, 6} as a 2 x 2 matrix becomes {1, 2, 3, 6}.
    std::vector<double> colMajor(byRows.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) colMajor[i + j * rows] = byRows[i * cols + j];
    return leaf("M", rows, cols, colMajor);
}

ValuePtr column(const std::vector<double>& v) { return mat(static_cast<int>(v.size()), 1, v); }

TEST(EqRowNumericsTest, RowRatios) {
    // The entry ratios[i] is the factor that turns row 0 into row i + 1, so n rows give n - 1
    // ratios and a single row gives none.
    struct Row {
        const char* what;
        ValuePtr A;
        bool ok;
        std::vector<double> ratios;
    };
    // In "matrix" both columns agree, 2 / 1 = 6 / 3 = 2, while "independent" gives 2 against 7 /
    // 3. A zero anywhere in the first row is refused even if the rows are proportional, since no
    // quotient exists there. The two tiny entries bracket the tolerance: a gap of 1e-31 between
    // column ratios passes, 1e-29 does not.
    const Row rows[] = {
        {"column", column({1, 2, 4}), true, {2, 4}},
        {"matrix", mat(2, 2, {1, 3, 2, 6}), true, {2}},
        {"zero row", mat(2, 2, {1, 3, 0, 0}), true, {0}},
        {"one row", mat(1, 3, {1, 2, 3}), true, {}},
        {"independent", mat(2, 2, {1, 3, 2, 7}), false, {}},
        {"zero in first row", mat(2, 2, {1, 0, 2, 0}), false, {}},
        {"1e-31 apart", mat(2, 2, {1, 1, 0, 1e-31}), true, {0}},
        {"1e-29 apart", mat(2, 2, {1, 1, 0, 1e-29}), false, {}},
        {"NaN", mat(2, 2, {1, 1, 2, NAN}), false, {}},
        {"three rows", mat(3, 3, {1, 2, -3, 2, 4, -6, 0.5, 1, -1.5}), true, {2, 0.5}},
        {"third row breaks", mat(3, 3, {1, 2, 3, 2, 4, 6, 1, 1, 1}), false, {}},
        {"zero last in the first row", mat(3, 3, {1, 2, 0, 2, 4, 0, 3, 6, 0}), false, {}},
        {"zero first in the first row", mat(2, 3, {0, 1, 2, 0, 2, 4}), false, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The stale 99 shows that the output is reset on failure too. In "third row breaks" a
        // ratio of 2 fits the second row, yet the result must still be empty.
        std::vector<double> ratios = {99};
        EXPECT_EQ(eq_rows::rowRatios(*r.A, ratios), r.ok);
        EXPECT_EQ(ratios, r.ratios);
    }
}

TEST(EqRowNumericsTest, FurtherTermsFollowTheRatios) {
    const std::vector<double> r = {2};
    EXPECT_TRUE(eq_rows::followsRatios(*column({3, 6}), r));
    // A matrix follows the ratios when each of its columns does: 2 / 1, -2 / -1 and 10 / 5 are all
    // 2.
    EXPECT_TRUE(eq_rows::followsRatios(*mat(2, 3, {1, -1, 5, 2, -2, 10}), r));
    EXPECT_FALSE(eq_rows::followsRatios(*column({3, 7}), r));       // 7 / 3 is not 2
    EXPECT_FALSE(eq_rows::followsRatios(*column({0, 0}), r));       // zero first row
    EXPECT_FALSE(eq_rows::followsRatios(*column({1, 2, 4}), r));    // wrong row count
    EXPECT_FALSE(eq_rows::followsRatios(*leaf("s", 1, 1, {3}), r));  // a scalar factor
}

TEST(EqRowNumericsTest, RightHandSides) {
    struct Row {
        const char* what;
        std::vector<double> ratios;
        ValuePtr b;
        bool contradicts;
    };
    // The rounded rows fix the comparison as relative: scaling 0.1 and 0.3 by 1e-20 must change
    // nothing, while 3.0001e-20 against 3e-20 is still a contradiction. A ratio of 0 demands a
    // zero in that row of b, whatever the first row holds. A scalar, a row count that does not
    // match the ratios and NaN are answered with false, so they give no verdict of
    // unsatisfiability.
    const Row rows[] = {
        {"consistent", {2}, column({1, 2}), false},
        {"3 / 1 is not 2", {2}, column({1, 3}), true},
        {"first row 0, second not", {2}, column({0, 1}), true},
        {"both 0", {2}, column({0, 0}), false},
        {"three rows consistent", {2, 4}, column({1, 2, 4}), false},
        {"three rows broken", {2, 4}, column({1, 2, 5}), true},
        {"rounded data", {3}, column({0.1, 0.3}), false},  // 0.3 / 0.1 = 2.9999999999999996
        {"rounded data, scaled", {3}, column({1e-20 * 0.1, 1e-20 * 0.3}), false},
        {"small but real", {3}, column({1e-20, 3.0001e-20}), true},
        {"zero row of A", {0}, column({5, 0}), false},
        {"zero row of A, b not 0", {0}, column({5, 1e-3}), true},
        {"matrix", {2}, mat(2, 2, {1, 0, 2, 0}), false},
        {"matrix broken in column 1", {2}, mat(2, 2, {1, 1, 2, 3}), true},
        {"scalar", {3}, leaf("b", 1, 1, {1}), false},
        {"more rows than ratios", {2}, column({1, 2, 7}), false},
        {"NaN", {2}, column({1, NAN}), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(eq_rows::rhsContradicts(*r.b, r.ratios), r.contradicts);
    }
}

// Equalities sum_k A_k x_k == b over scalar variables, one object as both
// bounds.
class EqRowCheckerTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the storages must stay ahead of the
    // variables built from them.
    Memory mx{"x", 1}, my{"y", 1}, mw{"w", 2};
    Var x{mx}, y{my}, w{mw};
    EqMultiRowConstrChecker checker;

    Constraint equality(const std::vector<std::pair<ValuePtr, Var>>& terms, ValuePtr b) {
        Linear body;
        for (const auto& [A, v] : terms) body.addTerm(LinTerm(A, v));
        // The pointer is copied in a statement of its own because the arguments of one call have
        // no fixed evaluation order; copying b there could read it after the move.
        ValuePtr lo = b;
        return Constraint(std::move(lo), std::move(body), std::move(b));
    }
    // Takes its data column by column, unlike mat: {1, 2, 3, 6} here means the rows [1 3] and [2
    // 6].
    static ValuePtr dense(int r, int c, std::vector<double> colMajor) { return brask::makeDenseMat(r, c, colMajor); }
};

TEST_F(EqRowCheckerTest, ProportionalRows) {
    EXPECT_STREQ(checker.name(), "EqMultiRowConstrChecker");
    struct Row {
        const char* what;
        Constraint c;
        bool applies, unsat;
    };
    // "independent rows" has the solution x = -2, y = 1, so a verdict there would be wrong.
    // "single term" cannot be solved, 2x = 3 against x = 1, but lies outside what the checker
    // handles and must stay unjudged.
    const Row rows[] = {
        {"consistent", equality({{column({1, 2}), x}, {column({3, 6}), y}}, column({1, 2})), true, false},
        {"3 / 1 is not 2", equality({{column({1, 2}), x}, {column({3, 6}), y}}, column({1, 3})), true, true},
        {"first row 0, second not", equality({{column({1, 2}), x}, {column({3, 6}), y}}, column({0, 1})), true,
         true},
        {"both 0", equality({{column({1, 2}), x}, {column({3, 6}), y}}, column({0, 0})), true, false},
        {"three rows", equality({{column({1, 2, 4}), x}, {column({1, 2, 4}), y}}, column({1, 2, 4})), true, false},
        {"three rows broken", equality({{column({1, 2, 4}), x}, {column({1, 2, 4}), y}}, column({1, 2, 5})), true,
         true},
        // x = 0.1 solves it: rounding in 0.3 / 0.1 is no contradiction.
        {"rounded data", equality({{column({1, 3}), x}, {column({1, 3}), y}}, column({0.1, 0.3})), true, false},
        {"scalar right-hand side", equality({{column({1, 2}), x}, {column({3, 6}), y}}, leaf("b", 1, 1, {1})), true,
         false},
        {"independent rows", equality({{column({1, 2}), x}, {column({3, 7}), y}}, column({1, 3})), false, false},
        {"single term", equality({{column({1, 2}), x}}, column({1, 3})), false, false},
        {"one row", equality({{leaf("a", 1, 1, {2}), x}, {leaf("b", 1, 1, {3}), y}}, leaf("c", 1, 1, {1})), false,
         false},
        {"zero in the first row", equality({{column({0, 2}), x}, {column({3, 6}), y}}, column({1, 3})), false, false},
        {"a matrix over a 2-element variable",
         equality({{dense(2, 2, {1, 2, 3, 6}), w}, {column({1, 2}), y}}, column({1, 3})), true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(checker.applies(r.c), r.applies);
        // Asked without regard to applies, so isUnsat has to answer false by itself for
        // constraints the checker does not handle.
        EXPECT_EQ(checker.isUnsat(r.c), r.unsat);
    }
}

TEST_F(EqRowCheckerTest, OnlyEqualitiesOfLeftProducts) {
    Linear body;
    body.addTerm(LinTerm(column({1, 2}), x));
    body.addTerm(LinTerm(column({3, 6}), y));
    // The lower bounds 1 and 3 alone would break the ratio 2, but the system is solvable: x + 3y =
    // 2 lies in 1 to 5, and its double, 4, lies in 3 to 7.
    Constraint ineq(column({1, 3}), Linear(body), column({5, 7}));
    EXPECT_FALSE(ineq.isEquality());
    EXPECT_FALSE(checker.applies(ineq));
    EXPECT_FALSE(checker.isUnsat(ineq));

    // Elementwise products scale each row by its own factor: [1; 2] .* w is
    // diag(1, 2) w, whose rows are not multiples of each other. w0 + y0 = 1
    // and 2 w1 + 2 y1 = 3 hold together.
    Linear elementwise;
    // Both left factors have row ratio 2 and the right-hand side has 3 / 1, so judging by the
    // factors without looking at the operator would report a contradiction.
    elementwise.addTerm(LinTerm(column({1, 2}), TermOp::Elementwise, w, TermOp::MatrixProduct, nullptr, 1.0));
    Memory mu("u", 2);
    elementwise.addTerm(LinTerm(column({1, 2}), TermOp::Elementwise, Var(mu), TermOp::MatrixProduct, nullptr, 1.0));
    ValuePtr b = column({1, 3});
    // Sharing one object as both bounds, as equality() does, leaves the elementwise products as
    // the reason for the refusal.
    ValuePtr b2 = b;
    const Constraint c(std::move(b2), std::move(elementwise), std::move(b));
    EXPECT_FALSE(checker.applies(c));
    EXPECT_FALSE(checker.isUnsat(c));
}

}  // namespace
}  // namespace eq_row_checker_test
}  // namespace zq
