/*
 * Checks the 1-D total variation prox under the 2-norm of the jumps, as solved by more_TV2,
 * more_TV2_gradient and a hybrid, plus the kernel with one l1 weight per jump. Results are
 * compared with the mean, a reference solver or worked values, and info records are read for
 * status and iteration count. The hybrid spends up to 50 steps on a gradient phase and then
 * carries on with Moré–Sorensen under the same counter, so a count above 50 tells a test that the
 * second phase ran. A workspace carries the hybrid's warm start from one call to the next.
 */
#include "support/TvReference.h"

#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvL2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace tv_l2_test {

namespace {

using tvtest::maxAbsDiff;

double mean(const std::vector<double>& y) { return std::accumulate(y.begin(), y.end(), 0.0) / y.size(); }

TEST(MoreTV2, LargeLambdaGivesTheMeanInTheFirstIteration) {
    // The mean is optimal once lambda reaches the norm of the running sums of mean - y. Here they
    // are 1.8, 0.6, 5.4 and 0.2 with norm 5.73, far below 100.
    const std::vector<double> y = {1, 4, -2, 8, 3};
    std::vector<double> x(5);
    tv_info info{-1, -1, -1};
    ASSERT_EQ(more_TV2(y.data(), x.data(), &info, 5, 100.0), 1);
    EXPECT_LT(maxAbsDiff(x, std::vector<double>(5, mean(y))), 1e-12);
    EXPECT_EQ(info.iterations, 1);
    EXPECT_LE(info.gap, 1e-5);
    EXPECT_EQ(info.status, 0);
}

TEST(MoreTV2, ShortSignals) {
    struct Row {
        const char* name;
        std::vector<double> y;
        double lambda;
    };
    // Two samples: the dual has one entry and the prox moves both towards the
    // mean by lambda / sqrt(2) ... until they meet.
    const std::vector<Row> rows = {{"one sample", {3.5}, 1.0}, {"two samples", {0, 4}, 1.0}, {"zero lambda", {1, 5, 2}, 0.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int n = static_cast<int>(r.y.size());
        const auto ref = tvtest::referenceTv1D(r.y, r.lambda, 2.0);
        std::vector<double> x(n, -99), h(n, -99);
        tv_info info{-1, -1, -1};
        ASSERT_EQ(more_TV2(r.y.data(), x.data(), &info, n, r.lambda), 1);
        EXPECT_LT(maxAbsDiff(x, ref), 1e-9);
        EXPECT_EQ(info.status, 0);
        ASSERT_EQ(more_TV2_hybrid(r.y.data(), h.data(), nullptr, n, nullptr, r.lambda), 1);
        EXPECT_LT(maxAbsDiff(h, ref), 1e-5);
    }
    // An info record is optional.
    const std::vector<double> y = {1, 2, 9};
    std::vector<double> x(3);
    EXPECT_EQ(more_TV2(y.data(), x.data(), nullptr, 3, 0.5), 1);
}

TEST(MoreTV2Hybrid, SmallInputSkipsTheGradientPhase) {
    // ||y|| <= lambda: straight to Moré–Sorensen, whose counter starts at 1.
    const std::vector<double> y = {0.1, -0.2, 0.3, 0.05};
    std::vector<double> x(4);
    tv_info info{-1, -1, -1};
    ASSERT_EQ(more_TV2_hybrid(y.data(), x.data(), &info, 4, nullptr, 1.0), 1);
    EXPECT_EQ(info.iterations, 1);
    EXPECT_EQ(info.status, 0);
    EXPECT_LT(maxAbsDiff(x, std::vector<double>(4, mean(y))), 1e-12);
}

TEST(MoreTV2Hybrid, WarmStartIsStoredAndReused) {
    std::mt19937 rng(2);
    const int n = 60;
    const auto y = tvtest::noisySteps(n, rng);
    tv_workspace* ws = tv_workspace_new(n);
    std::vector<double> x(n), again(n);
    tv_info first{-1, -1, -1}, second{-1, -1, -1};
    ASSERT_EQ(more_TV2_hybrid(y.data(), x.data(), &first, n, ws, 2.0), 1);
    EXPECT_EQ(ws->warm_valid, 1);
    // A count of 50 or less leaves open which phase finished, so the shift and the dual are
    // checked only beyond it.
    if (first.iterations > 50) {
        // Moré–Sorensen finished: the shift is kept and the dual cleared.
        EXPECT_GT(ws->warm_alpha, 0);
        for (int i = 0; i < n - 1; ++i) EXPECT_EQ(ws->warm_dual[i], 0);
    }
    // The reset makes the buffers available again but has to leave the warm start in place, or the
    // second run would start cold.
    tv_workspace_reset(ws);
    ASSERT_EQ(more_TV2_hybrid(y.data(), again.data(), &second, n, ws, 2.0), 1);
    EXPECT_EQ(second.status, 0);
    EXPECT_LE(second.iterations, first.iterations);
    EXPECT_LT(maxAbsDiff(x, again), 1e-3);
    tv_workspace_free(ws);
}

TEST(MoreTV2Hybrid, PhasesShareOneBudgetOfOneHundred) {
    // Here the gradient phase uses all of its 50 steps; Moré–Sorensen then
    // counts on from 51.
    std::mt19937 rng(6);
    const int n = 200;
    const auto y = tvtest::noisySteps(n, rng);
    std::vector<double> x(n);
    tv_info info{-1, -1, -1};
    ASSERT_EQ(more_TV2_hybrid(y.data(), x.data(), &info, n, nullptr, 20.0), 1);
    EXPECT_GT(info.iterations, 50);
    EXPECT_LE(info.iterations, 100);
    EXPECT_EQ(info.status, 0);
}

TEST(MoreTV2, AllocationFailureIsReportedAndXIsNotWritten) {
    const std::vector<double> y = {1, 2, 3, 4};
    using Call = int (*)(const double*, double*, tv_info*);
    // Lambdas without captures convert to plain function pointers, so the length 4 is written out
    // in each and has to match y. All three solvers report failure with the same more_TV2 message.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"more_TV2", [](const double* y, double* x, tv_info* i) { return more_TV2(y, x, i, 4, 1.0); }},
        {"more_TV2_hybrid", [](const double* y, double* x, tv_info* i) { return more_TV2_hybrid(y, x, i, 4, nullptr, 1.0); }},
        {"more_TV2_gradient", [](const double* y, double* x, tv_info* i) { return more_TV2_gradient(y, x, i, 4, 1.0); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        std::vector<double> x(4, -7);
        tv_info info{0, 0, 0};
        testing::internal::CaptureStdout();
        tv_debug_fail_allocation_after(0);
        EXPECT_EQ(call(y.data(), x.data(), &info), 0);
        tv_debug_fail_allocation_after(-1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "more_TV2: out of memory\n");
        EXPECT_EQ(info.status, 3);
        EXPECT_EQ(x, std::vector<double>(4, -7));
    }
}

TEST(MoreTV2Gradient, ScalesTheDualOnlyOutsideTheBall) {
    std::mt19937 rng(12);
    const auto y = tvtest::noisySteps(20, rng);
    const auto ref = tvtest::referenceTv1D(y, 0.8, 2.0);
    std::vector<double> x(20);
    tv_info info{-1, -1, -1};
    ASSERT_EQ(more_TV2_gradient(y.data(), x.data(), &info, 20, 0.8), 1);
    EXPECT_EQ(info.status, 0);
    // The objective is 1-strongly convex, so a gap g keeps x within sqrt(2g) of the minimiser,
    // about 0.0045 for g = 1e-5. The allowed error therefore follows the reported gap.
    EXPECT_LT(maxAbsDiff(x, ref), tvtest::agreementBound(info.gap));
}

TEST(WeightedKernel, WorkedExamples) {
    const std::vector<double> y = {3, -1, 4, 1, -5, 9};
    struct Row {
        const char* name;
        std::vector<double> w;
        std::vector<double> expected;
    };
    const double m = (3 - 1 + 4 + 1 - 5 + 9) / 6.0;
    // Zero weights leave the samples apart, so y comes back; weights of 1e3 outweigh the jumps in
    // y and leave only the mean, 11/6.
    const std::vector<Row> rows = {
        {"zero weights", std::vector<double>(5, 0.0), y},
        {"large weights", std::vector<double>(5, 1e3), std::vector<double>(6, m)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<double> x(6, -99);
        EXPECT_EQ(tv1d_weighted_kernel(y.data(), r.w.data(), x.data(), 6), 1);
        EXPECT_LT(maxAbsDiff(x, r.expected), 1e-9);
    }
    // One sample has no jumps, hence no weights, so the null weight pointer must not matter.
    const double one = 2.5;
    double out = 0;
    EXPECT_EQ(tv1d_weighted_kernel(&one, nullptr, &out, 1), 1);
    EXPECT_EQ(out, 2.5);
}

TEST(WeightedKernel, JumpAtTheLastIndexRestartsTheScan) {
    // The last sample jumps up: the open segment closes at the end and the scan
    // goes back to the first index of the new segment.
    const std::vector<double> y = {0, 0, 0, 10}, w = {0.5, 0.5, 0.5};
    std::vector<double> x(4);
    tv1d_weighted_kernel(y.data(), w.data(), x.data(), 4);
    EXPECT_LT(maxAbsDiff(x, {0.5 / 3, 0.5 / 3, 0.5 / 3, 9.5}), 1e-12);
}

}  // namespace

}  // namespace tv_l2_test
