/*
 * Checks two activations written as proximal operators against closed forms. The example cases run
 * through both the double and the float operators, with a looser tolerance for float. The prox
 * returns the activation's output, shifted by -1 for the softmax, and ignores step and weight; the
 * value is the function whose unit-step prox that is. The weight scales the Squashing value but
 * not the SoftmaxActi one, so prox and value have to be changed together.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "prox/vector/Activations.h"
#include "VectorFunTestUtil.h"

namespace activations_test {

using namespace zq;
using namespace vectest;

TEST(SoftmaxActi, ProxExamplesIgnoreStepAndWeight) {
    // Each expected vector is softmax(v) - 1: for v = (ln 3, 0) the softmax is (3/4, 1/4), giving
    // (-0.25, -0.75).
    struct Case {
        std::vector<double> v, expect;
    } cases[] = {
        {{0, 0}, {-0.5, -0.5}},
        {{1000, 0}, {0, -1}},  // no overflow: the largest element is subtracted first
        {{1, 1, 1}, {-2.0 / 3, -2.0 / 3, -2.0 / 3}},
        {{std::log(3.0), 0}, {-0.25, -0.75}},
    };
    for (const auto& c : cases) {
        SoftmaxActi g(scalars("x", static_cast<int>(c.v.size())));
        for (double w : {1.0, 3.0}) {
            g.weight = w;
            // Step 0 must still give the activation, where an ordinary prox would return v
            // unchanged inside the domain.
            for (double t : {1.0, 0.1, 0.0}) {
                const auto d = proxD(g, t, c.v);
                const auto s = proxS(g, t, c.v);
                for (std::size_t i = 0; i < d.size(); ++i) {
                    EXPECT_NEAR(d[i], c.expect[i], 1e-15);
                    EXPECT_NEAR(s[i], c.expect[i], 1e-7);
                }
            }
        }
    }
}

TEST(SoftmaxActi, ValueCases) {
    SoftmaxActi f(scalars("x", 2));
    // With c = x + 1 the finite rows equal sum c ln c - ||x||^2 / 2 - 1: x = (-0.5, -0.5) gives ln
    // 0.5 - 0.25 - 1. Off the simplex (c >= 0, sum c = 1) the value is infinite.
    struct Case {
        std::vector<double> x;
        double expect;
    } cases[] = {
        {{-0.5, -0.5}, std::log(0.5) - 1.25},
        {{0, -1}, -0.5 - 1},       // c = (1, 0): 0 ln 0 counts 0
        {{0.1, -1}, kInf},         // c_0 > 1
        {{-0.5, -0.4}, kInf},      // sum c = 1.1
        {{-1.2, 1.0}, kInf},       // c_0 < 0
    };
    for (double w : {1.0, 5.0}) {  // the weight is not applied
        f.weight = w;
        for (const auto& c : cases) {
            EXPECT_PRED3(sameOrNear, valueD(f, c.x), c.expect, 1e-15) << c.x[0] << " " << c.x[1];
            EXPECT_PRED3(sameOrNear, valueS(f, c.x), c.expect, 1e-6) << c.x[0] << " " << c.x[1];
        }
    }
    // A tolerance of 0.2 admits the sum 1.1 that the default 1e-10 refused above.
    SoftmaxActi loose(scalars("x", 2), 0.2);
    EXPECT_TRUE(std::isfinite(valueD(loose, {-0.5, -0.4})));
    EXPECT_EQ(f.tolerance, 1e-10);
    EXPECT_TRUE(std::isnan(valueD(f, {NAN, -0.5})));
    EXPECT_TRUE(std::isnan(valueS(f, {NAN, -0.5})));
    SoftmaxActi empty(std::vector<Var>{});
    EXPECT_EQ(empty.getDVecFun()(nullptr), kInf);  // the sum 0 is not 1
}

TEST(Squashing, ProxAndDefaults) {
    Squashing f(scalars("x", 2));
    EXPECT_EQ(f.bound, 1.539600717839002);
    f.bound = 1;
    for (double w : {1.0, 4.0}) {
        f.weight = w;
        for (double t : {1.0, 0.3}) {
            const auto d = proxD(f, t, {3, 4});
            const auto s = proxS(f, t, {3, 4});
            // The norm a is 5 and v is scaled by bound * a / (a^2 + 1) = 5/26, so 3 becomes 15/26.
            EXPECT_NEAR(d[0], 15.0 / 26, 1e-15);
            EXPECT_NEAR(d[1], 20.0 / 26, 1e-15);
            EXPECT_NEAR(s[0], 15.0 / 26, 1e-7);
            EXPECT_NEAR(s[1], 20.0 / 26, 1e-7);
        }
    }
    // The zero vector has no direction; the result must be exactly 0, not 0/0.
    EXPECT_EQ(proxD(f, 1, {0, 0}), (std::vector<double>{0, 0}));
    const auto big = proxD(f, 1, {3e100, 4e100});  // a^2 + 1 is not formed
    EXPECT_NEAR(big[0], 0.6, 1e-15);
    EXPECT_NEAR(big[1], 0.8, 1e-15);
    Squashing dflt(scalars("y", 2));
    const double a = 5, scale = dflt.bound * a / (a * a + 1);
    const auto d = proxD(dflt, 1, {3, 4});
    EXPECT_NEAR(d[0], 3 * scale, 1e-15);
    EXPECT_NEAR(d[1], 4 * scale, 1e-15);
}

TEST(Squashing, ValueIsThePotentialOfItsProx) {
    const double pi = 3.141592653589793;
    for (double b : {1.0, Squashing::kDefaultBound}) {
        Squashing f(scalars("x", 2), b);
        f.weight = 2;
        EXPECT_EQ(valueD(f, {0, 0}), 0);
        EXPECT_EQ(valueD(f, {b, 0.1}), kInf);
        EXPECT_EQ(valueS(f, {b, 0.1}), kInf);
        // The sphere of radius b still belongs to the domain. The integral of sqrt(r / (b - r))
        // from 0 to b is pi b / 2; taking off b^2 / 2 leaves (pi - b) b / 2, and the leading 2 is
        // the weight.
        EXPECT_NEAR(valueD(f, {0, b}), 2 * (pi - b) * b / 2, 1e-15);
        // A bound of 1 is exact in float, while one that gets rounded could put the point just
        // outside the ball.
        if (b == 1) {
            EXPECT_NEAR(valueS(f, {0, b}), 2 * (pi - b) * b / 2, 1e-6);
        }
        // The radial derivative equals a(r) - r, a(r) the norm that the prox
        // maps to r: the prox is the unit-step proximal map of this value.
        f.weight = 1;
        for (double r : {0.05, 0.3, 0.5 * b, 0.9 * b}) {
            const double h = 1e-6;
            const double dv = (valueD(f, {0, r + h}) - valueD(f, {0, r - h})) / (2 * h);
            // Inverse of r = b a^2 / (a^2 + 1): r = 0.5 b gives a = 1, r = 0.9 b gives a = 3.
            const double a = std::sqrt(r / (b - r));
            EXPECT_NEAR(dv, a - r, 1e-7) << b << " " << r;
            const auto p = proxD(f, 1, {0, a});
            EXPECT_NEAR(p[1], r, 1e-14);
        }
        // Continuous at the boundary.
        EXPECT_NEAR(valueD(f, {0, b * (1 - 1e-12)}), (pi - b) * b / 2, 1e-5);
    }
    Squashing f(scalars("x", 2));
    EXPECT_TRUE(std::isnan(valueD(f, {NAN, 0})));
    EXPECT_TRUE(std::isnan(valueS(f, {NAN, 0})));
}

TEST(Activations, TextForms) {
    auto x = scalars("x", 2);
    const std::string list = toString(x[0]) + ", " + toString(x[1]);
    EXPECT_EQ(toString(SoftmaxActi(x)), "SoftmaxActi(" + list + ");");
    EXPECT_EQ(toString(Squashing(x)), "Squashing(" + list + ");");
}

}  // namespace activations_test
