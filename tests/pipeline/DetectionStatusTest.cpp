// Statuses a caller can trust: infeasible and unbounded models end with status
// 2 or 3 within 5,000 iterations at the default tolerances, and feasible,
// bounded models are never reported either way; the same with Anderson
// acceleration or over-relaxation switched on. Every random model carries
// its own proof, checked here independently of the solver: a Farkas vector
// for an infeasible one, a recession direction and a feasible point for an
// unbounded one, a feasible point and a dual bound for a bounded one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "support/QuietLog.h"
#include "support/RandomLps.h"

namespace detection_status_test {

namespace {

using namespace e2e;
using namespace lptest;

constexpr int kIterationBudget = 5000;

using Quiet = zq::support::QuietLog;

struct Outcome {
    int status = -1;
    int iterations = -1;
    double objective = 0;
};

// The solver options a caller may switch on; detection must hold under each.
enum class Variant { Plain, Anderson, OverRelaxation };

const char* variantName(Variant v) {
    switch (v) {
        case Variant::Plain: return "Plain";
        case Variant::Anderson: return "Anderson";
        case Variant::OverRelaxation: return "OverRelaxation";
    }
    return "?";
}

void useVariant(Model& m, Variant v) {
    if (v == Variant::Anderson) {
        EXPECT_EQ(admm_set_int_opt(m.h, "anderson_acceleration_lookback", 5), ADMM_OKAY);
    } else if (v == Variant::OverRelaxation) {
        EXPECT_EQ(admm_set_int_opt(m.h, "over_relaxation_usage", 1), ADMM_OKAY);
    }
}

const Variant kVariants[] = {Variant::Plain, Variant::Anderson, Variant::OverRelaxation};

Outcome solve(Model& m, Variant variant = Variant::Plain) {
    useVariant(m, variant);
    EXPECT_EQ(admm_set_int_opt(m.h, "admm_max_iteration", kIterationBudget), ADMM_OKAY);
    const char* msg = nullptr;
    Quiet quiet;
    EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << (msg ? msg : "");
    Outcome o;
    EXPECT_EQ(admm_get_int_attr(m.h, "status", &o.status), ADMM_OKAY);
    EXPECT_EQ(admm_get_int_attr(m.h, "numiters", &o.iterations), ADMM_OKAY);
    EXPECT_EQ(admm_get_double_attr(m.h, "objval", &o.objective), ADMM_OKAY);
    return o;
}

Vec flat(const Mat& a) {
    Vec v;
    for (const Vec& row : a) v.insert(v.end(), row.begin(), row.end());
    return v;
}

// a * x for a dense matrix and a variable (or expression) x.
int product(Model& m, const Mat& a, int x, int kind) {
    return m.matmul(m.dense({static_cast<int>(a.size()), static_cast<int>(a[0].size())}, flat(a)), D, x, kind);
}
int linear(Model& m, const Vec& c, int x) { return product(m, Mat{c}, x, V); }
int vec(Model& m, const Vec& v) { return m.dense({static_cast<int>(v.size())}, v); }
// 1/2 ||L x||^2.
int halfSquares(Model& m, const Mat& l, int x) {
    return m.mul(m.num(0.5), D, m.sum(m.fun1(109, product(m, l, x, V), E), E), E);
}
int element(Model& m, int x, int i) { return m.slice(x, V, {i}, {i + 1}, {1}); }

// min c'x s.t. A x = b, x >= 0.
void standardLp(Model& m, const Mat& A, const Vec& b, const Vec& c, bool nonnegAttribute) {
    const int n = static_cast<int>(c.size());
    const int x = m.var({n}, "x", nonnegAttribute ? ADMM_ATTR_NONNEG : 0);
    if (!nonnegAttribute) m.constr(x, V, ADMM_GE, m.num(0), D);
    m.constr(product(m, A, x, V), E, ADMM_EQ, vec(m, b), D);
    m.objective(linear(m, c, x));
}

struct Case {
    const char* name;
    std::function<void(Model&)> build;
    int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DetectionStatus : public ::testing::TestWithParam<std::tuple<Case, Variant>> {};

TEST_P(DetectionStatus, EndsWithTheModelsVerdictWithinTheBudget) {
    const auto& [c, variant] = GetParam();
    Model m("verdict");
    c.build(m);
    const Outcome o = solve(m, variant);
    EXPECT_EQ(o.status, c.status) << o.iterations << " iterations, objective " << o.objective;
    EXPECT_LE(o.iterations, kIterationBudget);
    if (c.status == 3) {
        EXPECT_LE(o.objective, -1e30);
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Case, Variant>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + variantName(std::get<1>(info.param));
}

const std::vector<Case> kInfeasible = {
    {"TwoContradictoryRows",
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.constr(linear(m, {1, 1}, x), E, ADMM_LE, m.num(1), D);
         m.constr(linear(m, {2, 2}, x), E, ADMM_GE, m.num(3), D);
         m.objective(m.sum(x, V));
     },
     2},
    {"ContradictoryRowsOfAQp",
     [](Model& m) {
         const int x = m.var({3}, "x");
         m.constr(linear(m, {1, 1, 0}, x), E, ADMM_LE, m.num(1), D);
         m.constr(linear(m, {1, 1, 0}, x), E, ADMM_GE, m.num(2), D);
         m.objective(m.halfDist2(x, V, {3}, {1, -1, 2}));
     },
     2},
    {"BoundsThatExcludeAnEquality",
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.constr(x, V, ADMM_GE, m.num(0), D);
         m.constr(x, V, ADMM_LE, m.num(1), D);
         m.constr(linear(m, {1, 1}, x), E, ADMM_EQ, m.num(3), D);
         m.objective(m.sum(x, V));
     },
     2},
    {"BoundsThatExcludeTwoCoupledEqualities",
     [](Model& m) {
         const int x = m.var({3}, "x");
         m.constr(x, V, ADMM_GE, m.num(0), D);
         m.constr(x, V, ADMM_LE, m.num(1), D);
         m.constr(product(m, {{1, 1, 0}, {0, 1, 1}}, x, V), E, ADMM_EQ, vec(m, {2.5, 2.5}), D);
         m.objective(m.halfDist2(x, V, {3}, {0.5, 0.5, 0.5}));
     },
     2},
    {"ANaNAmongDenseCoefficients",  // a NaN proves nothing feasible
     [](Model& m) {
         const int x = m.var({40}, "x");
         Mat a(3, Vec(40));
         for (int i = 0; i < 3; ++i)
             for (int j = 0; j < 40; ++j) a[static_cast<size_t>(i)][static_cast<size_t>(j)] = 1.0 + 0.01 * (i + j);
         a[1][37] = std::nan("");
         m.constr(x, V, ADMM_GE, m.num(0), D);
         m.constr(product(m, a, x, V), E, ADMM_LE, vec(m, {1, 1, 1}), D);
         m.objective(m.sum(x, V));
     },
     2},
    {"BallAndAHalfSpaceThatMissesIt",
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.constr(m.fun1(104, x, V), E, ADMM_LE, m.num(1), D);
         m.constr(element(m, x, 0), E, ADMM_GE, m.num(2), D);
         m.objective(m.sum(x, V));
     },
     2},
};

const std::vector<Case> kUnbounded = {
    {"FreeVariablesBetweenTwoRows",  // minimise -x1 - x2, |x1 - x2| <= 1
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.constr(product(m, {{1, -1}, {-1, 1}}, x, V), E, ADMM_LE, vec(m, {1, 1}), D);
         m.objective(linear(m, {-1, -1}, x));
     },
     3},
    {"RayOfANonnegativeVariable",
     [](Model& m) {
         const int x = m.var({}, "x");
         m.constr(x, V, ADMM_GE, m.num(0), D);
         m.objective(m.neg(x, V));
     },
     3},
    {"RayOfANonnegativeAttribute",
     [](Model& m) { m.objective(m.neg(m.var({}, "x", ADMM_ATTR_NONNEG), V)); },
     3},
    {"BoundedAndFreeVariables",  // x1 in [0, 1], x2 >= 0 free to grow, x3 free
     [](Model& m) {
         const int x = m.var({3}, "x");
         m.constr(element(m, x, 0), E, ADMM_GE, m.num(0), D);
         m.constr(element(m, x, 0), E, ADMM_LE, m.num(1), D);
         m.constr(element(m, x, 1), E, ADMM_GE, m.num(0), D);
         m.constr(linear(m, {0, 1, 1}, x), E, ADMM_EQ, m.num(1), D);
         m.objective(linear(m, {1, -2, -1}, x));
     },
     3},
    {"SingularQpWithADescentRay",  // 1/2 (x1 - x2)^2 - x1 - x2 along (1, 1)
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.objective(m.add(halfSquares(m, {{1, -1}}, x), E, linear(m, {-1, -1}, x), E));
     },
     3},
    {"SingularQpWithADescentRayAndARow",
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.constr(linear(m, {1, -1}, x), E, ADMM_LE, m.num(1), D);
         m.objective(m.add(halfSquares(m, {{1, -1}}, x), E, linear(m, {-1, -1}, x), E));
     },
     3},
    {"SingularQpWithADescentRayRowsAndNonnegativity",
     [](Model& m) {
         const int x = m.var({3}, "x");
         m.constr(x, V, ADMM_GE, m.num(0), D);
         m.constr(linear(m, {1, -1, 0}, x), E, ADMM_LE, m.num(1), D);
         m.constr(linear(m, {0, 0, 1}, x), E, ADMM_EQ, m.num(2), D);
         m.objective(m.add(halfSquares(m, {{1, -1, 0}, {0, 0, 1}}, x), E, linear(m, {-1, -1, 0}, x), E));
     },
     3},
};

INSTANTIATE_TEST_SUITE_P(Infeasible, DetectionStatus,
                         ::testing::Combine(::testing::ValuesIn(kInfeasible), ::testing::ValuesIn(kVariants)), caseName);
INSTANTIATE_TEST_SUITE_P(Unbounded, DetectionStatus,
                         ::testing::Combine(::testing::ValuesIn(kUnbounded), ::testing::ValuesIn(kVariants)), caseName);

class DetectionStatusRandom : public ::testing::TestWithParam<Variant> {};

TEST_P(DetectionStatusRandom, FarkasLpsAreInfeasible) {
    for (const int n : {50, 120, 200}) {
        for (const bool attribute : {false, true}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << (attribute ? " attribute" : " constraint"));
            const FarkasLp p = farkasLp(static_cast<unsigned>(7 * n + attribute), n);
            // The model's own proof: A'y >= 0 and b'y < 0.
            const Vec aty = timesT(p.A, p.y);
            for (double e : aty) ASSERT_GT(e, 0.0);
            ASSERT_LT(dot(p.b, p.y), -0.5);
            Model m("farkas");
            standardLp(m, p.A, p.b, p.c, attribute);
            const Outcome o = solve(m, GetParam());
            EXPECT_EQ(o.status, 2) << o.iterations << " iterations, objective " << o.objective;
            EXPECT_LE(o.iterations, kIterationBudget);
        }
    }
}

TEST_P(DetectionStatusRandom, LpsWithARecessionDirectionAreUnbounded) {
    for (const int n : {50, 120, 200}) {
        SCOPED_TRACE(testing::Message() << "n=" << n);
        const RayLp p = rayLp(static_cast<unsigned>(11 * n), n);
        // The model's own proof: x0 feasible, d >= 0 with A d = 0, c'd < 0.
        ASSERT_LE(largest(times(p.A, p.d)), 1e-10);
        for (double e : p.d) ASSERT_GT(e, 0.0);
        ASSERT_LT(dot(p.c, p.d), -0.5);
        Vec r = times(p.A, p.x0);
        for (size_t i = 0; i < r.size(); ++i) r[i] -= p.b[i];
        ASSERT_LE(largest(r), 1e-12);
        Model m("ray");
        standardLp(m, p.A, p.b, p.c, false);
        const Outcome o = solve(m, GetParam());
        EXPECT_EQ(o.status, 3) << o.iterations << " iterations, objective " << o.objective;
        EXPECT_LE(o.iterations, kIterationBudget);
    }
}

// 200 seeded models with a feasible point and a finite optimum: LPs whose
// cost is dual feasible (c = A'l + s, s >= 0, so c'x >= b'l on the feasible
// set) and strictly convex QPs, with equality rows, inequality rows and
// x >= 0. None may be called infeasible or unbounded; a solution reported
// optimal is feasible and no better than the dual bound.
TEST_P(DetectionStatusRandom, FeasibleBoundedModelsAreNeverCalledInfeasibleOrUnbounded) {
    int optimal = 0;
    for (unsigned seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 g(1000 + seed);
        const bool qp = seed % 2 == 1;
        const int n = 4 + static_cast<int>(seed % 13);
        const int me = 1 + static_cast<int>(seed % 3), mi = static_cast<int>(seed % 4);
        const Mat A = gaussianMatrix(g, me, n);
        const Mat G = mi > 0 ? gaussianMatrix(g, mi, n) : Mat{};
        const Vec x0 = uniformVector(g, n, 0.1, 2.0);
        const Vec b = times(A, x0);
        Vec h;
        if (mi > 0) {
            h = times(G, x0);
            for (double& e : h) e += 0.5;
        }
        const Vec lambda = uniformVector(g, me, -1.0, 1.0), slack = uniformVector(g, n, 0.0, 1.0);
        Vec c = timesT(A, lambda);
        for (int j = 0; j < n; ++j) c[static_cast<size_t>(j)] += slack[static_cast<size_t>(j)];
        Model m("bounded");
        const int x = m.var({n}, "x");
        m.constr(x, V, ADMM_GE, m.num(0), D);
        m.constr(product(m, A, x, V), E, ADMM_EQ, vec(m, b), D);
        if (mi > 0) m.constr(product(m, G, x, V), E, ADMM_LE, vec(m, h), D);
        if (qp)
            m.objective(m.add(halfSquares(m, gaussianMatrix(g, n, n), x), E, linear(m, c, x), E));
        else
            m.objective(linear(m, c, x));
        const Outcome o = solve(m, GetParam());
        EXPECT_NE(o.status, 2);
        EXPECT_NE(o.status, 3);
        if (o.status != 1) continue;
        ++optimal;
        Vec s(static_cast<size_t>(n));
        ASSERT_EQ(admm_get_var_solution(m.h, x, s.data()), ADMM_OKAY);
        Vec r = times(A, s);
        for (int i = 0; i < me; ++i) EXPECT_NEAR(r[static_cast<size_t>(i)], b[static_cast<size_t>(i)], 1e-3 * (1 + largest(b)));
        for (double e : s) EXPECT_GE(e, -1e-3);
        // Weak duality: every feasible point costs at least b'l (LP), and the
        // QP's quadratic part only adds.
        EXPECT_GE(o.objective, dot(b, lambda) - 1e-3 * (1 + std::fabs(dot(b, lambda))));
    }
    // Most of them end optimal within the budget.
    EXPECT_GE(optimal, 150);
}

INSTANTIATE_TEST_SUITE_P(Options, DetectionStatusRandom, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(variantName(info.param)); });

}  // namespace

}  // namespace detection_status_test
