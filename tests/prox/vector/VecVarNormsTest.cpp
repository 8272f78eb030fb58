// The vector l2 and l1 norms: element counts in both modes, worked prox
// cases, the exact shifted l2 prox, optimality against nearby points, texts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "prox/vector/VecVarNorms.h"
#include "VectorFunTestUtil.h"

namespace zq {
namespace vec_var_norms_test {
namespace {

Var matrix(const std::string& name, int r, int c) {
    return Var(Memory(name, r * c), RangeList{{0, static_cast<std::uint64_t>(r * c)}}, r, c);
}

std::string text(const ProximalFunction& f) {
    std::ostringstream os;
    f.dump(os);
    return os.str();
}

TEST(VecVarNorms, ActOnEveryElementOfTheirVariables) {
    const Var M = matrix("M", 2, 3);
    const Var v(Memory("v", 4));
    VecVarL2Norm single(M);
    VecVarL1Norm singleL1(M, 2.0);
    EXPECT_EQ(single.operatorElements(), 6);
    EXPECT_EQ(singleL1.operatorElements(), 6);
    const std::vector<double> x{1, 1, 1, 1, 1, 1};
    // Six ones give sqrt(6) for the l2 norm and 2 * 6 = 12 for the l1 norm of weight 2. Counting
    // only the two rows of the first column would give sqrt(2) and 4.
    EXPECT_DOUBLE_EQ(vectest::valueD(single, x), std::sqrt(6.0));
    EXPECT_DOUBLE_EQ(vectest::valueD(singleL1, x), 12.0);
    const auto shrunk = vectest::proxD(singleL1, 0.25, x);
    for (const double e : shrunk) EXPECT_DOUBLE_EQ(e, 0.5);  // every element, not just the first column

    VecVarL2Norm general(std::vector<Var>{M, v});
    general.singleVar = false;
    EXPECT_EQ(general.operatorElements(), 10);
    VecVarL1Norm generalL1(std::vector<Var>{M, v});
    generalL1.singleVar = false;
    generalL1.c0 = 1.5;
    // In the l1 norm c0 is added outside the weighted sum: 1.5 + 1 * 10 = 11.5.
    EXPECT_DOUBLE_EQ(vectest::valueD(generalL1, std::vector<double>(10, -1.0)), 11.5);
}

TEST(VecVarNorms, WorkedProxCases) {
    const Var v(Memory("v", 2));
    struct Case {
        std::string name;
        double weight, c0, t;
        bool single;
        std::vector<double> x, expected;
        double tol;
    };
    // For c0 = 0 the factor is 1 - t w / |x| outside the ball of radius t w and 0 inside it: 1 - 1
    // / 5 = 0.8 in the second case, while t w = 6 exceeds 5 in the third. On the boundary the
    // tolerance of 1e-12 is far below the expected 6e-9 and 8e-9, so an exact zero would fail
    // there.
    const std::vector<Case> cases = {
        {"zero stays zero", 1, 0, 1, true, {0, 0}, {0, 0}, 0},
        {"norm 5, t w = 1", 1, 0, 1, true, {3, 4}, {3 * 0.8, 4 * 0.8}, 1e-8},
        {"inside the ball", 2, 0, 3, true, {3, 4}, {0, 0}, 0},
        {"norm equal to t w is scaled almost to 0", 1, 0, 5, true, {3, 4}, {3 * 2e-9, 4 * 2e-9}, 1e-12},
        {"c0 > 0 and x = 0", 1, 2, 1, false, {0, 0}, {0, 0}, 0},
        {"c0 = 1: the exact factor", 1, 1, 1, false, {0.3, 0.4}, {0.3 * 0.5078086, 0.4 * 0.5078086}, 1e-7},
    };
    for (const auto& c : cases) {
        VecVarL2Norm f(v, c.weight);
        f.singleVar = c.single;
        f.c0 = c.c0;
        const auto y = vectest::proxD(f, c.t, c.x);
        for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], c.expected[i], c.tol) << c.name;
        const auto yf = vectest::proxS(f, c.t, c.x);
        for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(yf[i], c.expected[i], 1e-5) << c.name;
    }
    VecVarL2Norm shifted(v, 3.0);
    shifted.singleVar = false;
    shifted.c0 = 4.0;
    // In the l2 norm c0 sits under the root, so at the origin the value is 3 * sqrt(4) = 6.
    EXPECT_DOUBLE_EQ(vectest::valueD(shifted, {0, 0}), 6.0);
    EXPECT_FLOAT_EQ(static_cast<float>(vectest::valueS(shifted, {0, 0})), 6.0f);
    // The shifted factor solves a (1 + t w / sqrt(c0 + a^2 |v|^2)) = 1.
    const double a = l2ShiftedProxFactor(1.0, 1.0, 0.25);
    // These are the numbers of the table's last case, 0.3^2 + 0.4^2 = 0.25 with t w = c0 = 1; here
    // the equation itself is checked, to 1e-14.
    EXPECT_NEAR(a * (1.0 + 1.0 / std::sqrt(1.0 + a * a * 0.25)), 1.0, 1e-14);
    EXPECT_NEAR(a, 0.508, 1e-3);
}

TEST(VecVarNorms, L1SoftThresholdKeepsSigns) {
    const Var v(Memory("v", 4));
    VecVarL1Norm f(v);
    const auto y = vectest::proxD(f, 2.0, {3, -3, 2, -0.5});
    EXPECT_EQ(y, (std::vector<double>{1, -1, 0, 0}));
    // The vector comparison above treats -0.0 and 0.0 as equal, so the sign bit is read
    // separately: -0.5 shrinks to -0.0, and 2, exactly at the threshold, to +0.0.
    EXPECT_TRUE(std::signbit(y[3]));
    EXPECT_FALSE(std::signbit(y[2]));
    const auto big = vectest::proxD(f, 100.0, {1, -1, 2, -2});
    for (std::size_t i = 0; i < big.size(); ++i) EXPECT_EQ(big[i], 0.0);
    EXPECT_TRUE(std::signbit(big[1]) && std::signbit(big[3]));
}

// The proximal point p of t F at v minimises t F(x) + |x - v|^2 / 2: no
// nearby point does better.
TEST(VecVarNorms, ProxBeatsNearbyPoints) {
    const Var a(Memory("a", 2)), b(Memory("b", 3));
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<std::shared_ptr<ProximalFunction>> fs;
    // c0 = 0 covers the plain l2 norm, the others the shifted one; in the l1 norm c0 adds a
    // constant and must leave the minimiser where it is.
    for (const double c0 : {0.0, 0.5, 3.0}) {
        auto l2 = std::make_shared<VecVarL2Norm>(std::vector<Var>{a, b}, 1.3);
        l2->singleVar = false;
        l2->c0 = c0;
        fs.push_back(l2);
        auto l1 = std::make_shared<VecVarL1Norm>(std::vector<Var>{a, b}, 0.7);
        l1->singleVar = false;
        l1->c0 = c0;
        fs.push_back(l1);
    }
    for (const auto& f : fs) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> v(5);
            for (auto& e : v) e = 2.0 * g(rng);
            const double t = 0.2 + std::fabs(g(rng));
            const auto p = vectest::proxD(*f, t, v);
            auto objective = [&](const std::vector<double>& x) {
                double d = 0;
                for (std::size_t i = 0; i < x.size(); ++i) d += (x[i] - v[i]) * (x[i] - v[i]);
                return t * vectest::valueD(*f, x) + 0.5 * d;
            };
            const double best = objective(p);
            for (int k = 0; k < 40; ++k) {
                std::vector<double> q = p;
                for (auto& e : q) e += 1e-3 * g(rng);
                // The objective is strongly convex, so a point at distance d from the true
                // minimiser costs at least d^2 / 2 more. Steps of about 1e-3 per element make that
                // roughly 1e-6, far above the 1e-12 left for rounding.
                EXPECT_GE(objective(q), best - 1e-12) << f->name() << " trial " << trial;
            }
        }
    }
}

TEST(VecVarNorms, OperatorsKeepTheNumbersTheyWereMadeWith) {
    const Var v(Memory("v", 2));
    VecVarL2Norm f(v, 1.0);
    // The operator takes the weight when it is made: it still returns 1 * 5 after f.weight becomes
    // 10, while valueD asks f for a new operator and gets 10 * 5.
    const auto value = f.getDVecFun();
    f.weight = 10.0;
    const std::vector<double> x{3, 4};
    EXPECT_DOUBLE_EQ(value(x.data()), 5.0);
    EXPECT_DOUBLE_EQ(vectest::valueD(f, x), 50.0);
    auto copy = f.clone();
    f.c0 = 9.0;
    EXPECT_EQ(static_cast<VecVarL2Norm&>(*copy).c0, 0.0);
}

TEST(VecVarNorms, NamesTextsAndValidity) {
    const Var x(Memory("x", 2)), y(Memory("y", 2));
    VecVarL2Norm l2(std::vector<Var>{x, y});
    VecVarL1Norm l1(x);
    EXPECT_EQ(l2.name(), "VarL2Norm");
    EXPECT_EQ(l1.name(), "VarL1Norm");
    EXPECT_EQ(text(l1), "Norm(" + toString(x) + ", 1)");
    l2.singleVar = false;
    // The general form prints a place for c0 even when it is 0, which leaves the empty entry
    // between the two commas.
    EXPECT_EQ(text(l2), "Norm(" + toString(x) + ", " + toString(y) + ", , 2)");
    l2.c0 = 1.5;
    EXPECT_EQ(text(l2), "Norm(" + toString(x) + ", " + toString(y) + ", c0 = 1.5, 2)");
    EXPECT_TRUE(l2.isValid());
    l2.weight = 0.0;
    EXPECT_FALSE(l2.isValid());
    // A list holding an empty Var can be built; it is isValid that reports it.
    VecVarL1Norm noView(std::vector<Var>{x, Var()});
    EXPECT_FALSE(noView.isValid());
}

}  // namespace
}  // namespace vec_var_norms_test
}  // namespace zq
