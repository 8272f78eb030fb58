/*
 * Tests the scalar Newton iteration and three log barriers, for a half-space, a slab and a ball,
 * against hand-derived results. A barrier's value is -weight times the log of the distance to its
 * bounds, infinite on the boundary and beyond. Its prox depends on rho = weight * step: a positive
 * rho lands strictly inside, while rho = 0 turns it into a plain projection. Construction sorts
 * the variables and carries the coefficients along, so the arrays given to the operators follow
 * the sorted order, not the order of the arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "prox/vector/Barriers.h"
#include "util/MyException.h"
#include "VectorFunTestUtil.h"

namespace barriers_test {

using namespace zq;
using namespace vectest;

TEST(NewtonSolve, ClampOrderAndStop) {
    using F = std::function<double(double)>;
    const F square = [](double x) { return x * x - 2; };
    const F dsquare = [](double x) { return 2 * x; };
    const F one = [](double) { return 1.0; };
    const F minusOne = [](double) { return -1.0; };
    const F zero = [](double) { return 0.0; };
    const F nan = [](double) { return std::nan(""); };
    // The iterate moves to x - f / f' and is then clamped. With f = 1 and f' = -1 each step is +1,
    // which makes the iteration count visible in the result: five iterations from 0 end at 5.
    struct Case {
        const char* what;
        F f, df;
        int maxIter;
        double x0, lo, hi, expect;
    } cases[] = {
        {"no iteration returns x0, even outside the bounds", square, dsquare, 0, 7, 0, 2, 7},
        {"negative count likewise", square, dsquare, -3, 7, 0, 2, 7},
        {"converges to the root", square, dsquare, 100, 1, 0, 2, std::sqrt(2.0)},
        {"root already at the start: the first step is 0", square, dsquare, 100, std::sqrt(2.0), 0, 2,
         std::sqrt(2.0)},
        {"steps of +1 run out after maxIter", one, minusOne, 5, 0, -10, 10, 5},
        {"the upper clamp holds, then the step is 0", one, minusOne, 50, 0, -10, 3, 3},
        {"the lower clamp holds", one, one, 50, 0, -2, 10, -2},
        {"f' = 0: the tiny constant gives a huge step, clamped", one, zero, 10, 0, -1, 1, -1},
        {"NaN candidate becomes lo", nan, dsquare, 10, 0.5, -1, 1, -1},
        {"lo > hi: the upper clamp wins", one, minusOne, 10, 0, 2, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(newtonSolve<double>(c.f, c.df, c.maxIter, c.x0, c.lo, c.hi), c.expect) << c.what;
        // The float instantiation runs the same table through wrappers, so both precisions must
        // share the clamp order and the stop rule.
        const std::function<float(float)> ff = [&](float x) { return static_cast<float>(c.f(x)); };
        const std::function<float(float)> fd = [&](float x) { return static_cast<float>(c.df(x)); };
        EXPECT_FLOAT_EQ(newtonSolve<float>(ff, fd, c.maxIter, float(c.x0), float(c.lo), float(c.hi)),
                        float(c.expect))
            << c.what;
    }
    // The stop test is |y - x| < 1e-8 on the step just taken: a step of
    // 0.5e-8 stops at once, returning the moved point.
    const F tiny = [](double) { return 0.5e-8; };
    // One step is expected: a test made before moving would return 1.0, and a loop that ran on
    // would add 0.5e-8 each time. Only double is checked, since float cannot tell 1 + 0.5e-8 from
    // 1.
    EXPECT_DOUBLE_EQ(newtonSolve<double>(tiny, minusOne, 100, 1.0, 0, 2), 1.0 + 0.5e-8);
}

TEST(Barriers, ProxExamples) {
    auto x1 = scalars("x", 1);
    // The domain is x < 0. Setting the derivative -1/x + x to zero gives x^2 = 1, hence x = -1.
    AffineBarrier affine(x1, {1}, 0);
    // argmin -log(-x) + x^2 / 2 at v = 0
    EXPECT_DOUBLE_EQ(proxD(affine, 1, {0})[0], -1);
    EXPECT_FLOAT_EQ(proxS(affine, 1, {0})[0], -1);
    // A point outside with rho > 0 moves strictly inside: b - a.x = (delta + sqrt(h)) / 2.
    auto x2 = scalars("y", 2);
    AffineBarrier half(x2, {1, 2}, 1);
    half.weight = 0.5;
    const auto p = proxD(half, 2, {3, 3});  // a.v = 9, delta = -8, rho = 1, q = 5
    // The gap g solves g^2 - delta g - rho q = 0, with delta = b - a.v and q = ||a||^2. Its
    // positive root is (-8 + sqrt(84)) / 2, about 0.58, so the point ends inside although v lies
    // far outside.
    const double gap = 1 - (p[0] + 2 * p[1]);
    EXPECT_NEAR(gap, (-8 + std::sqrt(64 + 20.0)) / 2, 1e-14);
    EXPECT_GT(gap, 0);
    // rho = 0: outside goes onto the hyperplane, inside stays.
    const auto onto = proxD(half, 0, {3, 3});
    EXPECT_NEAR(onto[0] + 2 * onto[1], 1, 1e-15);
    EXPECT_EQ(proxD(half, 0, {-1, 0}), (std::vector<double>{-1, 0}));

    HyperslabBarrier slab(x1, {1}, -1, 1);
    EXPECT_EQ(proxD(slab, 1, {0})[0], 0);  // the midpoint is the root
    EXPECT_EQ(proxS(slab, 1, {0})[0], 0);
    // The starting points cover both sides, the two bounds themselves and the interior; the result
    // must never touch a bound, where the log is infinite.
    for (double v : {-50.0, -1.0, 0.3, 1.0, 8.0}) {
        const double s = proxD(slab, 0.7, {v})[0];
        EXPECT_GT(s, -1) << v;
        EXPECT_LT(s, 1) << v;
    }
    // Here a.v = 6 exceeds hi = 1 by 5, so x = 3 - 5 * 2 / 4 = 0.5.
    const auto clamp = proxD(HyperslabBarrier(x1, {2}, -1, 1), 0, {3});  // rho = 0: onto a.x = hi
    EXPECT_DOUBLE_EQ(clamp[0], 0.5);

    // The last argument is the squared radius: 4 means radius 2, so projecting (11, -1) onto the
    // sphere around (1, -1) gives (3, -1).
    L2BallBarrier ball(x2, {1, -1}, 4);
    EXPECT_EQ(proxD(ball, 1, {1, -1}), (std::vector<double>{1, -1}));  // the centre stays
    const auto out = proxD(ball, 1, {11, -1});
    EXPECT_LT(std::hypot(out[0] - 1, out[1] + 1), 2);
    EXPECT_NEAR(out[1], -1, 1e-15);
    const auto proj = proxD(ball, 0, {11, -1});  // rho = 0: onto the sphere
    EXPECT_NEAR(proj[0], 3, 1e-15);
    // With r = 0 the ball shrinks to its centre, which the prox returns.
    L2BallBarrier none(x2, {0, 0}, 0);
    EXPECT_EQ(proxD(none, 1, {3, 4}), (std::vector<double>{0, 0}));

    // All-zero coefficients: the function does not depend on x, v stays.
    AffineBarrier flat(x2, {0, 0}, 1);
    // With a = 0 the squared norm of a is 0 as well, so a formula dividing by it would give NaN; v
    // has to come back bit for bit.
    HyperslabBarrier flatSlab(x2, {0, 0}, -1, 1);
    for (const ProximalFunction* f : std::vector<const ProximalFunction*>{&flat, &flatSlab}) {
        EXPECT_EQ(proxD(*f, 1, {3, -2}), (std::vector<double>{3, -2})) << f->name();
        EXPECT_EQ(proxS(*f, 1, {3, -2}), (std::vector<double>{3, -2})) << f->name();
    }
}

// In a slab of width 4e-6 the Newton stop (steps below 1e-8) leaves the
// root 6e-12 off; the sign test around it sends the search on to bisection.
TEST(Barriers, NarrowSlabRootToFullPrecision) {
    // The expected root balances v - s, about 7.306, against rho * (1 / (hi - s) - 1 / (s - lo)),
    // with gaps of about 1.72e-6 and 2.39e-6. The tolerance of 2e-15 is only a few units in the
    // last place at this magnitude.
    HyperslabBarrier slab(scalars("x", 1), {1}, 2.2591236059731363, 2.2591277150069433);
    const double s = proxD(slab, 4.523673573093177e-05, {9.565111293293231})[0];
    EXPECT_NEAR(s, 2.2591259924519234, 2e-15);
}

TEST(Barriers, ValuesAndBoundaries) {
    auto x = scalars("x", 2);
    AffineBarrier affine(x, {1, 2.5}, 3);
    HyperslabBarrier slab(x, {1, 2.5}, -1, 3);
    L2BallBarrier ball(x, {1, 0}, 4);
    struct Case {
        const ProximalFunction* f;
        std::vector<double> x;
        double expect;  // at weight 2
    } cases[] = {
        {&affine, {0.5, 0}, -2 * std::log(2.5)},
        {&affine, {0.5, 1}, kInf},  // on the boundary a.x = b
        {&affine, {4, 0}, kInf},
        {&slab, {1, 0}, -2 * (std::log(2.0) + std::log(2.0))},
        {&slab, {-1, 0}, kInf},
        {&slab, {3, 0}, kInf},
        {&ball, {1, 1}, -2 * std::log(3.0)},
        {&ball, {3, 0}, kInf},  // ||x - c||^2 = r
        {&ball, {1, 5}, kInf},
    };
    for (double w : {2.0, 0.0}) {
        for (const auto& c : cases) {
            // The table holds const pointers, but the barriers behind them are not const, so
            // writing the weight through the cast is well defined.
            const_cast<ProximalFunction*>(c.f)->weight = w;
            // Weight 0 must give 0 inside and still infinity outside; scaling the infinite entries
            // by 0 would make the expectation NaN.
            const double expect = std::isinf(c.expect) ? kInf : c.expect * w / 2;
            EXPECT_PRED3(sameOrNear, valueD(*c.f, c.x), expect, 1e-15) << c.f->name() << " " << c.x[0] << "," << c.x[1];
            EXPECT_PRED3(sameOrNear, valueS(*c.f, c.x), expect, 1e-6) << c.f->name() << " " << c.x[0] << "," << c.x[1];
            EXPECT_TRUE(std::isnan(valueD(*c.f, {NAN, 0}))) << c.f->name();
            EXPECT_TRUE(std::isnan(valueS(*c.f, {NAN, 0}))) << c.f->name();
        }
    }
    // These four domains are empty, so even the centre or the midpoint has an infinite value.
    EXPECT_EQ(valueD(L2BallBarrier(x, {0, 0}, 0), {0, 0}), kInf);
    EXPECT_EQ(valueD(L2BallBarrier(x, {0, 0}, -1), {0, 0}), kInf);
    EXPECT_EQ(valueD(HyperslabBarrier(x, {1, 1}, 2, 2), {1, 1}), kInf);
    // Here a.x = 2 gives s - lo = -1 and hi - s = -1. Their product is positive, so each side has
    // to be tested separately.
    EXPECT_EQ(valueD(HyperslabBarrier(x, {1, 1}, 3, 1), {1, 1}), kInf);
    // n = 0: the values at s = 0, d = 0; the prox leaves its array alone.
    AffineBarrier empty(std::vector<Var>{}, {}, 2);
    // With no variables a.x is 0 and the gap is b itself, so b = 2 gives -log 2 and b = -1
    // infinity. The null array must not be read.
    EXPECT_DOUBLE_EQ(empty.getDVecFun()(nullptr), -std::log(2.0));
    empty.getDVecProxFun()(1.0, nullptr);
    EXPECT_EQ(AffineBarrier(std::vector<Var>{}, {}, -1).getDVecFun()(nullptr), kInf);
}

TEST(Barriers, CoefficientsFollowTheirVariables) {
    auto x = scalars("x", 3);  // sorted order x[0], x[1], x[2]
    AffineBarrier affine({x[2], x[0], x[1], x[0]}, {3, 1, 2, 10}, 5);
    ASSERT_EQ(affine.vars.size(), 3u);
    EXPECT_EQ(affine.vars[0], x[0]);
    EXPECT_EQ(affine.vars[2], x[2]);
    EXPECT_EQ(affine.coef, (std::vector<double>{11, 2, 3}));  // the repeated x[0] adds up
    HyperslabBarrier slab({x[1], x[0]}, {7, -1}, 0, 1);
    EXPECT_EQ(slab.coef, (std::vector<double>{-1, 7}));
    L2BallBarrier ball({x[2], x[0]}, {5, 6}, 1);
    EXPECT_EQ(ball.center, (std::vector<double>{6, 5}));
    // The operators read a.x in the sorted order.
    EXPECT_DOUBLE_EQ(valueD(affine, {0.1, 0.2, 0.3}), -std::log(5 - (1.1 + 0.4 + 0.9)));

    // Repeated coefficients can be summed, but one coordinate cannot have two centres, so a repeat
    // is refused even when both centres agree.
    EXPECT_THROW(L2BallBarrier({x[0], x[0]}, {1, 1}, 1), DimConsistentException);
    EXPECT_THROW(AffineBarrier({x[0], x[1]}, {1}, 1), DimConsistentException);
    EXPECT_THROW(AffineBarrier({x[0]}, {1, 2}, 1), DimConsistentException);
    EXPECT_THROW(HyperslabBarrier({x[0], x[1]}, {1, 2, 3}, 0, 1), DimConsistentException);
    EXPECT_THROW(L2BallBarrier({x[0], x[1]}, {1}, 1), DimConsistentException);
}

TEST(Barriers, TextForms) {
    auto x = scalars("x", 2);
    const std::string vars = toString(x[0]) + ", " + toString(x[1]);
    // The vector is printed with a separator after each entry, the last included, and the scalar
    // bounds with six decimals. The comparison is exact, so spacing counts.
    EXPECT_EQ(toString(AffineBarrier(x, {1, 2.5}, 3)), "AffineBarrier([ 1, 2.5,  ], 3.000000)(" + vars + ");");
    EXPECT_EQ(toString(HyperslabBarrier(x, {1, 2.5}, -1, 2)),
              "HyperslabBarrier([ 1, 2.5,  ], -1.000000, 2.000000)(" + vars + ");");
    EXPECT_EQ(toString(L2BallBarrier(x, {0.5, 0}, 4)), "L2BallBarrier([ 0.5, 0,  ], 4.000000)(" + vars + ");");
}

}  // namespace barriers_test
