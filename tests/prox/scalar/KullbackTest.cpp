/*
 * Checks the Kullback term, the weighted sum of x log(x / y) over pairs, and the
 * absolute-difference functions against known values and optimality conditions. Points are flat
 * arrays with the whole x block first and the y block after it, and the proximal operators are
 * applied to them in place. The Kullback cases go through several call forms, in double and float
 * and with one step or a step per entry. Later tests hold y fixed, by a NaN step or through the
 * fixed-part wrapper, and test the remaining equation in x.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "prox/ProxTestUtil.h"
#include "prox/matrix/FixedPartVarProx.h"
#include "prox/scalar/Kullback.h"
#include "prox/scalar/ScalarTestUtil.h"

namespace kullback_test {

namespace {

using namespace scalartest;
using proxtest::col;
using proxtest::columnVar;
using proxtest::num;

std::shared_ptr<zq::Kullback> kl(int n, double w = 1.0) {
    return std::make_shared<zq::Kullback>(columnVar("x", n), columnVar("y", n), w);
}

// Pairs (x_i, y_i) laid out as x's block then y's.
std::vector<double> layout(const std::vector<std::pair<double, double>>& pairs) {
    // The pairs (3, 0.1), (1, 1) become 3, 1, 0.1, 1, so in the tests with two pairs, pair i is
    // found at out[i] and out[i + 2].
    std::vector<double> out(2 * pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        out[i] = pairs[i].first;
        out[i + pairs.size()] = pairs[i].second;
    }
    return out;
}

TEST(KullbackValue, Cases) {
    struct Row {
        const char* label;
        std::vector<std::pair<double, double>> pairs;
        double expected;
    };
    // The expected values are the plain sum of x log(x / y), without -x + y terms: the first row
    // gives 0 + 2 log 2. Points outside the domain give the finite value 1e30, not infinity.
    const std::vector<Row> rows = {
        {"x = (1, 2), y = (1, 1)", {{1, 1}, {2, 1}}, 1.3862943611198906},
        {"x = 0, y = 1 is on the closed domain", {{0, 1}, {2, 1}}, 2 * std::log(2.0)},
        {"x = y = 0", {{0, 0}}, 0.0},
        {"x = 1, y = 0", {{1, 0}, {1, 1}}, 1e30},
        {"negative x", {{-1, 1}, {1, 1}}, 1e30},
        {"negative y", {{1, 1}, {1, -0.5}}, 1e30},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        auto f = kl(static_cast<int>(r.pairs.size()));
        const auto v = layout(r.pairs);
        // The tolerance is relative for large values, as an absolute one would mean nothing at
        // 1e30.
        EXPECT_NEAR(valueD(*f, v), r.expected, 1e-15 * std::fmax(1.0, r.expected));
        EXPECT_NEAR(valueS(*f, v), r.expected, 1e-6 * std::fmax(1.0, r.expected));
    }
    EXPECT_EQ(valueS(*kl(1), {-1.0, 1.0}), static_cast<float>(1e30));
    EXPECT_NEAR(valueD(*kl(1, 3.0), {2, 1}), 3 * 2 * std::log(2.0), 1e-15);
    std::vector<double> none;
    auto empty = std::make_shared<zq::Kullback>(zq::Var(), zq::Var(), 1.0);
    EXPECT_EQ(empty->getDVecFun()(none.data()), 0.0);
}

TEST(KullbackProx, Cases) {
    struct Row {
        const char* label;
        double lambda;
        std::pair<double, double> in, out;
        double tol;
    };
    // A solution (x, y) for input (v, w) meets x - v + t (log(x / y) + 1) = 0 and y - w - t x / y
    // = 0. In the first row x / y is about 0.48584, so y = 1 + 0.48584, and its logarithm is about
    // -0.72188, so x = 0.72188.
    const std::vector<Row> rows = {
        {"(1, 1)", 1.0, {1, 1}, {0.7218783, 1.4858389}, 1e-7},
        {"(3, 0.1)", 1.0, {3, 0.1}, {1.7561572, 1.3761437}, 1e-7},
        {"(-2, -2) is inactive", 1.0, {-2, -2}, {0, 0}, 0.0},
        {"(-50, 1): x goes to the boundary", 1.0, {-50, 1}, {0, 1}, 1e-12},
        {"zero step projects onto the domain", 0.0, {2, -1}, {2, 0}, 0.0},
        {"NaN pair", 1.0, {NAN, 1}, {0, 0}, 0.0},
    };
    for (const Row& r : rows) {
        auto f = kl(2);
        // Each pair beside a fixed one, so the pairs go through one call.
        const auto v = layout({r.in, {1, 1}});
        for (Form form : kAllForms) {
            SCOPED_TRACE(std::string(r.label) + ", " + formName(form));
            const auto out = applyProx(*f, form, r.lambda, v);
            // Rows that demand an exact result in double still get 3e-6 in the float forms.
            const double tol = isFloat(form) ? std::fmax(r.tol, 3e-6) : r.tol;
            EXPECT_NEAR(out[0], r.out.first, tol);
            EXPECT_NEAR(out[2], r.out.second, tol);
            // With a zero step the prox is the projection onto the domain, and the neighbour (1,
            // 1) already lies in it. Otherwise it must reach its usual solution, even beside a NaN
            // pair.
            const bool moved = r.lambda != 0.0;
            EXPECT_NEAR(out[1], moved ? 0.7218783 : 1.0, isFloat(form) ? 3e-6 : 1e-7);
            EXPECT_NEAR(out[3], moved ? 1.4858389 : 1.0, isFloat(form) ? 3e-6 : 1e-7);
        }
    }
    // The value at a prox point on the boundary is finite.
    auto f = kl(1);
    const auto out = applyProx(*f, Form::Double, 1.0, {-50, 1});
    // A point outside the domain would give 1e30, so this bound shows that the prox result is
    // accepted by the value function.
    EXPECT_LT(valueD(*f, out), 1.0);
}

TEST(KullbackProx, StepsBeyondTheFirstHalfAreNotRead) {
    auto f = kl(2);
    const auto v = layout({{1, 1}, {3, 0.1}});
    const auto a = applyProx(*f, Form::MLamDouble, 0, v, {0.5, 2.0, 0.5, 2.0});
    // A pair takes its step from the entry at x's position. The last two entries belong to y, so
    // 99 and -7 must leave the result identical to the last bit.
    const auto b = applyProx(*f, Form::MLamDouble, 0, v, {0.5, 2.0, 99.0, -7.0});
    EXPECT_EQ(a, b);
    // And the steps really are per pair.
    const auto one = applyProx(*kl(1), Form::Double, 2.0, {3, 0.1});
    EXPECT_NEAR(a[1], one[0], 1e-14);
    EXPECT_NEAR(a[3], one[1], 1e-14);
}

TEST(KullbackCoef, ActsAsWeight) {
    const auto v = layout({{1, 1}, {3, 0.1}, {-0.5, 2}});
    // Weight 0.5 times coefficient 2 gives an effective weight of 1, the same as the plain object.
    auto withCoef = kl(3, 0.5);
    withCoef->scaleCoef(num(2.0));
    auto plain = kl(3, 1.0);
    for (Form form : kAllForms) {
        SCOPED_TRACE(formName(form));
        const auto a = applyProx(*withCoef, form, 0.7, v, {0.7, 1.3, 0.4, 0, 0, 0});
        const auto b = applyProx(*plain, form, 0.7, v, {0.7, 1.3, 0.4, 0, 0, 0});
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6);
    }
    const auto x = layout({{1, 1}, {2, 1}, {0.5, 3}});
    EXPECT_NEAR(valueD(*withCoef, x), valueD(*plain, x), 1e-15);

    // A column: pair i takes c_i.
    auto colCoef = kl(2, 1.0);
    colCoef->scaleCoef(col({3.0, 0.5}));
    const auto out = applyProx(*colCoef, Form::Double, 1.0, layout({{1, 1}, {1, 1}}));
    const auto three = applyProx(*kl(1, 3.0), Form::Double, 1.0, {1, 1});
    const auto half = applyProx(*kl(1, 0.5), Form::Double, 1.0, {1, 1});
    EXPECT_NEAR(out[0], three[0], 1e-14);
    EXPECT_NEAR(out[1], half[0], 1e-14);
    EXPECT_NEAR(out[3], half[1], 1e-14);
    // Both pairs contribute 2 log 2, scaled by their own coefficients: 3 + 0.5 = 3.5.
    EXPECT_NEAR(valueD(*colCoef, layout({{2, 1}, {2, 1}})), 3.5 * 2 * std::log(2.0), 1e-14);

    // A column coefficient needs one entry per pair; two entries for three pairs are refused.
    EXPECT_THROW(kl(3)->scaleCoef(col({1.0, 2.0})), zq::DimConsistentException);
}

TEST(KullbackObject, NamePrintCloneAndShapes) {
    const zq::Var x = columnVar("x", 2), y = columnVar("y", 2);
    zq::Kullback f(x, y, 1.0);
    EXPECT_EQ(f.name(), "Kullback");
    std::ostringstream os;
    f.print(os);
    EXPECT_EQ(os.str(), "kl_div( " + zq::toString(x) + ", " + zq::toString(y) + " )");
    EXPECT_TRUE(f.paramsValid());
    EXPECT_FALSE(zq::Kullback(x, columnVar("z", 3), 1.0).paramsValid());
    f.scaleCoef(col({1.0, 2.0}));
    auto g = std::dynamic_pointer_cast<zq::Kullback>(f.clone());
    ASSERT_TRUE(g);
    // The clone shares the coefficient object with the original; the pointers are compared, not
    // the values.
    EXPECT_EQ(g->coef.get(), f.coef.get());
    EXPECT_EQ(g->vars.size(), 2u);

    // The function objects outlive the object.
    auto h = kl(1);
    // The returned function must keep what it needs alive by itself, since the object is released
    // before the call.
    zq::DVecProxFun prox = h->getDVecProxFun();
    h.reset();
    std::vector<double> v = {1, 1};
    prox(1.0, v.data());
    EXPECT_NEAR(v[0], 0.7218783, 1e-7);
}

// ---- absolute difference -----------------------------------------------------

TEST(AbsDiff, ProxCases) {
    struct Row {
        std::pair<double, double> in, out;
    };
    // At an effective step of 1 the two values move towards each other by 1 each, and negatives
    // are then clipped to zero. So (5, -3) goes to (4, -2) and on to (4, 0), while equal values
    // stay put.
    const std::vector<Row> rows = {
        {{3, 0}, {2, 1}},
        {{5, -3}, {4, 0}},
        {{0.5, -3}, {0, 0}},
        {{-2, 3}, {0, 2}},
        {{1, 1}, {1, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "(" << r.in.first << ", " << r.in.second << ")");
        std::vector<double> v = {r.in.first, r.in.second};
        zq::getAbsDiffProx<double>(1.0, 1)(1.0, v.data());
        EXPECT_EQ(v, (std::vector<double>{r.out.first, r.out.second}));
        std::vector<float> s = {static_cast<float>(r.in.first), static_cast<float>(r.in.second)};
        // Weight 2 times step 0.5 gives the same effective step of 1 as the call above, so the
        // same expected pair applies.
        zq::getAbsDiffProx<float>(2.0, 1)(0.5f, s.data());
        EXPECT_EQ(s[0], static_cast<float>(r.out.first));
        EXPECT_EQ(s[1], static_cast<float>(r.out.second));
        std::vector<double> m = {r.in.first, r.in.second};
        // The second step is y's entry; the pair uses the first, so 123 must not show in the
        // result.
        const std::vector<double> steps = {0.5, 123.0};
        zq::getMLamAbsDiffProx<double>(2.0, 1)(steps.data(), m.data());
        EXPECT_EQ(m, (std::vector<double>{r.out.first, r.out.second}));
    }
}

TEST(AbsDiff, ValueAndPrint) {
    const std::vector<double> v = {1, 4, 3, 1};
    // 2 * (|1 - 3| + |4 - 1|) = 10.
    EXPECT_EQ(zq::getAbsDiffFun<double>(2.0, 2)(v.data()), 10.0);
    const std::vector<float> s = {1, 4, 3, 1};
    EXPECT_EQ(zq::getAbsDiffFun<float>(2.0, 2)(s.data()), 10.0f);
    const std::vector<double> neg = {1, -4, 3, 1};
    // A negative entry gives infinity here, unlike the 1e30 of the Kullback value.
    EXPECT_EQ(zq::getAbsDiffFun<double>(1.0, 2)(neg.data()), std::numeric_limits<double>::infinity());
    // A count of zero must not touch the data: a null pointer is accepted here, and the prox below
    // leaves its array unchanged.
    EXPECT_EQ(zq::getAbsDiffFun<double>(1.0, 0)(nullptr), 0.0);
    std::vector<double> untouched = {7.0};
    zq::getAbsDiffProx<double>(1.0, 0)(1.0, untouched.data());
    EXPECT_EQ(untouched[0], 7.0);
    const zq::Var x = columnVar("x", 1), y = columnVar("y", 1);
    std::ostringstream os;
    zq::printAbsDiff(os, x, y);
    EXPECT_EQ(os.str(), "abs_div( " + zq::toString(x) + ", " + zq::toString(y) + " )");
}

// With y's step NaN, y stays at c and x is the proximal point of
// t * x log(x / c): x - v + t (log(x / c) + 1) = 0.
TEST(KullbackProx, HeldSecondArgumentMeetsTheOptimalityCondition) {
    struct Row {
        double v, t, c;
    };
    const std::vector<Row> rows = {
        {0, 1, 1},       {1, 1, 1},        {3, 0.5, 2},     {-2, 1, 1},      {-50, 1, 1},   {1, 1, 1e-200},
        {1, 1, 1e200},   {0, 1e160, 1},    {1e6, 1e160, 2}, {1, 1e300, 1e-3}, {2, 1e-300, 1}, {5, 1e-12, 1},
        {-5, 1e-12, 1},  {1e8, 1e-3, 0.5}, {-1e8, 1e6, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("v = " + std::to_string(r.v) + ", t = " + std::to_string(r.t) + ", c = " + std::to_string(r.c));
        const auto out = applyProx(*kl(1), Form::MLamDouble, 0, {r.v, r.c}, {r.t, NAN});
        const double x = out[0];
        EXPECT_EQ(out[1], r.c);
        ASSERT_GE(x, 0.0);
        // Dropping x from the condition leaves log x = log c - 1 + v / t. For v = -50, t = 1, c =
        // 1 that is -51, still a positive double; for v = -5, t = 1e-12 it is about -5e12 and x
        // becomes zero.
        const double lead = std::log(r.c) - 1.0 + r.v / r.t;  // log x when x is negligible against v
        if (x == 0.0) {
            EXPECT_LT(lead, -700.0);  // the root underflows
            continue;
        }
        const double resid = x - r.v + r.t * (std::log(x / r.c) + 1.0);
        // The residual is measured against the size of its own terms, which range from tiny to
        // about 1e300 across the rows, so a fixed tolerance wouldn't fit.
        const double scale = std::fabs(x) + std::fabs(r.v) + r.t * (std::fabs(std::log(x / r.c)) + 1.0);
        EXPECT_LE(std::fabs(resid), 1e-12 * scale) << "x = " << x;
        // For a huge step (x - v) / t vanishes, which leaves log(x / c) = -1 and so x = c / e.
        if (r.t >= 1e100) EXPECT_NEAR(x, r.c * std::exp(-1.0), 1e-9 * r.c);
        // For a tiny step the point barely moves, so a positive v is returned almost unchanged.
        if (r.t <= 1e-100 && r.v > 0) EXPECT_NEAR(x, r.v, 1e-12 * r.v);
    }
    // Float: the same point to float accuracy.
    const auto f = applyProx(*kl(1), Form::MLamFloat, 0, {3, 2}, {0.5, NAN});
    const auto d = applyProx(*kl(1), Form::MLamDouble, 0, {3, 2}, {0.5, NAN});
    EXPECT_NEAR(f[0], d[0], 1e-5);
    EXPECT_EQ(f[1], 2.0);
}

// A pinned second argument (the fixed-part wrapper over the pair) gives the
// minimiser in x alone, even where x is uncoupled and takes a huge step.
TEST(KullbackProx, PinnedSecondArgumentThroughTheFixedPartWrapper) {
    const zq::Var x = columnVar("x", 1), y = columnVar("y", 1);
    zq::FixedPartVarBatchProx w(std::make_shared<zq::Kullback>(x, y, 1.0), {{y, 1.0}});
    for (double t : {0.5, 1.0, 1e160}) {
        SCOPED_TRACE(t);
        // With y pinned at 1 the wrapper takes x alone, so both the steps and the point have a
        // single entry.
        std::vector<double> steps = {t}, v = {0.0};
        w.getDMLamVecProxFun()(steps.data(), v.data());
        // This is the optimality condition for input 0 and c = 1. At t = 1e160 the solution is
        // close to 1 / e, and the tolerance grows with t because the terms do.
        EXPECT_NEAR(v[0] + t * (std::log(v[0]) + 1.0), 0.0, 1e-12 * (1.0 + t * (1.0 + std::fabs(std::log(v[0])))));
    }
}

}  // namespace

}  // namespace kullback_test
