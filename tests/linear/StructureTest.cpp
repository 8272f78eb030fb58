// Structural operations on forms: vec, concat, blocks, sums of elements,
// diagonals, view substitution and the rewriting into left products.
#include <gtest/gtest.h>

#include <vector>

#include "linear/LinCoefTable.h"
#include "linear/Linear.h"
#include "LinearTestUtil.h"

namespace zq {
namespace structure_test {
namespace {

using lineartest::expectNear;
using lineartest::indicesOf;
using lineartest::mat;
using lineartest::rowsOf;
using lineartest::Values;
using lineartest::wholeVar;

// The form's value at (r, c) read from a column-major value list.
double at(const std::vector<double>& v, const Linear& f, int r, int c) {
    // A single value stands for any position. Otherwise element (r, c) is at r + c * rows, so (0,
    // 1) of a two-row form is at 2.
    return v.size() == 1 ? v[0] : v[static_cast<std::size_t>(r + c * f.rows())];
}

// Variables of several shapes, together with the numbers that a test uses both before and after an
// operation.
class Structure : public ::testing::Test {
protected:
    Var X22 = wholeVar("X", 2, 2);
    Var X23 = wholeVar("W", 2, 3);
    Var X33 = wholeVar("S", 3, 3);
    Var x3 = wholeVar("x", 3, 1);
    Var y = wholeVar("y", 1, 1);
    Values values;
};

TEST_F(Structure, Vec) {
    const Linear col = Linear(x3) + 1.0;
    // A form that is already a column comes back with the same terms.
    EXPECT_TRUE(Linear::vec(col).sameTerms(col));
    const Linear v = Linear::vec(Linear(X22));
    EXPECT_EQ(v.rows(), 4);
    EXPECT_EQ(v.cols(), 1);
    ASSERT_EQ(v.terms.size(), 1u);
    // Vec of a bare matrix variable needs no factor: the same four elements are viewed as a
    // column, one to a row.
    EXPECT_EQ(indicesOf(v.terms[0].x), (std::vector<std::vector<long>>{{0}, {1}, {2}, {3}}));

    Linear f(X23);
    f.terms.emplace_back(mat({{1, 2}, {3, 4}}), X22);
    f.terms.pop_back();
    f.constant = 2.0;
    // Vec stacks columns, the order in which values are listed anyway, so the two lists must be
    // identical.
    const auto fv = values.of(f), vv = values.of(Linear::vec(f));
    expectNear(vv, fv);
}

TEST_F(Structure, Concat) {
    EXPECT_TRUE(Linear::concat({}, 0).isZero());
    const Linear a = Linear(wholeVar("a", 2, 1)) + 1.0, b(x3);
    EXPECT_TRUE(Linear::concat({a}, 0).sameTerms(a));
    // Dimension 0 stacks the parts and 1 sets them side by side. The constant 1 of a must reach
    // rows 0 and 1 only; the rows of b start at 2.
    const Linear s = Linear::concat({a, b}, 0);
    EXPECT_EQ(s.rows(), 5);
    EXPECT_EQ(s.cols(), 1);
    const auto av = values.of(a), bv = values.of(b), sv = values.of(s);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(sv[i], av[i], 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sv[2 + i], bv[i], 1e-12);

    const Linear side = Linear::concat({Linear(X22), Linear(wholeVar("q", 2, 1))}, 1);
    EXPECT_EQ(side.rows(), 2);
    EXPECT_EQ(side.cols(), 3);
    // Parts must agree in the other dimension.
    EXPECT_THROW(Linear::concat({Linear(X22), Linear(X23)}, 0), DimConsistentException);
    EXPECT_THROW(Linear::concat({Linear(x3), Linear(X22)}, 1), DimConsistentException);
}

// A tall stack of scalars (whole one-element variables, elements of a longer
// variable, scaled and repeated ones, constants) keeps every value, and each
// part over a one-element variable becomes a column factor times it.
TEST_F(Structure, ConcatOfManyScalars) {
    Memory pair("pair", 2);
    // These are one-element views into a two-element memory, unlike the whole variables s0 to s4.
    const Var first(pair, RangeList{{0, 1}}), second(pair, RangeList{{1, 2}});
    std::vector<Var> scalars;
    for (int k = 0; k < 5; ++k) scalars.push_back(wholeVar("s" + std::to_string(k), 1, 1));
    std::vector<Linear> parts;
    // The pointers refer to first, second and the elements of scalars. That vector must not grow
    // after this point, since a reallocation would leave them dangling.
    std::vector<std::pair<const Var*, double>> expected;  // per row: variable (or none) and factor
    for (int row = 0; row < 40; ++row) {
        const double c = 1.0 + row % 3;
        // The row number picks the part: remainder 3 by 7 gives first, 5 second, 6 a bare
        // constant, and the others one of the five scalars. Row 10 has remainder 3 and c = 1 + 10
        // % 3 = 2, so it is 2 * first.
        const Var* v = row % 7 == 3 ? &first : row % 7 == 5 ? &second : row % 7 == 6 ? nullptr : &scalars[row % 5];
        Linear part;
        if (v) part.addVar(*v, c);
        else part.constant = c;
        parts.push_back(part);
        expected.emplace_back(v, c);
    }
    const Linear s = Linear::concat(parts, 0);
    EXPECT_EQ(s.rows(), 40);
    EXPECT_EQ(s.cols(), 1);
    const auto sv = values.of(s);
    ASSERT_EQ(sv.size(), 40u);
    for (int row = 0; row < 40; ++row) {
        const auto& [v, c] = expected[static_cast<std::size_t>(row)];
        EXPECT_NEAR(sv[static_cast<std::size_t>(row)], v ? c * values.of(Linear(*v))[0] : c, 1e-12) << row;
    }
    for (const LinTerm& t : s.terms) {
        // Constants and terms over pair are left out, since the column-factor rule concerns
        // memories of size 1. For these the variable must stay 1 x 1, with the rows expressed by
        // the factor and not by a view that repeats the element.
        if (!t.hasVar() || t.x.memory().size != 1) continue;
        EXPECT_EQ(t.structureKind(), TermKind::LeftProduct);
        EXPECT_EQ(t.x.rows() * t.x.cols(), 1) << lineartest::text(s);
    }
}

TEST_F(Structure, Blocks) {
    const Var a = wholeVar("a", 1, 1), b = wholeVar("b", 1, 1), c = wholeVar("c", 1, 1), d = wholeVar("d", 1, 1);
    const std::vector<Linear> parts = {Linear(a), Linear(b) + 1.0, Linear(c), Linear(d)};
    // The flag is the fill order. With false the parts run along the rows, so parts[1] lands at
    // (0, 1); with true they run down the columns and it lands at (1, 0).
    const Linear f = Linear::blocks(parts, MatrixShape(2, 2), false);
    EXPECT_EQ(f.rows(), 2);
    EXPECT_EQ(f.cols(), 2);
    const auto fv = values.of(f);
    EXPECT_NEAR(at(fv, f, 0, 0), values.of(parts[0])[0], 1e-12);
    EXPECT_NEAR(at(fv, f, 0, 1), values.of(parts[1])[0], 1e-12);
    EXPECT_NEAR(at(fv, f, 1, 0), values.of(parts[2])[0], 1e-12);
    EXPECT_NEAR(at(fv, f, 1, 1), values.of(parts[3])[0], 1e-12);
    const Linear g = Linear::blocks(parts, MatrixShape(2, 2), true);
    EXPECT_NEAR(at(values.of(g), g, 1, 0), values.of(parts[1])[0], 1e-12);
    // Three parts cannot fill four cells, and in the next check a 3 x 1 part does not fit a 1 x 1
    // result.
    EXPECT_THROW(Linear::blocks({parts[0], parts[1], parts[2]}, MatrixShape(2, 2), false), DimConsistentException);
    EXPECT_THROW(Linear::blocks({Linear(x3)}, MatrixShape(1, 1), false), DimConsistentException);
}

TEST_F(Structure, SumAll) {
    const Linear s = Linear::sumAll(Linear(X23) + 1.0);
    // The constant is part of all six elements of the 2 x 3 form, so the sum contains it six
    // times. The variable is viewed as a 6 x 1 column and summed by a row of ones.
    EXPECT_EQ(s.constant, 6.0);
    ASSERT_EQ(s.terms.size(), 1u);
    EXPECT_EQ(s.terms[0].x.rows(), 6);
    EXPECT_EQ(rowsOf(s.terms[0].left), (std::vector<std::vector<double>>{{1, 1, 1, 1, 1, 1}}));

    Linear f(X22);
    // The 1 x 1 term is spread over the four elements of X, so its coefficient in the sum is 4 * 3
    // = 12, not 3.
    f.addVar(y, 3.0);
    const Linear g = Linear::sumAll(f);
    Values v;
    const auto fv = v.of(f);
    double sum = 0;
    for (double e : fv) sum += e;
    EXPECT_NEAR(v.of(g)[0], sum, 1e-12);
    // Terms are searched by memory, so the test does not depend on their order; found makes sure
    // the check inside really ran.
    bool found = false;
    for (const auto& t : g.terms)
        if (t.x.memory() == y.memory()) {
            found = true;
            EXPECT_EQ(t.coef, 12.0);
        }
    EXPECT_TRUE(found);
}

TEST_F(Structure, Diag) {
    const Linear one = Linear(y) + 2.0;
    // For a 1 x 1 form taking the diagonal and building a diagonal matrix are the same thing, so
    // it is returned as it is.
    EXPECT_TRUE(Linear::diag(one).sameTerms(one));

    const Linear d = Linear::diag(Linear(X33));
    EXPECT_EQ(d.rows(), 3);
    EXPECT_EQ(d.cols(), 1);
    ASSERT_EQ(d.terms.size(), 1u);
    // Diagonal elements of a 3 x 3 matrix stored by columns are 3 + 1 positions apart: 0, 4, 8.
    EXPECT_EQ(indicesOf(d.terms[0].x), (std::vector<std::vector<long>>{{0}, {4}, {8}}));

    // A column goes the other way and becomes a square matrix, with zeros off the diagonal.
    const Linear m = Linear::diag(Linear(x3));
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m.cols(), 3);
    const auto xv = values.of(Linear(x3)), mv = values.of(m);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(at(mv, m, i, j), i == j ? xv[i] : 0.0, 1e-12);

    // A 1 x 1 term of a vector form sits on the diagonal only; so does the constant.
    Linear v(wholeVar("v", 2, 1));
    v.addVar(y, 2.0);
    v.constant = 5.0;
    const Linear dv = Linear::diag(v);
    const auto vv = values.of(v), dvv = values.of(dv);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(at(dvv, dv, i, j), i == j ? vv[i] : 0.0, 1e-12);

    // The constant of a square form is part of each diagonal element.
    const Linear sq = Linear(X22) + 1.0;
    const auto sqv = values.of(sq), dsq = values.of(Linear::diag(sq));
    EXPECT_NEAR(dsq[0], sqv[0], 1e-12);
    // Element (1, 1) of a 2 x 2 form is at 1 + 1 * 2 = 3 in the value list.
    EXPECT_NEAR(dsq[1], sqv[3], 1e-12);
}

TEST_F(Structure, SubstituteView) {
    Memory m("m", 8), n("n", 20);
    Linear f;
    f.terms.emplace_back(Var(m, RangeList{{3, 4}}), 2.0);
    f.terms.emplace_back(Var(m, RangeList{{0, 1}}), 1.0);
    // Positions are matched by their offset in the views. m[3] has offset 1 in [2, 5) and becomes
    // n[10 + 1]; m[0] lies outside the old view and keeps its memory.
    const Linear g = Linear::substituteView(f, MemRanges{m, {{2, 5}}}, MemRanges{n, {{10, 13}}});
    // The table has one entry per element, which makes the check independent of how the result
    // splits its terms.
    LinCoefTable t = g.toCoefTable();
    ASSERT_EQ(t.entries.size(), 2u);
    bool sawNew = false, sawOld = false;
    for (const auto& e : t.entries) {
        if (e.memory == n) {
            sawNew = true;
            EXPECT_EQ(e.index, 11);
            EXPECT_EQ(e.coef, 2.0);
        } else {
            sawOld = true;
            EXPECT_EQ(e.index, 0);
        }
    }
    EXPECT_TRUE(sawNew && sawOld);
    // A new view without the needed position is refused, not mapped to -1.
    EXPECT_THROW(Linear::substituteView(f, MemRanges{m, {{2, 5}}}, MemRanges{n, {{10, 11}}}), DimConsistentException);
}

TEST_F(Structure, DistinctMemories) {
    Linear a(x3);
    a.addVar(wholeVar("z", 3, 1), 1.0);
    a.constant = 3.0;
    // The constant does not disturb the result, as only variable memories are compared.
    EXPECT_TRUE(Linear::hasDistinctVarMemories(a));
    Memory m("m", 4);
    Linear b;
    b.addVar(Var(m, RangeList{{0, 2}}), 1.0);
    b.addVar(Var(m, RangeList{{2, 4}}), 1.0);
    // The two ranges do not overlap, yet they share a memory, and that alone makes the answer
    // false.
    EXPECT_FALSE(Linear::hasDistinctVarMemories(b));
}

TEST_F(Structure, Canonicalize) {
    Linear e;
    LinTerm t(mat({{1, 2}, {3, 4}}), X22);
    t.leftOp = zq::TermOp::Elementwise;
    e.terms.push_back(t);
    const auto before = values.of(e);
    // The 2 x 2 elementwise term becomes a 4 x 1 form in which variables appear only as a left
    // factor times a variable. Values are listed by columns, so the list from before still
    // applies.
    e.canonicalize();
    EXPECT_EQ(e.rows(), 4);
    EXPECT_EQ(e.cols(), 1);
    for (const auto& u : e.terms) EXPECT_TRUE(!u.hasVar() || u.isLeftProductForm());
    expectNear(values.of(e), before);

    // Two-sided and mixed forms go through the table.
    Linear two;
    two.terms.emplace_back(mat({{1, 2}, {0, 1}}), zq::TermOp::MatrixProduct, X22, zq::TermOp::MatrixProduct, mat({{1, 1}, {0, 2}}), 1.0);
    // The inner product with the identity is X(0, 0) + X(1, 1), a 1 x 1 value. It is used in the
    // third form below, where y is added to it.
    LinTerm inner(mat({{1, 0}, {0, 1}}), X22);
    inner.leftOp = zq::TermOp::InnerProduct;
    const auto twoBefore = values.of(two);
    two.canonicalize();
    for (const auto& u : two.terms) EXPECT_TRUE(!u.hasVar() || u.isLeftProductForm());
    expectNear(values.of(two), twoBefore);

    Linear in;
    in.terms.push_back(inner);
    in.addVar(y, 1.0);
    const auto inBefore = values.of(in);
    in.canonicalize();
    for (const auto& u : in.terms) EXPECT_TRUE(!u.hasVar() || u.isLeftProductForm());
    expectNear(values.of(in), inBefore);
}

TEST_F(Structure, VectorizeTerms) {
    // Mixes a product, a scaled bare variable, a constant matrix and the constant field, so all
    // four kinds have to become 9 x 1 together and still add up to the same values.
    Linear f;
    f.terms.emplace_back(mat({{1, 2}, {3, 4}, {5, 6}}), X23);  // 3 x 3
    f.terms.emplace_back(X33, 2.0);
    f.terms.emplace_back(mat({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    f.constant = 1.0;
    const auto before = values.of(f);
    f.vectorizeTerms();
    EXPECT_EQ(f.rows(), 9);
    EXPECT_EQ(f.cols(), 1);
    expectNear(values.of(f), before);

    Var Xt = X33;
    // With the variable transposed, element j of the row is S(j, 0) + 2 S(j, 1) + 3 S(j, 2).
    // Vectorizing has to follow the transposed order of elements; using the stored order would
    // combine the elements of a column instead.
    Xt.view->transpose();
    Linear g;
    g.terms.emplace_back(mat({{1, 2, 3}}), Xt);
    const auto gBefore = values.of(g);
    g.vectorizeTerms();
    expectNear(values.of(g), gBefore);
}

}  // namespace
}  // namespace structure_test
}  // namespace zq
