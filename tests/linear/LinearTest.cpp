// Linear forms: data model, text form, queries, proportionality, building
// and pruning.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "expr/Param.h"
#include "linear/Linear.h"
#include "LinearTestUtil.h"

namespace zq {
namespace linear_test {
namespace {

using lineartest::named;
using lineartest::scalar;
using lineartest::text;
using lineartest::wholeVar;

// The fields are set directly, without the adding methods, so zero terms, constant terms and
// duplicates stay exactly as the test lists them.
Linear formOf(std::vector<LinTerm> terms, double constant = 0.0) {
    Linear f;
    f.terms = std::move(terms);
    f.constant = constant;
    return f;
}

// The code is set after construction because this constructor takes none. The factor should not be
// a numeric scalar, since that would be folded away first and leave the code without a factor.
LinTerm withOp(ValuePtr l, int op, const Var& x) {
    LinTerm t(std::move(l), x);
    t.leftOp = zq::TermOp(op);
    return t;
}

class Forms : public ::testing::Test {
protected:
    Var x = wholeVar("x", 3, 1);
    Var y = wholeVar("y", 1, 1);
    Var z = wholeVar("z", 1, 1);
    ValuePtr A = named("A", 3, 3);
    ValuePtr B = named("B", 3, 1);
};

TEST_F(Forms, DefaultForm) {
    const Linear f;
    EXPECT_TRUE(f.isZero());
    EXPECT_EQ(f.rows(), 1);
    EXPECT_EQ(f.cols(), 1);
    EXPECT_EQ(f.termKind(), TermKind::NoVar);
    EXPECT_TRUE(f.isShapeUniform());
    EXPECT_TRUE(f.checkShape());
    EXPECT_FALSE(f.hasVarTerm());
    // An empty form has no term that could break a rule, so it counts as variable-free and as made
    // of variable terms at the same time, and even as a single scalar variable. Callers have to
    // rule out the empty form themselves.
    EXPECT_TRUE(f.isVarFree());
    EXPECT_TRUE(f.allTermsHaveVar());
    EXPECT_TRUE(f.isSingleScalarVar());
    EXPECT_TRUE(f.isScalarTermSum());
    EXPECT_FALSE(f.flag);
    EXPECT_EQ(text(f), "");
}

TEST_F(Forms, Dump) {
    struct Case {
        Linear f;
        std::string text;
    };
    // A positive coefficient after the first term gets a plus sign, a negative one brings its own
    // sign, and a zero coefficient gets none, hence "y 0*z". A constant that stands alone has no
    // plus, and a constant of 0 is left out.
    const std::vector<Case> cases = {
        {formOf({LinTerm(y, 2.0), LinTerm(z, -1.0)}, 3.0), "2*y -z +3"},
        {formOf({}, -2.0), "-2"},
        {formOf({}, 0.5), "0.5"},
        {formOf({LinTerm(y)}, -1.5), "y -1.5"},
        {formOf({LinTerm(y), LinTerm(z, 0.0)}), "y 0*z"},
        {formOf({withOp(B, TermOp::InnerProduct, x), LinTerm(y, 4.0)}), "<B , x@[3*1]> +4*y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(c.f), c.text);
    }
}

TEST_F(Forms, ShapeIsLargestTerm) {
    // Rows and columns are maximised separately over shapes 1x1, 1x4 and 3x1. The result 3x4 is
    // therefore not the shape of a single term here, and says nothing about whether the terms fit
    // together.
    const Linear f = formOf({LinTerm(y), LinTerm(named("R", 1, 4), y), LinTerm(x)}, 7.0);
    EXPECT_EQ(f.rows(), 3);
    EXPECT_EQ(f.cols(), 4);
    EXPECT_EQ(f.shape(), MatrixShape(3, 4));
}

TEST_F(Forms, IsZero) {
    EXPECT_TRUE(formOf({LinTerm(x, 0.0)}).isZero());
    EXPECT_FALSE(formOf({LinTerm(x, 0.0)}, 1.0).isZero());
    EXPECT_FALSE(formOf({LinTerm(x, 0.0), LinTerm(y, 0.0)}).isZero());  // only a simplified form is
    EXPECT_FALSE(formOf({LinTerm(x)}).isZero());
}

TEST_F(Forms, TermKind) {
    const Var w = wholeVar("w", 3, 1);
    struct Case {
        const char* name;
        Linear f;
        int kind;
    };
    // A plain variable without a factor gives way to the kind of the other terms, so x + B.*y is
    // elementwise. A*y has a real factor and cannot give way, which makes its sum with B.*z mixed.
    // Constant terms and the constant are ignored unless no variable term exists.
    const std::vector<Case> cases = {
        {"x + A*y", formOf({LinTerm(x), LinTerm(A, w)}), TermKind::LeftProduct},
        {"x + B.*y", formOf({LinTerm(x), withOp(B, 1, w)}), TermKind::LeftElementwise},
        {"A*y + B.*z", formOf({LinTerm(A, w), withOp(B, 1, x)}), TermKind::Mixed},
        {"x + <B, y>", formOf({LinTerm(x), withOp(B, 2, w)}), TermKind::LeftInner},
        {"x + y", formOf({LinTerm(x), LinTerm(w)}), TermKind::LeftProduct},
        {"constants only", formOf({LinTerm(A)}, 2.0), TermKind::NoVar},
        {"x + constant", formOf({LinTerm(A), LinTerm(x)}), TermKind::LeftProduct},
        {"two elementwise", formOf({withOp(B, 1, x), withOp(B, 1, w)}), TermKind::LeftElementwise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.f.termKind(), c.kind);
    }
}

TEST_F(Forms, CheckShapeAndUniformity) {
    const Var row = wholeVar("r", 1, 3);
    // A 1x1 term fits beside a 3x1 one, but a 3x1 and a 1x3 term do not agree.
    EXPECT_TRUE(formOf({LinTerm(x), LinTerm(y)}).checkShape());
    EXPECT_FALSE(formOf({LinTerm(x), LinTerm(row)}).checkShape());
    EXPECT_FALSE(formOf({LinTerm(x), LinTerm(named("Q", 2, 4), x)}).checkShape());  // invalid term

    EXPECT_TRUE(formOf({LinTerm(x), LinTerm(A, x)}).isShapeUniform());
    // The constant acts as a 1x1 term, so it breaks the uniformity of a 3x1 form, while a form of
    // 1x1 terms keeps it.
    EXPECT_FALSE(formOf({LinTerm(x), LinTerm(A, x)}, 1.0).isShapeUniform());
    EXPECT_FALSE(formOf({LinTerm(x), LinTerm(y)}).isShapeUniform());
    EXPECT_TRUE(formOf({LinTerm(y), LinTerm(z)}, 1.0).isShapeUniform());  // 1x1
}

TEST_F(Forms, VariableQueries) {
    const Linear f = formOf({LinTerm(A), LinTerm(x, 2.0), LinTerm(y)});
    EXPECT_EQ(f.varTermCount(), 2);
    EXPECT_TRUE(f.hasVarTerm());
    EXPECT_FALSE(f.allTermsHaveVar());
    // A non-zero constant counts as a part without a variable, even though the term list holds
    // variable terms alone.
    EXPECT_FALSE(formOf({LinTerm(y)}, 1.0).allTermsHaveVar());
    EXPECT_TRUE(formOf({LinTerm(y), LinTerm(x)}).allTermsHaveVar());

    EXPECT_TRUE(formOf({LinTerm(y, 3.0)}).isSingleScalarVar());
    // The scalar 3 is folded into the coefficient, so this is still 3*y and has no matrix factor.
    EXPECT_TRUE(formOf({LinTerm(scalar(3.0), y)}).isSingleScalarVar());
    EXPECT_FALSE(formOf({LinTerm(y)}, 1.0).isSingleScalarVar());
    EXPECT_FALSE(formOf({LinTerm(y), LinTerm(z)}).isSingleScalarVar());
    EXPECT_FALSE(formOf({LinTerm(y), LinTerm(scalar(1.0))}).isSingleScalarVar());
    EXPECT_FALSE(formOf({LinTerm(named("R", 3, 1), y)}).isSingleScalarVar());
    EXPECT_FALSE(formOf({withOp(B, 1, x)}).isSingleScalarVar());

    EXPECT_TRUE(formOf({LinTerm(y), LinTerm(z, 2.0), LinTerm(scalar(1.0))}).isScalarTermSum());
    // The product is 1x1, but the variable inside it has three rows, so the result shape alone
    // does not decide.
    EXPECT_FALSE(formOf({LinTerm(y), LinTerm(named("r", 1, 3), x)}).isScalarTermSum());  // x has 3 rows
    EXPECT_FALSE(formOf({LinTerm(y), withOp(named("r", 3, 1), 1, x)}).isScalarTermSum());

    auto p = std::make_shared<DenseMatParam>("P", 3, 3);
    const Linear withParam = formOf({LinTerm(x), LinTerm(p, x)});
    EXPECT_TRUE(withParam.hasParamCoefficient());
    // Dependence is looked up by the key of the parameter. A is an ordinary value outside this
    // form, so its key must not match.
    EXPECT_TRUE(withParam.dependsOnParam(p->key()));
    EXPECT_FALSE(withParam.dependsOnParam(A->key()));
    ParamSet params;
    withParam.collectParams(params);
    EXPECT_EQ(params.size(), 1u);
}

TEST(ProportionalRatio, Cases) {
    struct Case {
        const char* name;
        std::vector<double> p, q;
        bool result;
        double ratio;
        bool found;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The ratio is p over q, taken from the first usable pair, and pairs of two zeros are skipped.
    // On failure the outputs show how far the scan came: {1, 0} against {1, 1} has already found
    // 1, while {0, 1} against {1, 1} fails on its first pair and leaves 0 and not found.
    const std::vector<Case> cases = {
        {"twice", {2, 0, 4}, {1, 0, 2}, true, 2.0, true},
        {"all zero", {0, 0}, {0, 0}, true, 0.0, false},
        {"zero against non-zero", {1, 0}, {1, 1}, false, 1.0, true},
        {"non-zero against zero", {0, 1}, {1, 1}, false, 0.0, false},
        {"ratios apart", {1, 2}, {1, 1}, false, 1.0, true},
        {"within tolerance", {1, 2.0000005}, {1, 2}, true, 1.0, true},
        {"NaN never proportional", {1, nan}, {1, 1}, false, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at values the function should not leave behind, so a path that forgets
        // to reset them fails the test.
        double ratio = -1;
        bool found = true;
        const bool r = proportionalRatio(named("p", static_cast<int>(c.p.size()), 1, c.p),
                                         named("q", static_cast<int>(c.q.size()), 1, c.q), ratio, found);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(ratio, c.ratio);
    }
    double ratio;
    bool found;
    // A 1x1 second operand is compared with all elements of the first, 3 / 1.5 = 2. Otherwise the
    // shapes must match, and 2x1 against 1x2 is refused although both hold two elements.
    EXPECT_TRUE(proportionalRatio(named("p", 2, 1, {3, 3}), scalar(1.5), ratio, found));
    EXPECT_EQ(ratio, 2.0);
    EXPECT_FALSE(proportionalRatio(named("p", 2, 1, {3, 3}), named("q", 1, 2, {1, 1}), ratio, found));
}

TEST_F(Forms, Constructors) {
    const Linear four(scalar(4.0));
    EXPECT_TRUE(four.terms.empty());
    EXPECT_EQ(four.constant, 4.0);

    // A scalar parameter becomes a term, with its current value 4 in the coefficient, whereas the
    // plain scalar above went into the constant.
    auto p = std::make_shared<ScalarParam>("p", 4.0);
    const Linear fp(p);
    ASSERT_EQ(fp.terms.size(), 1u);
    EXPECT_EQ(fp.terms[0].coef, 4.0);
    EXPECT_FALSE(fp.terms[0].left);
    EXPECT_EQ(fp.constant, 0.0);

    const ValuePtr M = named("M", 2, 2);
    const Linear fm(M);
    ASSERT_EQ(fm.terms.size(), 1u);
    EXPECT_EQ(fm.terms[0].left, M);
    EXPECT_EQ(fm.rows(), 2);

    const Linear fx(x);
    ASSERT_EQ(fx.terms.size(), 1u);
    EXPECT_EQ(fx.terms[0].coef, 1.0);
    EXPECT_TRUE(fx.terms[0].x == x);
}

TEST_F(Forms, Growing) {
    auto p = std::make_shared<ScalarParam>("p", 4.0);
    Linear f;
    // The two ways of adding the same parameter differ: += puts its value into the constant, while
    // addScaledValue makes a term with coefficient 4 * 2 = 8 and leaves the constant at 4.
    f += p;
    EXPECT_EQ(f.constant, 4.0);
    EXPECT_TRUE(f.terms.empty());
    f.addScaledValue(p, 2.0);
    ASSERT_EQ(f.terms.size(), 1u);
    EXPECT_EQ(f.terms[0].coef, 8.0);
    // A plain scalar goes to the constant in this method too: 4 + 1.5 * 2 = 7.
    f.addScaledValue(scalar(1.5), 2.0);
    EXPECT_EQ(f.constant, 7.0);
    f += A;
    EXPECT_EQ(f.terms.back().left, A);
    // The zero coefficient is stored together with its variable, since adding does not prune.
    // removeZeroTerms does that separately.
    f.addVar(x, 0.0);
    EXPECT_EQ(f.terms.back().coef, 0.0);
    EXPECT_TRUE(f.terms.back().x == x);
    f.addProductTerm(scalar(3.0), y).addTerm(LinTerm(z, 5.0));
    EXPECT_EQ(f.terms[f.terms.size() - 2].coef, 3.0);
    EXPECT_FALSE(f.terms[f.terms.size() - 2].left);
    EXPECT_EQ(f.terms.size(), 5u);

    // The sum is a new form, 7 + 2.5 = 9.5, and f keeps its own constant.
    const Linear g = f + 2.5;
    EXPECT_EQ(g.constant, 9.5);
    EXPECT_EQ(g.terms.size(), f.terms.size());
    EXPECT_EQ(f.constant, 7.0);
}

TEST_F(Forms, AddScaled) {
    Linear other = formOf({LinTerm(A, x, 2.0), LinTerm(named("C", 3, 1), 0.0)}, 3.0);
    Linear f = formOf({LinTerm(y)}, 1.0);
    // Scaling by 0 still appends both terms and adds 0 * 3 to the constant. The terms follow
    // LinTerm::scale, which drops the left factor when the coefficient becomes 0 and skips a term
    // that is 0 already.
    f.addScaled(other, 0.0);
    EXPECT_EQ(f.constant, 1.0);
    ASSERT_EQ(f.terms.size(), 3u);
    EXPECT_EQ(f.terms[1].coef, 0.0);
    EXPECT_FALSE(f.terms[1].left);   // scaled to 0: its factor goes
    EXPECT_TRUE(f.terms[2].left);    // already 0: unchanged

    Linear g = formOf({LinTerm(y, 2.0)}, 1.0);
    // The form being read is the one that grows, so the loop must stop at the original term count
    // and survive a reallocation. The constant becomes 1 + 3 * 1 = 4 and the new term 3 * 2 = 6.
    g.addScaled(g, 3.0);  // with itself
    EXPECT_EQ(g.constant, 4.0);
    ASSERT_EQ(g.terms.size(), 2u);
    EXPECT_EQ(g.terms[1].coef, 6.0);
}

TEST_F(Forms, Pruning) {
    Linear f = formOf({LinTerm(A), LinTerm(x, 2.0), LinTerm(scalar(3.0))}, 3.0);
    // Both the number and the terms without a variable go, including the matrix A, so just 2*x
    // remains.
    f.removeConstantPart();
    EXPECT_EQ(f.constant, 0.0);
    ASSERT_EQ(f.terms.size(), 1u);
    EXPECT_EQ(text(f), "2*x@[3*1]");

    struct Case {
        const char* name;
        Linear f;
        std::size_t left;
    };
    // A zero matrix that is the sole term stays because without it the 2x2 form would shrink to
    // 1x1. A zero variable term gets no such exception, and beside another term the zero matrix
    // goes as well.
    const std::vector<Case> cases = {
        {"lone zero matrix keeps the shape", formOf({LinTerm(named("Z", 2, 2, {0, 0, 0, 0}))}), 1},
        {"lone zero variable term", formOf({LinTerm(y, 0.0)}), 0},
        {"lone zero variable term in a matrix form", formOf({LinTerm(x, 0.0)}), 0},
        {"lone zero bare coefficient", formOf({LinTerm(scalar(0.0))}), 0},
        {"0*x + y", formOf({LinTerm(x, 0.0), LinTerm(y)}), 1},
        {"two zero matrices", formOf({LinTerm(named("Z", 2, 2, {0, 0, 0, 0})), LinTerm(y, 0.0)}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Linear g = c.f;
        g.removeZeroTerms();
        EXPECT_EQ(g.terms.size(), c.left);
    }
}

TEST_F(Forms, AbsorbConstantTerm) {
    Linear f;
    EXPECT_TRUE(f.absorbConstantTerm(LinTerm(scalar(3.0))));
    EXPECT_EQ(f.constant, 3.0);
    // A false result means the form was not changed, so the caller still has to add the term
    // itself. A bare scalar is taken, while a term with a variable or a matrix factor is refused.
    EXPECT_FALSE(f.absorbConstantTerm(LinTerm(y, 3.0)));
    EXPECT_FALSE(f.absorbConstantTerm(LinTerm(A)));
    EXPECT_EQ(f.constant, 3.0);
}

TEST_F(Forms, VarsAndFactors) {
    const Linear f = formOf({LinTerm(y, 2.0), LinTerm(x), LinTerm(A), LinTerm(y, 3.0)});
    // y occurs in two terms but is listed once, and the list comes back sorted.
    const std::vector<Var> vs = f.vars();
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_TRUE(vs[0] < vs[1]);
    std::set<Var> set;
    f.collectVars(set);
    EXPECT_EQ(set.size(), 2u);

    LinTerm two(A, x);
    // The 1x1 factor is assigned directly because a constructor would fold it into the
    // coefficient, and there would be no right factor to collect.
    two.right = named("R", 1, 1);
    const ValuePtr Aeq = named("A", 3, 3);
    std::set<ValuePtr> factors;
    formOf({two, LinTerm(Aeq)}).collectFactors(factors);
    EXPECT_EQ(factors.size(), 3u);  // by pointer: equal values both kept
}

TEST_F(Forms, SameTerms) {
    const Var w = wholeVar("w", 1, 1);
    // Terms are compared position by position without sorting or simplifying, so y + w differs
    // from w + y, and an extra 0*y makes a difference too.
    EXPECT_FALSE(formOf({LinTerm(y), LinTerm(w)}).sameTerms(formOf({LinTerm(w), LinTerm(y)})));
    EXPECT_TRUE(formOf({LinTerm(y, 2.0)}, 1.0).sameTerms(formOf({LinTerm(y, 2.0)}, 1.0)));
    EXPECT_FALSE(formOf({LinTerm(y, 2.0)}, 1.0).sameTerms(formOf({LinTerm(y, 2.0)}, 2.0)));
    EXPECT_FALSE(formOf({LinTerm(y, 2.0)}).sameTerms(formOf({LinTerm(y, 2.0), LinTerm(y, 0.0)})));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(formOf({}, nan).sameTerms(formOf({}, nan)));
}

TEST_F(Forms, Rebinding) {
    Memory m("m", 3), n("n", 3);
    const Var v(m);
    Linear f = formOf({LinTerm(v), LinTerm(v, 2.0), LinTerm(y)});
    const Linear copy = f;
    // The replacement reaches both terms that read m and leaves y alone. The copy taken before
    // still reads m, so forms do not share their views.
    f.replaceMemory(m, n);
    EXPECT_EQ(f.terms[0].x.memory(), n);
    EXPECT_EQ(f.terms[1].x.memory(), n);
    EXPECT_EQ(copy.terms[0].x.memory(), m);
    f.replaceVar(y, x);
    EXPECT_TRUE(f.terms[2].x == x);
}

}  // namespace
}  // namespace linear_test
}  // namespace zq
