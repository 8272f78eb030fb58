// Term simplification and one-sided products: the canonical shape, the
// matrix-product rewrite, products with values and terms, and their errors.
#include <gtest/gtest.h>

#include <vector>

#include "matrix/BinaryOp.h"
#include "matrix/ValueAlgebra.h"
#include "linear/LinTerm.h"
#include "matrix/DenseMat.h"
#include "matrix/StructuredMatrix.h"
#include "LinearTestUtil.h"
#include "support/TermBuilders.h"

namespace zq {
namespace term_simplify_test {
namespace {

using lineartest::expectNear;
using lineartest::expectThrowAt;
using support::rawTerm;
using lineartest::mat;
using lineartest::named;
using lineartest::rowsOf;
using lineartest::scalar;
using lineartest::Values;
using lineartest::wholeVar;
using Rows = std::vector<std::vector<double>>;

// A null pointer gives false, because dynamic_cast of a null pointer yields null.
bool isMatrix(const ValuePtr& v) { return dynamic_cast<const brask::Matrix*>(v.get()) != nullptr; }

// x and X view the same memory: ranges are half-open, so x is elements 0 to 2 and X is elements 0
// to 5, read column by column as 3 x 2. y is a separate 1 x 1 variable for the cases where a
// scalar variable can move past a factor.
class TermSimplify : public ::testing::Test {
protected:
    Memory m{"m", 12};
    Var x = Var(m, RangeList{{0, 3}});      // 3 x 1
    Var X = Var(m, RangeList{{0, 6}}, 3, 2);  // 3 x 2
    Var y = wholeVar("y", 1, 1);
    Values values;
};

TEST_F(TermSimplify, CanonicalShapes) {
    // Each case: the simplified term's structure, and its value unchanged.
    struct Case {
        const char* name;
        LinTerm t;
        int kind;
        bool left, right;
        double coef;
    };
    // The same three elements as x, laid out as a row, so that row * R with a 3 x 1 factor is 1 x
    // 1.
    const Var row = Var(m, RangeList{{0, 3}}, 1, 3);
    // Folded scalars end up in the coefficient: 1 + 1 = 2 times 3 gives 6, and the uniform factor
    // 2.5 times 2 gives 5. A factor on the right moves left whenever the result allows it; only a
    // true matrix product on the right keeps RightFactor.
    const std::vector<Case> cases = {
        {"0 * L x R keeps x only", rawTerm(mat({{1, 2, 3}}), 0, x, 0, mat({{2.0, 1.0}}), 0.0), TermKind::LeftProduct,
         false, false, 0.0},
        {"a factor simplifying to a scalar folds",
         rawTerm(makeChecked<PlusOp>(scalar(1.0), scalar(1.0)), 0, x, 0, nullptr, 3.0), TermKind::LeftProduct, false,
         false, 6.0},
        {"x .* R moves R left", rawTerm(nullptr, 0, x, 1, mat({{1}, {2}, {3}}), 1.0), TermKind::LeftElementwise, true,
         false, 1.0},
        {"<x, R> moves R left", rawTerm(nullptr, 0, x, 2, mat({{1}, {2}, {3}}), 1.0), TermKind::LeftInner, true, false,
         1.0},
        {"1x1 x R is transposed", rawTerm(nullptr, 0, row, 0, mat({{1}, {2}, {3}}), 2.0), TermKind::LeftProduct, true,
         false, 2.0},
        {"uniform elementwise factor folds", rawTerm(mat({{2.5}, {2.5}, {2.5}}), 1, x, 0, nullptr, 2.0),
         TermKind::LeftProduct, false, false, 5.0},
        {"x R with a matrix R stays", rawTerm(nullptr, 0, X, 0, mat({{1, 2}, {3, 4}}), 1.0), TermKind::RightFactor, false,
         true, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference values are taken from the untouched case, since simplify() rewrites its
        // term in place.
        const std::vector<double> before = values.of(c.t);
        LinTerm t = c.t;
        t.simplify();
        EXPECT_EQ(t.structureKind(), c.kind);
        EXPECT_EQ(static_cast<bool>(t.left), c.left);
        EXPECT_EQ(static_cast<bool>(t.right), c.right);
        EXPECT_EQ(t.coef, c.coef);
        // A dropped factor must also reset its operator to 0, so that two terms with no factor on
        // that side do not differ by a leftover operator.
        if (!t.left) {
            EXPECT_EQ(t.leftOp, 0);
        } else {
            EXPECT_TRUE(isMatrix(t.left));
        }
        if (!t.right) {
            EXPECT_EQ(t.rightOp, 0);
        } else {
            EXPECT_TRUE(isMatrix(t.right));
        }
        EXPECT_TRUE(t.checkShape());
        // With coefficient 0 the original is 1 x 3 times 3 x 1 times 1 x 2, so 1 x 2, while the
        // simplified term keeps only the 3 x 1 variable. The value counts differ and cannot be
        // compared entry by entry.
        if (c.coef != 0.0) {
            expectNear(values.of(t), before);  // a zero term loses its shape here
        }
        // Simplifying must be idempotent: a second pass over a canonical term has nothing left to
        // change.
        LinTerm again = t;
        again.simplify();
        EXPECT_TRUE(again.equals(t));
    }
}

// A 1 x 3 row times a 3 x 1 factor is a single number and so equals its own transpose. This lets R
// * moves be written as R^T x^T: the factor becomes the row [1 2 3] on the left and the variable a
// transposed 3 x 1 view.
TEST_F(TermSimplify, TransposedRightProduct) {
    const Var row = Var(m, RangeList{{0, 3}}, 1, 3);
    LinTerm t = rawTerm(nullptr, 0, row, 0, mat({{1}, {2}, {3}}));
    t.simplify();
    EXPECT_EQ(rowsOf(t.left), (Rows{{1, 2, 3}}));
    EXPECT_TRUE(t.x.view->isTransposed());
    EXPECT_EQ(t.x.rows(), 3);
}

TEST_F(TermSimplify, RepeatedElementColumn) {
    Memory r("r", 10);
    // Each range [7, 8) holds element 7 alone, so four of them make a 4 x 1 column that repeats
    // one element.
    const Var rep(r, RangeList{{7, 8}, {7, 8}, {7, 8}, {7, 8}});
    ASSERT_EQ(rep.rows(), 4);

    LinTerm plain(rep, 2.0);
    plain.simplify();
    EXPECT_TRUE(plain.x.isScalar());
    EXPECT_EQ(plain.x.view->firstIndex(), 7u);
    // The repeated column equals a column of ones times the single element; the ones carry the
    // four rows that a scalar variable alone would lose.
    EXPECT_EQ(rowsOf(plain.left), (Rows{{1}, {1}, {1}, {1}}));
    EXPECT_EQ(plain.coef, 2.0);

    LinTerm elementwise = rawTerm(mat({{1}, {2}, {3}, {4}}), 1, rep, 0, nullptr);
    const auto before = values.of(elementwise);
    elementwise.simplify();
    EXPECT_TRUE(elementwise.x.isScalar());
    EXPECT_EQ(elementwise.leftOp, 0);
    // L .* (ones * x_e) is L * x_e, so the same column stays as the factor while its operator
    // changes from elementwise to matrix product.
    EXPECT_EQ(rowsOf(elementwise.left), (Rows{{1}, {2}, {3}, {4}}));
    expectNear(values.of(elementwise), before);

    // L x_e repeated: the row sums of L times x_e, so the shape stays 2 x 1.
    LinTerm product(mat({{1, 2, 3, 4}, {5, 6, 7, 8}}), rep);
    const auto beforeProduct = values.of(product);
    product.simplify();
    EXPECT_TRUE(product.x.isScalar());
    // The row sums are 1 + 2 + 3 + 4 = 10 and 5 + 6 + 7 + 8 = 26.
    EXPECT_EQ(rowsOf(product.left), (Rows{{10}, {26}}));
    EXPECT_EQ(product.shape(), MatrixShape(2, 1));
    expectNear(values.of(product), beforeProduct);
}

// toMatrixProduct() replaces the left operator by a plain matrix product without changing the
// value. An inner product <L, X> becomes the flattened L as a row times the flattened X as a
// column; an elementwise product with a column becomes diag(L) x.
TEST_F(TermSimplify, MatrixProductRewrite) {
    Memory n("n", 6);
    const Var X32(n, RangeList{{0, 6}}, 3, 2);
    LinTerm inner = rawTerm(mat({{1, 2}, {3, 4}, {5, 6}}), 2, X32, 0, nullptr, 2.0);
    const auto before = values.of(inner);
    inner.toMatrixProduct();
    EXPECT_EQ(inner.leftOp, 0);
    EXPECT_EQ(inner.left->rows, 1);
    EXPECT_EQ(inner.left->cols, 6);
    EXPECT_EQ(inner.x.rows(), 6);
    EXPECT_EQ(inner.x.cols(), 1);
    // L is read down its columns, 1, 3, 5 and then 2, 4, 6. The variable has to be flattened in
    // the same order, or the products would pair the wrong entries.
    EXPECT_EQ(rowsOf(inner.left), (Rows{{1, 3, 5, 2, 4, 6}}));
    expectNear(values.of(inner), before);

    // A transposed view reads its logical elements column by column.
    Var Xt(n, RangeList{{0, 6}}, 2, 3);
    // The 2 x 3 view becomes logically 3 x 2, and its logical columns are stored elements 0, 2, 4
    // and then 1, 3, 5. Flattening in storage order would change the value, which the comparison
    // below detects.
    Xt.view->transpose();
    LinTerm innerT = rawTerm(mat({{1, 2}, {3, 4}, {5, 6}}), 2, Xt, 0, nullptr);
    const auto beforeT = values.of(innerT);
    innerT.toMatrixProduct();
    expectNear(values.of(innerT), beforeT);

    LinTerm elementwise = rawTerm(mat({{1}, {2}, {3}}), 1, x, 0, nullptr);
    const auto beforeE = values.of(elementwise);
    elementwise.toMatrixProduct();
    EXPECT_EQ(elementwise.leftOp, 0);
    // Scaling row i of x by L[i] is the same as multiplying by a diagonal matrix, here diag(1, 2,
    // 3).
    EXPECT_EQ(rowsOf(elementwise.left), (Rows{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}));
    expectNear(values.of(elementwise), beforeE);

    LinTerm matrixElementwise = rawTerm(mat({{1, 2}, {3, 4}, {5, 6}}), 1, X, 0, nullptr);
    EXPECT_THROW(matrixElementwise.toMatrixProduct(), DimConsistentException);  // diag of a non-column
}

TEST_F(TermSimplify, MultiplyRight) {
    {
        // A zero term still takes part in shape checks: 3 x 1 times 1 x 4 has to report 3 x 4 even
        // though its value is 0.
        LinTerm zero(x, 0.0);
        zero.multiplyRight(zq::TermOp::MatrixProduct, mat({{1, 2, 3, 4}}));
        EXPECT_EQ(zero.shape(), MatrixShape(3, 4));  // the product's shape, value 0
        auto withVar = named("V", 1, 4);
        // A value flagged as a variable is refused as a factor even when the coefficient is 0, so
        // the zero shortcut does not hide the misuse.
        withVar->var = true;
        expectThrowAt<OpMisMatchException>([&] { LinTerm(x, 0.0).multiplyRight(zq::TermOp::MatrixProduct, withVar); }, "Linear", 1327);
    }
    {
        // A bare coefficient has no factor to multiply, so V itself becomes the left factor. The
        // comparison is on pointers: V is taken over as it is, not rebuilt, and 2 stays in the
        // coefficient.
        LinTerm bare(scalar(2.0));
        const ValuePtr V = mat({{1, 2}, {3, 4}});
        bare.multiplyRight(zq::TermOp::MatrixProduct, V);
        EXPECT_EQ(bare.left, V);
        EXPECT_EQ(bare.coef, 2.0);
    }
    {
        // One term absorbs a chain of right factors. The scalar goes into the coefficient, 2 * 3 =
        // 6, the row [1 2] becomes the right factor, and the column [1; 1] folds into it as 1 + 2
        // = 3, held as a 1 x 1 matrix. The term is then 3 x 1, so a 2 x 2 factor no longer fits
        // and is refused.
        LinTerm t(x, 2.0);
        t.multiplyRight(zq::TermOp::MatrixProduct, scalar(3.0));
        EXPECT_EQ(t.coef, 6.0);
        EXPECT_FALSE(t.right);
        t.multiplyRight(zq::TermOp::MatrixProduct, mat({{1, 2}}));
        EXPECT_EQ(t.structureKind(), TermKind::RightFactor);
        t.multiplyRight(zq::TermOp::MatrixProduct, mat({{1}, {1}}));
        EXPECT_EQ(rowsOf(t.right), (Rows{{3}}));
        expectThrowAt<OpMisMatchException>([&] { t.multiplyRight(zq::TermOp::MatrixProduct, mat({{1, 2}, {3, 4}})); }, "Linear", 1337);
        // Another operator than the right factor's cannot fold into it.
        EXPECT_THROW(t.multiplyRight(zq::TermOp::Elementwise, mat({{1}, {2}, {3}})), OpMisMatchException);
    }
    {
        // Constant terms multiply their factor: (c L) .* V and <c L, V>.
        LinTerm c(mat({{1, 2}, {3, 4}}), 2.0);
        c.multiplyRight(zq::TermOp::Elementwise, mat({{1, 0}, {0, 1}}));
        // constantPart includes the coefficient: 2 * 1 * 1 = 2 and 2 * 4 * 1 = 8 on the diagonal,
        // 0 elsewhere.
        EXPECT_EQ(rowsOf(LinTerm::constantPart(c)), (Rows{{2, 0}, {0, 8}}));
        LinTerm d(mat({{1, 2}, {3, 4}}), 2.0);
        d.multiplyRight(zq::TermOp::InnerProduct, mat({{1, 1}, {1, 1}}));
        EXPECT_FALSE(d.left);
        // The inner product leaves no matrix, only the number 2 * (1 + 2 + 3 + 4) = 20, which
        // becomes the coefficient.
        EXPECT_EQ(d.coef, 20.0);
    }
}

TEST_F(TermSimplify, MultiplyRightKeepsValues) {
    // (L .* x) .* V, (L x) .* V, <L x, V> and (L .* x) V: one term, same value.
    const ValuePtr L3 = mat({{1}, {2}, {3}});
    const ValuePtr A = mat({{1, 2, 3}, {0, 1, 0}});
    struct Case {
        const char* name;
        LinTerm t;
        int op;
        ValuePtr v;
    };
    // The op numbers are cast to TermOp below: 0 is the matrix product, 1 elementwise, 2 the inner
    // product. Each V is sized to the term's own shape, except in the last case, where a 1 x 1
    // term is spread over a 2 x 1 V.
    const std::vector<Case> cases = {
        {"(L .* x) .* V", rawTerm(L3, 1, x, 0, nullptr), 1, mat({{2}, {3}, {4}})},
        {"<L .* x, V>", rawTerm(L3, 1, x, 0, nullptr), 2, mat({{2}, {3}, {4}})},
        {"(L .* x) V", rawTerm(L3, 1, x, 0, nullptr), 0, mat({{1, 2}})},
        {"(A x) .* V", LinTerm(A, x), 1, mat({{2}, {5}})},
        {"<A x, V>", LinTerm(A, x), 2, mat({{2}, {5}})},
        {"(A x) V", LinTerm(A, x), 0, mat({{2, 5, 1}})},
        {"x .* V", LinTerm(x), 1, mat({{2}, {5}, {1}})},
        {"<x, V>", LinTerm(x, 2.0), 2, mat({{2}, {5}, {1}})},
        {"(r x) .* V spreads a number", LinTerm(mat({{1, 2, 3}}), x), 1, mat({{2}, {5}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reference: the term's values combined with V by hand.
        const std::vector<double> tv = values.of(c.t);
        const MatrixShape s = c.t.shape();
        // The case stays unmodified; the product is applied to a copy and simplified, so the check
        // covers both steps together.
        LinTerm t = c.t;
        t.multiplyRight(zq::TermOp(c.op), c.v);
        t.simplify();
        EXPECT_TRUE(t.checkShape());
        std::vector<double> want;
        const ValuePtr& V = c.v;
        if (c.op == 0) {
            // Columns form the outer loop so that the reference is filled column by column, the
            // order in which the term's values come back. For 3 x 1 times 1 x 2, entry (i, j)
            // lands at i + 3 * j.
            for (int j = 0; j < V->cols; ++j)
                for (int i = 0; i < s.rows; ++i) {
                    double acc = 0;
                    for (int k = 0; k < s.cols; ++k) acc += tv[i + k * s.rows] * V->get(k, j);
                    want.push_back(acc);
                }
        } else {
            // The result takes the larger size in each dimension, and an operand of size one there
            // is read at index 0. With a 1 x 1 term and a 2 x 1 V this gives R = 2, C = 1, and
            // both entries use tv[0].
            const int R = std::max(s.rows, V->rows), C = std::max(s.cols, V->cols);
            double sum = 0;
            for (int j = 0; j < C; ++j)
                for (int i = 0; i < R; ++i) {
                    const double a = tv[(s.rows == 1 ? 0 : i) + (s.cols == 1 ? 0 : j) * s.rows];
                    const double p = a * V->get(V->rows == 1 ? 0 : i, V->cols == 1 ? 0 : j);
                    want.push_back(p);
                    sum += p;
                }
            // The inner product uses the same entries as the elementwise one but reports only
            // their sum.
            if (c.op == 2) want = {sum};
        }
        expectNear(values.of(t), want);
    }
}

TEST_F(TermSimplify, MultiplyLeft) {
    {
        LinTerm t(x);
        t.multiplyLeft(mat({{1}, {2}, {3}}), zq::TermOp::InnerProduct);
        EXPECT_EQ(t.structureKind(), TermKind::LeftInner);
        // A bare variable can take an inner-product factor on the left. Once a matrix product
        // already stands there, the inner product has no slot of its own and is refused.
        LinTerm withLeft(mat({{1, 2, 3}}), x);
        expectThrowAt<OpMisMatchException>([&] { withLeft.multiplyLeft(mat({{1, 2}}), zq::TermOp::InnerProduct); }, "Linear", 1421);
    }
    {
        Memory five("f", 5);
        LinTerm t{Var(five)};
        const auto before = values.of(t);
        const ValuePtr V = mat({{1}, {2}, {3}, {4}, {5}});
        t.multiplyLeft(V, zq::TermOp::Elementwise);
        // The elementwise column is stored at once as a 5 x 5 diagonal factor of a matrix product,
        // so later left products can multiply straight into it. Entry (3, 3) holds V's fourth
        // number, 4, and entries off the diagonal are 0.
        EXPECT_EQ(t.leftOp, 0);
        EXPECT_EQ(t.left->rows, 5);
        EXPECT_EQ(t.left->cols, 5);
        EXPECT_EQ(t.left->get(3, 3), 4.0);
        EXPECT_EQ(t.left->get(3, 2), 0.0);
        const auto after = values.of(t);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(after[i], (i + 1) * before[i], 1e-12);
    }
    {
        LinTerm t(x, 2.0);
        // Three equal entries scale each row alike, so they fold into the coefficient, 2 * 3 = 6,
        // and no diagonal is built.
        t.multiplyLeft(mat({{3}, {3}, {3}}), zq::TermOp::Elementwise);  // uniform: a scale
        EXPECT_EQ(t.coef, 6.0);
        EXPECT_FALSE(t.left);
    }
    {
        Memory r("r", 10);
        LinTerm t(Var(r, RangeList{{7, 8}, {7, 8}, {7, 8}}));
        t.multiplyLeft(mat({{1}, {2}, {3}}), zq::TermOp::Elementwise);
        // A column repeating one element collapses to that element, so V serves directly as a 3 x
        // 1 factor where distinct elements would need a 3 x 3 diagonal.
        EXPECT_TRUE(t.x.isScalar());
        EXPECT_EQ(rowsOf(t.left), (Rows{{1}, {2}, {3}}));
    }
    {
        // V (L x) and V .* (L x) with a column V stay one term with the same value.
        const ValuePtr A = mat({{1, 2, 3}, {0, 1, 0}});
        LinTerm t(A, x);
        const auto before = values.of(t);
        t.multiplyLeft(mat({{2, 0}, {1, 1}}), zq::TermOp::MatrixProduct);
        const auto after = values.of(t);
        EXPECT_NEAR(after[0], 2 * before[0], 1e-12);
        // Row 1 of V is [1 1], which adds the two old values; row 0 is [2 0], which doubles the
        // first.
        EXPECT_NEAR(after[1], before[0] + before[1], 1e-12);
        LinTerm u(A, x);
        u.multiplyLeft(mat({{3}, {-1}}), zq::TermOp::Elementwise);
        // A column V scales whole rows of A x, so it can be folded into A: row 0 by 3 and row 1 by
        // -1.
        const auto afterU = values.of(u);
        EXPECT_NEAR(afterU[0], 3 * before[0], 1e-12);
        EXPECT_NEAR(afterU[1], -before[1], 1e-12);
        // V (L .* x) for a column: V diag(L) x.
        LinTerm e = rawTerm(mat({{1}, {2}, {3}}), 1, x, 0, nullptr);
        const auto beforeE = values.of(e);
        e.multiplyLeft(mat({{1, 1, 1}}), zq::TermOp::MatrixProduct);
        // [1 1 1] diag(1, 2, 3) is the row [1 2 3], so the single result is the sum of the three
        // elementwise values.
        EXPECT_NEAR(values.of(e)[0], beforeE[0] + beforeE[1] + beforeE[2], 1e-12);
        // A matrix V .* (L X) with V not a column cannot be one term.
        LinTerm mx(mat({{1, 0, 0}, {0, 1, 0}}), X);
        // L X is 2 x 2 here, and a 2 x 2 V weighs each entry separately. No single left factor on
        // X can express that, so the call must throw.
        EXPECT_THROW(mx.multiplyLeft(mat({{1, 2}, {3, 4}}), zq::TermOp::Elementwise), OpMisMatchException);
    }
}

TEST_F(TermSimplify, ProductsWithTerms) {
    {
        // (2 L) * (3 M y) = 6 (L M) y, L M folding into the coefficient.
        LinTerm t(mat({{1, 2}}), 2.0);
        const LinTerm other = rawTerm(mat({{1}, {2}}), 0, y, 0, nullptr, 3.0);
        t.multiplyRightByTerm(zq::TermOp::MatrixProduct, other);
        EXPECT_EQ(t.coef, 30.0);  // 2 * 3 * ([1 2] [1; 2])
        EXPECT_FALSE(t.left);
        EXPECT_TRUE(t.x == y);
    }
    {
        LinTerm t(mat({{1, 0}, {0, 1}}), 1.0);
        t.multiplyLeftByTerm(LinTerm(mat({{1, 2}}), y, 2.0), zq::TermOp::MatrixProduct);
        // (2 [1 2] y) * I: y attached in front with the right factor I.
        EXPECT_TRUE(t.x == y);
        // A variable term multiplied in front of a constant hands over its variable and its
        // coefficient 2.
        EXPECT_EQ(t.coef, 2.0);
    }
    {
        LinTerm t(x);
        // Both sides hold a variable, so the product would be quadratic. A linear term cannot
        // store it, and both directions are refused.
        expectThrowAt<OpMisMatchException>([&] { t.multiplyRightByTerm(zq::TermOp::MatrixProduct, LinTerm(y)); }, "Linear", 1364);
        LinTerm u(y);
        expectThrowAt<OpMisMatchException>([&] { u.multiplyLeftByTerm(LinTerm(y), zq::TermOp::MatrixProduct); }, "Linear", 1431);
    }
}

TEST_F(TermSimplify, ScaledAndLeftMultiplied) {
    const LinTerm t(mat({{1, 2, 3}}), x, 2.0);
    // Both signs of zero must take the zero path, which drops the factor and the variable. Code
    // that looks at s.x.view has to expect null after scaling by 0.
    for (double f : {0.0, -0.0}) {
        const LinTerm s = LinTerm::scaled(t, f);
        EXPECT_EQ(s.coef, 0.0);
        EXPECT_FALSE(s.left);
        EXPECT_FALSE(s.x.view);
    }
    EXPECT_EQ(LinTerm::scaled(t, 3.0).coef, 6.0);

    const LinTerm lm = LinTerm::leftMultiplied(mat({{2}, {1}}), t);
    // The new factor is the product [2; 1] [1 2 3]. The term's coefficient 2 is not multiplied in,
    // or the first row would read 4, 8, 12.
    EXPECT_EQ(rowsOf(lm.left), (Rows{{2, 4, 6}, {1, 2, 3}}));
    EXPECT_EQ(LinTerm::leftMultiplied(mat({{1, 2, 3}}), LinTerm(x)).left->cols, 3);
    // The sizes 2 x 3 and 3 x 1 would fit, but the term's left factor is elementwise, and
    // leftMultiplied does not turn it into a diagonal as multiplyLeft does. Such terms are
    // refused.
    expectThrowAt<DimConsistentException>(
        [&] { LinTerm::leftMultiplied(mat({{1, 2, 3}, {4, 5, 6}}), rawTerm(mat({{1}, {2}, {3}}), 1, x, 0, nullptr)); },
        "Linear", 5196);
    EXPECT_THROW(LinTerm::leftMultiplied(mat({{1, 2}}), t), DimConsistentException);  // times refuses
}

TEST_F(TermSimplify, VarTimesValueConstructor) {
    // A 1 x 1 variable times a row needs the matrix on the right; a scalar value needs no factor
    // and goes into the coefficient.
    const LinTerm t(y, mat({{1, 2}}));
    EXPECT_EQ(t.structureKind(), TermKind::RightFactor);
    EXPECT_EQ(t.shape(), MatrixShape(1, 2));
    EXPECT_EQ(LinTerm(y, scalar(3.0)).coef, 3.0);
}

// The target shape tells a scalar term how far it is spread before the product is taken. The
// result must equal the product of the spread matrix with V, though the spread matrix need not be
// stored.
TEST_F(TermSimplify, BroadcastProducts) {
    {
        // A 1x1 variable term in a 2 x 3 target, times V (3 x 2): its value
        // times V's column sums on every row.
        LinTerm t(y, 2.0);
        t.broadcastRightProduct(MatrixShape(2, 3), zq::TermOp::MatrixProduct, mat({{1, 2}, {3, 4}, {5, 6}}));
        const double yv = values.of(LinTerm(y))[0];
        const auto v = values.of(t);
        ASSERT_EQ(v.size(), 4u);
        // Every row of the spread 2 x 3 matrix holds 2 * yv, so the columns of the 2 x 2 result
        // are 2 * yv times 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12. v[0] is entry (0, 0) and v[3] is
        // entry (1, 1).
        EXPECT_NEAR(v[0], 2 * yv * 9, 1e-12);
        EXPECT_NEAR(v[3], 2 * yv * 12, 1e-12);
        // V's row count must match the target's columns, even though the term itself is 1 x 1: 2
        // rows against 3 columns is refused.
        expectThrowAt<OpMisMatchException>(
            [&] { LinTerm(y).broadcastRightProduct(MatrixShape(2, 3), zq::TermOp::MatrixProduct, mat({{1, 2}, {3, 4}})); }, "Linear", 1607);
    }
    {
        LinTerm t(y);
        t.broadcastRightProduct(MatrixShape(2, 2), zq::TermOp::InnerProduct, mat({{1, 2}, {3, 4}}));
        // y spread over 2 x 2 and summed against V gives y * (1 + 2 + 3 + 4), so the whole factor
        // folds into the coefficient.
        EXPECT_EQ(t.coef, 10.0);
    }
    {
        // A bare coefficient is spread over the target first.
        LinTerm c(scalar(2.0));
        c.broadcastLeftProduct(mat({{1, 2}, {3, 4}}), zq::TermOp::MatrixProduct, MatrixShape(2, 2));
        // The spread coefficient is [2 2; 2 2], so the rows are (1 + 2) * 2 = 6 and (3 + 4) * 2 =
        // 14.
        EXPECT_EQ(rowsOf(LinTerm::constantPart(c)), (Rows{{6, 6}, {14, 14}}));
    }
}

}  // namespace
}  // namespace term_simplify_test
}  // namespace zq
