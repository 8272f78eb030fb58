/*
 * Checks projections onto Lp balls, the prox of the p-norm and the small helpers beneath them,
 * using hand-worked values and a separate reference projection. The two main routines are linked:
 * for an exponent such as 1.5, LPp_project hands the work to PN_LPp, so a failure there surfaces
 * through both. The prox is checked through the projection onto the dual ball, since the two add
 * up to y. Both routines take y through a mutable pointer, so the tests compare it with a copy
 * afterwards. Tests that make an allocation fail set the counter back to -1 right after the call.
 */
#include "support/TvReference.h"

#include "kernel/tv/LpBall.h"
#include "kernel/tv/TvAlloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lp_ball_test {

namespace {

using tvtest::maxAbsDiff;

TEST(LpNorm, ThresholdsAndZero) {
    const std::vector<double> v = {3, -4, 1};
    // An exponent this close to 1 gives the plain sum 3 + 4 + 1 = 8, and 150 gives the largest
    // magnitude, 4.
    EXPECT_DOUBLE_EQ(lp_norm(v.data(), 3, 1.001), 8);
    EXPECT_DOUBLE_EQ(lp_norm(v.data(), 3, 150), 4);
    EXPECT_NEAR(lp_norm(v.data(), 3, 2), std::sqrt(26.0), 1e-14);
    EXPECT_NEAR(lp_norm(v.data(), 3, 3), std::cbrt(27.0 + 64 + 1), 1e-13);
    const std::vector<double> zero(3, 0.0);
    for (double p : {1.0, 1.5, 2.0, 7.0, 200.0}) EXPECT_EQ(lp_norm(zero.data(), 3, p), 0);
    EXPECT_EQ(lp_norm(v.data(), 0, 2), 0);
}

TEST(LpBall, SignAndDescendingOrder) {
    EXPECT_EQ(tv_sign(-2), -1);
    EXPECT_EQ(tv_sign(0.0), 0);
    // NaN counts as neither positive nor negative, while a value as small as 1e-300 still has a
    // sign: no tolerance is applied around zero.
    EXPECT_EQ(tv_sign(NAN), 0);
    EXPECT_EQ(tv_sign(1e-300), 1);
    std::vector<double> v = {1, 5, -2, 5, 3};
    std::qsort(v.data(), v.size(), sizeof(double), descending_compare);
    EXPECT_EQ(v, std::vector<double>({5, 5, 3, 1, -2}));
}

TEST(LP1Project, InsideOnBoundaryAndZeroRadius) {
    const std::vector<double> y = {0.5, -1.5, 2.0, -0.25};
    std::vector<double> x(4);
    // The 1-norm of y is 4.25, below the radius 10, so the point must come back exactly as it went
    // in.
    ASSERT_EQ(LP1_project(y.data(), x.data(), 4, nullptr, 10.0), 1);
    EXPECT_EQ(x, y);
    ASSERT_EQ(LP1_project(y.data(), x.data(), 4, nullptr, 0.0), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(x[i], 0.0);
        // A negative entry shrinks to -0.0, which compares equal to 0.0, so the sign needs a check
        // of its own.
        EXPECT_EQ(std::signbit(x[i]), y[i] < 0);
    }
    // A negative radius is not reported as an error; the call succeeds and gives zero.
    ASSERT_EQ(LP1_project(y.data(), x.data(), 4, nullptr, -1.0), 1);
    EXPECT_EQ(x[1], 0.0);
    // Radius 2: threshold 0.75 gives (0, -0.75, 1.25, 0).
    ASSERT_EQ(LP1_project(y.data(), x.data(), 4, nullptr, 2.0), 1);
    EXPECT_LT(maxAbsDiff(x, {0, -0.75, 1.25, 0}), 1e-15);
    // Ties: (3, 3, 3) onto radius 3 shrinks all three equally.
    const std::vector<double> t = {3, -3, 3};
    ASSERT_EQ(LP1_project(t.data(), x.data(), 3, nullptr, 3.0), 1);
    // Each magnitude drops by 2, leaving 1 + 1 + 1 = 3. The length is passed because x has four
    // elements and the last is left over from the previous call.
    EXPECT_LT(maxAbsDiff(x.data(), std::vector<double>({1, -1, 1}).data(), 3), 1e-15);
}

TEST(LP1Project, ReportsMissingBuffers) {
    const std::vector<double> y = {1, 2};
    std::vector<double> x(2);
    testing::internal::CaptureStdout();
    // 0 makes the very next request fail. The point has 1-norm 3 and lies outside the radius 1, so
    // it can't simply be copied, and with no workspace passed the call has to allocate.
    tv_debug_fail_allocation_after(0);
    EXPECT_EQ(LP1_project(y.data(), x.data(), 2, nullptr, 1.0), 0);
    tv_debug_fail_allocation_after(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LP1_project: insufficient memory\n");
}

TEST(LPpProject, AgreesWithTheReferenceProjection) {
    std::mt19937 rng(31);
    for (double p : {1.0, 1.5, 2.0, 2.5, 3.0, 120.0}) {
        for (int trial = 0; trial < 5; ++trial) {
            const int n = 3 + 5 * trial;
            SCOPED_TRACE(testing::Message() << "p " << p << " n " << n);
            auto y = tvtest::gaussian(n, rng, 2.0);
            const auto original = y;
            const double r = 0.5 + trial;
            std::vector<double> x(n), ref = y;
            // The reference projects in place, hence the copy. From p = 100 on, it uses the
            // maximum norm, as LPp_project clips there.
            tvtest::projectLqBall(ref.data(), n, r, p >= 100 ? tvtest::kInf : p);
            // Odd trials lend a workspace and even ones pass null, so both ways of getting buffers
            // are exercised.
            tv_workspace* ws = trial % 2 ? tv_workspace_new(n) : nullptr;
            tv_info info{-1, -1, -1};
            ASSERT_EQ(LPp_project(y.data(), x.data(), &info, n, ws, r, p), 1);
            EXPECT_EQ(y, original);
            EXPECT_NE(info.status, 3);
            // The inner prox stops at the default duality gap of 1e-5.
            EXPECT_LE(maxAbsDiff(x, ref), p > 1 && p < 100 ? tvtest::agreementBound(info.gap) : 1e-12);
            tv_workspace_free(ws);
        }
    }
}

TEST(LPpProject, InsidePointIsKeptAndLargePClips) {
    std::vector<double> y = {0.1, -0.2, 0.3};
    const auto original = y;
    std::vector<double> x(3);
    ASSERT_EQ(LPp_project(y.data(), x.data(), nullptr, 3, nullptr, 1.0, 2.5), 1);
    EXPECT_LT(maxAbsDiff(x, original), 1e-12);
    EXPECT_EQ(y, original);
    std::vector<double> big = {5, -0.5, -7};
    // With p = 100 each entry is clipped to [-1, 1] on its own: 5 becomes 1, -7 becomes -1 and
    // -0.5 stays.
    ASSERT_EQ(LPp_project(big.data(), x.data(), nullptr, 3, nullptr, 1.0, 100.0), 1);
    EXPECT_EQ(x, std::vector<double>({1, -0.5, -1}));
}

TEST(LPpProject, InnerFailureIsReportedAndYIsHandedBack) {
    std::vector<double> y = {3, -4, 1, -2};
    const auto original = y;
    std::vector<double> x(4);
    tv_info info{0, 0, 0};
    // First request: the sign buffer; second: the first PN_LPp buffer.
    testing::internal::CaptureStdout();
    // 1 lets one request succeed and fails the next, so the error strikes inside the inner solver.
    // LPp_project must then still restore y and report status 3.
    tv_debug_fail_allocation_after(1);
    EXPECT_EQ(LPp_project(y.data(), x.data(), &info, 4, nullptr, 1.0, 1.5), 0);
    tv_debug_fail_allocation_after(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PN_LPp: out of memory\nLPp_project: error in internal Lp prox solver\n");
    EXPECT_EQ(info.status, 3);
    EXPECT_EQ(y, original);
}

TEST(PNLPp, ProxAgreesWithTheMoreauReference) {
    // prox of lambda ||.||_p = y - projection onto the dual ball of radius lambda.
    std::mt19937 rng(41);
    for (double p : {1.3, 1.5, 2.0, 3.0, 6.0}) {
        for (int trial = 0; trial < 5; ++trial) {
            const int n = 2 + 4 * trial;
            SCOPED_TRACE(testing::Message() << "p " << p << " n " << n);
            auto y = tvtest::gaussian(n, rng, 2.0);
            const auto original = y;
            const double lambda = 0.3 + 0.5 * trial;
            std::vector<double> proj = y, x(n);
            // This is the dual exponent q with 1/p + 1/q = 1: p = 1.5 gives 3 and p = 3 gives 1.5.
            tvtest::projectLqBall(proj.data(), n, lambda, 1 / (1 - 1 / p));
            tv_info info{-1, -1, 7};
            ASSERT_EQ(PN_LPp(y.data(), x.data(), &info, n, nullptr, 0, lambda, p, 1e-12), 1);
            EXPECT_EQ(y, original);
            EXPECT_NE(info.status, 7);  // always written
            for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], y[i] - proj[i], 1e-6);
        }
    }
}

TEST(PNLPp, LargeLambdaGivesZeroAndCandidatesCanSuffice) {
    std::vector<double> y = {1, -2, 0.5};
    std::vector<double> x(3, 9);
    tv_info info{-1, -1, -1};
    // The prox is zero once lambda reaches the dual norm of y, here (1 + 8 + 0.125)^(1/3), about
    // 2.09, so 100 needs no iteration. The 9s in x show that the zeros are really written.
    ASSERT_EQ(PN_LPp(y.data(), x.data(), &info, 3, nullptr, 0, 100.0, 1.5, 1e-5), 1);
    EXPECT_EQ(x, std::vector<double>(3, 0.0));
    EXPECT_EQ(info.iterations, 0);
    EXPECT_EQ(info.gap, 0);
    EXPECT_EQ(info.status, 0);
    // p = 2 has the closed form: the first candidate meets any tolerance.
    info = {-1, -1, 5};
    ASSERT_EQ(PN_LPp(y.data(), x.data(), &info, 3, nullptr, 0, 0.5, 2.0, 1e-8), 1);
    EXPECT_EQ(info.iterations, 0);
    EXPECT_EQ(info.status, 0);
}

TEST(LpBallVertex, MinimisesTheLinearFunction) {
    const std::vector<double> g = {1, -3, 3, 0.5};
    std::vector<double> s(4);
    lp_ball_vertex(g.data(), 4, s.data(), 1.0, 2.0);
    EXPECT_EQ(s, std::vector<double>({0, 2, 0, 0}));  // first index of largest |g|
    // A large exponent turns the ball into a box, where each coordinate goes to the radius with
    // the sign opposite to g.
    lp_ball_vertex(g.data(), 4, s.data(), 200.0, 2.0);
    EXPECT_EQ(s, std::vector<double>({-2, 2, -2, -2}));
    for (double p : {1.5, 2.0, 3.0}) {
        SCOPED_TRACE(p);
        lp_ball_vertex(g.data(), 4, s.data(), p, 2.0);
        // A linear function with a nonzero g has its minimum on the boundary, so the p-norm of s
        // equals the radius.
        EXPECT_NEAR(lp_norm(s.data(), 4, p), 2.0, 1e-12);
        double gs = 0;
        for (int i = 0; i < 4; ++i) gs += g[i] * s[i];
        // Hölder: the minimum of g . s over the ball is -radius * ||g||_q.
        EXPECT_NEAR(gs, -2.0 * lp_norm(g.data(), 4, 1 / (1 - 1 / p)), 1e-12);
    }
    // With g = 0 every point of the ball is a minimiser; the routine settles on the origin, with
    // no division by a zero norm showing up as NaN.
    const std::vector<double> zero(4, 0.0);
    lp_ball_vertex(zero.data(), 4, s.data(), 1.5, 2.0);
    EXPECT_EQ(s, std::vector<double>(4, 0.0));
}

TEST(LpProxGap, ZeroAtTheProxAndPositiveElsewhere) {
    const std::vector<double> y = {2, -1, 0.5};
    std::vector<double> x(3), d(3);
    l2_shrink_prox(y.data(), x.data(), nullptr, 3, 1.0);
    // The gap is evaluated at d = x - y, so the step taken from y is passed, not the point x
    // itself.
    for (int i = 0; i < 3; ++i) d[i] = x[i] - y[i];
    EXPECT_NEAR(lp_prox_gap(y.data(), d.data(), 3, 2.0, 1.0, lp_norm(x.data(), 3, 2)), 0, 1e-14);
    soft_threshold_prox(y.data(), x.data(), nullptr, 3, 0.8);
    EXPECT_DOUBLE_EQ(x[1], -0.2);
    // Half of the soft-thresholded point (1.2, -0.2, 0) is not the 2-norm prox of y, which is a
    // multiple of y, so the gap must be clearly positive.
    for (int i = 0; i < 3; ++i) d[i] = x[i] * 0.5 - y[i];
    EXPECT_GT(lp_prox_gap(y.data(), d.data(), 3, 2.0, 1.0, 0.5 * lp_norm(x.data(), 3, 2)), 1e-3);
}

}  // namespace

}  // namespace lp_ball_test
