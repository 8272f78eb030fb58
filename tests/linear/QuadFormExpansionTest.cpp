// Expansion of quadratic products into quadratic forms.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "expr/Value.h"
#include "linear/QuadForm.h"
#include "matrix/DenseMat.h"

namespace zq {
namespace quad_form_expansion_test {
namespace {

class QuadExpansionTest : public ::testing::Test {
protected:
    Memory mu{"u", 1}, mv{"v", 1}, mw{"w", 2};
    Var u{mu}, v{mv}, w{mw};

    static Linear form(std::vector<std::pair<double, Var>> terms, double constant = 0) {
        Linear f;
        for (auto& [c, x] : terms) f.addVar(x, c);
        f.constant = constant;
        return f;
    }
    static QuadProduct product(Linear left, Linear right, double scale = 1.0, Linear offset = Linear()) {
        QuadProduct p;
        p.scale = scale;
        p.left = std::move(left);
        p.right = std::move(right);
        p.offset = std::move(offset);
        return p;
    }
};

TEST_F(QuadExpansionTest, ZeroLeftSide) {
    const QuadForm empty = QuadForm::fromProduct(product(Linear(), form({{1, v}})));
    EXPECT_TRUE(empty.terms.empty());
    EXPECT_TRUE(empty.linear.terms.empty());
    EXPECT_EQ(empty.linear.constant, 0.0);

    const QuadForm offset = QuadForm::fromProduct(product(Linear(), form({{1, v}}), 2.0, form({}, 3)));
    EXPECT_TRUE(offset.terms.empty());
    EXPECT_TRUE(offset.linear.terms.empty());
    EXPECT_EQ(offset.linear.constant, 6.0);
}

TEST_F(QuadExpansionTest, ScalarProducts) {
    // (2u)(3v): the form's 1/2 convention doubles the coefficient 6.
    const QuadForm q = QuadForm::fromProduct(product(form({{2, u}}), form({{3, v}})));
    ASSERT_EQ(q.terms.size(), 1u);
    EXPECT_TRUE(q.terms[0].x == u);
    EXPECT_TRUE(q.terms[0].y == v);
    EXPECT_EQ(q.terms[0].coef, 12.0);
    EXPECT_FALSE(q.terms[0].Q);
    EXPECT_TRUE(q.linear.terms.empty());
    EXPECT_EQ(q.linear.constant, 0.0);

    // (u + 1)(v + 2) = uv + 2u + v + 2.
    const QuadForm s = QuadForm::fromProduct(product(form({{1, u}}, 1), form({{1, v}}, 2)));
    ASSERT_EQ(s.terms.size(), 1u);
    EXPECT_EQ(s.terms[0].coef, 2.0);
    EXPECT_EQ(toString(s.linear), "2*u +v +2");

    // A scale multiplies both parts.
    const QuadForm t = QuadForm::fromProduct(product(form({{1, u}}, 1), form({{1, v}}, 2), 0.5, form({}, 4)));
    ASSERT_EQ(t.terms.size(), 1u);
    EXPECT_EQ(t.terms[0].coef, 1.0);
    EXPECT_EQ(t.linear.constant, 3.0);
}

TEST_F(QuadExpansionTest, VectorProductWithMatrix) {
    // (A w)^T w with A = [[1, 2], [3, 4]] by rows: left = w^T A^T as a 1 x 2 row.
    Linear right;
    right.addTerm(LinTerm(brask::makeDenseMat(2, 2, std::vector<double>{1, 3, 2, 4}), w));
    Linear left = right;
    for (auto& t : left.terms) t.transpose();
    const QuadProduct p = product(std::move(left), Linear(w));
    ASSERT_TRUE(p.isValid());
    const QuadForm q = QuadForm::fromProduct(p);
    ASSERT_EQ(q.terms.size(), 1u);
    ASSERT_TRUE(q.terms[0].Q);
    // (A w)^T w = w^T A^T w: the middle matrix is A^T, coefficient doubled.
    EXPECT_EQ(q.terms[0].coef, 2.0);
    EXPECT_EQ(q.terms[0].Q->get(0, 1), 3.0);
    EXPECT_EQ(q.terms[0].Q->get(1, 0), 2.0);
}

// A product of A w and a multiple c w of w, the matrix on either side: the
// form's value at a point is (A w) . (c w) there, computed by hand, and a
// side of coefficient 1 leaves A itself as the middle matrix, no copy of it.
TEST_F(QuadExpansionTest, OneSideWithMatrix) {
    // A = [[1, 2], [3, 4]] by rows.
    const auto a = brask::makeDenseMat(2, 2, std::vector<double>{1, 3, 2, 4});
    const double w0 = 1.5, w1 = -2.0;
    const double aw0 = 1 * w0 + 2 * w1, aw1 = 3 * w0 + 4 * w1;
    struct Case {
        const char* name;
        bool matrixLeft;
        double c;
    };
    const Case cases[] = {{"matrix left", true, 1.0},
                          {"matrix right", false, 1.0},
                          {"matrix left, plain side scaled", true, 3.0},
                          {"matrix right, plain side scaled", false, -2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linear withA;
        withA.addTerm(LinTerm(a, w));
        Linear plain = form({{c.c, w}});
        Linear& row = c.matrixLeft ? withA : plain;
        for (auto& t : row.terms) t.transpose();
        const QuadProduct p = c.matrixLeft ? product(withA, plain) : product(plain, withA);
        ASSERT_TRUE(p.isValid());
        const QuadForm q = QuadForm::fromProduct(p);
        ASSERT_EQ(q.terms.size(), 1u);
        const QuadTerm& t = q.terms[0];
        ASSERT_TRUE(t.Q);
        ASSERT_EQ(t.Q->rows, 2);
        ASSERT_EQ(t.Q->cols, 2);
        // 1/2 coef x^T Q y at w, against (A w) . (c w).
        const double x[2] = {w0, w1};
        double value = 0.0;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) value += x[i] * t.Q->get(i, j) * x[j];
        EXPECT_DOUBLE_EQ(0.5 * t.coef * value, c.c * (aw0 * w0 + aw1 * w1));
        if (!c.matrixLeft && c.c == 1.0) EXPECT_EQ(t.Q.get(), a.get());
    }
}

}  // namespace
}  // namespace quad_form_expansion_test
}  // namespace zq
