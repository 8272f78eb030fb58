// Whole solves through the C interface on dense models big enough that the
// solver cuts its products, factorisations and TV sweeps over threads: the
// same bits for every thread count, and the second-order-cone program ends
// by itself at default options, accurate against its known optimum.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModelBuilder.h"
#include "support/ConicModels.h"
#include "util/ParallelFor.h"

namespace solver_threads_test {

namespace {

struct Solved {
    int rc = -1, status = -1, iterations = -1;
    std::vector<double> x;
};

// Builds with `build` (which names the variable to read) and solves.
Solved solve(const std::function<bool(SdkModel*, int*)>& build, int size, std::vector<std::pair<const char*, int>> opts = {}) {
    e2e::Handle m;
    Solved s;
    int x = -1;
    if (!build(m.h, &x)) {
        ADD_FAILURE() << "model not built";
        return s;
    }
    EXPECT_EQ(admm_set_int_opt(m.h, "solver_verbosity_level", 3), ADMM_OKAY);
    for (const auto& [name, value] : opts) EXPECT_EQ(admm_set_int_opt(m.h, name, value), ADMM_OKAY) << name;
    s.rc = admm_optimize(m.h, nullptr, nullptr, nullptr, nullptr);
    admm_get_int_attr(m.h, "status", &s.status);
    admm_get_int_attr(m.h, "numiters", &s.iterations);
    s.x.assign(static_cast<std::size_t>(size), 0.0);
    EXPECT_EQ(admm_get_var_solution(m.h, x, s.x.data()), ADMM_OKAY);
    return s;
}

class SolverThreads : public ::testing::Test {
protected:
    void TearDown() override { threadpool::setSolverThreadCount(0); }
};

TEST_F(SolverThreads, SolutionsAreTheSameBitsForEveryThreadCount) {
    const conic::SocpData socp = conic::makeSocp(400, 3);
    const conic::LassoData lasso = conic::makeLasso(200, 800, 4);
    const conic::TvData tv = conic::makeTv(80, 80, 5);
    struct Case {
        const char* label;
        std::function<bool(SdkModel*, int*)> build;
        int size;
        std::vector<std::pair<const char*, int>> opts;
    };
    const std::vector<Case> cases = {
        {"SOCP", [&](SdkModel* h, int* x) { return conic::buildSocp(h, socp, x); }, socp.n, {}},
        {"SOCP, Jacobi order", [&](SdkModel* h, int* x) { return conic::buildSocp(h, socp, x); }, socp.n,
         {{"sub_problem_solving_order", 1}, {"admm_max_iteration", 200}}},
        {"lasso", [&](SdkModel* h, int* x) { return conic::buildLasso(h, lasso, x); }, lasso.n, {}},
        {"TV2D", [&](SdkModel* h, int* x) { return conic::buildTv(h, tv, x); }, tv.R * tv.C,
         {{"admm_max_iteration", 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Solved first;
        for (int threads : {1, 2, 4}) {
            threadpool::setSolverThreadCount(threads);
            const Solved s = solve(c.build, c.size, c.opts);
            ASSERT_EQ(s.rc, 0) << threads << " threads";
            if (threads == 1) {
                first = s;
                continue;
            }
            EXPECT_EQ(s.status, first.status) << threads << " threads";
            EXPECT_EQ(s.iterations, first.iterations) << threads << " threads";
            EXPECT_EQ(std::memcmp(s.x.data(), first.x.data(), s.x.size() * sizeof(double)), 0) << threads << " threads";
        }
    }
}

// The dense SOCP family (K = sqrt(n) cones over a dense n-vector) stops by
// its own test before the iteration cap, with the objective and the cones'
// feasibility accurate to a few 1e-6 (1e-5 for the cones) against the
// optimum it was built from. With entries of unit size the passes scale the cone rows unevenly, copy
// the cone variables, and the x side holds nothing but zero terms: the dual
// test's scale must then come from the z side (on A'u alone this model runs
// to the cap).
TEST_F(SolverThreads, ConeProgramEndsByConvergenceAtDefaultOptions) {
    struct Case {
        int n;
        double dataScale;
    };
    for (const Case c : {Case{400, 0.0}, Case{100, 1.0}}) {
        SCOPED_TRACE(::testing::Message() << "n = " << c.n << ", data scale " << c.dataScale);
        const int n = c.n;
        const conic::SocpData socp = conic::makeSocp(n, 1, c.dataScale);
        const Solved s = solve([&](SdkModel* h, int* x) { return conic::buildSocp(h, socp, x); }, n);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.status, 1);
        EXPECT_LT(s.iterations, 1000);
        const conic::SocpAccuracy a = conic::socpAccuracy(socp, s.x);
        EXPECT_LT(a.objectiveError, 5e-6);
        EXPECT_LT(a.violation, 2e-5);
    }
}

}  // namespace

}  // namespace solver_threads_test
