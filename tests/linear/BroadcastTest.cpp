// Bringing forms to full shape, scaling by numbers, rows and variable columns,
// and one-sided products of whole forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "linear/Linear.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"
#include "LinearTestUtil.h"

namespace zq {
namespace broadcast_test {
namespace {

using lineartest::expectNear;
using lineartest::expectThrowAt;
using lineartest::indicesOf;
using lineartest::mat;
using lineartest::rowsOf;
using lineartest::scalar;
using lineartest::Values;
using lineartest::wholeVar;
using Rows = std::vector<std::vector<double>>;

// The value list of a form spread to its full shape.
std::vector<double> spread(Values& v, const Linear& f) {
    std::vector<double> out = v.of(f);
    const std::size_t n = static_cast<std::size_t>(f.rows()) * f.cols();
    if (out.size() == 1 && n > 1) out.assign(n, out[0]);
    return out;
}

class Broadcast : public ::testing::Test {
protected:
    Var X22 = wholeVar("X", 2, 2);
    Var X23 = wholeVar("W", 2, 3);
    Var y = wholeVar("y", 1, 1);
    Values values;
};

TEST_F(Broadcast, ConstantBecomesATerm) {
    Linear f(X22);
    f.terms[0].coef = 3.0;
    f.constant = 5.0;
    f.broadcastToFullShape();
    EXPECT_EQ(f.constant, 0.0);
    ASSERT_EQ(f.terms.size(), 2u);
    auto* ones = dynamic_cast<const brask::OneValueMatrix*>(f.terms[1].left.get());
    ASSERT_TRUE(ones);
    EXPECT_EQ(ones->v, 5.0);
    EXPECT_EQ(ones->rows, 2);
    EXPECT_EQ(f.terms[1].coef, 1.0);
}

TEST_F(Broadcast, TermsSpreadToTheFullShape) {
    Linear f(X23);
    f.addVar(y, 4.0);
    f.terms.emplace_back(scalar(7.0));  // a bare coefficient
    const auto before = spread(values, f);
    f.broadcastToFullShape();
    EXPECT_TRUE(f.isShapeUniform());
    EXPECT_EQ(f.terms[1].x.rows(), 2);
    EXPECT_EQ(f.terms[1].x.cols(), 3);
    EXPECT_EQ(indicesOf(f.terms[1].x), (std::vector<std::vector<long>>{{0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(rowsOf(LinTerm::constantPart(f.terms[2])), (Rows{{7, 7, 7}, {7, 7, 7}}));
    expectNear(values.of(f), before);

    // Factors are spread with their values: a row times a column, and a
    // constant row repeated down the rows.
    Linear g(X23);
    g.terms.emplace_back(mat({{1, 2, 3}}), wholeVar("c", 3, 1));
    const auto gBefore = spread(values, g);
    g.broadcastToFullShape();
    for (const auto& t : g.terms) EXPECT_EQ(t.shape(), MatrixShape(2, 3));
    expectNear(values.of(g), gBefore);

    LinTerm rowTerm(mat({{1, 2, 3}}), 2.0);
    rowTerm.broadcastTo(MatrixShape(2, 3));
    EXPECT_EQ(rowsOf(LinTerm::constantPart(rowTerm)), (Rows{{2, 4, 6}, {2, 4, 6}}));
    EXPECT_THROW(rowTerm.broadcastTo(MatrixShape(3, 3)), DimConsistentException);
}

TEST_F(Broadcast, UniformFormsAreUnchanged) {
    Linear f(X22);
    f.addVar(wholeVar("Z", 2, 2), 2.0);
    const Linear before = f;
    f.broadcastToFullShape();
    EXPECT_TRUE(f.sameTerms(before));
    Linear s(y);
    s.constant = 3.0;
    s.broadcastToFullShape();
    EXPECT_EQ(s.constant, 3.0);
    EXPECT_EQ(s.terms.size(), 1u);
}

TEST_F(Broadcast, ScalingByNumbers) {
    Linear one(y);
    one.constant = 2.0;
    one *= 0.0;
    EXPECT_TRUE(one.terms.empty());
    EXPECT_EQ(one.constant, 0.0);

    Linear big(wholeVar("B", 3, 2));
    big.constant = 1.0;
    big *= -0.0;
    ASSERT_EQ(big.terms.size(), 1u);
    EXPECT_TRUE(dynamic_cast<const brask::ZeroMat*>(big.terms[0].left.get()));
    EXPECT_EQ(big.rows(), 3);
    EXPECT_EQ(big.cols(), 2);

    Linear n(y);
    n.addVar(X22, 0.0);
    n.constant = 1.0;
    n *= std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(n.constant));
    EXPECT_TRUE(std::isnan(n.terms[0].coef));
    EXPECT_EQ(n.terms[1].coef, 0.0);
}

TEST_F(Broadcast, RowScaling) {
    const double d[] = {2.0, 3.0, 5.0};
    Linear row(wholeVar("r", 1, 3));
    row.terms[0].coef = 2.0;
    row.scaleRows(d, 3);
    EXPECT_EQ(row.terms[0].coef, 4.0);

    const Var x = wholeVar("x", 3, 1);
    Linear col(x);
    col.scaleRows(d, 3);
    EXPECT_EQ(rowsOf(col.terms[0].left), (Rows{{2, 0, 0}, {0, 3, 0}, {0, 0, 5}}));

    Linear withFactor;
    const ValuePtr shared = mat({{1, 1}, {2, 2}, {3, 3}});
    withFactor.terms.emplace_back(shared, wholeVar("z", 2, 1));
    withFactor.constant = 1.0;
    const auto before = spread(values, withFactor);
    withFactor.scaleRows(d, 3);
    const auto after = values.of(withFactor);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(after[i], d[i] * before[i], 1e-12);
    EXPECT_EQ(rowsOf(shared), (Rows{{1, 1}, {2, 2}, {3, 3}}));  // the shared factor is not touched

    // Too few factors are refused.
    Linear short3(x);
    EXPECT_THROW(short3.scaleRows(d, 2), DimConsistentException);
}

TEST_F(Broadcast, ColumnScaling) {
    Memory m("m", 4);
    const std::map<Memory, std::vector<double>> w{{m, {1, 2, 3, 4}}};
    Linear f;
    f.terms.emplace_back(mat({{1, 1, 1}}), Var(m, RangeList{{1, 4}}));
    f.addVar(Var(m, RangeList{{0, 1}}), 2.0);
    f.scaleVarColumns(w);
    EXPECT_EQ(rowsOf(f.terms[0].left), (Rows{{2, 3, 4}}));
    EXPECT_EQ(f.terms[1].coef, 2.0);

    Linear col(Var(m, RangeList{{1, 3}}));
    col.scaleVarColumns(w);
    EXPECT_EQ(rowsOf(col.terms[0].left), (Rows{{2, 0}, {0, 3}}));

    Linear missing(wholeVar("q", 2, 1));
    try {
        missing.scaleVarColumns(w);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "map::at");
    }
}

TEST_F(Broadcast, ProductsOfWholeForms) {
    {
        Linear f(X22);
        f.multiplyRightByValue(zq::TermOp::MatrixProduct, scalar(3.0));
        EXPECT_EQ(f.terms[0].coef, 3.0);
    }
    {
        Linear f(wholeVar("r", 1, 2));
        f.constant = 0.0;
        const auto before = values.of(f);
        f.multiplyRightByValue(zq::TermOp::MatrixProduct, mat({{1, 2}, {3, 4}}));
        f.simplify();
        const auto after = values.of(f);
        EXPECT_NEAR(after[0], before[0] + 3 * before[1], 1e-12);
        EXPECT_NEAR(after[1], 2 * before[0] + 4 * before[1], 1e-12);
    }
    {
        Linear c(mat({{1, 2}}));
        c.constant = 0.0;
        c.multiplyRightByVar(zq::TermOp::MatrixProduct, wholeVar("z", 2, 1));
        ASSERT_EQ(c.terms.size(), 1u);
        EXPECT_EQ(c.terms[0].structureKind(), TermKind::LeftProduct);
        const Var u = wholeVar("u", 2, 1);
        Linear k;
        k.constant = 2.0;
        k.multiplyRightByVar(zq::TermOp::InnerProduct, u);  // <2, u> = 2 (u0 + u1)
        const auto kv = values.of(k);
        const auto uv = values.of(Linear(u));
        ASSERT_EQ(kv.size(), 1u);
        EXPECT_NEAR(kv[0], 2 * (uv[0] + uv[1]), 1e-12);
        EXPECT_EQ(k.constant, 0.0);
    }
    {
        Linear hasVar(y);
        expectThrowAt<OpMisMatchException>([&] { hasVar.multiplyRightByVar(zq::TermOp::MatrixProduct, y); }, "Linear", 1364);
        expectThrowAt<OpMisMatchException>([&] { hasVar.multiplyLeftByVar(y, zq::TermOp::MatrixProduct); }, "Linear", 1431);
        Linear both;
        both.terms.emplace_back(mat({{1, 2}}), zq::TermOp::MatrixProduct, Var(), zq::TermOp::MatrixProduct, mat({{1}, {2}}), 1.0);
        expectThrowAt<OpMisMatchException>([&] { both.multiplyLeftByVar(y, zq::TermOp::MatrixProduct); }, "Linear", 1435);
    }
}

}  // namespace
}  // namespace broadcast_test
}  // namespace zq
