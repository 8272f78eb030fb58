// Linear programs as users write them: fixed and bounded columns, rows met
// only at the end of their activity range, equality and inequality blocks on
// one variable. Every optimum is derived in the test from how the data were
// built.
#include <gtest/gtest.h>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "admm.h"
#include "matrix/solver/RowSpaceSolver.h"
#include "pipeline/ModelBuilder.h"
#include "support/ConicModels.h"
#include "support/QuietLog.h"
#include "support/Sanitizers.h"

namespace real_lp_test {

namespace {

using namespace e2e;

struct Solved {
    int status = -1;
    std::vector<double> x;
};

Solved solve(Model& m, int x, int n, int iterations = 20000) {
    EXPECT_EQ(admm_set_int_opt(m.h, "solver_verbosity_level", 3), ADMM_OKAY);
    EXPECT_EQ(admm_set_int_opt(m.h, "admm_max_iteration", iterations), ADMM_OKAY);
    EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
    Solved s;
    admm_get_int_attr(m.h, "status", &s.status);
    s.x.assign(static_cast<size_t>(n), 0.0);
    EXPECT_EQ(admm_get_var_solution(m.h, x, s.x.data()), ADMM_OKAY);
    return s;
}

// Fixed values moved into a row's bounds one by one leave an equality that
// holds in real arithmetic off by an ulp (0.1 + 0.2 + 0.3 != 0.6 in double),
// and a row whose largest activity is its bound rounds a little below it
// (0.7 + 0.1 + 0.1 < 0.9): both models are feasible, and their one point is
// the optimum.
TEST(RealLp, PresolveDoesNotCallRoundingInfeasible) {
    zq::support::QuietLog quiet;
    {
        SCOPED_TRACE("fixed columns in an equality row");
        Model m;
        const int x = m.var({4}, "x", ADMM_ATTR_NONNEG);
        const std::vector<double> fixed{0.1, 0.2, 0.3};
        for (int j = 0; j < 3; ++j) {
            const int xj = m.slice(x, V, {j}, {j + 1}, {1});
            m.constr(xj, E, ADMM_LE, m.num(fixed[static_cast<size_t>(j)]), D);
            m.constr(xj, E, ADMM_GE, m.num(fixed[static_cast<size_t>(j)]), D);
        }
        // x0 + x1 + x2 + x3 == 0.6 with x3 >= 0 minimised: x3 = 0.
        m.constr(m.sum(x, V), E, ADMM_EQ, m.num(0.6), D);
        m.objective(m.sum(x, V));
        const Solved s = solve(m, x, 4);
        EXPECT_NE(s.status, 2);
        EXPECT_NEAR(s.x[3], 0.0, 1e-6);
    }
    {
        SCOPED_TRACE("a row met at the end of its activity range");
        Model m;
        const int x = m.var({3}, "x", ADMM_ATTR_NONNEG);
        m.constr(x, V, ADMM_LE, m.dense({3}, {0.7, 0.1, 0.1}), D);
        m.constr(m.sum(x, V), E, ADMM_GE, m.num(0.9), D);
        m.objective(m.sum(x, V));
        const Solved s = solve(m, x, 3);
        EXPECT_NE(s.status, 2);
        const std::vector<double> want{0.7, 0.1, 0.1};
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.x[static_cast<size_t>(j)], want[static_cast<size_t>(j)], 1e-5) << j;
    }
}

// Two of the textbook LPs whose x-step system was indefinite (an equality
// and an inequality block over one variable): they factor and reach the
// optima an exact LP solver gives them.
TEST(RealLp, TextbookLpsWithEqualityAndInequalityBlocksReachTheirOptima) {
    zq::support::QuietLog quiet;
    struct Case {
        const char* file;
        double optimum;
    };
    for (const Case c : {Case{"food.admm.gz", 107842.59259259261}, Case{"powplant.admm.gz", 197528.8}}) {
        SCOPED_TRACE(c.file);
        Handle m;
        ASSERT_EQ(admm_model_read(m.h, (std::string(ADMM_TEST_DATA_DIR) + "/" + c.file).c_str()), ADMM_OKAY);
        EXPECT_EQ(admm_set_int_opt(m.h, "solver_verbosity_level", 3), ADMM_OKAY);
        EXPECT_EQ(admm_set_int_opt(m.h, "admm_max_iteration", 20000), ADMM_OKAY);
        ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
        int status = -1;
        double objective = 0.0;
        admm_get_int_attr(m.h, "status", &status);
        admm_get_double_attr(m.h, "objval", &objective);
        EXPECT_EQ(status, 1);
        EXPECT_NEAR(objective, c.optimum, 1e-5 * c.optimum);
    }
}

// A forest-planning shape: maximise t subject to t - w'y = 0, C y <= cap and
// y >= 0, with t* about 1e7. The data come from a chosen y* and the
// multipliers of the tight capacity rows: w = C_tight' mu - s, s > 0 off the
// support of y*, so that y* is optimal and t* = w'y*.
struct ForestLp {
    int n = 0;
    std::vector<std::vector<std::pair<int, double>>> rows;  // C by rows
    std::vector<double> cap, w, ys;
    double tStar = 0.0;

    ForestLp(unsigned seed, int columns) : n(columns) {
        std::mt19937 g(seed);
        auto draw = [&g](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
        const int m = std::max(3, n / 2);
        rows.assign(static_cast<size_t>(m), {});
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < 2; ++k)
                rows[static_cast<size_t>((j * m / n + k * 7 + static_cast<int>(draw(0, 3))) % m)].push_back({j, draw(0.5, 20.0)});
        for (int i = 0; i < m; ++i) rows[static_cast<size_t>(i)].push_back({(i * n / m) % n, draw(0.5, 20.0)});
        ys.assign(static_cast<size_t>(n), 0.0);
        for (double& v : ys)
            if (draw(0, 1) < 0.6) v = std::pow(10.0, draw(4.5, 6.0));
        w.assign(static_cast<size_t>(n), 0.0);
        for (auto& row : rows) {
            double ax = 0.0;
            for (auto [j, a] : row) ax += a * ys[static_cast<size_t>(j)];
            const bool tight = draw(0, 1) < 0.6;
            cap.push_back(tight ? ax : ax * (1.0 + draw(0.1, 1.0)) + 1.0);
            const double mu = tight ? draw(0.05, 1.0) : 0.0;
            for (auto [j, a] : row) w[static_cast<size_t>(j)] += mu * a;
        }
        for (int j = 0; j < n; ++j)
            if (ys[static_cast<size_t>(j)] == 0.0) w[static_cast<size_t>(j)] -= draw(0.1, 1.0);
        for (int j = 0; j < n; ++j) tStar += w[static_cast<size_t>(j)] * ys[static_cast<size_t>(j)];
    }

    // x = (t, y) of n + 1 elements.
    int build(Model& m) const {
        const int x = m.var({n + 1}, "x");
        std::vector<int64_t> flat{0};
        std::vector<double> values{1.0};
        for (int j = 0; j < n; ++j)
            if (w[static_cast<size_t>(j)] != 0.0) flat.push_back(1 + j), values.push_back(-w[static_cast<size_t>(j)]);
        m.constr(m.matmul(sparse(m, 1, flat, values), ADMM_KIND_S, x, V), E, ADMM_EQ, m.num(0.0), D);
        std::vector<std::pair<int64_t, double>> entries;
        for (size_t i = 0; i < rows.size(); ++i)
            for (auto [j, a] : rows[i]) entries.push_back({static_cast<int64_t>(i) * (n + 1) + 1 + j, a});
        std::sort(entries.begin(), entries.end());
        flat.clear();
        values.clear();
        for (auto [f, a] : entries) {
            if (!flat.empty() && flat.back() == f) {
                values.back() += a;
                continue;
            }
            flat.push_back(f);
            values.push_back(a);
        }
        const int c = sparse(m, static_cast<int>(rows.size()), flat, values);
        m.constr(m.matmul(c, ADMM_KIND_S, x, V), E, ADMM_LE, m.dense({static_cast<int>(cap.size())}, cap), D);
        m.constr(m.slice(x, V, {1}, {n + 1}, {1}), E, ADMM_GE, m.dense({n}, std::vector<double>(static_cast<size_t>(n), 0.0)), D);
        std::vector<double> first(static_cast<size_t>(n) + 1, 0.0);
        first[0] = 1.0;
        m.objective(m.sum(m.mul(m.dense({n + 1}, first), D, x, V), E));
        admm_set_minsense(m.h, 0);
        return x;
    }

    int sparse(Model& m, int r, const std::vector<int64_t>& flat, const std::vector<double>& values) const {
        int dims[2] = {r, n + 1}, i = -1;
        EXPECT_EQ(admm_add_sparse(m.h, 2, dims, static_cast<int>(flat.size()), flat.data(), values.data(), &i), ADMM_OKAY);
        return i;
    }

    // The largest violation of a row or bound of x, relative to max(1, |its side|).
    double violation(const std::vector<double>& x) const {
        double t = x[0];
        for (int j = 0; j < n; ++j) t -= w[static_cast<size_t>(j)] * x[static_cast<size_t>(j) + 1];
        double v = std::fabs(t);
        for (size_t i = 0; i < rows.size(); ++i) {
            double ax = 0.0;
            for (auto [j, a] : rows[i]) ax += a * x[static_cast<size_t>(j) + 1];
            v = std::max(v, (ax - cap[i]) / std::max(1.0, cap[i]));
        }
        for (int j = 0; j < n; ++j) v = std::max(v, -x[static_cast<size_t>(j) + 1]);
        return v;
    }
};

// Status 1 says every row and bound of the model holds within the stop
// tolerances, each on its own side's scale (the residual norms alone let
// one row of these carry the whole tolerance: rows off by up to 13 at
// x of 1e6 ended as optimal). A large finite optimum is never read as a ray.
TEST(RealLp, OptimalMeansEveryRowOfTheModelHolds) {
    zq::support::QuietLog quiet;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const ForestLp lp(seed, 36);
        Model m;
        const int x = lp.build(m);
        const Solved s = solve(m, x, lp.n + 1);
        EXPECT_NE(s.status, 3);
        if (s.status != 1) continue;
        EXPECT_LE(lp.violation(s.x), 2e-6);
        EXPECT_NEAR(s.x[0], lp.tStar, 1e-6 * lp.tStar);
    }
}

// The textbook LP whose one free column climbs to 1.02e7 was reported
// unbounded while still on its way: the multipliers pay for all of that
// descent, so no ray is certified, at loose or tight tolerances.
TEST(RealLp, LargeFiniteOptimumIsNoRay) {
    zq::support::QuietLog quiet;
    for (double tolerance : {1e-6, 1e-7}) {
        SCOPED_TRACE(tolerance);
        Handle m;
        ASSERT_EQ(admm_model_read(m.h, (std::string(ADMM_TEST_DATA_DIR) + "/forestmgt_dbf.admm.gz").c_str()), ADMM_OKAY);
        EXPECT_EQ(admm_set_int_opt(m.h, "solver_verbosity_level", 3), ADMM_OKAY);
        EXPECT_EQ(admm_set_int_opt(m.h, "admm_max_iteration", 30000), ADMM_OKAY);
        for (const char* name : {"termination_absolute_error_threshold", "termination_relative_error_threshold",
                                 "termination_relative_primal_dual_gap"})
            EXPECT_EQ(admm_set_double_opt(m.h, name, tolerance), ADMM_OKAY);
        ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
        int status = -1;
        double objective = 0.0;
        admm_get_int_attr(m.h, "status", &status);
        admm_get_double_attr(m.h, "objval", &objective);
        EXPECT_TRUE(status == 1 || status == 4) << status;
        if (status == 1) EXPECT_NEAR(objective, 10174643.185170107, 1e-5 * 10174643.185170107);
    }
}

// A min-cost flow over capacitated arcs with one uncapacitated cycle of
// negative cost: unbounded along the cycle, and said so within 500
// iterations at the default options.
TEST(RealLp, UnboundedFlowIsDetectedWithinFiveHundredIterations) {
    zq::support::QuietLog quiet;
    Handle m;
    ASSERT_EQ(admm_model_read(m.h, (std::string(ADMM_TEST_DATA_DIR) + "/unbounded_flow_cycle.admm.gz").c_str()),
              ADMM_OKAY);
    EXPECT_EQ(admm_set_int_opt(m.h, "solver_verbosity_level", 3), ADMM_OKAY);
    ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
    int status = -1, iterations = -1;
    admm_get_int_attr(m.h, "status", &status);
    admm_get_int_attr(m.h, "numiters", &iterations);
    EXPECT_EQ(status, 3);
    EXPECT_LE(iterations, 500);
}

// With the rows left as given (and Anderson acceleration off, as it was by
// default), the iterates are those of the solver before rows could be
// equilibrated, bit for bit: the hashes are of that solver's x after 450
// iterations (past its first penalty updates), with no stop allowed. They
// are of the dense x-step form; the lasso's 40 x 120 block now solves in
// its row space, whose x after the same iterations is the same to rounding.
TEST(RealLp, RowsAsGivenIterateAsBefore) {
#if defined(__clang__) || !defined(__GNUC__)
    GTEST_SKIP() << "the hashes are of this build's compiler, gcc";
#endif
    if (zq::support::kSanitized) GTEST_SKIP() << "the hashes are of a build without sanitizers";
    // OpenBLAS's AVX-512 kernels round some products apart from its AVX2
    // ones; ctest runs the AVX2 kernels wherever the CPU has them.
    if (std::strcmp(openblas_get_corename(), "Haswell") != 0)
        GTEST_SKIP() << "the hashes are of OpenBLAS's Haswell kernels, not " << openblas_get_corename();
    auto hashOf = [](const std::vector<double>& v) {
        std::uint64_t h = 1469598103934665603ull;
        for (double d : v) {
            std::uint64_t b;
            std::memcpy(&b, &d, sizeof b);
            for (int k = 0; k < 8; ++k) {
                h ^= (b >> (8 * k)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
        return h;
    };
    const conic::SocpData socp = conic::makeSocp(100, 3);
    const conic::LassoData lasso = conic::makeLasso(40, 120, 4);
    struct Case {
        const char* name;
        std::function<bool(SdkModel*, int*)> build;
        int n;
        std::uint64_t before;
    };
    const Case cases[] = {
        {"SOCP", [&](SdkModel* h, int* x) { return conic::buildSocp(h, socp, x); }, socp.n, 0x5d0e92234d31afabull},
        {"lasso", [&](SdkModel* h, int* x) { return conic::buildLasso(h, lasso, x); }, lasso.n, 0x91cfea1a315af861ull},
    };
    auto run = [](const Case& c, std::vector<double>& v) {
        Handle m;
        int x = -1;
        ASSERT_TRUE(c.build(m.h, &x));
        EXPECT_EQ(admm_set_int_opt(m.h, "data_equilibration_enable", 0), ADMM_OKAY);
        EXPECT_EQ(admm_set_int_opt(m.h, "anderson_acceleration_lookback", 0), ADMM_OKAY);
        for (const char* name : {"termination_absolute_error_threshold", "termination_relative_error_threshold",
                                 "termination_relative_primal_dual_gap"})
            EXPECT_EQ(admm_set_double_opt(m.h, name, 1e-16), ADMM_OKAY);
        EXPECT_EQ(admm_set_int_opt(m.h, "solver_verbosity_level", 3), ADMM_OKAY);
        EXPECT_EQ(admm_set_int_opt(m.h, "admm_max_iteration", 450), ADMM_OKAY);
        ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
        int iterations = -1;
        admm_get_int_attr(m.h, "numiters", &iterations);
        EXPECT_EQ(iterations, 450);
        v.assign(static_cast<size_t>(c.n), 0.0);
        ASSERT_EQ(admm_get_var_solution(m.h, x, v.data()), ADMM_OKAY);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> dense, chosen;
        QP::setRowSpaceChoice(false);
        run(c, dense);
        QP::setRowSpaceChoice(true);
        EXPECT_EQ(hashOf(dense), c.before);
        run(c, chosen);
        ASSERT_EQ(chosen.size(), dense.size());
        double scale = 1.0, off = 0.0;
        for (std::size_t j = 0; j < dense.size(); ++j) {
            scale = std::max(scale, std::fabs(dense[j]));
            off = std::max(off, std::fabs(chosen[j] - dense[j]));
        }
        EXPECT_LE(off, 1e-8 * scale);
    }
}

}  // namespace

}  // namespace real_lp_test
