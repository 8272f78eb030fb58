// Proximal operators of the separable scalar function: closed forms, root
// solvers, the nonconvex step, the per-element-step operators and the
// projected-subgradient maps, in double and float.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "prox/BasicPFun.h"
#include "prox/BasicPFunProx.h"
#include "prox/ProxKernels.h"
#include "ProxTestUtil.h"
#include "support/PFunMakers.h"

namespace basic_p_fun_prox_test {

using namespace zq;
using proxtest::col;
using zq::support::makeBasicPFun;
using proxtest::num;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<double> prox(const BasicPFun& f, double lambda, std::vector<double> v) {
    f.getDVecProxFun()(lambda, v.data());
    return v;
}

std::vector<float> sprox(const BasicPFun& f, float lambda, std::vector<float> v) {
    f.getSVecProxFun()(lambda, v.data());
    return v;
}

std::vector<double> mprox(const BasicPFun& f, std::vector<double> lambda, std::vector<double> v) {
    f.getDMLamVecProxFun()(lambda.data(), v.data());
    return v;
}

std::vector<float> smprox(const BasicPFun& f, std::vector<float> lambda, std::vector<float> v) {
    f.getSMLamVecProxFun()(lambda.data(), v.data());
    return v;
}

}  // namespace

// ---- the closed forms ---------------------------------------------------------

struct ClosedFormCase {
    int kind;
    double sigma, t, expect;
    double tol;  // 0: equal to within 4 ulp in double
};

class ClosedForm : public ::testing::TestWithParam<ClosedFormCase> {};

// With a = 1, b = 0, c = 1 and w = 1 the step is sigma = lambda and the
// result is t' itself; the three operators must agree on it.
TEST_P(ClosedForm, AllOperatorsInBothPrecisions) {
    const auto& p = GetParam();
    Memory m("x", 1);
    BasicPFun f(p.kind, Var(m));
    const double d = prox(f, p.sigma, {p.t})[0];
    const double dm = mprox(f, {p.sigma}, {p.t})[0];
    const float s = sprox(f, float(p.sigma), {float(p.t)})[0];
    const float sm = smprox(f, {float(p.sigma)}, {float(p.t)})[0];
    if (p.tol == 0) {
        EXPECT_DOUBLE_EQ(d, p.expect);
    } else {
        EXPECT_NEAR(d, p.expect, p.tol);
    }
    EXPECT_EQ(dm, d);
    const double ftol = (p.kind == PFUN_LOGISTIC ? 2e-5 : 1e-6) * (1 + std::fabs(p.expect));
    EXPECT_NEAR(s, p.expect, ftol);
    EXPECT_NEAR(sm, p.expect, ftol);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClosedForm,
    ::testing::Values(
        ClosedFormCase{PFUN_ABS, 0.5, 2, 1.5, 0}, ClosedFormCase{PFUN_ABS, 0.5, 0.3, 0, 0},
        ClosedFormCase{PFUN_ABS, 0.5, -1, -0.5, 0}, ClosedFormCase{PFUN_EXP, 1, 1, 0, 0},
        ClosedFormCase{PFUN_EXP, 0.5, 2, 0.8408414953783738, 1e-15},
        ClosedFormCase{PFUN_HUBER, 1, 1.5, 0.75, 0}, ClosedFormCase{PFUN_HUBER, 1, 3, 2, 0},
        ClosedFormCase{PFUN_HUBER, 1, -3, -2, 0}, ClosedFormCase{PFUN_SQUARED_HINGE, 1, 0, 2.0 / 3, 0},
        ClosedFormCase{PFUN_SQUARED_HINGE, 1, 1.5, 1.5, 0}, ClosedFormCase{PFUN_IDENTITY, 0.5, 2, 1.5, 0},
        ClosedFormCase{PFUN_IND_BOX01, 1, -1, 0, 0}, ClosedFormCase{PFUN_IND_BOX01, 1, 0.5, 0.5, 0},
        ClosedFormCase{PFUN_IND_BOX01, 1, 3, 1, 0}, ClosedFormCase{PFUN_IND_EQ0, 7, 3, 0, 0},
        ClosedFormCase{PFUN_IND_GE0, 1, -2, 0, 0}, ClosedFormCase{PFUN_IND_GE0, 1, 2, 2, 0},
        ClosedFormCase{PFUN_IND_LE0, 1, 2, 0, 0}, ClosedFormCase{PFUN_IND_LE0, 1, -2, -2, 0},
        ClosedFormCase{PFUN_LOGISTIC, 1, 0.5, 0, 0}, ClosedFormCase{PFUN_LOGISTIC, 2, 1, 0, 0},
        ClosedFormCase{PFUN_LOGISTIC, 1, 3, 2.108293359877509, 1e-9},
        ClosedFormCase{PFUN_LOGISTIC, 0.5, -4, -4.008914713368523, 1e-12},
        ClosedFormCase{PFUN_MAX_POS0, 1, 0.5, 0, 0}, ClosedFormCase{PFUN_MAX_POS0, 1, -2, -2, 0},
        ClosedFormCase{PFUN_MAX_POS0, 1, 3, 2, 0}, ClosedFormCase{PFUN_MIN_NEG0, 1, 0.5, -0.5, 0},
        ClosedFormCase{PFUN_MIN_NEG0, 1, 0.6, 0.6, 0}, ClosedFormCase{PFUN_NEG_ENTR, 1, 1, 0.5671432904097838, 0},
        ClosedFormCase{PFUN_NEG_LOG, 1, 0, 1, 0}, ClosedFormCase{PFUN_NEG_LOG, 2, 1, 2, 0},
        ClosedFormCase{PFUN_RECIPR, 1, 1, 1.4655712318767677, 0},
        ClosedFormCase{PFUN_RECIPR, 0.01, -1, 0.095540135658765006, 0}, ClosedFormCase{PFUN_SQUARE, 1, 4, 2, 0},
        ClosedFormCase{PFUN_ZERO, 1, 3, 3, 0}));

// A NaN input stays NaN through every closed form, the soft threshold and
// the positive part included, in both precisions and both operators.
TEST(ClosedFormNaN, NaNInputStaysNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int kind;
        double sigma;
    };
    const Case cases[] = {{PFUN_ABS, 0.5}, {PFUN_ABS, 0.0}, {PFUN_MAX_POS0, 1.0}, {PFUN_MAX_POS0, 0.0},
                          {PFUN_HUBER, 1.0}, {PFUN_SQUARE, 1.0},   {PFUN_IND_BOX01, 1.0}};
    Memory m("x", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kind << " sigma " << c.sigma);
        BasicPFun f(c.kind, Var(m));
        EXPECT_TRUE(std::isnan(prox(f, c.sigma, {nan})[0]));
        EXPECT_TRUE(std::isnan(mprox(f, {c.sigma}, {nan})[0]));
        EXPECT_TRUE(std::isnan(sprox(f, float(c.sigma), {float(nan)})[0]));
        EXPECT_TRUE(std::isnan(smprox(f, {float(c.sigma)}, {float(nan)})[0]));
    }
}

TEST(ProxRoots, WrightOmegaAndCubicRoot) {
    EXPECT_EQ(wrightOmega(1.0), 1.0);
    EXPECT_DOUBLE_EQ(wrightOmega(0.0), 0.5671432904097838);
    // Above 100 the asymptotic value refined to the root.
    EXPECT_DOUBLE_EQ(wrightOmega(101.0), 96.43117050515919);
    for (double x : {-20.0, -3.0, -0.5, 0.3, 2.0, 10.0, 50.0, 100.5, 101.0, 150.0, 1e3, 1e6, 1e12, 1e300}) {
        SCOPED_TRACE(x);
        double w = wrightOmega(x);
        EXPECT_NEAR(w + std::log(w), x, 1e-13 * (1 + std::fabs(x)));
    }
    EXPECT_NEAR(wrightOmega(-inf), 0.0, 1e-300);
    EXPECT_EQ(wrightOmega(inf), inf);
    EXPECT_TRUE(std::isnan(wrightOmega(std::nan(""))));

    EXPECT_DOUBLE_EQ(cubicProxRoot(1.0, 1.0), 1.4655712318767677);
    // Newton runs until the residual is small relative to sigma: the root of
    // u^3 + u^2 = 0.01 to the last digits.
    EXPECT_DOUBLE_EQ(cubicProxRoot(0.01, -1.0), 0.095540135658765006);
    EXPECT_NEAR(cubicProxRoot(1.0f, 1.0f), 1.4655712f, 1e-6);
    EXPECT_NEAR(cubicProxRoot(0.01f, -1.0f), 0.09554014f, 1e-6);
    for (double sigma : {1e-8, 1e-3, 0.5, 4.0})
        for (double t : {-3.0, -0.2, 0.0, 0.7, 5.0}) {
            SCOPED_TRACE(::testing::Message() << sigma << " " << t);
            double u = cubicProxRoot(sigma, t);
            EXPECT_GT(u, 0);
            long double r = u;  // the root refined in extended precision
            for (int k = 0; k < 20; ++k) r -= (r * r * r - t * r * r - sigma) / (3 * r * r - 2 * t * r);
            EXPECT_NEAR(u, double(r), 1e-14 * double(r));
            float uf = cubicProxRoot(float(sigma), float(t));
            EXPECT_NEAR(uf, u, 2e-6 * u);
        }
}

// The negEntr prox against the minimiser found by bisection on the derivative
// of c (a x - b) ln(a x - b) + (x - v)^2 / (2 lambda), for arguments of the
// Wright omega below and above 100.
TEST(ProxRoots, NegEntrProxMeetsTheBruteForceMinimiser) {
    struct Case {
        double a, b, c, lambda, v;
    };
    const Case cases[] = {
        {-0.3957, -0.6008, 0.0597, 0.2, -2.9223},  // omega argument about 940
        {-0.3957, -0.6008, 0.0597, 0.2, 0.5},
        {1.0, 0.0, 0.01, 0.05, 3.0},
        {2.0, 1.0, 0.001, 0.01, 40.0},
        {1.0, 0.0, 1.0, 1.0, 1.0},
    };
    Memory m("x", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "v " << c.v << " c " << c.c);
        BasicPFun f = makeBasicPFun(PFUN_NEG_ENTR, Var(m), num(c.a), num(c.b), num(c.c));
        auto slope = [&](long double x) {
            const long double t = c.a * x - c.b;
            return c.c * c.a * (std::log(t) + 1) + (x - c.v) / c.lambda;
        };
        // The domain is a x - b > 0; the slope runs from -inf to +inf across it.
        const long double edge = c.b / c.a;
        long double lo = c.a > 0 ? edge : edge - 1e6, hi = c.a > 0 ? edge + 1e6 : edge;
        for (int k = 0; k < 400; ++k) {
            const long double mid = 0.5L * (lo + hi);
            const bool below = c.a * mid - c.b > 0 ? slope(mid) < 0 : c.a > 0;
            (below ? lo : hi) = mid;
        }
        const double expected = double(0.5L * (lo + hi));
        const double got = prox(f, c.lambda, {c.v})[0];
        EXPECT_NEAR(got, expected, 1e-12 * (1 + std::fabs(expected)));
    }
}

// ---- one-step operators -----------------------------------------------------------

TEST(ScalarStep, ExamplesWithScaleShiftAndWeight) {
    Memory m("x", 3), s("s", 1);
    BasicPFun absf(PFUN_ABS, Var(m));
    EXPECT_EQ(prox(absf, 0.5, {2, 0.3, -1}), (std::vector<double>{1.5, 0, -0.5}));
    EXPECT_EQ(sprox(absf, 0.5f, {2, 0.3f, -1}), (std::vector<float>{1.5f, 0, -0.5f}));
    absf.weight = 2;
    EXPECT_EQ(prox(absf, 0.5, {2, 0, 0})[0], 1);  // the weight doubles the step
    EXPECT_EQ(sprox(absf, 0.5f, {2, 0, 0})[0], 1);
    EXPECT_EQ(prox(makeBasicPFun(PFUN_ABS, Var(s), num(2), num(1), num(1)), 1, {3})[0], 1);
    EXPECT_EQ(prox(makeBasicPFun(PFUN_IND_EQ0, Var(s), num(2), num(1), num(1)), 123, {-7})[0], 0.5);
    BasicPFun box = makeBasicPFun(PFUN_IND_BOX01, Var(m), num(2), num(0), num(1));
    EXPECT_EQ(prox(box, 1, {0.8, -1, 0.2}), (std::vector<double>{0.5, 0, 0.2}));
    // A zero coefficient does not switch the indicator off.
    box.setCoef(0.0);
    EXPECT_EQ(prox(box, 1, {0.8, -1, 0.2}), (std::vector<double>{0.5, 0, 0.2}));
    // Kind 15 with c = 1, a = 2: s = 4, t' = 2v / 5, result v / 5.
    EXPECT_DOUBLE_EQ(prox(makeBasicPFun(PFUN_SQUARE, Var(s), num(2), num(0), num(1)), 1, {5})[0], 1);
    // Column parameters, element by element.
    BasicPFun cols = makeBasicPFun(PFUN_SQUARE, Var(m), col({1, 2, 1}), col({0, 1, -1}), col({1, 1, 3}));
    auto out = prox(cols, 1, {1, 1, 1});
    EXPECT_DOUBLE_EQ(out[0], 0.5);
    EXPECT_DOUBLE_EQ(out[1], (1.0 / 5 + 1) / 2);  // t = 1, sigma = 4
    EXPECT_DOUBLE_EQ(out[2], (2.0 / 4 - 1));
}

TEST(ScalarStep, NegativeCoefficientsTakeTheNonconvexStep) {
    Memory s("s", 1);
    // abs with c = -1: the two stationary points beat the kink.
    BasicPFun absf = makeBasicPFun(PFUN_ABS, Var(s), num(1), num(0), num(-1));
    EXPECT_EQ(prox(absf, 1, {0.5})[0], 1.5);
    EXPECT_EQ(prox(absf, 1, {0})[0], -1);  // tie: the negative piece comes first
    EXPECT_EQ(sprox(absf, 1, {0.5f})[0], 1.5f);
    // A linear reward moves the element by the step.
    EXPECT_EQ(prox(makeBasicPFun(PFUN_IDENTITY, Var(s), num(1), num(0), num(-1)), 0.25, {2})[0], 2.25);
    // square with c = -1: one Newton step when H = c a^2 + 1/ell is not 0.
    BasicPFun sq = makeBasicPFun(PFUN_SQUARE, Var(s), num(1), num(0), num(-1));
    EXPECT_EQ(prox(sq, 0.5, {2})[0], 4);
    // H = 0: gradient steps on an unbounded phi, the last iterate after 40.
    EXPECT_EQ(prox(sq, 1, {1})[0], 41);
    EXPECT_EQ(prox(sq, 1, {0})[0], 0);
    // An indicator keeps its value.
    EXPECT_EQ(prox(makeBasicPFun(PFUN_IND_GE0, Var(s), num(1), num(0), num(-1)), 1, {-3})[0], -3);
    // A scale at most 1e-30 puts the kink at v itself.
    EXPECT_EQ(prox(makeBasicPFun(PFUN_ABS, Var(s), num(1e-31), num(0), num(-1)), 1, {0.5})[0], 0.5);
    // A negative weight flips the sign of the term just as a negative c does.
    BasicPFun negW = makeBasicPFun(PFUN_ABS, Var(s), num(1), num(0), num(1), -1.0);
    EXPECT_EQ(prox(negW, 1, {0.5})[0], 1.5);
    EXPECT_EQ(sprox(negW, 1, {0.5f})[0], 1.5f);
}

TEST(ScalarStep, ElementsOutsideTheFunctionAndZeroStepsStayFinite) {
    Memory m("x", 2);
    // A zero scale: the element does not take part and keeps its value.
    for (int kind = 0; kind < PFUN_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        BasicPFun f = makeBasicPFun(kind, Var(m), col({0, 1}), num(0.5), num(1));
        auto out = prox(f, 1, {3, 3});
        EXPECT_EQ(out[0], 3);
        EXPECT_TRUE(std::isfinite(out[1]));
    }
    // A zero step (zero coefficient) is the identity, the barrier kinds
    // projected onto their domain.
    Memory s("s", 1);
    for (int kind : {PFUN_NEG_ENTR, PFUN_RECIPR, PFUN_NEG_LOG, PFUN_LOGISTIC, PFUN_EXP}) {
        SCOPED_TRACE(kind);
        BasicPFun f = makeBasicPFun(kind, Var(s), num(1), num(0), num(0));
        EXPECT_EQ(prox(f, 1, {2})[0], 2);
        double neg = prox(f, 1, {-2})[0];
        EXPECT_EQ(neg, kind == PFUN_LOGISTIC || kind == PFUN_EXP ? -2 : 0);
        EXPECT_EQ(sprox(f, 1, {2})[0], 2);
    }
}

TEST(ScalarStep, OperatorsOwnTheirDataAndTheGraphFormFunctionsWork) {
    DVecProxFun p;
    DMLamVecProxFun pm;
    {
        Memory m("x", 2);
        auto f = std::make_shared<BasicPFun>(makeBasicPFun(PFUN_ABS, Var(m), col({1, 2}), col({0, 1}), num(1), 2.0));
        p = f->getDVecProxFun();
        pm = f->getDMLamVecProxFun();
        f->weight = 100;
        f->setScale(5.0);
    }
    std::vector<double> v{3, 3}, steps{0.5, 0.5};
    p(0.5, v.data());
    // Element 1: a = 2, b = 1, sigma = 0.5 * 2 * 4, t = 5, t' = 1.
    EXPECT_EQ(v, (std::vector<double>{2, 1}));
    v = {3, 3};
    pm(steps.data(), v.data());
    EXPECT_EQ(v, (std::vector<double>{2, 1}));

    // Built without a variable, on scalar parameters: the scalar views act
    // on their one element.
    BasicPFun g(PFUN_ABS, num(1), num(0), num(1));
    g.weight = 2;
    EXPECT_EQ(g.getDProxFun()(0.5, 3.0), 2.0);
    EXPECT_EQ(g.getSProxFun()(0.5f, 3.0f), 2.0f);
    EXPECT_EQ(g.getDFun()(-3.0), 6.0);
    // Column parameters make it a three-element function: no scalar view.
    BasicPFun h(PFUN_ABS, num(1), num(0), col({1, 2, 3}));
    EXPECT_THROW(h.getDProxFun(), DimConsistentException);
}

TEST(ScalarStep, UnknownKindHasNoOperator) {
    Memory m("x", 1);
    BasicPFun f(17, Var(m));
    EXPECT_FALSE(f.getDVecProxFun());
    EXPECT_FALSE(f.getSVecProxFun());
    EXPECT_FALSE(f.getDMLamVecProxFun());
    auto s = f.getSMLamVecProxFun();
    float l = 1, v = 1;
    EXPECT_THROW(s(&l, &v), std::bad_function_call);
}

// ---- per-element steps ------------------------------------------------------------

TEST(ElementStep, Examples) {
    Memory m("x", 3), two("y", 2);
    BasicPFun absf(PFUN_ABS, Var(m));
    absf.weight = 2;
    EXPECT_EQ(mprox(absf, {0.5, 1, 0}, {2, 2, 2}), (std::vector<double>{1, 0, 2}));
    EXPECT_EQ(smprox(absf, {0.5f, 1, 0}, {2, 2, 2}), (std::vector<float>{1, 0, 2}));
    EXPECT_EQ(mprox(BasicPFun(PFUN_SQUARE, Var(two)), {1, 3}, {4, 4}), (std::vector<double>{2, 1}));
    EXPECT_EQ(mprox(makeBasicPFun(PFUN_IND_EQ0, Var(m), num(2), num(1), num(1)), {0.1, 5, 0}, {9, -9, 3}),
              (std::vector<double>{0.5, 0.5, 0.5}));
    // Per-element weight 2, step 0.25: threshold 0.5.
    BasicPFun w2(PFUN_ABS, Var(two));
    w2.weight = 2;
    EXPECT_EQ(mprox(w2, {0.25, 0.25}, {1, 0.4}), (std::vector<double>{0.5, 0}));
}

TEST(ElementStep, ZeroCoefficientsAndScales) {
    Memory m("x", 2);
    for (int kind = 0; kind < PFUN_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        // Element 0 has c = 0, element 1 a = 0.
        BasicPFun f = makeBasicPFun(kind, Var(m), col({1, 0}), num(0.5), col({0, 1}));
        auto out = mprox(f, {1, 1}, {3, 3});
        const bool indicator = kind >= PFUN_IND_BOX01 && kind <= PFUN_IND_LE0;
        // Indicators do not read c: the element is still projected, as the
        // one-step operator projects it.
        EXPECT_EQ(out[0], indicator ? prox(f, 1, {3, 3})[0] : 3);
        EXPECT_EQ(out[1], 3);
    }
}

TEST(ElementStep, NegativeCoefficientsAreNotIgnored) {
    Memory m("x", 3);
    // A linear reward: x = v - lambda_i * w * c * a.
    BasicPFun id = makeBasicPFun(PFUN_IDENTITY, Var(m), num(2), num(1), num(-1), 0.5);
    EXPECT_EQ(mprox(id, {1, 2, 0}, {0, 0, 5}), (std::vector<double>{1, 2, 5}));
    EXPECT_EQ(smprox(id, {1, 2, 0}, {0, 0, 5}), (std::vector<float>{1, 2, 5}));
    // Nonconvex kinds: the same point as the one-step operator with the same
    // step for every element.
    for (int kind : {PFUN_ABS, PFUN_SQUARE, PFUN_EXP, PFUN_HUBER, PFUN_MAX_POS0}) {
        SCOPED_TRACE(kind);
        BasicPFun f = makeBasicPFun(kind, Var(m), num(1.5), num(0.25), num(-0.5), 2.0);
        std::vector<double> v{-1, 0.3, 2};
        EXPECT_EQ(mprox(f, {0.4, 0.4, 0.4}, v), prox(f, 0.4, v));
        auto s = smprox(f, {0.4f, 0.4f, 0.4f}, {-1, 0.3f, 2});
        auto sd = prox(f, 0.4, v);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[i], sd[i], 1e-5 * (1 + std::fabs(sd[i])));
        EXPECT_NE(mprox(f, {0.4, 0.4, 0.4}, v), v);
    }
}

// ---- the proximal property --------------------------------------------------------

// phi(y) = lambda * w * c * h(a y - b) + (y - v)^2 / 2; the operators' output
// must not be beaten by nearby points of the kernel's domain.
TEST(ProxProperty, OutputMinimisesTheProximalObjective) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> U(0, 1);
    const int convexKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16};
    Memory m("x", 1);
    for (int kind : convexKinds) {
        for (int trial = 0; trial < 200; ++trial) {
            const double a = (U(rng) < 0.5 ? -1 : 1) * (0.5 + 1.5 * U(rng));
            const double b = -1 + 2 * U(rng);
            const double c = 0.1 + 2.9 * U(rng);
            const double w = 0.5 + 1.5 * U(rng);
            const double lambda = 0.1 + 1.9 * U(rng);
            const double v = -3 + 6 * U(rng);
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " a=" << a << " b=" << b << " c=" << c
                                              << " w=" << w << " lambda=" << lambda << " v=" << v);
            BasicPFun f = makeBasicPFun(kind, Var(m), num(a), num(b), num(c), w);
            // Indicators with a little room for the rounding of x = (t' + b) / a.
            auto kernel = [&](double y, double eps) {
                const double t = a * y - b;
                switch (kind) {
                case PFUN_IND_BOX01: return t >= -eps && t <= 1 + eps ? 0.0 : inf;
                case PFUN_IND_EQ0: return std::fabs(t) <= eps ? 0.0 : inf;
                case PFUN_IND_GE0: return t >= -eps ? 0.0 : inf;
                case PFUN_IND_LE0: return t <= eps ? 0.0 : inf;
                default: return basicPFunValue(kind, t);
                }
            };
            auto inDomain = [&](double y, double eps) {
                const double t = a * y - b;
                if (kind == PFUN_NEG_ENTR || kind == PFUN_RECIPR || kind == PFUN_NEG_LOG) return t > 0;
                return kernel(y, eps) != inf;
            };
            auto phi = [&](double y, double eps) {
                double d = y - v;
                return lambda * w * c * kernel(y, eps) + 0.5 * d * d;
            };
            const double yd = prox(f, lambda, {v})[0];
            const double ym = mprox(f, {lambda}, {v})[0];
            const double ys = sprox(f, float(lambda), {float(v)})[0];
            const double ysm = smprox(f, {float(lambda)}, {float(v)})[0];
            for (double y : {yd, ym, ys, ysm}) {
                const bool single = (y == ys || y == ysm) && y != yd;
                const double eps = single ? 1e-6 : 1e-12;
                if (!inDomain(y, eps)) {
                    // A float result may round across the edge of a barrier's
                    // domain; it must not be farther than the rounding.
                    ASSERT_TRUE(single) << y;
                    EXPECT_GT(a * y - b, -1e-6 * (1 + std::fabs(b)));
                    continue;
                }
                const double fy = phi(y, eps);
                for (double rel : {1e-3, 1e-2, 1e-1}) {
                    for (double sgn : {-1.0, 1.0}) {
                        const double z = y + sgn * rel * (1 + std::fabs(y));
                        if (!inDomain(z, 0.0)) continue;
                        const double tol = (single ? 1e-6 : 1e-11) * (1 + std::fabs(fy));
                        EXPECT_LE(fy, phi(z, 0.0) + tol) << "output " << y << " beaten by " << z;
                    }
                }
            }
        }
    }
}

// ---- projected-subgradient maps ---------------------------------------------------

TEST(SubgradientMap, ClampsToTheSubdifferential) {
    Memory s("s", 1);
    auto absMap = makeBasicPFun(PFUN_ABS, Var(s), num(2), num(0), num(3)).getDUProjSubgradFun();
    EXPECT_EQ(absMap(10, 0), 6);
    EXPECT_EQ(absMap(-1, 0), -1);
    EXPECT_EQ(absMap(-100, 1), 6);
    EXPECT_EQ(absMap(100, -1), -6);
    EXPECT_EQ(makeBasicPFun(PFUN_ABS, Var(s), num(-2), num(0), num(3)).getDUProjSubgradFun()(10, 0), 6);
    auto ge = makeBasicPFun(PFUN_IND_GE0, Var(s), num(1), num(0), num(1)).getDUProjSubgradFun();
    EXPECT_EQ(ge(5, 0), 0);
    EXPECT_EQ(ge(-5, 0), -5);
    EXPECT_EQ(ge(-5, 2), 0);
    auto box = makeBasicPFun(PFUN_IND_BOX01, Var(s), num(1), num(0), num(1)).getDUProjSubgradFun();
    EXPECT_EQ(box(3, 1), 3);
    EXPECT_EQ(box(-3, 1), 0);
    EXPECT_EQ(box(3, 0.5), 0);
    EXPECT_EQ(makeBasicPFun(PFUN_SQUARE, Var(s), num(2), num(1), num(3)).getDUProjSubgradFun()(-7, 1), 6);
    // The weight scales the map; a zero weight, scale or coefficient gives 0.
    BasicPFun weighted = makeBasicPFun(PFUN_ABS, Var(s), num(2), num(0), num(3), 2.0);
    EXPECT_EQ(weighted.getDUProjSubgradFun()(100, 0), 12);
    weighted.weight = 0;
    EXPECT_EQ(weighted.getDUProjSubgradFun()(std::nan(""), 0), 0);
    // 1e-50 is zero in float only.
    BasicPFun tiny = makeBasicPFun(PFUN_ABS, Var(s), num(1e-50), num(0), num(1));
    EXPECT_EQ(getUProjSubgradFun<float>(&tiny)(1.0f, 2.0f), 0.0f);
    EXPECT_NE(tiny.getDUProjSubgradFun()(1.0, 2.0), 0.0);
    // Differentiable kinds: g * h'(t).
    auto hinge = makeBasicPFun(PFUN_SQUARED_HINGE, Var(s), num(1), num(0), num(1)).getDUProjSubgradFun();
    EXPECT_EQ(hinge(0, 0.25), -1.5);
    EXPECT_EQ(hinge(0, 2), 0);
    EXPECT_EQ(makeBasicPFun(PFUN_RECIPR, Var(s), num(1), num(0), num(1)).getDUProjSubgradFun()(0, 2), -0.25);
    EXPECT_DOUBLE_EQ(makeBasicPFun(PFUN_NEG_ENTR, Var(s), num(1), num(0), num(1)).getDUProjSubgradFun()(0, 1), 1);
    BasicPFun unknown = makeBasicPFun(17, Var(s), num(1), num(0), num(1));
    EXPECT_FALSE(unknown.getDUProjSubgradFun());
}

}  // namespace basic_p_fun_prox_test
