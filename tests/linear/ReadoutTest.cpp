// Reading forms out: constant parts and coefficients, comparisons, dense
// matrices, fixed values, element forms, evaluation and layout index lists.
#include <gtest/gtest.h>

#include <vector>

#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "vars/AuxLayout.h"
#include "LinearTestUtil.h"

namespace zq {
namespace readout_test {
namespace {

using lineartest::expectNear;
using lineartest::indicesOf;
using lineartest::mat;
using lineartest::rowsOf;
using lineartest::scalar;
using lineartest::Values;
using lineartest::wholeVar;
using Rows = std::vector<std::vector<double>>;

// Builds a * x + b. The offset goes into the constant field instead of a term, so f.terms holds
// the variable part alone.
Linear affine(const Var& x, double a, double b) {
    Linear f;
    f.addVar(x, a);
    f.constant = b;
    return f;
}

// Two separate 1 x 1 variables for the tests. GoogleTest builds a new fixture for each test, so
// nothing one test changes reaches the next.
class Readout : public ::testing::Test {
protected:
    Var x = wholeVar("x", 1, 1);
    Var y = wholeVar("y", 1, 1);
};

TEST_F(Readout, ConstantParts) {
    const Linear f = affine(x, 2.0, 3.0);
    // The 5 is 2 + 3: toValue adds the coefficient of x to the constant, while constantValue below
    // leaves the variable term out.
    EXPECT_EQ(rowsOf(Linear::toValue(f)), (Rows{{5}}));
    EXPECT_EQ(rowsOf(Linear::constantValue(f)), (Rows{{3}}));
    Linear g = f;
    // A constant may also sit in a term without a variable. It is scaled by its coef and the
    // constant field is added to its elements: 2 * [1 2] + 3 = [5 7].
    g.terms.emplace_back(mat({{1, 2}}), 2.0);
    EXPECT_EQ(rowsOf(Linear::constantValue(g)), (Rows{{5, 7}}));

    // A variable that does not occur gives a 1 x 1 zero, not a null pointer. The ASSERT stops the
    // test before rowsOf would read a null value.
    const ValuePtr none = Linear::coefficientOf(f, y);
    ASSERT_TRUE(none);
    EXPECT_EQ(rowsOf(none), (Rows{{0}}));
    EXPECT_EQ(rowsOf(Linear::coefficientOf(f, x)), (Rows{{2}}));

    // termOf keeps the term in x and drops both constant parts of g, the field 3 and the matrix
    // term.
    const Linear term = Linear::termOf(g, x);
    ASSERT_EQ(term.terms.size(), 1u);
    EXPECT_EQ(term.terms[0].coef, 2.0);
    EXPECT_EQ(term.constant, 0.0);
    EXPECT_TRUE(Linear::termOf(g, y).isZero());
    // Here the 2 is moved from the term's coef into the constant field, so the result has no
    // variable left.
    const Linear coef = Linear::coefficientTermOf(g, x);
    EXPECT_TRUE(coef.terms.empty());
    EXPECT_EQ(coef.constant, 2.0);
}

TEST_F(Readout, Equivalence) {
    EXPECT_TRUE(Linear::isEquivalent(affine(x, 2, 1), affine(x, 2, 1)));
    // The comparison has a tolerance: constants 5e-7 apart count as equal, while the 0.1 in the
    // last check does not.
    EXPECT_TRUE(Linear::isEquivalent(affine(x, 2, 1), affine(x, 2, 1.0000005)));
    EXPECT_FALSE(Linear::isEquivalent(affine(x, 2, 0), affine(x, 3, 0)));
    EXPECT_FALSE(Linear::isEquivalent(affine(x, 2, 0), affine(y, 2, 0)));
    EXPECT_FALSE(Linear::isEquivalent(affine(x, 2, 1), affine(x, 2, 1.1)));
}

TEST_F(Readout, AffineRelation) {
    // A row states a = factor * b + offset. Where ok is false the two numbers are fillers that the
    // loop does not read.
    struct Case {
        const char* name;
        Linear a, b;
        bool ok;
        double factor, offset;
    };
    // For 4x + 7 against 2x + 1 the factor is 4 / 2 = 2 and the offset 7 - 2 * 1 = 5. Two nonzero
    // constants are related by scaling, 6 = 2 * 3 + 0. Against zero no factor can help, so 6 = 0 *
    // 0 + 6, and two zeros give the identity relation 1, 0.
    const std::vector<Case> cases = {
        {"4x + 7 = 2 (2x + 1) + 5", affine(x, 4, 7), affine(x, 2, 1), true, 2, 5},
        {"constants 6 and 3", Linear(scalar(6.0)), Linear(scalar(3.0)), true, 2, 0},
        {"constants 6 and 0", Linear(scalar(6.0)), Linear(), true, 0, 6},
        {"both zero", Linear(), Linear(), true, 1, 0},
        {"different variables", affine(x, 1, 0), affine(y, 1, 0), false, 0, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects -1, so a successful call that leaves an output unwritten is caught.
        double factor = -1, offset = -1;
        EXPECT_EQ(Linear::affineRelationTo(c.a, c.b, factor, offset), c.ok);
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(factor, c.factor);
        EXPECT_DOUBLE_EQ(offset, c.offset);
    }
}

TEST_F(Readout, DenseMatrix) {
    // In a column the constant is added to all the elements, so [1 2 3] + 1 reads as [2 3 4].
    Linear col(mat({{1}, {2}, {3}}));
    col.constant = 1.0;
    EXPECT_EQ(rowsOf(Linear::toDenseMat(col)), (Rows{{2}, {3}, {4}}));
    EXPECT_EQ(rowsOf(Linear::toDenseMat(Linear(scalar(4.0)))), (Rows{{4}}));
    // In a square matrix the constant acts as a multiple of the identity: 1 and 4 on the diagonal
    // become 2 and 5, while 2 and 3 stay.
    Linear sq(mat({{1, 2}, {3, 4}}));
    sq.constant = 1.0;
    EXPECT_EQ(rowsOf(Linear::toDenseMat(sq)), (Rows{{2, 2}, {3, 5}}));  // M + I
}

TEST_F(Readout, FixedValues) {
    Memory one("u", 1);
    Linear f = affine(Var(one), 2.0, 3.0);
    // The map goes from a memory to pairs of position and value. Fixing u[0] = 4 in 2u + 3 returns
    // 2 * 4 = 8 and removes the term. The constant 3 is not part of the returned number, so a
    // caller has to add the two to get 11.
    const FixedValueMap fixed{{one, {{0, 4.0}}}};
    EXPECT_EQ(f.substituteFixedValues(fixed), 8.0);
    EXPECT_TRUE(f.terms.empty());
    EXPECT_EQ(f.constant, 3.0);

    Memory three("w", 3);
    Linear g;
    g.terms.emplace_back(mat({{1, 2, 3}}), Var(three));
    // Only w[1] is fixed, and its column holds 2, so 2 * 10 = 20 comes back. Column 1 of the
    // factor and element 1 of the variable must go together, or the remaining [1 3] would no
    // longer match w[0] and w[2].
    EXPECT_EQ(g.substituteFixedValues(FixedValueMap{{three, {{1, 10.0}}}}), 20.0);
    ASSERT_EQ(g.terms.size(), 1u);
    EXPECT_EQ(rowsOf(g.terms[0].left), (Rows{{1, 3}}));
    EXPECT_EQ(indicesOf(g.terms[0].x), (std::vector<std::vector<long>>{{0}, {2}}));

    // The map fixes u and this form uses x, so the sum is 0 and the term stays.
    Linear untouched = affine(x, 2.0, 1.0);
    EXPECT_EQ(untouched.substituteFixedValues(fixed), 0.0);
    EXPECT_EQ(untouched.terms.size(), 1u);

    // A vector-valued term has no single number to give back.
    Linear column{Var(three)};
    EXPECT_THROW(column.substituteFixedValues(FixedValueMap{{three, {{1, 10.0}}}}), DimConsistentException);
}

TEST_F(Readout, ElementForms) {
    const Var X = wholeVar("X", 2, 2);
    // The 1 x 1 term 2y and the constant 3 belong to all four elements of the 2 x 2 form, so each
    // part carries two terms and the constant.
    Linear f = Linear(X) + 3.0;
    f.addVar(y, 2.0);
    // The flag picks the order: true walks down the columns, matching the value list of the whole
    // form, and false walks along the rows.
    const std::vector<Linear> parts = f.toElementForms(true);
    ASSERT_EQ(parts.size(), 4u);
    Values v;
    const auto whole = v.of(f);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(parts[k].constant, 3.0);
        EXPECT_EQ(parts[k].terms.size(), 2u);
        EXPECT_NEAR(v.of(parts[k])[0], whole[k], 1e-12);
    }
    // Row by row, part 1 is element (0, 1). In the column-major list of a 2 x 2 form that element
    // is at 0 + 1 * 2 = 2.
    const std::vector<Linear> rowMajor = f.toElementForms(false);
    EXPECT_NEAR(v.of(rowMajor[1])[0], whole[2], 1e-12);  // element (0, 1)

    const Linear single = affine(x, 2.0, 1.0);
    const auto s = single.toElementForms(true);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(v.of(s[0])[0], v.of(single)[0], 1e-12);
}

TEST_F(Readout, Evaluate) {
    Memory m("m", 2);
    const Var col(m);
    // Values come from two maps: the one-element y is given in the scalar map, the two-element m
    // in the vector map.
    ScalarValues scalars{{y.memory(), 5.0}};
    VectorValues vectors{{m, {3.0, 4.0}}};
    Linear f;
    f.addVar(col, 2.0);
    f.constant = 1.0;
    EXPECT_EQ(f.evaluate(scalars, vectors), (std::vector<double>{7, 9}));
    // The scalar term spreads over the column: 2 * 5 = 10 is added to both 7 and 9.
    f.addVar(y, 2.0);
    EXPECT_EQ(f.evaluate(scalars, vectors), (std::vector<double>{17, 19}));

    Linear g;
    g.terms.emplace_back(mat({{1, 2}, {3, 4}}), col);
    vectors[m] = {1.0, 1.0};
    EXPECT_EQ(g.evaluate(scalars, vectors), (std::vector<double>{3, 7}));

    // Right factors, elementwise and inner products count.
    struct Case {
        const char* name;
        LinTerm t;
        std::vector<double> want;
    };
    // With x = (2, 3): x R is [[2, 20], [3, 30]], listed by columns. The elementwise case gives 2
    // * 2 and 5 * 3, and the inner product adds these to 19. L x R is (2 + 3) * [1 2] = [5 10],
    // doubled by the coef.
    vectors[m] = {2.0, 3.0};
    // A null left factor means that only the right one applies.
    LinTerm xr(nullptr, zq::TermOp::MatrixProduct, col, zq::TermOp::MatrixProduct, mat({{1, 10}}), 1.0);
    LinTerm ew(mat({{2}, {5}}), col);
    ew.leftOp = zq::TermOp::Elementwise;
    LinTerm in(mat({{2}, {5}}), col);
    in.leftOp = zq::TermOp::InnerProduct;
    LinTerm two(mat({{1, 1}}), zq::TermOp::MatrixProduct, col, zq::TermOp::MatrixProduct, mat({{1, 2}}), 2.0);
    const std::vector<Case> cases = {
        {"x R", xr, {2, 3, 20, 30}},
        {"L .* x", ew, {4, 15}},
        {"<L, x>", in, {19}},
        {"L x R", two, {10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Linear h;
        h.terms.push_back(c.t);
        EXPECT_EQ(h.evaluate(scalars, vectors), c.want);
    }
    // This memory is in neither map, and evaluation reports that instead of assuming zero.
    Linear missing(wholeVar("gone", 2, 1));
    EXPECT_THROW(missing.evaluate(scalars, vectors), std::out_of_range);
}

TEST_F(Readout, CollectIndices) {
    Memory xm("xs", 3), ym("ys", 4);
    // Blocks get positions one after the other: xs takes 0 to 2 and ys 3 to 6.
    const VarLayout layout = {LayoutBlock{xm, {{0, 3}}}, LayoutBlock{ym, {{0, 4}}}};
    {
        Linear f;
        f.terms.emplace_back(mat({{1, 1, 1}}), Var(xm), 2.0);
        f.constant = 5.0;
        std::vector<int> pos;
        std::vector<double> coefs;
        f.collectIndices(layout, pos, coefs);
        // Position -1 marks the constant, which follows the variable entries.
        EXPECT_EQ(pos, (std::vector<int>{0, 1, 2, -1}));
        EXPECT_EQ(coefs, (std::vector<double>{2, 2, 2, 5}));
    }
    {
        Linear f;
        // The 2 x 2 view of ys is read by columns, so the nonzeros at (0, 0) and (1, 1) meet
        // elements 0 and 3, at positions 3 + 0 and 3 + 3. The zeros of the factor give no entries,
        // and without a constant there is no -1.
        LinTerm in(mat({{1, 0}, {0, 2}}), Var(ym, RangeList{{0, 4}}, 2, 2));
        in.leftOp = zq::TermOp::InnerProduct;
        f.terms.push_back(in);
        std::vector<int> pos;
        std::vector<double> coefs;
        f.collectIndices(layout, pos, coefs);
        EXPECT_EQ(pos, (std::vector<int>{3, 6}));
        EXPECT_EQ(coefs, (std::vector<double>{1, 2}));
    }
    {
        // A constant term adds to the constant; an elementwise term gives its
        // pairs.
        Linear f;
        f.terms.emplace_back(scalar(4.0));
        f.terms.back().left = mat({{4}});  // a factor that is not folded
        f.terms.back().coef = 0.5;
        LinTerm ew(mat({{3}}), Var(xm, RangeList{{1, 2}}));
        // Factor and coef are set again by hand, so the term is exactly 3 .* xs[1] whatever the
        // constructor did with a 1 x 1 factor.
        ew.left = mat({{3}});
        ew.coef = 1.0;
        ew.leftOp = zq::TermOp::Elementwise;
        f.terms.push_back(ew);
        f.constant = 1.0;
        std::vector<int> pos;
        std::vector<double> coefs;
        f.collectIndices(layout, pos, coefs);
        // The constant is 0.5 * 4 + 1 = 3, which happens to equal the coefficient of xs[1].
        EXPECT_EQ(pos, (std::vector<int>{1, -1}));
        EXPECT_EQ(coefs, (std::vector<double>{3, 3}));
    }
    {
        // A variable outside the layout has no position, so the call throws instead of skipping
        // it.
        Linear f(wholeVar("absent", 2, 1));
        std::vector<int> pos;
        std::vector<double> coefs;
        EXPECT_THROW(f.collectIndices(layout, pos, coefs), DimConsistentException);
    }
}

}  // namespace
}  // namespace readout_test
}  // namespace zq
