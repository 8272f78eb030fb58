/*
 * Holds the 1-D total variation prox with an l1 penalty to hand-computed results, compares its
 * scan kernel with the queue kernel it can hand over to, and forces errors to see how they
 * surface. Allocation counts show which kernel ran, and an armed allocation failure shows what
 * happens when the queues cannot be had. Arming lives outside the test objects, so a test that
 * arms a failure disarms it with -1 before it ends. The last two tests put TVopt through a
 * rejected norm and a failing inner solver.
 */
#include "support/TvReference.h"

#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvL1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tv_l1_test {

namespace {

using tvtest::maxAbsDiff;

// Prefills the result with -99 so that an entry the prox leaves unwritten shows up as a large
// difference.
std::vector<double> l1Prox(const std::vector<double>& y, double lambda) {
    std::vector<double> x(y.size(), -99.0);
    tv1d_l1_prox(y.data(), static_cast<int>(y.size()), x.data(), lambda);
    return x;
}

TEST(TvL1Kernel, WorkedExamples) {
    struct Row {
        const char* name;
        std::vector<double> y;
        double lambda;
        std::vector<double> expected;
    };
    std::vector<double> ramp(10);
    for (int i = 0; i < 10; ++i) ramp[i] = i;
    // The prox pulls a segment by lambda at each jump, spread over its length. On the ramp with
    // lambda 1, samples 0 and 1 merge to 0.5 + 1/2 = 1, and 8 and 9 to 8.5 - 1/2 = 8; in between,
    // the pulls from both sides cancel. With lambda 0.6 the ends stay single: 0.6 and 9 - 0.6 =
    // 8.4.
    const std::vector<Row> rows = {
        {"single sample", {4.5}, 3.0, {4.5}},
        {"zero lambda", {1, -2, 5, 0}, 0.0, {1, -2, 5, 0}},
        {"two steps", {0, 0, 3, 3}, 1.0, {0.5, 0.5, 2.5, 2.5}},
        {"huge lambda gives the mean", {1, 5, -3, 9, 2}, 1e6, {2.8, 2.8, 2.8, 2.8, 2.8}},
        {"ramp, lambda 1", ramp, 1.0, {1, 1, 2, 3, 4, 5, 6, 7, 8, 8}},
        {"ramp, lambda 0.6", ramp, 0.6, {0.6, 1, 2, 3, 4, 5, 6, 7, 8, 8.4}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rounding grows with lambda, which enters every running sum.
        EXPECT_LT(maxAbsDiff(l1Prox(r.y, r.lambda), r.expected), 1e-12 * (1 + r.lambda));
    }
}

TEST(TvL1Kernel, HandOverToQueueGivesTheSameMinimiser) {
    // Exponent 0 hands over at the first chance, 100 never does.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 2 + trial * 7;
        const auto y = trial % 2 ? tvtest::noisySteps(n, rng) : tvtest::gaussian(n, rng);
        const double lambda = 0.05 + 0.1 * (trial % 13);
        std::vector<double> early(n), never(n), queue(n);
        tv1d_kernel(y.data(), n, early.data(), lambda, 0.0);
        tv1d_kernel(y.data(), n, never.data(), lambda, 100.0);
        ASSERT_EQ(tv1d_queue_prox(y.data(), n, queue.data(), lambda), 1);
        EXPECT_LT(maxAbsDiff(early, never), 1e-9);
        EXPECT_LT(maxAbsDiff(queue, never), 1e-9);
    }
}

TEST(TvL1Kernel, RampHandsOverToTheQueueKernel) {
    // The ramp restarts the scan at every sample; with a cut-off of n^1.05
    // the queue kernel takes over, and it allocates its queues.
    std::vector<double> y(10);
    for (int i = 0; i < 10; ++i) y[i] = i;
    const long before = tv_debug_allocation_count();
    l1Prox(y, 1.0);
    EXPECT_GT(tv_debug_allocation_count(), before);
    // The ramp has raised the counter, so a new base is needed; equality after the two-step signal
    // shows that its scan finished without queues.
    const long noise = tv_debug_allocation_count();
    l1Prox({0, 0, 3, 3}, 1.0);
    EXPECT_EQ(tv_debug_allocation_count(), noise);
}

TEST(TvL1Kernel, FailedHandOverFinishesByTheScan) {
    std::vector<double> y(10);
    for (int i = 0; i < 10; ++i) y[i] = i;
    testing::internal::CaptureStdout();
    tv_debug_fail_allocation_after(0);
    const auto x = l1Prox(y, 1.0);
    tv_debug_fail_allocation_after(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tv1d_queue_kernel: insufficient memory\n");
    EXPECT_LT(maxAbsDiff(x, {1, 1, 2, 3, 4, 5, 6, 7, 8, 8}), 1e-12);
}

TEST(TvL1QueueKernel, OffsetExamples) {
    struct Row {
        std::vector<double> y;
        double lambda, offset;
        std::vector<double> expected;
    };
    // Each result is as if the offset were subtracted from the first sample. For {3, 0, 0} with
    // offset -1 that sample becomes 4, the jump takes lambda 1 off it, giving 3, and the other two
    // share the 1 as 0.5 each.
    const std::vector<Row> rows = {
        {{0, 0}, 1, 1, {-0.5, -0.5}},
        {{0, 0}, 1, 0.5, {-0.25, -0.25}},
        {{3, 0, 0}, 1, -1, {3, 0.5, 0.5}},
        {{7}, 1, 0.75, {7}},  // a single sample ignores the offset
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        std::vector<double> x(r.y.size());
        ASSERT_EQ(tv1d_queue_kernel(r.y.data(), static_cast<int>(r.y.size()), x.data(), r.lambda, r.offset), 1);
        EXPECT_LT(maxAbsDiff(x, r.expected), 1e-12);
    }
}

TEST(TvL1QueueKernel, AllocationFailureIsReported) {
    // lambda 0.5 leaves jumps (at 1 the answer is the constant mean, found
    // without the queues).
    const std::vector<double> y = {1, 2, 3};
    std::vector<double> x(3, -7.0);
    testing::internal::CaptureStdout();
    tv_debug_fail_allocation_after(0);
    // Called directly, the queue kernel has no scan to fall back on and must return 0, unlike the
    // prox above.
    const int rc = tv1d_queue_kernel(y.data(), 3, x.data(), 0.5, 0.0);
    tv_debug_fail_allocation_after(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tv1d_queue_kernel: insufficient memory\n");
    EXPECT_EQ(rc, 0);
}

TEST(TVopt, RejectsNormsBelowOne) {
    const std::vector<double> y = {1, 2, 3};
    std::vector<double> x = {-7, -7, -7};
    // Starting at 5 proves that the status 3 below was written by the rejected call.
    tv_info info{5, 5, 5};
    testing::internal::CaptureStdout();
    EXPECT_EQ(TVopt(y.data(), x.data(), &info, 3, nullptr, 1.0, 0.5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TVopt: TV only works for norms p >= 1\n");
    EXPECT_EQ(info.status, 3);
    EXPECT_EQ(x, std::vector<double>({-7, -7, -7}));
}

TEST(TVopt, PassesOnTheFailureOfItsInnerSolver) {
    // p = 2 with a workspace too short for the signal cannot run.
    const std::vector<double> y = {1, 5, 2, 8};
    std::vector<double> x(4);
    tv_workspace* ws = tv_workspace_new(2);
    tv_info info{0, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(TVopt(y.data(), x.data(), &info, 4, ws, 1.0, 2.0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.status, 3);
    tv_workspace_free(ws);
}

}  // namespace

}  // namespace tv_l1_test
