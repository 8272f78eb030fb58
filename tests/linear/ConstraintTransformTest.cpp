// Constraint construction from forms, comparison operators, normalisation and
// the whole-constraint transformations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "expr/Value.h"
#include "linear/LinCoefTable.h"
#include "matrix/DenseMat.h"
#include "util/MyException.h"
#include "linear/Constraint.h"
#include "linear/SparseConstraint.h"

namespace zq {
namespace constraint_transform_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }
ValuePtr col(std::vector<double> v) { return std::make_shared<OneColMatrixValue>(std::move(v)); }
ValuePtr mat(int r, int c, std::vector<double> colMajor) { return brask::makeDenseMat(r, c, colMajor); }

double at(const ValuePtr& v, int i = 0, int j = 0) { return v->getBroadcast(i, j); }

class ConstraintFormTest : public ::testing::Test {
protected:
    Memory mx{"x", 1}, my{"y", 1}, mz{"z", 1}, mv{"v", 2}, mM{"M", 6};
    Var x{mx}, y{my}, z{mz}, v{mv};
    Var M23{mM, RangeList{{0, 6}}, 2, 3};

    Linear sum(std::vector<std::pair<double, Var>> terms, double constant = 0) const {
        Linear f;
        for (auto& [c, var] : terms) f.addVar(var, c);
        f.constant = constant;
        return f;
    }
    static Constraint make(ValuePtr lo, Linear body, ValuePtr up) {
        return Constraint(std::move(lo), std::move(body), std::move(up));
    }
};

TEST_F(ConstraintFormTest, ConstantsMoveToTheRight) {
    // x + 3 == 0: one bound object of -3, body constant 0.
    const Constraint eq = sum({{1, x}}, 3) == 0.0;
    EXPECT_EQ(eq.lower.get(), eq.upper.get());
    EXPECT_EQ(at(eq.lower), -3.0);
    EXPECT_EQ(eq.body.constant, 0.0);
    EXPECT_EQ(eq.kind(), Constraint::kEquality);
    EXPECT_EQ(toString(eq), "x == -3");

    const Constraint le = sum({{2, x}}, 1) <= 5.0;
    EXPECT_EQ(at(le.upper), 4.0);
    EXPECT_TRUE(le.lowerUnbounded());
    const Constraint ge = sum({{2, x}}, 1) >= 5.0;
    EXPECT_EQ(at(ge.lower), 4.0);
    EXPECT_TRUE(ge.upperUnbounded());

    const Constraint twoSided(sum({{1, x}}, 2), 1.0, 4.0);
    EXPECT_EQ(at(twoSided.lower), -1.0);
    EXPECT_EQ(at(twoSided.upper), 2.0);
    EXPECT_EQ(twoSided.body.constant, 0.0);

    // rhs >= form is form <= rhs; a >= b is a - b >= 0.
    const Constraint flipped = num(7) >= sum({{1, x}});
    EXPECT_EQ(flipped.kind(), Constraint::kUpperOnly);
    EXPECT_EQ(at(flipped.upper), 7.0);
    const Constraint diff = sum({{1, x}}) >= sum({{1, y}}, -2);
    EXPECT_EQ(toString(diff), "x -y >= -2");
    const Constraint withTerm = sum({{1, x}}) >= LinTerm(y, 3.0);
    EXPECT_EQ(toString(withTerm), "x -3*y >= 0");
    const Constraint termLeft = LinTerm(y, 3.0) >= sum({{1, x}});
    EXPECT_EQ(termLeft.kind(), Constraint::kUpperOnly);
    const Constraint valueRhs = sum({{1, v}}) == col({1, 2});
    EXPECT_EQ(valueRhs.kind(), Constraint::kEquality);
    EXPECT_EQ(at(valueRhs.lower, 1, 0), 2.0);
}

// x - x >= 1 has no variable terms left and cannot hold: infeasible, never
// dropped as redundant.
TEST_F(ConstraintFormTest, CancelledTermsThatCannotHold) {
    Constraint c = sum({{1, x}, {-1, x}}) >= 1.0;
    c.normalize();
    EXPECT_TRUE(c.hasNoTerms());
    EXPECT_FALSE(c.isRedundant());
    EXPECT_TRUE(c.boundsCrossed());
    Constraint ok = sum({{1, x}, {-1, x}}) >= -1.0;
    ok.normalize();
    EXPECT_TRUE(ok.isRedundant());
    EXPECT_FALSE(ok.boundsCrossed());
    // The terms' constructor normalises: 2 == 3 from a constant-only body.
    const Constraint never(std::vector<LinTerm>{LinTerm(x, 1.0), LinTerm(x, -1.0)}, kSenseEqual, 3.0);
    EXPECT_TRUE(never.boundsCrossed());
}

TEST_F(ConstraintFormTest, NormalizeThresholdsAndUniformBounds) {
    Constraint c = make(num(-kInf), sum({{2, x}}, 3), num(7));
    c.normalize();
    EXPECT_EQ(toString(c), "2*x <= 4");
    EXPECT_EQ(c.body.constant, 0.0);

    Constraint free = make(num(-1e30), sum({{2, x}, {1, y}}), num(1e30));
    free.normalize();
    EXPECT_TRUE(free.hasNoTerms());
    EXPECT_TRUE(free.isRedundant());

    Constraint lowerInf = make(mat(2, 2, {-kInf, -1e31, -kInf, -1e31}), sum({{1, M23.subArea(0, 2, 0, 2)}}), num(5));
    lowerInf.normalize();
    EXPECT_EQ(lowerInf.lower->rows, 1);
    EXPECT_TRUE(lowerInf.lowerUnbounded());
    EXPECT_EQ(lowerInf.kind(), Constraint::kUpperOnly);

    Constraint sevens = make(num(0), sum({{1, M23.subArea(0, 2, 0, 2)}}), mat(2, 2, {7, 7, 7, 7}));
    sevens.normalize();
    EXPECT_EQ(sevens.upper->rows, 1);
    EXPECT_EQ(sevens.upper->cols, 1);
    EXPECT_EQ(at(sevens.upper), 7.0);

    // A uniform bound beyond 1e30 is infinite as well.
    Constraint huge = make(num(-2e30), sum({{1, x}}), num(3));
    huge.normalize();
    EXPECT_EQ(huge.kind(), Constraint::kUpperOnly);

    // An equality keeps one bound object.
    Constraint eq = make(num(4), sum({{1, x}}, 1), nullptr);
    eq.upper = eq.lower;
    eq.normalize();
    EXPECT_EQ(eq.lower.get(), eq.upper.get());
    EXPECT_EQ(at(eq.lower), 3.0);
}

TEST_F(ConstraintFormTest, Scaling) {
    Constraint c(x, 1.0, 3.0);
    c.scale(2);
    EXPECT_EQ(toString(c), "2*x in [2, 6]");
    Constraint n(x, 1.0, 3.0);
    n.scale(-1);
    EXPECT_EQ(toString(n), "-x in [-3, -1]");
    EXPECT_THROW(Constraint(x, 1.0, 3.0).scale(0), OpMisMatchException);
    EXPECT_THROW(Constraint(x, 1.0, 3.0).scale(kInf), OpMisMatchException);

    Constraint s = sum({{4, x}, {-2, y}}) <= 8.0;
    s.normalizeScale();
    EXPECT_EQ(toString(s), "x -0.5*y <= 2");
    Constraint zero = make(num(0), sum({{0, x}}), num(1));
    zero.normalizeScale();
    EXPECT_EQ(at(zero.upper), 1.0);

    Constraint rows = make(col({1, -2}), sum({{1, v}}), col({3, 4}));
    const double d[] = {2, -1};
    rows.scaleRows(d, 2);
    // The second row turns round: -4 <= -v1 <= 2.
    EXPECT_EQ(at(rows.lower, 0, 0), 2.0);
    EXPECT_EQ(at(rows.upper, 0, 0), 6.0);
    EXPECT_EQ(at(rows.lower, 1, 0), -4.0);
    EXPECT_EQ(at(rows.upper, 1, 0), 2.0);
    EXPECT_THROW(rows.scaleRows(d, 1), DimConsistentException);
}

TEST_F(ConstraintFormTest, SplitElementsColumnMajor) {
    Constraint c = make(mat(2, 3, {0, 1, 2, 3, 4, 5}), sum({{1, M23}}), num(10));
    c.normalize();
    const std::vector<Constraint> parts = c.splitElements();
    ASSERT_EQ(parts.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(parts[k].rows(), 1);
        EXPECT_EQ(at(parts[k].lower), k);
        ASSERT_EQ(parts[k].body.terms.size(), 1u);
        EXPECT_EQ(parts[k].body.terms[0].x.view->firstIndex(), static_cast<std::uint64_t>(k));
    }
    const Constraint scalarOne(x, 0.0, 1.0);
    EXPECT_EQ(scalarOne.splitElements().size(), 1u);
}

TEST_F(ConstraintFormTest, Stack) {
    const Constraint a(x, 0.0, 1.0);
    Constraint b = make(col({2, 3}), sum({{1, v}}), num(kInf));
    b.normalize();
    const Constraint s = Constraint::stack({a, b});
    EXPECT_EQ(s.rows(), 3);
    EXPECT_EQ(at(s.lower, 0, 0), 0.0);
    EXPECT_EQ(at(s.lower, 2, 0), 3.0);
    EXPECT_EQ(at(s.upper, 0, 0), 1.0);
    EXPECT_TRUE(std::isinf(at(s.upper, 1, 0)));
}

TEST_F(ConstraintFormTest, LeftProductForm) {
    Linear left;
    left.addTerm(LinTerm(mat(2, 2, {1, 2, 3, 4}), v));
    const Constraint c = make(num(0), Linear(left), num(1));
    const auto same = c.toMatrixProductForm();
    ASSERT_EQ(same.size(), 1u);
    EXPECT_TRUE(same[0].equals(c));

    // x * R with x a 1 x 2 row: transposed into R^T x^T.
    Linear right;
    right.addTerm(LinTerm(ValuePtr(), zq::TermOp::MatrixProduct, Var(mv, RangeList{{0, 2}}, 1, 2), zq::TermOp::MatrixProduct, mat(2, 3, {1, 2, 3, 4, 5, 6}), 1.0));
    const Constraint r = make(num(0), std::move(right), num(1));
    const auto t = r.toMatrixProductForm();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].rows(), 3);
    EXPECT_EQ(t[0].cols(), 1);
    EXPECT_LE(t[0].body.termKind(), 1);

    // L * X * R has no left-product form: refused, never dropped.
    Memory m4("X4", 4);
    Linear twoSided;
    twoSided.addTerm(LinTerm(mat(2, 2, {1, 0, 0, 1}), zq::TermOp::MatrixProduct, Var(m4, RangeList{{0, 4}}, 2, 2), zq::TermOp::MatrixProduct,
                             mat(2, 2, {1, 2, 3, 4}), 1.0));
    const Constraint ts = make(num(0), std::move(twoSided), num(1));
    EXPECT_THROW(ts.toMatrixProductForm(), OpMisMatchException);
}

TEST_F(ConstraintFormTest, StructuralFamilies) {
    Memory m3("X", 9);
    const Var X(m3, RangeList{{0, 9}}, 3, 3);
    const std::vector<Constraint> sym = symmetryConstraints(X);
    ASSERT_EQ(sym.size(), 3u);
    const std::pair<int, int> pairs[] = {{1, 0}, {2, 0}, {2, 1}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(sym[k].kind(), Constraint::kEquality);
        std::set<std::uint64_t> idx;
        for (const auto& t : sym[k].body.terms) idx.insert(t.x.view->firstIndex());
        const auto [i, j] = pairs[k];
        EXPECT_EQ(idx, (std::set<std::uint64_t>{std::uint64_t(i + 3 * j), std::uint64_t(j + 3 * i)}));
    }
    EXPECT_TRUE(symmetryConstraints(x).empty());
    EXPECT_TRUE(symmetryConstraints(Var()).empty());
    EXPECT_EQ(symmetryConstraints(Linear(X)).size(), 3u);

    Memory m2("D", 4);
    const std::vector<Constraint> diag = diagonalConstraints(Var(m2, RangeList{{0, 4}}, 2, 2));
    ASSERT_EQ(diag.size(), 2u);
    EXPECT_EQ(diag[0].body.terms[0].x.view->firstIndex(), 2u);  // X(0, 1)
    EXPECT_EQ(diag[1].body.terms[0].x.view->firstIndex(), 1u);  // X(1, 0)
}

TEST_F(ConstraintFormTest, FixedValuesOfWholeTerms) {
    Constraint c = make(num(1), sum({{2, x}}, 3), num(kInf));
    FixedValueMap fixed{{mx, {{0, 4.0}}}};
    EXPECT_TRUE(c.substituteFixedValues(fixed));
    EXPECT_EQ(at(c.lower), -10.0);
    EXPECT_TRUE(c.upperUnbounded());
    EXPECT_EQ(c.body.constant, 0.0);
    EXPECT_TRUE(c.hasNoTerms());
    // Fixed values that break the bounds.
    Constraint q = make(num(-kInf), sum({{1, x}}), num(3));
    EXPECT_FALSE(q.substituteFixedValues(fixed));
}

TEST_F(ConstraintFormTest, FixedValues) {
    // [2 1] v + 3 >= 1 with v(0) fixed to 4: v(1) >= -10.
    Linear row;
    row.addTerm(LinTerm(mat(1, 2, {2, 1}), v));
    row.constant = 3;
    Constraint p = make(num(1), std::move(row), num(kInf));
    EXPECT_TRUE(p.substituteFixedValues({{mv, {{0, 4.0}}}}));
    EXPECT_EQ(at(p.lower), -10.0);
    EXPECT_TRUE(p.upperUnbounded());
    EXPECT_EQ(p.body.constant, 0.0);
    ASSERT_EQ(p.body.terms.size(), 1u);
    // [2 1] v <= 3 with v(0) fixed to 4 leaves v(1) <= -5.
    Linear row2;
    row2.addTerm(LinTerm(mat(1, 2, {2, 1}), v));
    Constraint r = make(num(-kInf), std::move(row2), num(3));
    EXPECT_TRUE(r.substituteFixedValues({{mv, {{0, 4.0}}}}));
    EXPECT_EQ(at(r.upper), -5.0);
    // A matrix constraint cannot take one total into its bounds.
    Constraint wide = make(col({0, 0}), sum({{1, v}}), num(kInf));
    EXPECT_THROW(wide.substituteFixedValues({{mv, {{0, 4.0}}}}), DimConsistentException);

    Constraint e = sum({{1, x}, {1, y}}) <= 3.0;
    EXPECT_TRUE(e.eliminateFixedVars({{x, 1.0}}));
    EXPECT_EQ(toString(e), "y <= 2");
    Constraint f = sum({{1, x}, {1, y}}) >= 3.0;
    EXPECT_FALSE(f.eliminateFixedVars({{x, 1.0}, {y, 1.0}}));  // 2 >= 3
    EXPECT_TRUE(hasDistinctVars(sum({{1, x}, {1, y}})));
    EXPECT_FALSE(hasDistinctVars(sum({{1, x}, {2, x}})));
    EXPECT_TRUE(hasDistinctVars(Linear()));
}

TEST_F(ConstraintFormTest, ViolationAndEquality) {
    const Constraint box(x, 1.0, 3.0), high(x, 6.0, 9.0), wide(x, 0.0, 10.0);
    const ScalarValues at5{{mx, 5.0}};
    EXPECT_EQ(box.violation(at5, {}), std::vector<double>{2.0});
    EXPECT_EQ(high.violation(at5, {}), std::vector<double>{1.0});
    EXPECT_EQ(wide.violation(at5, {}), std::vector<double>{0.0});
    EXPECT_TRUE(std::isnan(box.violation({{mx, NAN}}, {})[0]));

    EXPECT_TRUE(Constraint(x, 1.0, 3.0).equals(box));
    EXPECT_TRUE(Constraint(x, 1.0, 3.5) != box);
    EXPECT_FALSE(Constraint(y, 1.0, 3.0).equals(box));
    EXPECT_FALSE(Constraint(x, NAN, 3.0).equals(Constraint(x, NAN, 3.0)));
}

TEST_F(ConstraintFormTest, CopiesWithRewrittenBodiesShareBounds) {
    const Constraint c = make(num(1), sum({{2, x}, {1, y}}), num(4));
    Memory other("w", 1);
    const Constraint moved = Constraint::substituteView(c, {mx, {{0, 1}}}, {other, {{0, 1}}});
    EXPECT_EQ(moved.lower.get(), c.lower.get());
    EXPECT_EQ(moved.upper.get(), c.upper.get());
    EXPECT_EQ(at(moved.coefficientOf(Var(other))), 2.0);
    EXPECT_EQ(at(moved.coefficientOf(x)), 0.0);
    const Constraint replaced = Constraint::replaceMemoryByVar(c, my, Var(other));
    EXPECT_EQ(replaced.lower.get(), c.lower.get());
    EXPECT_EQ(at(replaced.coefficientOf(Var(other))), 1.0);
    EXPECT_TRUE(c.hasDistinctVarMemories());
    EXPECT_FALSE(make(num(1), sum({{2, v.getAt(0, 0)}, {1, v.getAt(1, 0)}}), num(4)).hasDistinctVarMemories());
}

TEST_F(ConstraintFormTest, NegateAndOrder) {
    Constraint eq = sum({{1, x}}) == 2.0;
    eq.negate();
    EXPECT_EQ(eq.lower.get(), eq.upper.get());
    EXPECT_EQ(toString(eq), "-x == -2");
    Constraint box(x, 1.0, 3.0);
    box.negate();
    EXPECT_EQ(toString(box), "-x in [-3, -1]");

    const Constraint a(x, 0.0, 1.0), b(y, 0.0, 1.0);
    EXPECT_NE(a < b, b < a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(a > b || b > a);
    EXPECT_FALSE(a > a);
}

TEST_F(ConstraintFormTest, SingleColumnShape) {
    Constraint c = make(mat(2, 3, {0, 1, 2, 3, 4, 5}), sum({{1, M23}}), col({7, 8}));
    c.vectorizeShape();
    EXPECT_EQ(c.rows(), 6);
    EXPECT_EQ(c.cols(), 1);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(at(c.lower, k, 0), k);
    // The 2 x 1 upper bound repeats per column.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(at(c.upper, k, 0), 7 + k % 2);
    // A 1 x 3 bound broadcasts along the rows before it becomes a column.
    Constraint r = make(mat(1, 3, {1, 2, 3}), sum({{1, M23}}), num(kInf));
    r.vectorizeShape();
    ASSERT_EQ(r.lower->rows, 6);
    const double expected[] = {1, 1, 2, 2, 3, 3};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(at(r.lower, k, 0), expected[k]);
}

TEST_F(ConstraintFormTest, SparseRoundTrip) {
    const Var X22 = M23.subArea(0, 2, 0, 2);
    Constraint c = make(num(0), sum({{1, X22}}), num(5));
    c.normalize();
    const SparseConstraint s = c.toSparse();
    EXPECT_TRUE(s.lower.empty());
    ASSERT_EQ(s.upper.size(), 4u);
    const std::pair<int, int> order[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.upper[k].row, order[k].first);
        EXPECT_EQ(s.upper[k].col, order[k].second);
        EXPECT_EQ(s.upper[k].value, 5.0);
    }
    EXPECT_TRUE(s.isValid());
    const Constraint back = s.toConstraint();
    ASSERT_EQ(back.lower->rows, 2);  // an empty list is not uniform: dense zeros
    ASSERT_EQ(back.lower->cols, 2);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(back.lower->get(k % 2, k / 2), 0.0);
    EXPECT_EQ(back.upper->rows, 1);
    EXPECT_EQ(at(back.upper), 5.0);
    EXPECT_TRUE(back.body.equals(c.body));

    Constraint m = make(mat(2, 2, {1, 0, 0, 2}), sum({{1, X22}}), num(9));
    m.normalize();
    const Constraint mback = m.toSparse().toConstraint();
    EXPECT_TRUE(mback.equals(m));
}

}  // namespace
}  // namespace constraint_transform_test
}  // namespace zq
