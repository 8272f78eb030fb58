// Infeasible semidefinite models and unbounded models with norms in the
// objective end with their verdict within 500 iterations, at the default
// options, with Anderson acceleration on and off and with over-relaxation;
// random feasible, bounded semidefinite and norm models are never given one.
// Every model carries its own proof, checked here without the solver: a
// semidefinite multiplier that contradicts the rows, or a ray along which
// the objective falls without end; for the random ones a feasible point and
// a lower bound on the objective.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "admm.h"
// compute() of the reference decompositions links to the library's one compiled copy.
#include "kernel/EigenDecompositions.h"
#include "pipeline/ModelBuilder.h"
#include "support/QuietLog.h"
#include "support/RandomLps.h"

namespace conic_detection_test {

namespace {

using namespace e2e;
using lptest::Mat;
using lptest::Vec;

enum class Variant { Default, Anderson, AndersonOff, OverRelaxation };

const char* variantName(Variant v) {
    switch (v) {
        case Variant::Default: return "Default";
        case Variant::Anderson: return "Anderson";
        case Variant::AndersonOff: return "AndersonOff";
        case Variant::OverRelaxation: return "OverRelaxation";
    }
    return "?";
}

struct Outcome {
    int status = -1;
    int iterations = -1;
    double objective = 0;
};

Outcome solve(Model& m, Variant v, int budget) {
    int lookback = -1;
    if (v == Variant::Anderson) lookback = 5;
    if (v == Variant::AndersonOff) lookback = 0;
    if (lookback >= 0) {
        EXPECT_EQ(admm_set_int_opt(m.h, "anderson_acceleration_lookback", lookback), ADMM_OKAY);
    }
    if (v == Variant::OverRelaxation) {
        EXPECT_EQ(admm_set_int_opt(m.h, "over_relaxation_usage", 1), ADMM_OKAY);
    }
    EXPECT_EQ(admm_set_int_opt(m.h, "admm_max_iteration", budget), ADMM_OKAY);
    const char* msg = nullptr;
    zq::support::QuietLog quiet;
    EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << (msg ? msg : "");
    Outcome o;
    EXPECT_EQ(admm_get_int_attr(m.h, "status", &o.status), ADMM_OKAY);
    EXPECT_EQ(admm_get_int_attr(m.h, "numiters", &o.iterations), ADMM_OKAY);
    EXPECT_EQ(admm_get_double_attr(m.h, "objval", &o.objective), ADMM_OKAY);
    return o;
}

// ---- small dense algebra for the proofs --------------------------------------------------

// Symmetric n x n matrices, row by row.
Mat zeros(int n) { return Mat(static_cast<size_t>(n), Vec(static_cast<size_t>(n), 0.0)); }
Mat identity(int n) {
    Mat a = zeros(n);
    for (int i = 0; i < n; ++i) a[static_cast<size_t>(i)][static_cast<size_t>(i)] = 1.0;
    return a;
}
double inner(const Mat& a, const Mat& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a.size(); ++j) s += a[i][j] * b[i][j];
    return s;
}
Mat combine(double x, const Mat& a, double y, const Mat& b) {
    Mat c = a;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a.size(); ++j) c[i][j] = x * a[i][j] + y * b[i][j];
    return c;
}
// G G' + shift I.
Mat gramPlus(std::mt19937& g, int n, double shift) {
    const Mat f = lptest::gaussianMatrix(g, n, n);
    Mat a = zeros(n);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a.size(); ++j) {
            for (size_t k = 0; k < a.size(); ++k) a[i][j] += f[i][k] * f[j][k];
            if (i == j) a[i][j] += shift;
        }
    return a;
}
Mat symmetricGaussian(std::mt19937& g, int n) {
    const Mat f = lptest::gaussianMatrix(g, n, n);
    Mat a = zeros(n);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a.size(); ++j) a[i][j] = 0.5 * (f[i][j] + f[j][i]);
    return a;
}
// Whether a symmetric matrix is positive semidefinite within tol: every
// pivot of its Cholesky factorisation of a + tol I is positive.
bool semidefinite(const Mat& a, double tol) {
    const size_t n = a.size();
    Mat l = zeros(static_cast<int>(n));
    for (size_t j = 0; j < n; ++j) {
        double d = a[j][j] + tol;
        for (size_t k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
        if (!(d > 0.0)) return false;
        l[j][j] = std::sqrt(d);
        for (size_t i = j + 1; i < n; ++i) {
            double s = a[i][j];
            for (size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
            l[i][j] = s / l[j][j];
        }
    }
    return true;
}
Vec flat(const Mat& a) {
    Vec v;
    for (const Vec& r : a) v.insert(v.end(), r.begin(), r.end());
    return v;
}
int denseMatrix(Model& m, const Mat& a) {
    return m.dense({static_cast<int>(a.size()), static_cast<int>(a[0].size())}, flat(a));
}
// <A, X> for a symmetric constant A.
int innerWith(Model& m, const Mat& a, int x, int kind) { return m.sum(m.mul(denseMatrix(m, a), D, x, kind), E); }
int entry(Model& m, int x, int i, int j) { return m.slice(x, V, {i, j}, {i + 1, j + 1}, {1, 1}); }
// The Frobenius (105), nuclear (121) or spectral (104) norm of a, by its
// singular values.
double matrixNorm(int code, const Mat& a) {
    const auto n = static_cast<Eigen::Index>(a.size());
    Eigen::MatrixXd m(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j) m(i, j) = a[static_cast<size_t>(i)][static_cast<size_t>(j)];
    const Eigen::VectorXd sigma = Eigen::JacobiSVD<Eigen::MatrixXd>(m).singularValues();
    if (code == 105) return sigma.norm();
    if (code == 121) return sigma.sum();
    return sigma.maxCoeff();
}
double norm1(const Vec& v) {
    double s = 0.0;
    for (double e : v) s += std::fabs(e);
    return s;
}
double norm2(const Vec& v) { return std::sqrt(lptest::dot(v, v)); }
double normInf(const Vec& v) {
    double s = 0.0;
    for (double e : v) s = std::max(s, std::fabs(e));
    return s;
}

// ---- the models of a verdict ---------------------------------------------------------

struct Case {
    const char* name;
    std::function<void(Model&)> build;
    int status;
    // The model's own proof, independent of the solver.
    std::function<void()> proof;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Infeasible: X in the cone with <Z, X> >= 0 for the multiplier Z >= 0, and
// rows whose combination with multipliers of the right signs says the same
// sum is negative.
const std::vector<Case> kInfeasible = {
    {"PsdAboveIdentityWithASmallTrace",  // X - I >= 0, trace X <= 1.5
     [](Model& m) {
         const int x = m.var({2, 2}, "X");
         m.constr(x, V, ADMM_PSD, denseMatrix(m, identity(2)), D);
         m.constr(m.fun1(114, x, V), E, ADMM_LE, m.num(1.5), D);
         m.objective(m.sum(x, V));
     },
     2,
     [] {
         // Z = I on X - I and 1 on 1.5 - trace X: 0 <= <I, X - I> + (1.5 - trace X) = 1.5 - 2.
         const Mat z = identity(2);
         ASSERT_TRUE(semidefinite(z, 0.0));
         ASSERT_LT(-inner(z, identity(2)) + 1.0 * 1.5, 0.0);
     }},
    {"PsdAttributeWithANegativeTrace",  // X >= 0, trace X <= -1
     [](Model& m) {
         const int x = m.var({2, 2}, "X", ADMM_ATTR_PSD);
         m.constr(m.fun1(114, x, V), E, ADMM_LE, m.num(-1), D);
         m.objective(m.sum(x, V));
     },
     2,
     [] {
         // 0 <= <I, X> = trace X <= -1.
         ASSERT_TRUE(semidefinite(identity(2), 0.0));
         ASSERT_LT(-1.0, 0.0);
     }},
    {"PsdUnitDiagonalWithLargeOffDiagonals",  // X >= 0, X00 = X11 = 1, X01 + X10 = 3
     [](Model& m) {
         const int x = m.var({2, 2}, "X", ADMM_ATTR_PSD);
         m.constr(entry(m, x, 0, 0), E, ADMM_EQ, m.num(1), D);
         m.constr(entry(m, x, 1, 1), E, ADMM_EQ, m.num(1), D);
         m.constr(m.add(entry(m, x, 0, 1), E, entry(m, x, 1, 0), E), E, ADMM_EQ, m.num(3), D);
         m.objective(m.sum(x, V));
     },
     2,
     [] {
         // Z = [1 -1; -1 1] >= 0 and <Z, X> = X00 + X11 - (X01 + X10) = 1 + 1 - 3 on the rows.
         const Mat z = {{1, -1}, {-1, 1}};
         ASSERT_TRUE(semidefinite(z, 1e-12));
         ASSERT_LT(1.0 * 1 + 1.0 * 1 - 1.0 * 3, 0.0);
     }},
};

// Unbounded: a feasible point and a ray from it along which the objective
// falls at least linearly, evaluated here.
void expectFallsAlong(const std::function<double(const Vec&)>& f, const Vec& x0, const Vec& d, double rate) {
    for (double t : {1e2, 1e4, 1e6}) {
        Vec x = x0;
        for (size_t i = 0; i < x.size(); ++i) x[i] += t * d[i];
        EXPECT_LE(f(x), f(x0) + rate * t + 1e-9 * t) << "t = " << t;
    }
}

const std::vector<Case> kUnbounded = {
    {"EuclideanNormMinusTwiceTheSum",  // ||x||_2 - 2 sum x, x free
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.objective(m.sub(m.fun1(104, x, V), E, m.mul(m.num(2), D, m.sum(x, V), E), E));
     },
     3,
     [] {
         // Along (1, 1) the rate is sqrt 2 - 4.
         expectFallsAlong([](const Vec& x) { return norm2(x) - 2 * (x[0] + x[1]); }, {0, 0}, {1, 1},
                          std::sqrt(2.0) - 4.0);
     }},
    {"OneNormMinusTwiceTheSum",  // ||x||_1 - 2 sum x, x free
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.objective(m.sub(m.fun1(103, x, V), E, m.mul(m.num(2), D, m.sum(x, V), E), E));
     },
     3,
     [] { expectFallsAlong([](const Vec& x) { return norm1(x) - 2 * (x[0] + x[1]); }, {0, 0}, {1, 1}, -2.0); }},
    {"ShiftedNormPlusALinearTermOverNonnegatives",  // ||x - (1, 1)||_2 - 2 x0, x >= 0
     [](Model& m) {
         const int x = m.var({2}, "x", ADMM_ATTR_NONNEG);
         const int norm = m.fun1(104, m.sub(x, V, m.dense({2}, {1, 1}), D), E);
         const int linear = m.matmul(m.dense({1, 2}, {-2, 0}), D, x, V);
         m.objective(m.add(norm, E, m.sum(linear, E), E));
     },
     3,
     [] {
         // x = (t, 0) >= 0: ||(t - 1, -1)|| - 2t <= t + 1 - 2t.
         expectFallsAlong([](const Vec& x) { return std::hypot(x[0] - 1, x[1] - 1) - 2 * x[0]; }, {0, 0}, {1, 0},
                          -1.0);
     }},
};

class ConicDetection : public ::testing::TestWithParam<std::tuple<Case, Variant>> {};

constexpr int kDetectionBudget = 500;
// Long enough for a false verdict to show.
constexpr int kEdgeBudget = 5000;

TEST_P(ConicDetection, EndsWithTheModelsVerdictWithin500Iterations) {
    const auto& [c, variant] = GetParam();
    c.proof();
    Model m("verdict");
    c.build(m);
    const Outcome o = solve(m, variant, kDetectionBudget);
    RecordProperty("iterations", o.iterations);
    EXPECT_EQ(o.status, c.status) << o.iterations << " iterations, objective " << o.objective;
    EXPECT_LE(o.iterations, kDetectionBudget);
    if (c.status == 3) {
        EXPECT_LE(o.objective, -1e30);
    }
    if (c.status == 2) {
        EXPECT_GE(o.objective, 1e30);
    }
}

const Variant kVariants[] = {Variant::Default, Variant::Anderson, Variant::AndersonOff, Variant::OverRelaxation};

std::string caseName(const ::testing::TestParamInfo<std::tuple<Case, Variant>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + variantName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Infeasible, ConicDetection,
                         ::testing::Combine(::testing::ValuesIn(kInfeasible), ::testing::ValuesIn(kVariants)), caseName);
INSTANTIATE_TEST_SUITE_P(Unbounded, ConicDetection,
                         ::testing::Combine(::testing::ValuesIn(kUnbounded), ::testing::ValuesIn(kVariants)), caseName);

// ---- feasible, bounded models at the edge of a verdict ------------------------------------

// Models a verdict's tests nearly pass: feasible only on the cone's boundary
// (no interior point, so the dual differences approach a contradiction they
// never reach), or bounded with an infimum the iterates chase to infinity,
// or flat along a ray. Each has a lower bound derived here; an optimum, when
// one is reported, must respect it (and equal the exact one where known).
struct EdgeCase {
    const char* name;
    std::function<void(Model&)> build;
    double lowerBound;
    // The optimum where it is attained (NaN otherwise).
    double optimum;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<EdgeCase> kEdges = {
    {"PsdUnitDiagonalWithRankOneOffDiagonals",  // X >= 0, X00 = X11 = 1, X01 + X10 = 2: X = ones only
     [](Model& m) {
         const int x = m.var({2, 2}, "X", ADMM_ATTR_PSD);
         m.constr(entry(m, x, 0, 0), E, ADMM_EQ, m.num(1), D);
         m.constr(entry(m, x, 1, 1), E, ADMM_EQ, m.num(1), D);
         m.constr(m.add(entry(m, x, 0, 1), E, entry(m, x, 1, 0), E), E, ADMM_EQ, m.num(2), D);
         m.objective(m.sum(x, V));
     },
     4.0, 4.0},
    {"PsdWithAZeroDiagonalEntry",  // X >= 0, X00 = 0, X11 = 1: X = diag(0, 1) only
     [](Model& m) {
         const int x = m.var({2, 2}, "X", ADMM_ATTR_PSD);
         m.constr(entry(m, x, 0, 0), E, ADMM_EQ, m.num(0), D);
         m.constr(entry(m, x, 1, 1), E, ADMM_EQ, m.num(1), D);
         m.objective(m.add(entry(m, x, 0, 1), E, entry(m, x, 1, 0), E));
     },
     0.0, 0.0},
    {"PsdInfimumAtInfinity",  // X >= 0, X01 + X10 = 2, minimise X11: X11 >= 1 / X00 > 0, infimum 0
     [](Model& m) {
         const int x = m.var({2, 2}, "X", ADMM_ATTR_PSD);
         m.constr(m.add(entry(m, x, 0, 1), E, entry(m, x, 1, 0), E), E, ADMM_EQ, m.num(2), D);
         m.objective(entry(m, x, 1, 1));
     },
     0.0, std::nan("")},
    {"EuclideanNormMinusOneEntry",  // ||x||_2 - x0 >= 0, flat along (1, 0), 0 on that ray
     [](Model& m) {
         const int x = m.var({2}, "x");
         m.objective(m.sub(m.fun1(104, x, V), E, m.slice(x, V, {0}, {1}, {1}), E));
     },
     0.0, 0.0},
    {"OneNormMinusTheSum",  // ||x||_1 - sum x >= 0, flat over x >= 0
     [](Model& m) {
         const int x = m.var({3}, "x");
         m.objective(m.sub(m.fun1(103, x, V), E, m.sum(x, V), E));
     },
     0.0, 0.0},
    {"ShiftedNormFlatAlongARay",  // ||x - (1, 1)||_2 - x0 >= |x0 - 1| - x0 >= -1, x >= 0; -1 on (t >= 1, 1)
     [](Model& m) {
         const int x = m.var({2}, "x", ADMM_ATTR_NONNEG);
         const int norm = m.fun1(104, m.sub(x, V, m.dense({2}, {1, 1}), D), E);
         m.objective(m.sub(norm, E, m.slice(x, V, {0}, {1}, {1}), E));
     },
     -1.0, -1.0},
};

class ConicDetectionEdge : public ::testing::TestWithParam<std::tuple<EdgeCase, Variant>> {};

TEST_P(ConicDetectionEdge, FeasibleBoundedModelsGetNoVerdict) {
    const auto& [c, variant] = GetParam();
    Model m("edge");
    c.build(m);
    const Outcome o = solve(m, variant, kEdgeBudget);
    RecordProperty("solve_status", o.status);
    RecordProperty("iterations", o.iterations);
    RecordProperty("objective", std::to_string(o.objective));
    EXPECT_NE(o.status, 2) << o.iterations << " iterations, objective " << o.objective;
    EXPECT_NE(o.status, 3) << o.iterations << " iterations, objective " << o.objective;
    if (o.status != 1) return;
    EXPECT_GE(o.objective, c.lowerBound - 1e-3);
    if (!std::isnan(c.optimum)) {
        EXPECT_NEAR(o.objective, c.optimum, 1e-2);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, ConicDetectionEdge,
                         ::testing::Combine(::testing::ValuesIn(kEdges), ::testing::ValuesIn(kVariants)),
                         [](const ::testing::TestParamInfo<std::tuple<EdgeCase, Variant>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    variantName(std::get<1>(info.param));
                         });

// ---- random feasible, bounded models -------------------------------------------------

constexpr int kRandomBudget = 3000;

class ConicDetectionRandom : public ::testing::TestWithParam<Variant> {};

// minimise <C, X> (+ w ||X - M||_F) over X >= L in the semidefinite order
// (L = 0 through the attribute or a constraint) with rows <A_i, X> = b_i and
// a trace bound, all met by a positive definite X0. C = sum l_i A_i + S with
// S > 0, so <C, X> = l'b + <S, X - L> + <S, L> >= l'b + <S, L> on the
// feasible set, and the optimum is attained.
TEST_P(ConicDetectionRandom, FeasibleBoundedSemidefiniteModelsGetNoVerdict) {
    int optimal = 0;
    for (unsigned seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 g(5000 + seed);
        const int n = 2 + static_cast<int>(seed % 3), rows = 1 + static_cast<int>(seed % 3);
        // 0 the attribute, 1 X >= 0, 2 X >= L, 3 the attribute and a trace
        // bound, 4 the attribute and X00 = 0: feasible, but only on the
        // cone's boundary (X0's first row and column are 0).
        const int form = static_cast<int>(seed % 5);
        Mat x0 = gramPlus(g, n, 0.2);
        if (form == 4)
            for (int i = 0; i < n; ++i) x0[0][static_cast<size_t>(i)] = x0[static_cast<size_t>(i)][0] = 0.0;
        const Mat lower = form == 2 ? combine(1.0, x0, -1.0, gramPlus(g, n, 0.1)) : zeros(n);
        Vec b, l = lptest::uniformVector(g, rows, -1.0, 1.0);
        std::vector<Mat> a;
        // Every seventh S is singular: bounded still, the optimum perhaps
        // not attained.
        Mat c = gramPlus(g, n, seed % 7 == 3 ? 0.0 : 0.1);
        if (seed % 7 == 3)
            for (Vec& row : c) row[0] = 0.0;
        if (seed % 7 == 3)
            for (double& e : c[0]) e = 0.0;
        const Mat s = c;
        for (int i = 0; i < rows; ++i) {
            a.push_back(symmetricGaussian(g, n));
            b.push_back(inner(a.back(), x0));
            c = combine(1.0, c, l[static_cast<size_t>(i)], a.back());
        }
        // A Frobenius, nuclear or spectral norm of X - M (each >= 0).
        const int normCode = seed % 5 == 1 ? 105 : seed % 5 == 3 ? 121 : seed % 5 == 4 ? 104 : 0;
        const Mat target = symmetricGaussian(g, n);
        // The proof: X0 is feasible (X0 - L >= 0 strictly), S > 0.
        ASSERT_TRUE(semidefinite(combine(1.0, x0, -1.0, lower), form == 4 ? 1e-9 : -1e-3));
        ASSERT_TRUE(semidefinite(s, 1e-9));
        const double bound = lptest::dot(l, b) + inner(s, lower);
        double traceX0 = 0.0;
        for (int i = 0; i < n; ++i) traceX0 += x0[static_cast<size_t>(i)][static_cast<size_t>(i)];

        Model m("psd");
        const int x = m.var({n, n}, "X", form == 0 || form >= 3 ? ADMM_ATTR_PSD : 0);
        if (form == 1 || form == 2) m.constr(x, V, ADMM_PSD, denseMatrix(m, lower), D);
        for (int i = 0; i < rows; ++i)
            m.constr(innerWith(m, a[static_cast<size_t>(i)], x, V), E, ADMM_EQ, m.num(b[static_cast<size_t>(i)]), D);
        if (form == 3) m.constr(m.fun1(114, x, V), E, ADMM_LE, m.num(traceX0 + 1.0), D);
        if (form == 4) m.constr(entry(m, x, 0, 0), E, ADMM_EQ, m.num(0.0), D);
        int objective = innerWith(m, c, x, V);
        if (normCode) objective = m.add(objective, E, m.fun1(normCode, m.sub(x, V, denseMatrix(m, target), D), E), E);
        m.objective(objective);
        auto value = [&](const Mat& at) {
            return inner(c, at) + (normCode ? matrixNorm(normCode, combine(1.0, at, -1.0, target)) : 0.0);
        };
        const Outcome o = solve(m, GetParam(), kRandomBudget);
        EXPECT_NE(o.status, 2) << o.iterations << " iterations";
        EXPECT_NE(o.status, 3) << o.iterations << " iterations";
        if (o.status != 1) continue;
        ++optimal;
        Vec sol(static_cast<size_t>(n * n));
        ASSERT_EQ(admm_get_var_solution(m.h, x, sol.data()), ADMM_OKAY);
        Mat xs = zeros(n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) xs[static_cast<size_t>(i)][static_cast<size_t>(j)] = sol[static_cast<size_t>(i * n + j)];
        for (int i = 0; i < rows; ++i)
            EXPECT_NEAR(inner(a[static_cast<size_t>(i)], xs), b[static_cast<size_t>(i)], 1e-2 * (1 + std::fabs(b[static_cast<size_t>(i)])));
        Mat xt = xs;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) xt[static_cast<size_t>(i)][static_cast<size_t>(j)] = xs[static_cast<size_t>(j)][static_cast<size_t>(i)];
        const Mat lowerGap = combine(0.5, combine(1.0, xs, 1.0, xt), -1.0, lower);
        EXPECT_TRUE(semidefinite(lowerGap, 1e-2 * (1 + std::sqrt(inner(xs, xs)))));
        EXPECT_GE(o.objective, bound - 1e-2 * (1 + std::fabs(bound)));
        // No worse than the feasible X0, and the value of the point returned.
        EXPECT_LE(o.objective, value(x0) + 1e-2 * (1 + std::fabs(value(x0))));
        EXPECT_NEAR(o.objective, value(xs), 1e-2 * (1 + std::fabs(value(xs))));
    }
    RecordProperty("optimal", optimal);
    EXPECT_GE(optimal, 150);
}

// minimise a ||x||_1 + b ||x||_2 + g ||x||_inf + ||A x - r||_2 + c'x with
// |c|_inf <= 0.8 (a + b / sqrt n + g / n): the norms' recession
// a |d|_1 + b |d|_2 + g |d|_inf is at least (a + b / sqrt n + g / n) |d|_1
// and c'd at most |c|_inf |d|_1, so the objective grows along every ray and
// its optimum is attained. Some models keep x >= 0, rows G x <= G x0 + 0.5 or
// a ball |x - x0|_2 <= 1 (or |x|_1 <= |x0|_1 + 1) that x0 meets. None may be
// called infeasible or unbounded; an optimum is no worse than x0.
TEST_P(ConicDetectionRandom, FeasibleBoundedNormModelsGetNoVerdict) {
    int optimal = 0;
    for (unsigned seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 g(9000 + seed);
        const int n = 2 + static_cast<int>(seed % 9);
        const Vec w = lptest::uniformVector(g, 3, 0.0, 1.0);
        // At least one norm of x itself.
        const double wa = seed % 3 == 0 ? w[0] + 0.2 : w[0] * (seed % 2), wb = seed % 3 == 1 ? w[1] + 0.2 : w[1] * (seed % 2),
                     wg = seed % 3 == 2 ? w[2] + 0.2 : w[2] * (seed % 2);
        const double grow = wa + wb / std::sqrt(n) + wg / n;
        Vec c = lptest::uniformVector(g, n, -1.0, 1.0);
        // Every fourth model has c = -(a + b / sqrt n + g / n) (1, ..., 1)
        // and rows of A that sum to 0: the objective is flat along the ray
        // of (1, ..., 1) (and still at least 0 everywhere).
        const bool flat = seed % 4 == 2;
        for (double& e : c) e = flat ? -grow : 0.8 * grow * e;
        ASSERT_LE(normInf(c), (flat ? 1.0 : 0.8) * grow * (1 + 1e-12));
        ASSERT_GT(grow, 0.0);
        const int k = 1 + static_cast<int>(seed % 3);
        Mat A = lptest::gaussianMatrix(g, k, n);
        if (flat)
            for (Vec& row : A) {
                const double mean = std::accumulate(row.begin(), row.end(), 0.0) / n;
                for (double& e : row) e -= mean;
            }
        const Vec r = lptest::uniformVector(g, k, -1.0, 1.0);
        const Vec x0 = lptest::uniformVector(g, n, 0.1, 1.0);
        const int constraint = static_cast<int>(seed % 5);  // 0 none, 1 x >= 0, 2 rows, 3 l2 ball, 4 l1 ball
        const Mat G = lptest::gaussianMatrix(g, 2, n);
        Vec h = lptest::times(G, x0);
        for (double& e : h) e += 0.5;
        auto value = [&](const Vec& x) {
            Vec res = lptest::times(A, x);
            for (size_t i = 0; i < res.size(); ++i) res[i] -= r[i];
            return wa * norm1(x) + wb * norm2(x) + wg * normInf(x) + norm2(res) + lptest::dot(c, x);
        };

        Model m("norms");
        const int x = m.var({n}, "x", constraint == 1 ? ADMM_ATTR_NONNEG : 0);
        int objective = m.fun1(104, m.sub(m.matmul(denseMatrix(m, A), D, x, V), E, m.dense({k}, r), D), E);
        const std::pair<double, int> norms[] = {{wa, 103}, {wb, 104}, {wg, 116}};
        for (const auto& [weight, code] : norms)
            if (weight > 0.0) objective = m.add(objective, E, m.mul(m.num(weight), D, m.fun1(code, x, V), E), E);
        objective = m.add(objective, E, m.sum(m.matmul(m.dense({1, n}, c), D, x, V), E), E);
        m.objective(objective);
        if (constraint == 2) m.constr(m.matmul(denseMatrix(m, G), D, x, V), E, ADMM_LE, m.dense({2}, h), D);
        if (constraint == 3) m.constr(m.fun1(104, m.sub(x, V, m.dense({n}, x0), D), E), E, ADMM_LE, m.num(1.0), D);
        if (constraint == 4) m.constr(m.fun1(103, x, V), E, ADMM_LE, m.num(norm1(x0) + 1.0), D);
        const Outcome o = solve(m, GetParam(), kRandomBudget);
        EXPECT_NE(o.status, 2) << o.iterations << " iterations";
        EXPECT_NE(o.status, 3) << o.iterations << " iterations";
        if (o.status != 1) continue;
        ++optimal;
        Vec sol(static_cast<size_t>(n));
        ASSERT_EQ(admm_get_var_solution(m.h, x, sol.data()), ADMM_OKAY);
        if (constraint == 1) {
            for (double e : sol) EXPECT_GE(e, -1e-3);
        }
        EXPECT_LE(o.objective, value(x0) + 1e-3 * (1 + std::fabs(value(x0))));
        EXPECT_GE(o.objective, -1e-3);
        EXPECT_NEAR(o.objective, value(sol), 1e-2 * (1 + std::fabs(value(sol))));
    }
    RecordProperty("optimal", optimal);
    EXPECT_GE(optimal, 150);
}

INSTANTIATE_TEST_SUITE_P(Options, ConicDetectionRandom,
                         ::testing::Values(Variant::Default, Variant::AndersonOff, Variant::OverRelaxation),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(variantName(info.param)); });

}  // namespace

}  // namespace conic_detection_test
