// Vapnik loss and the mixed l2,1 and l-inf,1 norms: worked examples in double
// and float, the spectral branch with several singular values above epsilon,
// the insensitive ball, empty shapes and the axis check.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "MatrixTestUtil.h"
#include "prox/matrix/MixedNorms.h"

namespace mixed_norms_test {

using namespace zq;
using mattest::matrixVar;

namespace {

struct ExampleCase {
    std::string label;
    std::shared_ptr<ProximalFunction> f;
    std::vector<double> x;  // column-major
    double value;
    double step;
    std::vector<double> prox;  // empty: the prox leaves x exactly as it is
};

std::shared_ptr<ProximalFunction> vapnik(int rows, int cols, double eps, int axis, double w = 1.0) {
    return std::make_shared<Vapnik>(w, matrixVar("X", rows, cols), eps, axis);
}

void runExamples(const std::vector<ExampleCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(mattest::value(*c.f, c.x), c.value, 1e-12);
        EXPECT_NEAR(mattest::svalue(*c.f, c.x), c.value, 1e-5 * (1 + c.value));
        const std::vector<double>& want = c.prox.empty() ? c.x : c.prox;
        const std::vector<double> got = mattest::prox(*c.f, c.step, c.x);
        if (c.prox.empty()) {
            EXPECT_EQ(got, c.x);
        } else {
            mattest::expectNear(got, want, 1e-12, "double");
        }
        mattest::expectNear(mattest::sprox(*c.f, static_cast<float>(c.step), mattest::toFloat(c.x)), want, 2e-6,
                            "float");
    }
}

}  // namespace

TEST(Vapnik, Examples) {
    runExamples({
        // Column (3, 4), norm 5: shrink by t, but not below epsilon.
        {"axis 0 step 1", vapnik(2, 1, 1.0, 0), {3, 4}, 4, 1, {2.4, 3.2}},
        {"axis 0 step 10", vapnik(2, 1, 1.0, 0), {3, 4}, 4, 10, {0.6, 0.8}},
        {"axis 0 inside the ball", vapnik(2, 1, 1.0, 0), {0.3, 0.4}, 0, 5, {}},
        // Two columns: one shrunk, one inside the ball.
        {"axis 0 two columns", vapnik(2, 2, 1.0, 0), {3, 4, 0.6, 0}, 4, 1, {2.4, 3.2, 0.6, 0}},
        // Rows (3, 4) and (0, 0).
        {"axis 1", vapnik(2, 2, 1.0, 1), {3, 0, 4, 0}, 4, 1, {2.4, 0, 3.2, 0}},
        {"axis 1 step 10", vapnik(2, 2, 1.0, 1), {3, 0, 4, 0}, 4, 10, {0.6, 0, 0.8, 0}},
        // epsilon 0: a block of norm at most t vanishes.
        {"epsilon 0 shrink", vapnik(2, 1, 0.0, 0), {3, 4}, 5, 1, {2.4, 3.2}},
        {"epsilon 0 vanish", vapnik(2, 1, 0.0, 0), {3, 4}, 5, 6, {0, 0}},
        // Whole matrix diag(3, 0.5), epsilon 1: the spectral prox, or the clip
        // at epsilon when it would go below.
        {"axis -1 step 1", vapnik(2, 2, 1.0, -1), {3, 0, 0, 0.5}, 2, 1, {2, 0, 0, 0.5}},
        {"axis -1 step 5", vapnik(2, 2, 1.0, -1), {3, 0, 0, 0.5}, 2, 5, {1, 0, 0, 0.5}},
        {"axis -1 inside the ball", vapnik(2, 2, 4.0, -1), {3, 1, -1, 0.5}, 0, 2, {}},
        // Several singular values above epsilon: the spectral level 2.7 is above
        // epsilon 2.5, so both stop there (clipping at epsilon would cost 0.25
        // instead of 0.21).
        {"axis -1 diag(3, 3) eps 2.5 step 0.6", vapnik(2, 2, 2.5, -1), {3, 0, 0, 3}, 0.5, 0.6, {2.7, 0, 0, 2.7}},
        {"axis -1 diag(3, 3) eps 2.5 step 2", vapnik(2, 2, 2.5, -1), {3, 0, 0, 3}, 0.5, 2, {2.5, 0, 0, 2.5}},
        // Weight 2 doubles the value and the step.
        {"weight 2", vapnik(2, 1, 1.0, 0, 2.0), {3, 4}, 8, 0.5, {2.4, 3.2}},
    });
}

TEST(Vapnik, DefaultsAndFrame) {
    const Var x = matrixVar("X", 2, 2);
    Vapnik v(1.0, x);
    EXPECT_EQ(v.epsilon, 1e-10);
    EXPECT_EQ(v.axis, -1);
    // The default epsilon is 1e-10, not 0: a matrix of spectral norm 1e-11 is
    // inside the ball.
    const std::vector<double> tiny = {1e-11, 0, 0, 5e-12};
    EXPECT_EQ(mattest::value(v, tiny), 0);
    EXPECT_EQ(mattest::prox(v, 1, tiny), tiny);
    auto c = std::dynamic_pointer_cast<Vapnik>(Vapnik(1.0, x, 0.25, 1).clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->epsilon, 0.25);
    EXPECT_EQ(c->axis, 1);
}

TEST(Vapnik, AxisIsCheckedWhenTheFunctionObjectRuns) {
    Vapnik v(1.0, matrixVar("X", 2, 2), 1.0, 2);
    EXPECT_FALSE(v.isValid());
    std::vector<double> x = {1, 2, 3, 4};
    EXPECT_THROW(v.getDVecFun()(x.data()), std::invalid_argument);
    EXPECT_THROW(v.getDVecProxFun()(1.0, x.data()), std::invalid_argument);
    std::vector<float> xf = {1, 2, 3, 4};
    EXPECT_THROW(v.getSVecProxFun()(1.0f, xf.data()), std::invalid_argument);
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4}));
}

TEST(MixedNorms, Examples) {
    const Var x = matrixVar("X", 2, 2);
    // Rows (3, 4) and (0, 0); columns (3, 0) and (4, 0).
    const std::vector<double> a = {3, 0, 4, 0};
    // Rows (-1, 5) and (3, -4).
    const std::vector<double> b = {-1, 3, 5, -4};
    runExamples({
        {"L21rows step 1", std::make_shared<L21rows>(1.0, x), a, 5, 1, {2.4, 0, 3.2, 0}},
        {"L21rows step 5", std::make_shared<L21rows>(1.0, x), a, 5, 5, {0, 0, 0, 0}},
        {"L21columns step 1", std::make_shared<L21columns>(1.0, x), a, 7, 1, {2, 0, 3, 0}},
        {"L21columns step 5", std::make_shared<L21columns>(1.0, x), a, 7, 5, {0, 0, 0, 0}},
        {"L21columns weight 0.5", std::make_shared<L21columns>(0.5, x), a, 3.5, 2, {2, 0, 3, 0}},
        // Per row, the largest magnitudes are cut by t in total.
        {"Linf1 step 1", std::make_shared<Linf1>(1.0, x), b, 9, 1, {-1, 3, 4, -3}},
        {"Linf1 step 10", std::make_shared<Linf1>(1.0, x), b, 9, 10, {0, 0, 0, 0}},
        {"Linf1 weight 2", std::make_shared<Linf1>(2.0, x), b, 18, 0.5, {-1, 3, 4, -3}},
    });
}

TEST(MixedNorms, RowAndColumnNormsAgreeOnTransposedData) {
    // L21rows of A equals L21columns of A^T, for the value and the prox.
    std::mt19937 rng(5);
    const int r = 7, c = 4;
    const std::vector<double> a = mattest::randomVector(rng, r * c, 2.0);
    std::vector<double> at(a.size());
    for (int j = 0; j < c; ++j)
        for (int i = 0; i < r; ++i) at[j + i * c] = a[i + j * r];
    L21rows rows(1.5, matrixVar("A", r, c));
    L21columns cols(1.5, matrixVar("B", c, r));
    EXPECT_NEAR(mattest::value(rows, a), mattest::value(cols, at), 1e-12);
    const std::vector<double> pr = mattest::prox(rows, 1.3, a), pc = mattest::prox(cols, 1.3, at);
    for (int j = 0; j < c; ++j)
        for (int i = 0; i < r; ++i) EXPECT_NEAR(pr[i + j * r], pc[j + i * c], 1e-12);
}

TEST(MixedNorms, EmptyShapes) {
    // A variable without a view, and views with no row or no column.
    std::vector<Var> empties = {Var(), matrixVar("R", 0, 3), matrixVar("C", 3, 0)};
    for (const Var& v : empties) {
        std::vector<std::shared_ptr<ProximalFunction>> fs = {
            std::make_shared<L21rows>(1.0, v), std::make_shared<L21columns>(1.0, v), std::make_shared<Linf1>(1.0, v),
            std::make_shared<Vapnik>(1.0, v, 1.0, -1), std::make_shared<Vapnik>(1.0, v, 1.0, 0),
            std::make_shared<Vapnik>(1.0, v, 1.0, 1)};
        for (const auto& f : fs) {
            SCOPED_TRACE(f->name() + " " + std::to_string(v.rows()) + "x" + std::to_string(v.cols()));
            double sentinel = 42.0;
            float fsentinel = 42.0f;
            EXPECT_EQ(f->getDVecFun()(&sentinel), 0.0);
            EXPECT_EQ(f->getSVecFun()(&fsentinel), 0.0f);
            f->getDVecProxFun()(1.0, &sentinel);
            f->getSVecProxFun()(1.0f, &fsentinel);
            EXPECT_EQ(sentinel, 42.0);
            EXPECT_EQ(fsentinel, 42.0f);
        }
    }
}

TEST(MixedNorms, FloatAccumulatesInFloat) {
    // Values agree with double to float precision.
    std::mt19937 rng(9);
    const int r = 30, c = 20;
    const std::vector<double> a = mattest::randomVector(rng, r * c, 3.0);
    for (const auto& f : std::vector<std::shared_ptr<ProximalFunction>>{
             std::make_shared<L21rows>(0.7, matrixVar("A", r, c)),
             std::make_shared<L21columns>(0.7, matrixVar("A", r, c))}) {
        SCOPED_TRACE(f->name());
        const double v = mattest::value(*f, a);
        EXPECT_NEAR(mattest::svalue(*f, a), v, 1e-6 * v);
        mattest::expectNear(mattest::sprox(*f, 2.0f, mattest::toFloat(a)), mattest::prox(*f, 2.0, a), 1e-5);
    }
}

}  // namespace mixed_norms_test
