// Linear programs as users write them: fixed and bounded columns, rows met
// only at the end of their activity range, equality and inequality blocks on
// one variable. Every optimum is derived in the test from how the data were
// built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "support/QuietLog.h"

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

}  // namespace
