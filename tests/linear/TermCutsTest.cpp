// Cutting terms into rows, columns and elements: structure of the cuts and
// their values against the uncut term.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linear/LinTerm.h"
#include "LinearTestUtil.h"
#include "support/TermBuilders.h"

namespace zq {
namespace term_cuts_test {
namespace {

using lineartest::expectThrowAt;
using support::rawTerm;
using lineartest::indicesOf;
using lineartest::mat;
using lineartest::rowsOf;
using lineartest::Values;
using lineartest::wholeVar;
using Rows = std::vector<std::vector<double>>;

// X32, X22 and X23 are named by their rows and columns, but carry the variable names X, Y and Z.
// checkCuts evaluates the whole term and its pieces through the one Values member, because the
// comparison only means something if a variable has the same numbers in both.
class TermCuts : public ::testing::Test {
protected:
    Var X32 = wholeVar("X", 3, 2);
    Var X22 = wholeVar("Y", 2, 2);
    Var X23 = wholeVar("Z", 2, 3);
    Var t = wholeVar("t", 1, 1);
    Values values;

    // Every cut of every term agrees with the term's own values.
    void checkCuts(const LinTerm& term) {
        const MatrixShape s = term.shape();
        // Values come back column by column, so entry (r, c) sits at r + c * rows; in a 3 x 2
        // term, entry (1, 1) is all[1 + 1 * 3], that is all[4]. The loops below rely on this
        // layout.
        const std::vector<double> all = values.of(term);
        for (int r = 0; r < s.rows; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const LinTerm row = term.rowAt(r);
            EXPECT_EQ(row.rows(), 1);
            const auto rv = values.of(row);
            // A cut row may evaluate to a single number that holds for each column; index 0 is
            // then read for every c instead of running past the end.
            for (int c = 0; c < s.cols; ++c) EXPECT_NEAR(rv[rv.size() == 1 ? 0 : c], all[r + c * s.rows], 1e-12);
        }
        for (int c = 0; c < s.cols; ++c) {
            SCOPED_TRACE("column " + std::to_string(c));
            const LinTerm col = term.colAt(c);
            EXPECT_EQ(col.cols(), 1);
            const auto cv = values.of(col);
            for (int r = 0; r < s.rows; ++r) EXPECT_NEAR(cv[cv.size() == 1 ? 0 : r], all[r + c * s.rows], 1e-12);
        }
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.cols; ++c) {
                SCOPED_TRACE("element " + std::to_string(r) + "," + std::to_string(c));
                const LinTerm e = term.elementAt(r, c);
                EXPECT_TRUE(e.shape().isScalarShape());
                EXPECT_NEAR(values.of(e)[0], all[r + c * s.rows], 1e-12);
            }
        // The split is checked in both orders against the same column-major reference, so only the
        // index into the parts changes between the two passes.
        for (bool columnMajor : {true, false}) {
            SCOPED_TRACE(columnMajor ? "column-major split" : "row-major split");
            const std::vector<LinTerm> parts = term.toElementTerms(columnMajor);
            if (parts.size() == 1 && !s.isScalarShape()) {
                // A single inner-product term stands for the 1 x 1 value.
                continue;
            }
            // The count has to be asserted before parts[k] is read below. A failed ASSERT returns
            // from checkCuts only, so the caller still goes on to its next case.
            ASSERT_EQ(parts.size(), static_cast<std::size_t>(s.rows) * s.cols);
            for (int r = 0; r < s.rows; ++r)
                for (int c = 0; c < s.cols; ++c) {
                    // For a 3 x 2 term, element (2, 0) is part 2 + 0 * 3 = 2 in column-major order
                    // and part 0 + 2 * 2 = 4 in row-major order.
                    const std::size_t k = columnMajor ? r + c * s.rows : c + r * s.cols;
                    EXPECT_TRUE(parts[k].shape().isScalarShape());
                    EXPECT_NEAR(values.of(parts[k])[0], all[r + c * s.rows], 1e-12);
                }
        }
    }
};

TEST_F(TermCuts, ValuesOfEveryCut) {
    struct Case {
        const char* name;
        LinTerm t;
    };
    // The rawTerm arguments are left factor, left operator, variable, right operator, right factor
    // and coefficient, where operator 0 is the matrix product, 1 the elementwise product and 2 the
    // inner product. The cases cover each place a factor can stand, since a cut has to decide for
    // each of them whether the factor, the variable or both are cut.
    const std::vector<Case> cases = {
        {"x", LinTerm(X32, 2.0)},
        {"L x", LinTerm(mat({{1, 2, 3}, {4, 5, 6}}), X32, 2.0)},
        {"L .* x", rawTerm(mat({{1, 2}, {3, 4}, {5, 6}}), 1, X32, 0, nullptr, -1.0)},
        {"L .* x spread over columns", rawTerm(mat({{1}, {2}, {3}}), 1, X32, 0, nullptr)},
        {"x R", rawTerm(nullptr, 0, X32, 0, mat({{1, 2, 3}, {4, 5, 6}}), 3.0)},
        {"x .* R", rawTerm(nullptr, 0, X32, 1, mat({{1, 2}, {3, 4}, {5, 6}}))},
        {"L x R", rawTerm(mat({{1, 0, 2}, {0, 1, 1}}), 0, X32, 0, mat({{1, 2, 3}, {4, 5, 6}}), 0.5)},
        {"A t, t one element", LinTerm(mat({{1, 2}, {3, 4}}), t, 2.0)},
        {"t R, t one element", rawTerm(nullptr, 0, t, 0, mat({{1, 2, 3}}), 2.0)},
        {"constant", LinTerm(mat({{1, 2}, {3, 4}}), 3.0)},
        {"<L, x>", rawTerm(mat({{1, 2}, {3, 4}}), 2, X22, 0, nullptr, 5.0)},
        {"transposed view", [&] {
             Var v = X23;
             // Transposing makes the 2 x 3 view 3 x 2, the shape the 2 x 3 left factor needs, so
             // the term is 2 x 2. A cut that ignored the transposed flag would pick the wrong
             // elements here.
             v.view->transpose();
             return LinTerm(mat({{1, 2, 3}, {4, 5, 6}}), v);
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkCuts(c.t);
    }
}

TEST_F(TermCuts, CutStructure) {
    // Row r of L x is row r of L times the whole of x, and column c is the whole of L times column
    // c of x. Each cut therefore touches one side only.
    const LinTerm lx(mat({{1, 2, 3}, {4, 5, 6}}), X32);
    const LinTerm row = lx.rowAt(1);
    EXPECT_EQ(row.x.rows(), 3);  // x whole
    EXPECT_EQ(rowsOf(row.left), (Rows{{4, 5, 6}}));
    const LinTerm col = lx.colAt(1);
    EXPECT_EQ(col.left->rows, 2);  // L whole
    EXPECT_EQ(col.x.cols(), 1);

    const LinTerm one(X32.rowAt(0));  // a one-row term: row 0 is a copy
    EXPECT_TRUE(one.rowAt(0).equals(one));
    const LinTerm column(X32.colAt(1), 2.0);
    EXPECT_TRUE(column.colAt(0).equals(column));

    const LinTerm xr = rawTerm(nullptr, 0, X32, 0, mat({{1, 2, 3}, {4, 5, 6}}));
    // X32 * R is 3 x 3, and its column 2 is X32 times column 2 of R, which is why the variable
    // keeps both of its columns.
    const LinTerm xrCol = xr.colAt(2);
    EXPECT_EQ(xrCol.x.rows(), 3);  // x * R: the column cuts R only
    EXPECT_EQ(xrCol.x.cols(), 2);

    // The factor's entry (1, 2) is 6 and folds into the coefficient, leaving no left factor. The
    // variable's entry (1, 2) in a 2 x 3 column-major layout is element 1 + 2 * 2 = 5.
    const LinTerm elem = rawTerm(mat({{1, 2, 3}, {4, 5, 6}}), 1, X23, 0, nullptr).elementAt(1, 2);
    EXPECT_FALSE(elem.left);
    EXPECT_EQ(elem.coef, 6.0);
    EXPECT_EQ(indicesOf(elem.x), (std::vector<std::vector<long>>{{5}}));

    const LinTerm scalarTerm(t, 3.0);
    EXPECT_TRUE(scalarTerm.elementAt(4, 7).equals(scalarTerm));  // a 1 x 1 term for every (r, c)
}

TEST_F(TermCuts, ElementSplits) {
    const auto cm = LinTerm(X22, 2.0).toElementTerms(true);
    const auto rm = LinTerm(X22, 2.0).toElementTerms(false);
    ASSERT_EQ(cm.size(), 4u);
    std::vector<long> cmIdx, rmIdx;
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(cm[k].coef, 2.0);
        cmIdx.push_back(static_cast<long>(cm[k].x.view->firstIndex()));
        rmIdx.push_back(static_cast<long>(rm[k].x.view->firstIndex()));
    }
    // firstIndex gives the column-major position in the variable. Row-major order visits (0,0),
    // (0,1), (1,0), (1,1), which lie at positions 0, 2, 1, 3.
    EXPECT_EQ(cmIdx, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(rmIdx, (std::vector<long>{0, 2, 1, 3}));

    const auto consts = LinTerm(mat({{1, 2}, {3, 4}}), 3.0).toElementTerms(true);
    std::vector<double> coefs;
    for (const auto& c : consts) coefs.push_back(c.coef);
    // Each constant element becomes a bare coefficient: 3 times 1, 3, 2, 4, read down the columns.
    EXPECT_EQ(coefs, (std::vector<double>{3, 9, 6, 12}));

    const auto inner = rawTerm(mat({{1, 2}, {3, 4}}), 2, X22, 0, nullptr, 5.0).toElementTerms(true);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].coef, 5.0);
    // An inner product is already one number, so it is not split but rewritten as a row times a
    // column. L is flattened column by column to match the 4 x 1 variable, and the coefficient 5
    // stays outside.
    EXPECT_EQ(rowsOf(inner[0].left), (Rows{{1, 3, 2, 4}}));
    EXPECT_EQ(inner[0].x.rows(), 4);
    EXPECT_EQ(inner[0].x.cols(), 1);

    const auto xr = rawTerm(nullptr, 0, X23, 0, mat({{1, 2}, {3, 4}, {5, 6}}), 2.0).toElementTerms(true);
    // A 2 x 3 variable times a 3 x 2 factor is 2 x 2, hence four parts.
    ASSERT_EQ(xr.size(), 4u);
    for (const auto& e : xr) EXPECT_TRUE(e.shape().isScalarShape());
}

TEST_F(TermCuts, OutOfRangeCutsAreRefused) {
    const LinTerm lx(mat({{1, 2, 3}, {4, 5, 6}}), X32);
    // The two refusals differ in type: the product reports a dimension error, the bare variable a
    // std::out_of_range. The place of the first throw is pinned as well, so moving code in Value.h
    // means updating this expectation.
    expectThrowAt<DimConsistentException>([&] { lx.rowAt(5); }, "Value.h", 279);
    EXPECT_THROW(LinTerm(X32).rowAt(7), std::out_of_range);
}

}  // namespace
}  // namespace term_cuts_test
}  // namespace zq
