// A lasso with far more columns than rows, through the whole run:
//   minimise |A x - y|^2 + lambda |x|_1,  A dense 3 x 200,000 (4.8 MB).
// A fresh process (this test program again, running only this case) solves
// it under an address-space limit of 1 GB, where the x step's n x n form
// alone would need 320 GB. The check is computed here, from the dual: for
// any u with |A'u|_inf <= lambda, -|u|^2/4 - u'y is a lower bound of the
// optimum (the dual is max over u in R^m, the row space), so a solution
// whose objective is within 1e-4 of the bound at u = 2 (A x - y), scaled
// into that set, is within 1e-4 of the optimum. The optimality conditions
// (the gradient 2 A'(A x - y) against lambda) are checked too.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "admm.h"
#include "support/ChildRun.h"
#include "support/ConicModels.h"
#include "support/Sanitizers.h"

namespace wide_lasso_test {

namespace {

using zq::support::kSanitized;

// Regression with more features than samples: rows of unit length (A of
// N(0, 1/n) entries), y = A x0 + noise for an x0 of two nonzeros, lambda
// half the largest |2 a_j'y| (above it the optimum is 0).
conic::LassoData wideLasso(int m, int n, unsigned seed) {
    conic::LassoData l;
    l.m = m;
    l.n = n;
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    l.M.resize(static_cast<std::size_t>(m) * n);
    for (double& v : l.M) v = normal(gen) / std::sqrt(static_cast<double>(n));
    const double amplitude = std::sqrt(static_cast<double>(n));
    l.y.assign(static_cast<std::size_t>(m), 0.0);
    for (int i = 0; i < m; ++i) {
        const double* row = l.M.data() + static_cast<std::size_t>(i) * n;
        l.y[static_cast<std::size_t>(i)] =
            amplitude * (2.0 * row[7] - 1.5 * row[n / 2]) + 0.01 * normal(gen);
    }
    double top = 0.0;
    for (int j = 0; j < n; ++j) {
        double g = 0.0;
        for (int i = 0; i < m; ++i)
            g += l.M[static_cast<std::size_t>(i) * n + j] * l.y[static_cast<std::size_t>(i)];
        top = std::max(top, std::fabs(2.0 * g));
    }
    l.lambda = 0.5 * top;
    return l;
}

double entry(const conic::LassoData& l, int i, int j) {
    return l.M[static_cast<std::size_t>(i) * l.n + j];
}

// The objective, and the gradient of its smooth part, 2 A'(A x - y).
double objective(const conic::LassoData& l, const std::vector<double>& x,
                 std::vector<double>* gradient) {
    std::vector<double> r(static_cast<std::size_t>(l.m));
    double f = 0.0;
    for (int i = 0; i < l.m; ++i) {
        double v = -l.y[static_cast<std::size_t>(i)];
        for (int j = 0; j < l.n; ++j) v += entry(l, i, j) * x[static_cast<std::size_t>(j)];
        r[static_cast<std::size_t>(i)] = v;
        f += v * v;
    }
    for (double v : x) f += l.lambda * std::fabs(v);
    if (gradient) {
        gradient->assign(static_cast<std::size_t>(l.n), 0.0);
        for (int i = 0; i < l.m; ++i)
            for (int j = 0; j < l.n; ++j)
                (*gradient)[static_cast<std::size_t>(j)] +=
                    2.0 * entry(l, i, j) * r[static_cast<std::size_t>(i)];
    }
    return f;
}

// The dual bound at u = 2 (A x - y) scaled into |A'u|_inf <= lambda.
double dualBound(const conic::LassoData& l, const std::vector<double>& x) {
    std::vector<double> u(static_cast<std::size_t>(l.m));
    for (int i = 0; i < l.m; ++i) {
        double v = -l.y[static_cast<std::size_t>(i)];
        for (int j = 0; j < l.n; ++j) v += entry(l, i, j) * x[static_cast<std::size_t>(j)];
        u[static_cast<std::size_t>(i)] = 2.0 * v;
    }
    double top = 0.0;
    for (int j = 0; j < l.n; ++j) {
        double g = 0.0;
        for (int i = 0; i < l.m; ++i) g += entry(l, i, j) * u[static_cast<std::size_t>(i)];
        top = std::max(top, std::fabs(g));
    }
    const double t = top > l.lambda ? l.lambda / top : 1.0;
    double d = 0.0;
    for (int i = 0; i < l.m; ++i) {
        const double ui = t * u[static_cast<std::size_t>(i)];
        d -= ui * ui / 4.0 + ui * l.y[static_cast<std::size_t>(i)];
    }
    return d;
}

// Solves and checks the solution against the dual bound and the optimality
// conditions; an empty text when it is at the optimum.
std::string solveAndCheck(int m, int n) {
    const conic::LassoData l = wideLasso(m, n, 4);
    SdkModel* h = nullptr;
    admm_create(&h, "wide lasso", nullptr, nullptr);
    admm_set_int_opt(h, "admm_max_iteration", 20000);
    admm_set_double_opt(h, "termination_relative_primal_dual_gap", 1e-6);
    int xv = -1;
    if (!conic::buildLasso(h, l, &xv)) return "the model could not be built";
    const char* msg = nullptr;
    const int code = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    if (code != ADMM_OKAY)
        return std::string("optimize: ") + admm_explain_err(code) + " " + (msg ? msg : "");
    int status = -1;
    admm_get_int_attr(h, "status", &status);
    std::vector<double> x(static_cast<std::size_t>(n));
    const int got = admm_get_var_solution(h, xv, x.data());
    admm_destroy(h);
    if (got != ADMM_OKAY) return "no solution";
    if (status != 1) return "status " + std::to_string(status);
    std::vector<double> g;
    const double p = objective(l, x, &g), d = dualBound(l, x);
    const double gap = (p - d) / std::max(1.0, std::fabs(p));
    // Where x is clearly nonzero its gradient is -lambda sign(x); elsewhere
    // within lambda.
    double largest = 0.0, violation = 0.0;
    for (double v : x) largest = std::max(largest, std::fabs(v));
    for (int j = 0; j < n; ++j) {
        const double xj = x[static_cast<std::size_t>(j)], gj = g[static_cast<std::size_t>(j)];
        const double off = std::fabs(xj) > 1e-3 * largest
                               ? std::fabs(gj + l.lambda * (xj > 0 ? 1.0 : -1.0))
                               : std::max(0.0, std::fabs(gj) - l.lambda);
        violation = std::max(violation, off / l.lambda);
    }
    if (gap > 1e-4 || gap < -1e-12 || violation > 1e-3) {
        char text[200];
        std::snprintf(
            text, sizeof text,
            "solution off the optimum: duality gap %.3g, optimality conditions off by %.3g", gap,
            violation);
        return text;
    }
    return "";
}

[[noreturn]] void solveUnderLimit(int fd) {
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = rlim_t(1) << 30;
    setrlimit(RLIMIT_AS, &lim);
    const std::string err = solveAndCheck(3, 200000);
    if (!err.empty() && write(fd, err.data(), err.size()) < 0) _exit(3);
    _exit(err.empty() ? 0 : 1);
}

TEST(WideLasso, ThreeRowsAndTwoHundredThousandColumnsSolveUnderOneGigabyte) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not hold under a sanitizer";
    if (const char* fd = std::getenv("ADMM_WIDE_LASSO_FD")) solveUnderLimit(std::atoi(fd));
    int status = 0;
    std::string report;
    // Address space, not memory, is limited: each thread's malloc arena
    // reserves 64 MB of it, so the child keeps to two of each.
    ASSERT_NO_FATAL_FAILURE(zq::support::rerunTestInChild(
        "ADMM_WIDE_LASSO_FD",
        {{"MALLOC_ARENA_MAX", "2"}, {"OMP_NUM_THREADS", "2"}, {"OPENBLAS_NUM_THREADS", "2"}, {"ZQ_THREADPOOL_THREADS", "2"}},
        status, report));
    ASSERT_TRUE(WIFEXITED(status))
        << "the child died (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

// Smaller wide and tall lassos in this process, the same check: the row
// space (few rows) and the dense form (rows past half the columns)
// reach the same optimum.
TEST(WideLasso, WideAndTallShapesReachTheirOptimum) {
    for (const auto& [m, n] : {std::pair<int, int>{3, 2000}, {20, 500}, {120, 200}}) {
        SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
        EXPECT_EQ(solveAndCheck(m, n), "");
    }
}

}  // namespace

}  // namespace wide_lasso_test
