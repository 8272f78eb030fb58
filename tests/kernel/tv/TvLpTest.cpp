/*
 * Tests the iterative solvers for total variation under a general p-norm, the weighted solver
 * PN_TV1 and the Lp ball projection, mainly on edge cases: penalties so large that the mean is
 * returned at once, signals of one or two samples, warm starts and failed allocations. The p-norm
 * solvers share one signature and run from a common table. The failure tests count a run's
 * allocations, or know them beforehand, then arm one by its index, run, and disarm with -1.
 * Workspaces keep a warm start across a reset, while buffers taken earlier are handed out again.
 */
#include "support/TvReference.h"

#include "kernel/tv/LpBall.h"
#include "kernel/tv/PnTv1.h"
#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvL2.h"
#include "kernel/tv/TvLp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace tv_lp_test {

namespace {

using tvtest::maxAbsDiff;
using LpSolver = int (*)(const double*, double*, tv_info*, int, tv_workspace*, double, double);

// The solvers take a further tolerance parameter with a default. A default is not part of a
// function's type, so the seven-argument pointer cannot refer to them directly and
// atDefaultTolerance supplies an adapter.
const std::vector<std::pair<const char*, LpSolver>>& lpSolvers() {
    static const std::vector<std::pair<const char*, LpSolver>> all = {
        {"GP_TVp", tvtest::atDefaultTolerance<GP_TVp>},
        {"GPFW_TVp", tvtest::atDefaultTolerance<GPFW_TVp>},
        {"OGP_TVp", tvtest::atDefaultTolerance<OGP_TVp>},
        {"FISTA_TVp", tvtest::atDefaultTolerance<FISTA_TVp>},
        {"FW_TVp", tvtest::atDefaultTolerance<FW_TVp>}};
    return all;
}

TEST(TvLp, InactiveConstraintGivesTheMeanWithoutIterating) {
    // The running sums of mean - y are 1, 0 and 4. Their dual norm is about 4.0 for p = 1.5 and
    // 4.3 for p = 3, so a lambda of 50 does not bind and the mean needs no iteration.
    const std::vector<double> y = {1, 3, -2, 6};
    const double mean = 2;
    for (const auto& [name, solve] : lpSolvers()) {
        for (double p : {1.5, 3.0}) {
            SCOPED_TRACE(testing::Message() << name << " p " << p);
            std::vector<double> x(4);
            tv_info info{-1, -1, -1};
            ASSERT_EQ(solve(y.data(), x.data(), &info, 4, nullptr, 50.0, p), 1);
            EXPECT_LT(maxAbsDiff(x, std::vector<double>(4, mean)), 1e-12);
            EXPECT_EQ(info.iterations, 0);
            EXPECT_EQ(info.status, 0);
        }
    }
}

TEST(TvLp, GPFWHandsNormsAboveTenToGP) {
    std::mt19937 rng(3);
    const auto y = tvtest::noisySteps(25, rng);
    std::vector<double> a(25), b(25);
    tv_info ia, ib;
    ASSERT_EQ(GPFW_TVp(y.data(), a.data(), &ia, 25, nullptr, 0.8, 12.0), 1);
    ASSERT_EQ(GP_TVp(y.data(), b.data(), &ib, 25, nullptr, 0.8, 12.0), 1);
    // Equal to the last bit, not just close: above 10 GPFW_TVp has to run the very steps of
    // GP_TVp, as an iteration of its own would be expected to round differently.
    EXPECT_EQ(a, b);
    EXPECT_EQ(ia.iterations, ib.iterations);
}

TEST(TvLp, ShortSignalsAndFirstIterationConvergence) {
    for (const auto& [name, solve] : lpSolvers()) {
        SCOPED_TRACE(name);
        const std::vector<double> two = {0, 3};
        std::vector<double> x(2, -1);
        tv_info info{-1, -1, -1};
        ASSERT_EQ(solve(two.data(), x.data(), &info, 2, nullptr, 1.0, 1.5), 1);
        // One difference: every p-norm is |x1 - x0|, so the prox is the l1 one.
        EXPECT_LT(maxAbsDiff(x, {1, 2}), tvtest::agreementBound(info.gap));
        const double one = 4;
        double out = 0;
        ASSERT_EQ(solve(&one, &out, &info, 1, nullptr, 1.0, 1.5), 1);
        EXPECT_EQ(out, 4);
    }
    // A constraint barely active: the start projection is already optimal.
    const std::vector<double> y = {0, 1, 3, 2, 5};
    std::vector<double> x(5);
    tv_info info{-1, -1, -1};
    // The least-squares dual is u_i = sum_{j <= i} (mean - y_j) = (2.2, 3.4, 2.6, 2.8).
    ASSERT_EQ(GP_TVp(y.data(), x.data(), &info, 5, nullptr, (1 - 1e-7) * std::sqrt(31.0), 2.0), 1);
    // The dual's norm is sqrt(31), about 5.568, and lambda lies some 5.6e-7 below it. The
    // constraint is thus active, which rules out the zero-iteration path, yet the first iterate
    // already meets the gap.
    EXPECT_EQ(info.iterations, 1);
    EXPECT_EQ(info.status, 0);
}

TEST(TvLp, ResetsTheCallersWorkspace) {
    std::mt19937 rng(7);
    const int n = 12;
    const auto y = tvtest::gaussian(n, rng);
    tv_workspace* ws = tv_workspace_new(n);
    double* mine = tv_workspace_take_doubles(ws);
    mine[0] = 12345;
    std::vector<double> x(n);
    ASSERT_EQ(GP_TVp(y.data(), x.data(), nullptr, n, ws, 0.5, 1.5), 1);
    // The solver took the same buffer again after its reset and wrote over the mark. Reading mine
    // is still valid because the workspace owns it until it is freed.
    EXPECT_NE(mine[0], 12345);
    EXPECT_EQ(ws->double_buffers[0], mine);
    tv_workspace_free(ws);
}

// Every single failed allocation either makes the solver report failure, with
// a message and status 3, or leaves its result exactly as without it.
TEST(TvSolvers1D, AllocationFailuresAreReportedNeverHidden) {
    std::mt19937 rng(13);
    const int n = 9;
    const auto y = tvtest::noisySteps(n, rng);
    const std::vector<double> w(n - 1, 0.6);
    using Run = std::function<int(double*, tv_info*, tv_workspace*)>;
    std::vector<std::pair<std::string, Run>> runs;
    // The closures outlive this loop, so solve and p are copied into them. solve needs an
    // init-capture because C++17 does not let a lambda capture a structured binding by name.
    for (const auto& [name, solve] : lpSolvers())
        for (double p : {1.5, 3.0})
            runs.push_back({std::string(name) + " p " + std::to_string(p),
                            [&, solve = solve, p](double* x, tv_info* i, tv_workspace* ws) {
                                return solve(y.data(), x, i, n, ws, 0.6, p);
                            }});
    runs.push_back({"more_TV2_hybrid", [&](double* x, tv_info* i, tv_workspace* ws) {
                        return more_TV2_hybrid(y.data(), x, i, n, ws, 0.6);
                    }});
    runs.push_back({"PN_TV1", [&](double* x, tv_info* i, tv_workspace* ws) {
                        return PN_TV1(y.data(), w.data(), x, i, n, ws, 0.05);
                    }});
    runs.push_back({"LPp_project", [&](double* x, tv_info* i, tv_workspace* ws) {
                        std::vector<double> v = y;
                        return LPp_project(v.data(), x, i, n, ws, 0.6, 1.7);
                    }});
    for (const auto& [name, run] : runs) {
        for (bool withWorkspace : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << (withWorkspace ? " with workspace" : ""));
            std::vector<double> clean(n);
            tv_info info{-1, -1, -1};
            tv_workspace* ws = withWorkspace ? tv_workspace_new(n) : nullptr;
            // Read after the workspace exists, so used counts just the run's own allocations. The
            // loop below arms after creating its workspace for the same reason, which keeps index
            // k aligned with this count.
            const long before = tv_debug_allocation_count();
            ASSERT_EQ(run(clean.data(), &info, ws), 1);
            const long used = tv_debug_allocation_count() - before;
            tv_workspace_free(ws);
            for (long k = 0; k < used; ++k) {
                SCOPED_TRACE(testing::Message() << "allocation " << k);
                // A fresh workspace for each k, since a used one may hold buffers or a warm start
                // and so change both the allocations and the result.
                ws = withWorkspace ? tv_workspace_new(n) : nullptr;
                std::vector<double> x(n, -1e9);
                tv_info fi{-1, -1, -1};
                testing::internal::CaptureStdout();
                tv_debug_fail_allocation_after(k);
                const int rc = run(x.data(), &fi, ws);
                tv_debug_fail_allocation_after(-1);
                const std::string out = testing::internal::GetCapturedStdout();
                if (rc == 0) {
                    EXPECT_EQ(fi.status, 3);
                    EXPECT_NE(out, "");
                } else {
                    // A run that gets round the failed allocation has to match the clean one bit
                    // for bit; with x preset to -1e9, an unwritten entry would show.
                    EXPECT_EQ(x, clean);
                }
                tv_workspace_free(ws);
            }
        }
    }
}

TEST(TvLp, FailureMessages) {
    const std::vector<double> y = {1, 4, 2, 8, 5};
    std::vector<double> x(5);
    struct Row {
        LpSolver solve;
        // Counted from the moment of arming, 0 being the next allocation, so a change to the
        // scratch arrays of GP_TVp shifts the index 10 below.
        long failAt;
        const char* message;
    };
    // Allocation 0 is the first working vector; with four working vectors and
    // a six-part inner workspace, allocation 10 is the start projection's.
    const std::vector<Row> rows = {
        {tvtest::atDefaultTolerance<GP_TVp>, 0, "GP_TVp: out of memory\n"},
        {tvtest::atDefaultTolerance<GPFW_TVp>, 0, "GPFW_TVp: out of memory\n"},
        {tvtest::atDefaultTolerance<FW_TVp>, 0, "FW_TVp: Error retrieving memory from workspace\n"},
        {tvtest::atDefaultTolerance<GP_TVp>, 10, "LPp_project: insufficient memory\nGP_TVp: error when invoking Lp ball projection subroutine\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        tv_info info{0, 0, 0};
        testing::internal::CaptureStdout();
        tv_debug_fail_allocation_after(r.failAt);
        EXPECT_EQ(r.solve(y.data(), x.data(), &info, 5, nullptr, 0.5, 1.5), 0);
        tv_debug_fail_allocation_after(-1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message);
        EXPECT_EQ(info.status, 3);
    }
}

TEST(PNTV1, LargeWeightsGiveTheMeanWithoutIterating) {
    // The running sums of mean - y are 1, -4 and 0, all within the bounds of 50 that the weights
    // put on the dual.
    const std::vector<double> y = {2, 8, -1, 3}, w = {50, 50, 50};
    std::vector<double> x(4);
    tv_info info{-1, -1, -1};
    ASSERT_EQ(PN_TV1(y.data(), w.data(), x.data(), &info, 4, nullptr, 0.05), 1);
    EXPECT_LT(maxAbsDiff(x, std::vector<double>(4, 3.0)), 1e-12);
    EXPECT_EQ(info.iterations, 0);
    EXPECT_EQ(info.status, 0);
}

TEST(PNTV1, WarmStartFromTheWorkspace) {
    std::mt19937 rng(19);
    const int n = 40;
    const auto y = tvtest::noisySteps(n, rng);
    const std::vector<double> w(n - 1, 0.7);
    tv_workspace* ws = tv_workspace_new(n);
    std::vector<double> cold(n), warm(n);
    tv_info first{-1, -1, -1}, second{-1, -1, -1};
    ASSERT_EQ(PN_TV1(y.data(), w.data(), cold.data(), &first, n, ws, 0.05), 1);
    EXPECT_EQ(ws->warm_valid, 1);
    for (int i = 0; i < n - 1; ++i) EXPECT_LE(std::fabs(ws->warm_dual[i]), 0.7);
    tv_workspace_reset(ws);
    ASSERT_EQ(PN_TV1(y.data(), w.data(), warm.data(), &second, n, ws, 0.05), 1);
    // The stored dual is already optimal for the same input, so at most one iteration is left to
    // confirm it.
    EXPECT_LE(second.iterations, 1);
    EXPECT_LT(maxAbsDiff(cold, warm), 1e-9);
    // A stored dual beyond the new, smaller bounds is clipped to them.
    const std::vector<double> small(n - 1, 0.2);
    tv_workspace_reset(ws);
    ASSERT_EQ(PN_TV1(y.data(), small.data(), warm.data(), &second, n, ws, 0.05), 1);
    EXPECT_LT(maxAbsDiff(warm, tvtest::referenceWeightedTv1D(y, small)), 1e-6);
    tv_workspace_free(ws);
}

}  // namespace

}  // namespace tv_lp_test
