// Regrouping, stacking and substitution of forms.
#include <gtest/gtest.h>

#include <vector>

#include "linear/Linear.h"
#include "matrix/StructuredMatrix.h"
#include "vars/AuxLayout.h"
#include "LinearTestUtil.h"

namespace zq {
namespace regroup_test {
namespace {

using lineartest::expectNear;
using lineartest::indicesOf;
using lineartest::mat;
using lineartest::rowsOf;
using lineartest::scalar;
using lineartest::Values;
using lineartest::wholeVar;
using Rows = std::vector<std::vector<double>>;

// Besides two scalar variables the fixture holds the numbers given to variables. Tests evaluate a
// form before and after a rewrite with the same values object, so a difference comes from the
// rewrite.
class Regroup : public ::testing::Test {
protected:
    Var x = wholeVar("x", 1, 1);
    Var y = wholeVar("y", 1, 1);
    Values values;
};

TEST_F(Regroup, CoefficientAndOffset) {
    Linear f;
    f.addVar(x, 3.0);
    f.constant = 2.0;
    // For 3x + 2 both results are pure constants: the coefficient 3 no longer carries x.
    const auto [c, o] = Linear::splitCoefficientAndOffset(f);
    EXPECT_TRUE(c.terms.empty());
    EXPECT_EQ(c.constant, 3.0);
    EXPECT_TRUE(o.terms.empty());
    EXPECT_EQ(o.constant, 2.0);

    // Without a variable the coefficient is the zero form, and the offset keeps the matrix term as
    // well as the constant field.
    Linear g(mat({{1, 2}}));
    g.constant = 1.0;
    const auto [gc, go] = Linear::splitCoefficientAndOffset(g);
    EXPECT_TRUE(gc.isZero());
    EXPECT_EQ(go.constant, 1.0);
    ASSERT_EQ(go.terms.size(), 1u);
}

TEST_F(Regroup, CollapseSingleVar) {
    Linear f;
    f.addVar(x, 2.0);
    f.addVar(x, 3.0);
    f.terms.emplace_back(mat({{1, 2}}));
    // The two x terms add up to 2 + 3 = 5 and come first; the constant matrix term is kept behind
    // them as it was.
    const Linear c = Linear::collapseSingleVar(f);
    ASSERT_EQ(c.terms.size(), 2u);
    EXPECT_EQ(c.terms[0].coef, 5.0);
    EXPECT_TRUE(c.terms[0].x == x);
    EXPECT_FALSE(c.terms[1].hasVar());

    // Factors of the variable terms keep their part: 2 (3 x) + x = 7 x.
    Linear g;
    g.terms.emplace_back(scalar(3.0), x, 2.0);
    // The factor and coef are written after construction, so the 3 stays in left as a separate
    // factor and has to be multiplied in when the terms are collapsed.
    g.terms.back().left = mat({{3}});
    g.terms.back().coef = 2.0;
    g.addVar(x, 1.0);
    const Linear gc = Linear::collapseSingleVar(g);
    ASSERT_EQ(gc.terms.size(), 1u);
    EXPECT_EQ(gc.terms[0].coef, 7.0);

    // A form without a variable is accepted too and keeps its value.
    const Linear none = Linear::collapseSingleVar(Linear(scalar(4.0)));
    EXPECT_EQ(none.constant, 4.0);
    // Two variables cannot collapse onto one.
    EXPECT_THROW(Linear::collapseSingleVar(x + y), OpMisMatchException);
}

TEST_F(Regroup, GroupByMemory) {
    Memory m("m", 10), n("n", 2);
    Linear f;
    f.addVar(Var(m, RangeList{{2, 4}}), 3.0);
    f.terms.emplace_back(mat({{1}, {2}}), 2.0);
    f.addVar(Var(n), 5.0);
    f.addVar(Var(m, RangeList{{0, 2}}), 2.0);
    f.constant = 1.0;
    // Taken first, because groupByMemory changes the form in place.
    const auto before = values.of(f);
    f.groupByMemory();
    ASSERT_EQ(f.terms.size(), 3u);
    EXPECT_FALSE(f.terms[0].hasVar());  // constant terms first
    EXPECT_EQ(f.terms[1].x.memory(), m);
    EXPECT_EQ(f.terms[2].x.memory(), n);
    EXPECT_EQ(rowsOf(f.terms[1].left), (Rows{{3, 0, 2, 0}, {0, 3, 0, 2}}));
    EXPECT_EQ(indicesOf(f.terms[1].x), (std::vector<std::vector<long>>{{2}, {3}, {0}, {1}}));
    EXPECT_EQ(f.constant, 1.0);
    expectNear(values.of(f), before);
}

TEST_F(Regroup, ApplySubstitution) {
    Memory m("m", 4), other("o", 2);
    // The layout covers m[1] and m[2], which aux replaces by its own elements 0 and 1.
    const AuxLayout layout = buildAuxLayout({Var(m, RangeList{{1, 3}})});
    ASSERT_EQ(layout.aux.size, 2);

    // No term touches the layout: unchanged, not even simplified.
    Linear untouched;
    untouched.addVar(Var(other), 1.0);
    untouched.addVar(Var(other), 1.0);
    untouched.applySubstitution(layout);
    EXPECT_EQ(untouched.terms.size(), 2u);

    // Values of aux are those of the elements they stand for.
    values.add(m);
    values.add(other);
    const auto& mv = values.vectors.at(m);
    // Aux must hold the numbers of m[1] and m[2]; only then can a form rewritten over aux be
    // compared with the one over m.
    values.vectors[layout.aux] = {mv[1], mv[2]};

    Linear covered;
    covered.terms.emplace_back(mat({{1, 2}}), Var(m, RangeList{{1, 3}}));
    const auto cBefore = values.of(covered);
    // The term lies wholly inside the layout, so it is moved to aux and stays a single term.
    covered.applySubstitution(layout);
    ASSERT_EQ(covered.terms.size(), 1u);
    EXPECT_EQ(covered.terms[0].x.memory(), layout.aux);
    expectNear(values.of(covered), cBefore);

    // A term half inside splits, every row of its factor kept.
    Linear half;
    // Columns 1 and 2 belong to the layout, columns 0 and 3 do not. Both resulting terms must keep
    // the two rows, since they are added together.
    half.terms.emplace_back(mat({{1, 2, 3, 4}, {5, 6, 7, 8}}), Var(m));
    half.constant = 0.5;
    const auto hBefore = values.of(half);
    half.applySubstitution(layout);
    ASSERT_EQ(half.terms.size(), 2u);
    for (const auto& t : half.terms) EXPECT_EQ(t.rows(), 2);
    expectNear(values.of(half), hBefore);

    // A bare column over part of the layout splits through the identity.
    Linear column(Var(m, RangeList{{0, 2}}));
    const auto colBefore = values.of(column);
    column.applySubstitution(layout);
    expectNear(values.of(column), colBefore);
}

TEST_F(Regroup, FromBlocks) {
    Linear a(x);
    Linear b;
    b.addVar(y, 2.0);
    // Blocks are stacked from the top. A scalar block turns into a column factor with its
    // coefficient in its own row, so 2y in row 1 becomes [0; 2] times y.
    const Linear s = Linear::fromBlocks({a, b});
    ASSERT_EQ(s.terms.size(), 2u);
    EXPECT_TRUE(s.terms[0].x == x);
    EXPECT_EQ(rowsOf(s.terms[0].left), (Rows{{1}, {0}}));
    EXPECT_TRUE(s.terms[1].x == y);
    EXPECT_EQ(rowsOf(s.terms[1].left), (Rows{{0}, {2}}));

    Linear c(wholeVar("v", 2, 1));
    // The constant belongs to the two rows of c only. The check of row 2 against dv[0] fails if it
    // leaks into the block of d.
    c.constant = 3.0;
    Linear d;
    d.terms.emplace_back(mat({{1, 1}}), c.terms[0].x);
    const Linear cd = Linear::fromBlocks({c, d});
    EXPECT_EQ(cd.rows(), 3);
    const auto cv = values.of(c), dv = values.of(d), cdv = values.of(cd);
    EXPECT_NEAR(cdv[0], cv[0], 1e-12);
    EXPECT_NEAR(cdv[1], cv[1], 1e-12);
    EXPECT_NEAR(cdv[2], dv[0], 1e-12);
    EXPECT_TRUE(Linear::fromBlocks({}).isZero());
}

TEST_F(Regroup, ReplaceMemoryByVar) {
    Memory m("m", 2), target("t", 4);
    Linear f;
    f.addVar(Var(m), 2.0);
    f.constant = 5.0;
    // The replacement has as many elements as m: m[0] becomes t[2] and m[1] becomes t[3].
    const Var v(target, RangeList{{2, 4}});
    const Linear g = Linear::replaceMemoryByVar(f, m, v);
    EXPECT_EQ(g.constant, 5.0);  // the constant stays
    ASSERT_EQ(g.terms.size(), 1u);
    EXPECT_EQ(g.terms[0].coef, 2.0);
    EXPECT_TRUE(g.terms[0].x == v);

    // Factors stay too, and only m's elements move.
    Linear h;
    h.terms.emplace_back(mat({{1, 2}}), Var(m));
    h.addVar(y, 1.0);
    const Linear k = Linear::replaceMemoryByVar(h, m, v);
    values.add(m);
    values.add(target);
    const auto& tv = values.vectors.at(target);
    // In this copy m takes the numbers of t[2] and t[3]. The old form evaluated with it must equal
    // the new form with the original values, which checks the replacement without looking at its
    // terms.
    Values same = values;
    same.vectors[m] = {tv[2], tv[3]};
    expectNear(values.of(k), same.of(h));
}

}  // namespace
}  // namespace regroup_test
}  // namespace zq
