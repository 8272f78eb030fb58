// Form algebra: simplification and its canonical order, cuts, traces, sums
// and products of forms, and agreement of built forms with direct evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "matrix/ValueAlgebra.h"
#include "linear/LinCoefTable.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "matrix/StructuredMatrix.h"
#include "LinearTestUtil.h"

namespace zq {
namespace form_algebra_test {
namespace {

using lineartest::expectNear;
using lineartest::expectThrowAt;
using lineartest::mat;
using lineartest::rowsOf;
using lineartest::scalar;
using lineartest::Values;
using lineartest::wholeVar;
using Rows = std::vector<std::vector<double>>;

// Stores the terms as given, without simplifying, so a test can start from duplicates, zero terms
// or an arbitrary order.
Linear formOf(std::vector<LinTerm> terms, double constant = 0.0) {
    Linear f;
    f.terms = std::move(terms);
    f.constant = constant;
    return f;
}

// Asks for the type, not the values: a dense matrix full of zeros gives false, and so does a null
// pointer.
bool isZeroMatrix(const ValuePtr& v) { return dynamic_cast<const brask::ZeroMat*>(v.get()) != nullptr; }

class FormAlgebra : public ::testing::Test {
protected:
    Var x = wholeVar("x", 3, 1);
    Var y = wholeVar("y", 3, 1);
    Var t1 = wholeVar("t", 1, 1);
    Var T = wholeVar("T", 3, 3);
    Values values;
};

TEST_F(FormAlgebra, LikeTermsMerge) {
    // The sum collapses to one term with coefficient 2 and no left factor, rather than a factor
    // holding 2.
    const Linear xx = x + x;
    ASSERT_EQ(xx.terms.size(), 1u);
    EXPECT_EQ(xx.terms[0].coef, 2.0);
    EXPECT_FALSE(xx.terms[0].left);

    const Linear yx = y + x;
    ASSERT_EQ(yx.terms.size(), 2u);
    EXPECT_TRUE(yx.terms[0].x == x);  // Var order, not insertion order
    EXPECT_TRUE(yx.terms[1].x == y);
}

TEST_F(FormAlgebra, CancellationKeepsTheShape) {
    // An empty form counts as 1 x 1, so a cancelled 3 x 3 sum keeps one term with a zero matrix to
    // carry its shape. The 1 x 1 sums below need no such term and end up empty.
    const Linear m = LinTerm(T) + LinTerm(T, -1.0);
    ASSERT_EQ(m.terms.size(), 1u);
    EXPECT_TRUE(isZeroMatrix(m.terms[0].left));
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m.cols(), 3);
    EXPECT_TRUE(m.isZero());

    const Linear s = LinTerm(t1) + LinTerm(t1, -1.0);
    EXPECT_TRUE(s.terms.empty());
    EXPECT_EQ(s.constant, 0.0);

    Linear u = LinTerm(t1) + 3.0;
    // The variable cancels but the constant is untouched: (t + 3) - t leaves 3.
    u += Linear(t1) * -1.0;
    EXPECT_TRUE(u.terms.empty());
    EXPECT_EQ(u.constant, 3.0);
}

TEST_F(FormAlgebra, ConstantTerms) {
    const ValuePtr A = mat({{1, 2}, {3, 4}}), B = mat({{1, 0}, {0, 1}});
    // Constant matrices merge with their coefficients applied: A + 2B is [1 + 2, 2] over [3, 4 +
    // 2].
    Linear f = formOf({LinTerm(A), LinTerm(B, 2.0)});
    f.simplify();
    ASSERT_EQ(f.terms.size(), 1u);
    EXPECT_EQ(rowsOf(LinTerm::constantPart(f.terms[0])), (Rows{{3, 2}, {3, 6}}));

    Linear zero = formOf({LinTerm(mat({{0, 0}, {0, 0}}))});
    zero.simplify();
    ASSERT_EQ(zero.terms.size(), 1u);  // carries the 2 x 2 shape
    EXPECT_EQ(zero.rows(), 2);

    // Constant terms of shape 1 x 1 fold into the constant of the form: 2 + 3 + 1 = 6.
    Linear bare = formOf({LinTerm(scalar(2.0)), LinTerm(scalar(3.0))}, 1.0);
    bare.simplify();
    EXPECT_TRUE(bare.terms.empty());
    EXPECT_EQ(bare.constant, 6.0);
}

TEST_F(FormAlgebra, TwoSidedTermsStaySeparate) {
    const ValuePtr L = mat({{1, 0, 0}}), R = mat({{1}, {1}, {1}});
    // The two terms have the same factors on both sides and would add up to coefficient 3, but
    // simplify leaves terms with a left and a right factor unmerged.
    Linear f = formOf({LinTerm(L, zq::TermOp::MatrixProduct, T, zq::TermOp::MatrixProduct, R, 1.0), LinTerm(L, zq::TermOp::MatrixProduct, T, zq::TermOp::MatrixProduct, R, 2.0)});
    f.simplify();
    EXPECT_EQ(f.terms.size(), 2u);
}

TEST_F(FormAlgebra, CanonicalOrderIsDeterministic) {
    const ValuePtr L = mat({{1}, {2}, {3}});
    const Var w = wholeVar("w", 3, 1);
    // Seven pieces become six terms, because the scalar 4 moves into the constant. The plain and
    // the elementwise term of w share a variable but must not merge.
    std::vector<LinTerm> pieces = {LinTerm(y, 2.0),      LinTerm(L, zq::TermOp::Elementwise, x, zq::TermOp::MatrixProduct, nullptr, 1.0), LinTerm(mat({{1}, {1}, {1}})),
                                   LinTerm(w),           LinTerm(scalar(4.0)),              LinTerm(x, 3.0),
                                   LinTerm(L, zq::TermOp::Elementwise, w, zq::TermOp::MatrixProduct, nullptr, 2.0)};
    // The fixed seed makes the shuffles repeat between runs on the same library.
    std::mt19937 rng(3);
    std::string first;
    for (int round = 0; round < 20; ++round) {
        std::shuffle(pieces.begin(), pieces.end(), rng);
        Linear f = formOf(pieces);
        f.simplify();
        // Variable terms by (kind, Var), then the constant term.
        ASSERT_EQ(f.terms.size(), 6u);
        // The bound stops before the last term: with six terms it compares the pairs from (0, 1)
        // to (3, 4), leaving out the constant term, which is checked on the next line.
        for (std::size_t k = 0; k + 2 < f.terms.size(); ++k) EXPECT_TRUE(f.terms[k] < f.terms[k + 1]);
        EXPECT_FALSE(f.terms.back().hasVar());
        EXPECT_EQ(f.constant, 4.0);
        const std::string text = lineartest::text(f);
        if (round == 0) first = text;
        EXPECT_EQ(text, first);
    }
}

TEST_F(FormAlgebra, Cuts) {
    const Var X = wholeVar("X", 2, 3);
    // The form mixes a 2 x 3 variable, a 1 x 1 variable and a constant. The latter two stand for
    // the same value in each position, so a cut must keep them whole while it narrows X.
    const Linear f = formOf({LinTerm(X, 2.0), LinTerm(t1)}, 5.0);
    const Linear e = Linear::elementAt(f, 1, 2);
    EXPECT_EQ(e.rows(), 1);
    EXPECT_EQ(e.cols(), 1);
    EXPECT_EQ(e.constant, 5.0);
    ASSERT_EQ(e.terms.size(), 2u);
    Values v;
    const auto whole = v.of(f);
    // Values are laid out column by column, so element (i, j) of a 2-row form is at i + 2 * j; row
    // 1, column 2 is index 5.
    EXPECT_NEAR(v.of(e)[0], whole[1 + 2 * 2], 1e-12);

    const Linear r = Linear::rowAt(f, 1);
    EXPECT_EQ(r.rows(), 1);
    EXPECT_EQ(r.cols(), 3);
    const auto rv = v.of(r);
    // Row 1 is scattered over indices 1, 3 and 5, while column 2 below is the adjacent pair 4 and
    // 5.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(rv[j], whole[1 + 2 * j], 1e-12);

    const Linear c = Linear::colAt(f, 2);
    EXPECT_EQ(c.rows(), 2);
    const auto cv = v.of(c);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(cv[i], whole[i + 2 * 2], 1e-12);
}

TEST_F(FormAlgebra, Trace) {
    const Linear row = formOf({LinTerm(wholeVar("r", 1, 3))}, 2.0);
    // A single row is handed back with its terms unchanged instead of being reduced to one
    // element.
    const Linear tr = Linear::trace(row);
    EXPECT_TRUE(tr.sameTerms(row));

    const Linear sq = formOf({LinTerm(T, 2.0), LinTerm(t1)}, 1.5);
    const Linear ts = Linear::trace(sq);
    // The constant stands on each of the three diagonal places, so the trace counts it three
    // times: 3 * 1.5 = 4.5. The scalar t is spread in the same way, which the numeric comparison
    // below covers.
    EXPECT_EQ(ts.constant, 4.5);
    Values v;
    const auto m = v.of(sq);
    // In a 3 x 3 matrix stored by columns the diagonal sits at indices 0, 4 and 8.
    const double want = m[0] + m[4] + m[8];
    EXPECT_NEAR(v.of(ts)[0], want, 1e-12);
}

TEST_F(FormAlgebra, ProductsOfForms) {
    Linear c = formOf({}, 2.0);
    // A form that is just a number scales the other one: the 2 moves into the coefficients and
    // must not remain as a constant, or it would be added to the product as well.
    c.multiply(zq::TermOp::MatrixProduct, x + y);
    EXPECT_EQ(c.terms.size(), 2u);
    EXPECT_EQ(c.terms[0].coef, 2.0);
    EXPECT_EQ(c.constant, 0.0);

    Linear a = Linear(x) + 1.0;
    // Both operands contain a variable, so the product would not be linear and has to be refused.
    expectThrowAt<OpMisMatchException>([&] { a.multiply(zq::TermOp::Elementwise, Linear(y)); }, "Linear", 1364);

    // (x + 1) .* (C + 2) with a constant form C.
    Linear p = Linear(x) + 1.0;
    const ValuePtr C = mat({{1}, {2}, {3}});
    Linear q(C);
    q.constant = 2.0;
    Values v;
    const auto xv = v.of(Linear(x));
    // The constants on both sides take part. The second factor is 3, 4, 5 for the rows, which is i
    // + 1 + 2 in the check below, and it multiplies x plus 1.
    p.multiply(zq::TermOp::Elementwise, q);
    const auto pv = v.of(p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pv[i], (xv[i] + 1) * (i + 1 + 2), 1e-12);

    // [1 2 3] * (x + y) from the left.
    Linear s = x + y;
    // The form passed in becomes the left factor: 1 x 3 times 3 x 1 gives a single number with
    // weights 1, 2 and 3.
    s.multiplyLeftByForm(Linear(mat({{1, 2, 3}})), zq::TermOp::MatrixProduct);
    const auto yv = v.of(Linear(y));
    EXPECT_NEAR(v.of(s)[0], xv[0] + yv[0] + 2 * (xv[1] + yv[1]) + 3 * (xv[2] + yv[2]), 1e-12);
}

TEST_F(FormAlgebra, MultiplyByValue) {
    Linear f = formOf({LinTerm(x)}, 2.0);  // not uniform: the constant is spread first
    const ValuePtr A = mat({{1, 0, 0}, {1, 1, 0}, {0, 0, 2}});
    Values v;
    const auto xv = v.of(Linear(x));
    // The constant has to become the column [2; 2; 2] before A is applied, since A sums along
    // rows. The row sums 1, 2 and 2 turn it into 2, 4 and 4, the offsets expected below.
    f.multiplyByValue(A, zq::TermOp::MatrixProduct);
    EXPECT_EQ(f.constant, 0.0);
    const auto fv = v.of(f);
    EXPECT_NEAR(fv[0], xv[0] + 2, 1e-12);
    EXPECT_NEAR(fv[1], xv[0] + xv[1] + 4, 1e-12);
    EXPECT_NEAR(fv[2], 2 * xv[2] + 4, 1e-12);

    Linear u = formOf({}, 3.0);
    // A form without terms takes the shape of the matrix: 3 times [1 2] becomes the constant term
    // [3 6], and the constant itself goes back to 0.
    u.multiplyByValue(mat({{1, 2}}), zq::TermOp::MatrixProduct);
    EXPECT_EQ(u.constant, 0.0);
    ASSERT_EQ(u.terms.size(), 1u);
    EXPECT_EQ(rowsOf(LinTerm::constantPart(u.terms[0])), (Rows{{3, 6}}));
}

TEST_F(FormAlgebra, ScalingByZero) {
    const Linear f = formOf({LinTerm(T, 2.0)}, 1.0);
    // The two operators differ in shape at zero: f * 0.0 gives an empty 1 x 1 form, whereas *=
    // keeps the three rows through a zero matrix term.
    const Linear z = f * 0.0;
    EXPECT_TRUE(z.terms.empty());
    EXPECT_EQ(z.rows(), 1);
    Linear g = f;
    g *= 0.0;
    ASSERT_EQ(g.terms.size(), 1u);
    EXPECT_TRUE(isZeroMatrix(g.terms[0].left));
    EXPECT_EQ(g.rows(), 3);
    EXPECT_EQ(g.constant, 0.0);
    Linear s = formOf({LinTerm(t1)}, 1.0);
    // Negative zero compares equal to zero and must take the same path.
    s *= -0.0;
    EXPECT_TRUE(s.terms.empty());
    const Linear h = f * 2.0;
    // The earlier g *= 0.0 worked on a copy, so f still has coefficient 2 and constant 1 here.
    EXPECT_EQ(h.terms[0].coef, 4.0);
    EXPECT_EQ(h.constant, 2.0);
}

TEST_F(FormAlgebra, OperatorsSimplify) {
    // The sums below go through different operand types, from two terms up to a form and a
    // variable, and each result must arrive already merged without a call to simplify.
    const Linear a = LinTerm(x, 2.0) + LinTerm(x, 3.0);
    ASSERT_EQ(a.terms.size(), 1u);
    EXPECT_EQ(a.terms[0].coef, 5.0);
    const Linear b = LinTerm(x) + x;
    EXPECT_EQ(b.terms[0].coef, 2.0);
    const Linear c = LinTerm(x) + 2.5;
    EXPECT_EQ(c.constant, 2.5);
    const Linear d = a + LinTerm(x, -5.0);
    EXPECT_EQ(d.terms.size(), 1u);  // cancelled: the 3 x 1 shape is kept
    EXPECT_TRUE(isZeroMatrix(d.terms[0].left));
    const Linear e = a + a;
    EXPECT_EQ(e.terms[0].coef, 10.0);
    const Linear f = a + y;
    EXPECT_EQ(f.terms.size(), 2u);
}

// ---- agreement with direct evaluation ------------------------------------------

// A random affine expression of shape 3 x 1, built twice: as a form through
// the algebra, and as numbers computed directly from the same variable values.
struct Built {
    Linear form;
    std::vector<double> direct;
};

class RandomExpressions {
public:
    RandomExpressions(unsigned seed, Values& v) : rng_(seed), values_(v) {
        // The third variable views elements 1 to 3 of a six-element storage, so that an offset
        // lost on the way through the algebra would show up in the values.
        vars_ = {wholeVar("a", 3, 1), wholeVar("b", 3, 1), Var(Memory("c", 6), RangeList{{1, 4}})};
        scalarVar_ = wholeVar("s", 1, 1);
        // Values are assigned to the storages before an expression is built, so the direct numbers
        // and the later evaluation of the form read the same data. The generator keeps a
        // reference, so the Values object must outlive it.
        for (const auto& x : vars_) values_.add(x.memory());
        values_.add(scalarVar_.memory());
    }

    // Builds an expression recursively. With depth used up, the choice narrows to cases 0 to 2,
    // which do not recurse, so the recursion ends. Otherwise the draw covers 0 to 11 inclusive,
    // and 9, which has no label, is the one that reaches the default branch.
    Built make(int depth) {
        std::uniform_int_distribution<int> pick(0, depth <= 0 ? 2 : 11);
        switch (pick(rng_)) {
            case 0: {
                const Var& x = vars_[std::uniform_int_distribution<int>(0, 2)(rng_)];
                return {Linear(x), valuesOf(x)};
            }
            case 1: {
                // A scalar variable spread over the column (a 1 x 1 term in a
                // 3 x 1 form).
                const double s = values_.scalars.at(scalarVar_.memory());
                // Adding a 3 x 1 zero matrix gives the form its shape; the scalar alone would be 1
                // x 1.
                return {Linear(scalarVar_) + Linear(ValuePtr(std::make_shared<brask::ZeroMat>(3, 1))), {s, s, s}};
            }
            case 2: {
                const std::vector<double> c = column();
                return {Linear(mat({{c[0]}, {c[1]}, {c[2]}})), c};
            }
            case 3: {
                // Declarators in one declaration are evaluated from left to right, so a draws from
                // the generator before b and the sequence of expressions is reproducible. Two
                // calls as operands of one + would have no such order.
                Built a = make(depth - 1), b = make(depth - 1);
                Built out{a.form + b.form, a.direct};
                for (int i = 0; i < 3; ++i) out.direct[i] += b.direct[i];
                return out;
            }
            case 4: {
                Built a = make(depth - 1);
                const double c = number();
                for (double& d : a.direct) d *= c;
                // The factor may be 0, and then the product is an empty 1 x 1 form although direct
                // still has three zeros. The test widens such results before comparing.
                return {a.form * c, a.direct};
            }
            case 5: {
                Built a = make(depth - 1);
                const std::vector<double> m = matrix();
                a.form.multiplyByValue(mat({{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}}), zq::TermOp::MatrixProduct);
                std::vector<double> r(3, 0.0);
                for (int i = 0; i < 3; ++i)
                    for (int k = 0; k < 3; ++k) r[i] += m[3 * i + k] * a.direct[k];
                return {a.form, r};
            }
            case 6: {
                Built a = make(depth - 1);
                const std::vector<double> c = column();
                a.form.multiplyByValue(mat({{c[0]}, {c[1]}, {c[2]}}), zq::TermOp::Elementwise);
                for (int i = 0; i < 3; ++i) a.direct[i] *= c[i];
                return a;
            }
            case 7: {
                Built a = make(depth - 1);
                const std::vector<double> c = column();
                a.form.multiplyRightByValue(zq::TermOp::Elementwise, mat({{c[0]}, {c[1]}, {c[2]}}));
                // The test requires that simplifying the finished form changes nothing, so this
                // case brings the form into canonical order itself.
                a.form.simplify();
                for (int i = 0; i < 3; ++i) a.direct[i] *= c[i];
                return a;
            }
            case 8: {
                Built a = make(depth - 1);
                const double c = number();
                // Adds a 1 x 1 constant form, which must count for each of the three elements.
                a.form += Linear(scalar(c));
                for (double& d : a.direct) d += c;
                return a;
            }
            case 10: {
                // An elementwise product with a constant form c + k.
                Built a = make(depth - 1);
                const std::vector<double> c = column();
                const double k = number();
                Linear other(mat({{c[0]}, {c[1]}, {c[2]}}));
                // The constant is left outside the term list, so the product has to combine it
                // with the column: each factor is c[i] + k.
                other.constant = k;
                a.form.multiply(zq::TermOp::Elementwise, other);
                for (int i = 0; i < 3; ++i) a.direct[i] *= c[i] + k;
                return a;
            }
            case 11: {
                // A constant matrix form times the expression.
                Built a = make(depth - 1);
                const std::vector<double> m = matrix();
                // Computes the same product as case 5, but with the matrix wrapped in a form, so
                // the two entry points are held to the same numbers.
                a.form.multiplyLeftByForm(Linear(mat({{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}})), zq::TermOp::MatrixProduct);
                std::vector<double> r(3, 0.0);
                for (int i = 0; i < 3; ++i)
                    for (int k = 0; k < 3; ++k) r[i] += m[3 * i + k] * a.direct[k];
                return {a.form, r};
            }
            default: {
                // Through the coefficient table and back.
                Built a = make(depth - 1);
                // The round trip must preserve the value of the form, so direct is passed on
                // unchanged.
                return {Linear::fromCoefTable(a.form.toCoefTable()), a.direct};
            }
        }
    }

private:
    std::vector<double> valuesOf(const Var& x) {
        const auto& data = values_.vectors.at(x.memory());
        // Lets the variable pick its own elements out of the whole storage; for the view 1 to 4 of
        // c that is elements 1, 2 and 3.
        return x.values(data.data(), data.size());
    }
    // Yields multiples of one half from -1.5 to 1.5. They are exact in binary, and zero is among
    // them, so vanishing factors and cancellations occur.
    double number() { return std::uniform_int_distribution<int>(-3, 3)(rng_) * 0.5; }
    std::vector<double> column() { return {number(), number(), number()}; }
    std::vector<double> matrix() {
        std::vector<double> m(9);
        for (double& e : m) e = number();
        return m;
    }

    // Advanced by each draw, so an expression depends on those generated before it as well as on
    // the seed.
    std::mt19937 rng_;
    Values& values_;
    std::vector<Var> vars_;
    Var scalarVar_;
};

TEST(FormAlgebraProperty, BuiltFormsEvaluateLikeTheirExpressions) {
    Values values;
    // Declared after values, to which it holds a reference, so it is destroyed first.
    RandomExpressions gen(11, values);
    for (int k = 0; k < 300; ++k) {
        SCOPED_TRACE(k);
        Built b = gen.make(4);
        std::vector<double> got = b.form.evaluate(values.scalars, values.vectors);
        if (got.size() != 3 && got.size() != 1) ADD_FAILURE() << lineartest::text(b.form);
        if (got.size() == 1) got.assign(3, got[0]);  // a 1 x 1 form stands for every element
        // The tolerance is wider than in the single-operation tests, since rounding can pile up
        // over four nested levels.
        expectNear(got, b.direct, 1e-9);
        EXPECT_TRUE(b.form.checkShape());
        // Simplifying a simplified form changes nothing.
        Linear again = b.form;
        again.simplify();
        EXPECT_TRUE(again.equals(b.form));
    }
}

}  // namespace
}  // namespace form_algebra_test
}  // namespace zq

namespace zq {
namespace form_algebra_test {
namespace {

// Sums built one operation at a time (the incremental path of +=) agree with
// the same sums normalised from scratch.
TEST(IncrementalSums, MatchFullNormalisation) {
    std::mt19937 rng(5);
    Memory m("m", 6);
    // Three neighbouring one-element slices of one storage and two separate scalars. All are 1 x
    // 1, so the pieces can be added in any combination, and slices of the same storage must still
    // be kept apart as different variables.
    std::vector<Var> vars = {Var(m, RangeList{{0, 1}}), Var(m, RangeList{{1, 2}}), Var(m, RangeList{{2, 3}}),
                             wholeVar("p", 1, 1), wholeVar("q", 1, 1)};
    const ValuePtr L = lineartest::mat({{2.0}});
    Values values;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Linear fast, reference;
        for (int step = 0; step < 30; ++step) {
            Linear piece;
            const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            const Var& v = vars[std::uniform_int_distribution<std::size_t>(0, vars.size() - 1)(rng)];
            const double c = std::uniform_int_distribution<int>(-2, 2)(rng);
            if (kind < 6) {
                piece.addVar(v, c);  // zero coefficients and cancellations included
            } else if (kind < 8) {
                // With c an integer the factor is never zero; it ranges from -1.5 to 2.5.
                auto a = lineartest::named("A", 1, 1, {c + 0.5});
                a->numeric = false;  // a factor that is not folded
                piece.terms.emplace_back(ValuePtr(a), v);
            } else if (kind < 9) {
                piece.constant = c;
            } else {
                piece.terms.emplace_back(scalar(c));
            }
            fast += piece;
            Linear copy = reference;  // a copy takes the full normalisation
            copy += piece;
            // The normalised copy becomes the new reference, so both sums have taken in the same
            // pieces when they are compared, and a difference is caught at the step that
            // introduces it.
            reference = std::move(copy);
            ASSERT_TRUE(fast.equals(reference)) << lineartest::text(fast) << " vs " << lineartest::text(reference);
            expectNear(values.of(fast), values.of(reference));
            EXPECT_EQ(fast.constant, reference.constant);
            EXPECT_EQ(fast.terms.size(), reference.terms.size());
            for (std::size_t k = 1; k < fast.terms.size(); ++k) {
                if (fast.terms[k].hasVar()) {
                    // Tests that no term sorts before its predecessor, which still permits
                    // neighbours that compare equal. Constant terms are left out of the check.
                    EXPECT_FALSE(fast.terms[k] < fast.terms[k - 1]);
                }
            }
        }
    }
}

// Pieces of several variable terms, placed into the sum at once when none
// can merge and one by one when some can, end in the same list (term by term)
// as the full normalisation.
TEST(IncrementalSums, MultiTermPiecesMatchFullNormalisation) {
    std::mt19937 rng(9);
    Memory m("m", 6);
    std::vector<Var> vars;
    // Six one-element slices of m are joined by six separate scalars, twelve variables in total. A
    // piece has at most six terms, so both pieces with new variables and pieces that overlap the
    // sum turn up.
    for (std::uint64_t k = 0; k < 6; ++k) vars.emplace_back(m, RangeList{{k, k + 1}});
    for (int k = 0; k < 6; ++k) vars.push_back(wholeVar("s" + std::to_string(k), 1, 1));
    Values values;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Linear fast, reference;
        for (int step = 0; step < 12; ++step) {
            Linear piece;
            const int count = std::uniform_int_distribution<int>(1, 6)(rng);
            for (int k = 0; k < count; ++k) {
                // Mostly distinct variables, now and then one already in the sum.
                const Var& v = vars[std::uniform_int_distribution<std::size_t>(0, vars.size() - 1)(rng)];
                // Coefficients run from -1.75 to 3.25 in steps of 1, so a single one is never
                // zero, though several merged ones can cancel. Quarters are exact in binary, so
                // such a cancellation gives a true zero.
                piece.addVar(v, std::uniform_int_distribution<int>(-2, 3)(rng) + 0.25);
            }
            // About half of the pieces arrive simplified; the others may be unsorted or name a
            // variable twice, which += has to cope with.
            if (rng() % 2) piece.simplify();
            if (rng() % 4 == 0) piece.constant = 1.5;
            fast += piece;
            Linear copy = reference;  // a copy takes the full normalisation
            copy += piece;
            reference = std::move(copy);
            // Compares the term lists themselves, a stricter demand than equal values, which the
            // next line checks separately.
            ASSERT_TRUE(fast.sameTerms(reference)) << lineartest::text(fast) << " vs " << lineartest::text(reference);
            expectNear(values.of(fast), values.of(reference));
        }
    }
}

TEST(IncrementalSums, InPlaceChangesTakeTheFullPath) {
    const Var x = wholeVar("x", 2, 1), y = wholeVar("y", 1, 1);
    Linear f(x);
    f.addVar(y, 1.0);
    f.simplify();
    f.broadcastToFullShape();  // the 1 x 1 term becomes a 2 x 1 view: no longer in canonical order
    Linear g;
    g.addVar(y, 1.0);
    // The incremental path relies on the left side being in canonical order, which the broadcast
    // has just undone. The sum must notice this and normalise from scratch, or the new y could be
    // placed wrongly among the terms.
    f += g;
    Linear ref(x);
    ref.addVar(y, 1.0);
    ref.broadcastToFullShape();
    ref.addVar(y, 1.0);
    // The reference repeats the same steps but adds y directly and then normalises explicitly, so
    // it does not depend on the path that += chooses.
    ref.simplify();
    EXPECT_TRUE(f.equals(ref)) << lineartest::text(f) << " vs " << lineartest::text(ref);
    Values v;
    expectNear(v.of(f), v.of(ref));
}

}  // namespace
}  // namespace form_algebra_test
}  // namespace zq
