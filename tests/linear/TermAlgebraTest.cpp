// Per-term algebra that builds values: transposition, merging of like terms,
// left products with tiling, constant table entries, and the whole-memory
// normal form.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "linear/LinCoefTable.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "matrix/RowPermutationMatrix.h"
#include "LinearTestUtil.h"

namespace zq {
namespace term_algebra_test {
namespace {

using lineartest::indicesOf;
using lineartest::mat;
using lineartest::named;
using lineartest::rowsOf;
using lineartest::scalar;
using lineartest::wholeVar;
using Rows = std::vector<std::vector<double>>;

class TermAlgebra : public ::testing::Test {
protected:
    Var x = wholeVar("x", 3, 1);
    Var y = wholeVar("y", 1, 1);
};

TEST_F(TermAlgebra, Transpose) {
    const ValuePtr L = mat({{1, 2, 3}, {4, 5, 6}});
    LinTerm t(L, x, 2.0);
    // Transposing a product reverses it: (2 L x)' = 2 x' L'. The factor therefore moves to the
    // right side and is transposed itself, the view is marked as transposed, and the 2 x 1 shape
    // becomes 1 x 2.
    t.transpose();
    EXPECT_FALSE(t.left);
    ASSERT_TRUE(t.right);
    EXPECT_EQ(rowsOf(t.right), (Rows{{1, 4}, {2, 5}, {3, 6}}));
    EXPECT_EQ(t.rightOp, 0);
    EXPECT_TRUE(t.x.view->isTransposed());
    EXPECT_EQ(t.shape(), MatrixShape(1, 2));
    EXPECT_EQ(t.coef, 2.0);

    LinTerm c(L, 2.0);  // no variable: the factor stays on the left
    c.transpose();
    ASSERT_TRUE(c.left);
    EXPECT_FALSE(c.right);
    EXPECT_EQ(rowsOf(c.left), (Rows{{1, 4}, {2, 5}, {3, 6}}));

    // The second transpose has to bring the factor back to the left and clear the mark on the
    // view.
    LinTerm twice(L, x, 2.0);
    twice.transpose();
    twice.transpose();
    EXPECT_EQ(rowsOf(twice.left), rowsOf(L));
    EXPECT_FALSE(twice.x.view->isTransposed());
}

TEST_F(TermAlgebra, MergeRules) {
    {
        // With the same variable and no factors, merging just adds the coefficients: 3 + 2 = 5.
        LinTerm a(x, 3.0);
        a.merge(LinTerm(x, 2.0));
        EXPECT_EQ(a.coef, 5.0);
        EXPECT_FALSE(a.left);
    }
    {
        // Once a factor is present, both coefficients are multiplied into the merged matrix and
        // coef returns to 1; leaving it at 2 would count it twice. Entry (0, 1) is 2 * 2 + 3 * 2 =
        // 10.
        const ValuePtr F = mat({{1, 2, 0}, {0, 1, 0}, {0, 0, 1}});
        LinTerm a(F, x, 2.0);
        a.merge(LinTerm(F, x, 3.0));
        EXPECT_EQ(a.coef, 1.0);
        EXPECT_EQ(rowsOf(a.left), (Rows{{5, 10, 0}, {0, 5, 0}, {0, 0, 5}}));
    }
    {
        // 2x + 3Ax = (3A + 2I)x, in either order.
        const ValuePtr A = mat({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
        // The bare 2 reaches the diagonal alone: entry (1, 1) is 3 * 5 + 2 = 17, while entry (0,
        // 1) is 3 * 2 = 6.
        const Rows want{{5, 6, 9}, {12, 17, 18}, {21, 24, 29}};
        LinTerm a(x, 2.0);
        a.merge(LinTerm(A, x, 3.0));
        EXPECT_EQ(a.coef, 1.0);
        EXPECT_EQ(rowsOf(a.left), want);
        LinTerm b(A, x, 3.0);
        b.merge(LinTerm(x, 2.0));
        EXPECT_EQ(rowsOf(b.left), want);
    }
    {
        // With a one-element variable the bare 2 is added to every entry.
        const ValuePtr A = mat({{1}, {2}, {3}});
        LinTerm a(y, 2.0);
        a.merge(LinTerm(A, y, 3.0));
        EXPECT_EQ(rowsOf(a.left), (Rows{{5}, {8}, {11}}));
    }
    {
        // Constant terms: 3C + 2 = (3C + 2) with coefficient 1.
        const ValuePtr C = mat({{1, 0}, {0, 1}});
        // Here the 2 is a constant and not a multiple of the identity, so it is added to the
        // off-diagonal entries too: 3 * 0 + 2 = 2.
        LinTerm a(C, 3.0);
        a.merge(LinTerm(scalar(2.0)));
        EXPECT_EQ(a.coef, 1.0);
        EXPECT_EQ(rowsOf(a.left), (Rows{{5, 2}, {2, 5}}));
    }
    {
        // Right factors merge for x * R.
        const ValuePtr R1 = mat({{1, 2}}), R2 = mat({{3, 4}});
        // Both terms have their factor on the right, so the weighted sum is built there: 2 * [1 2]
        // + 1 * [3 4] = [5 8].
        LinTerm a(nullptr, zq::TermOp::MatrixProduct, y, zq::TermOp::MatrixProduct, R1, 2.0), b(nullptr, zq::TermOp::MatrixProduct, y, zq::TermOp::MatrixProduct, R2, 1.0);
        ASSERT_EQ(a.structureKind(), TermKind::RightFactor);
        a.merge(b);
        EXPECT_EQ(rowsOf(a.right), (Rows{{5, 8}}));
        EXPECT_FALSE(a.left);
    }
    {
        // Two-sided terms are never merged.
        const ValuePtr L = mat({{1, 2, 3}}), R = mat({{2}});
        LinTerm a(L, zq::TermOp::MatrixProduct, x, zq::TermOp::MatrixProduct, named("R", 1, 2), 2.0);
        // The copy must be taken before the merge, since merge changes its target in place.
        const LinTerm before = a;
        a.merge(a);
        EXPECT_TRUE(a.equals(before));
    }
}

TEST_F(TermAlgebra, MakeLeftProductTerm) {
    // The factor is passed as a variable because the call may replace the pointer. A 1 x 1 factor
    // is folded into the coefficient and no matrix is kept.
    ValuePtr three = scalar(3.0);
    const LinTerm folded = makeLeftProductTerm(three, x);
    EXPECT_EQ(folded.coef, 3.0);
    EXPECT_FALSE(folded.left);

    // Three columns match the three rows of x, so the pointer stays the same and the term shares
    // the caller's matrix.
    ValuePtr fits = mat({{1, 2, 3}});
    const ValuePtr before = fits;
    const LinTerm a = makeLeftProductTerm(fits, x);
    EXPECT_EQ(fits, before);
    EXPECT_EQ(a.left, before);

    ValuePtr column = mat({{1}, {2}});  // 2 x 1 against a 3-row x: tiled to 2 x 3
    const LinTerm b = makeLeftProductTerm(column, x);
    EXPECT_NE(column, before);
    EXPECT_EQ(column->rows, 2);
    EXPECT_EQ(column->cols, 3);
    // The caller's pointer now refers to the tiled matrix, and the term holds that same object
    // rather than a second copy.
    EXPECT_EQ(b.left, column);
    EXPECT_EQ(rowsOf(column), (Rows{{1, 1, 1}, {2, 2, 2}}));

    ValuePtr any = mat({{1, 2}});
    EXPECT_THROW(makeLeftProductTerm(any, Var()), DimConsistentException);  // no view: 0 columns
}

TEST_F(TermAlgebra, AppendConstantEntries) {
    LinCoefTable t(2, 2);
    // Zeros in the factor give no entry, so two of the four positions remain. The term's
    // coefficient is multiplied in: 2 * 3 = 6.
    LinTerm(mat({{1, 0}, {0, 3}}), 2.0).appendConstantEntries(t);
    ASSERT_EQ(t.entries.size(), 2u);
    EXPECT_EQ(t.entries[0], (LinCoefEntry{0, 0, emptyMemory(), 0, 2.0}));
    EXPECT_EQ(t.entries[1], (LinCoefEntry{1, 1, emptyMemory(), 0, 6.0}));
    EXPECT_TRUE(t.entries[0].isConstant());

    LinCoefTable u(1, 1);
    // A zero scalar appends nothing, so the table is still empty when 4 is added next and the
    // count of 1 is exact.
    LinTerm(scalar(0.0)).appendConstantEntries(u);
    EXPECT_TRUE(u.entries.empty());
    LinTerm(scalar(4.0)).appendConstantEntries(u);
    ASSERT_EQ(u.entries.size(), 1u);
    EXPECT_EQ(u.entries[0].coef, 4.0);
}

// ---- whole-memory normal form ----------------------------------------------------

TEST(WholeMemoryForm, WholeViewIsRebuilt) {
    const Var X = wholeVar("X", 3, 2);
    LinTerm t(X, 2.0);
    // The address is noted to show that a view which already covers the whole memory is still
    // replaced by a new object with the same elements.
    const MemSet* oldView = t.x.view.get();
    t.toWholeMemoryForm();
    EXPECT_NE(t.x.view.get(), oldView);
    EXPECT_TRUE(t.x == X);
    EXPECT_FALSE(t.x.view->isTransposed());
    EXPECT_EQ(t.coef, 2.0);
    EXPECT_FALSE(t.left);
}

TEST(WholeMemoryForm, TransposedRowBecomesPlainRow) {
    Memory m("v", 4);
    Var col(m);
    // For a single row or column, transposing does not change the order of the elements, so the
    // mark can be dropped and a plain 1 x 4 view takes its place.
    col.view->transpose();  // 1 x 4
    LinTerm t(col);
    t.toWholeMemoryForm();
    EXPECT_EQ(t.x.rows(), 1);
    EXPECT_EQ(t.x.cols(), 4);
    EXPECT_FALSE(t.x.view->isTransposed());
    EXPECT_EQ(indicesOf(t.x), (std::vector<std::vector<long>>{{0, 1, 2, 3}}));
}

TEST(WholeMemoryForm, TransposedMatrixKeepsItsElements) {
    Memory m("M", 6);
    Var X(m, RangeList{{0, 6}}, 2, 3);
    X.view->transpose();  // 3 x 2, element (i, j) stored at j + 2 i
    // The rows read {0, 1}, {2, 3}, {4, 5}. A plain 3 x 2 view would read {0, 3}, {1, 4}, {2, 5},
    // so clearing the mark without reordering would be noticed.
    const auto before = indicesOf(X);
    LinTerm t(X);
    t.toWholeMemoryForm();
    EXPECT_EQ(t.x.rows(), 3);
    EXPECT_EQ(t.x.cols(), 2);
    EXPECT_EQ(indicesOf(t.x), before);
}

TEST(WholeMemoryForm, SelectionMovesIntoTheLeftFactor) {
    Memory m("x", 4);
    // The view selects elements 1 and 2 of 4. Writing it as S * x with a 2 x 4 selection S moves
    // the columns of L to columns 1 and 2 of the product and leaves columns 0 and 3 zero.
    const Var part(m, RangeList{{1, 3}});
    const ValuePtr L = mat({{1, 2}, {3, 4}, {5, 6}});
    LinTerm t(L, part, 2.5);
    t.toWholeMemoryForm();
    EXPECT_EQ(t.coef, 2.5);
    EXPECT_TRUE(t.x.view->isWhole());
    EXPECT_EQ(t.x.rows(), 4);
    EXPECT_EQ(t.x.cols(), 1);
    EXPECT_EQ(rowsOf(t.left), (Rows{{0, 1, 2, 0}, {0, 3, 4, 0}, {0, 5, 6, 0}}));  // L * S

    // Without a factor the selection itself becomes the left factor, stored as a permutation
    // matrix, with its 1 at the column of element 2.
    LinTerm s(Var(m, std::pair<long, long>(2, 3)), 3.0);
    s.toWholeMemoryForm();
    EXPECT_EQ(rowsOf(s.left), (Rows{{0, 0, 1, 0}}));
    EXPECT_EQ(s.coef, 3.0);
    EXPECT_TRUE(dynamic_cast<const brask::RowPermutationMatrix*>(s.left.get()));
}

TEST(WholeMemoryForm, OrderOfTheViewIsKept) {
    Memory m("x", 3);
    // Row i has its 1 in the column of the i-th element of the view, so the order 2, 0, 1 can be
    // read off the rows.
    LinTerm t(Var(m, RangeList{{2, 3}, {0, 2}}));  // x2, x0, x1
    t.toWholeMemoryForm();
    EXPECT_EQ(rowsOf(t.left), (Rows{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}));
}

TEST(WholeMemoryForm, SelectionOfALargeVariableStaysSparse) {
    // Two elements of a million-element variable under a dense 4 x 2 factor:
    // the product has 8 entries, not 4 million.
    Memory m("big", 1000000);
    const Var part(m, RangeList{{0, 2}});
    LinTerm t(mat({{1, 2}, {3, 4}, {5, 6}, {7, 8}}), part);
    t.toWholeMemoryForm();
    auto* left = dynamic_cast<const brask::Matrix*>(t.left.get());
    ASSERT_TRUE(left);
    EXPECT_EQ(left->rows, 4);
    EXPECT_EQ(left->cols, 1000000);
    EXPECT_EQ(left->nonZeroCount(), 8);
    EXPECT_FALSE(dynamic_cast<const brask::DenseMat<double>*>(t.left.get()));
    // The view starts at element 0, so the columns of the factor keep their numbers and the 8
    // stays at row 3, column 1.
    EXPECT_EQ(left->get(3, 1), 8.0);
}

TEST(WholeMemoryForm, MismatchedFactorIsRefusedUnchanged) {
    Memory m("x", 4);
    // The factor has 3 columns but the view has 2 elements. The copy below shows that the term is
    // not left half rewritten when the exception is thrown.
    LinTerm t(mat({{1, 2, 3}}), Var(m, RangeList{{1, 3}}));
    const LinTerm before = t;
    EXPECT_THROW(t.toWholeMemoryForm(), DimConsistentException);
    EXPECT_TRUE(t.equals(before));
}

TEST(WholeMemoryForm, TermsWithoutVariableAreLeftAlone) {
    // A term without a variable has no view to extend. Both a constant term and a default one must
    // pass through without a view being created.
    LinTerm c(mat({{1, 2}}), 2.0);
    c.toWholeMemoryForm();
    EXPECT_FALSE(c.x.view);
    LinTerm none;
    none.toWholeMemoryForm();
    EXPECT_FALSE(none.x.view);
}

TEST(WholeMemoryForm, NormalizeTermsRewritesEveryTerm) {
    Memory m("x", 4);
    Linear f;
    // Both terms view single elements of the same memory. They are rewritten one by one and not
    // merged: the second still stands at index 1 with its own row [0 0 0 1], and the constant is
    // untouched.
    f.terms.emplace_back(Var(m, RangeList{{0, 1}}), 2.0);
    f.terms.emplace_back(Var(m, RangeList{{3, 4}}), 3.0);
    f.constant = 1.0;
    f.normalizeTerms();
    for (const auto& t : f.terms) EXPECT_TRUE(t.x.view->isWhole());
    EXPECT_EQ(rowsOf(f.terms[1].left), (Rows{{0, 0, 0, 1}}));
    EXPECT_EQ(f.constant, 1.0);
}

}  // namespace
}  // namespace term_algebra_test
}  // namespace zq
