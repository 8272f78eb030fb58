// Extreme but valid input to the 1-D solvers: jumps far beyond lambda, data
// far below it, offsets the running sums cannot carry, and non-finite samples.
// Every signal lives in a vector of exactly n entries, so a read past the end
// shows under the address sanitizer.
#include "support/TvReference.h"

#include "kernel/tv/LpBall.h"
#include "kernel/tv/TvL1.h"
#include "kernel/tv/TvL2.h"
#include "kernel/tv/TvLp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tv_extreme_input_test {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double maxAbs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

bool allFiniteValues(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

bool allNaN(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isnan(x)) return false;
    return true;
}

struct L1Case {
    const char* name;
    std::vector<double> y;
    double lambda;
    std::vector<double> expected;  // the exact minimiser, rounded
};

// Every route to the l1 minimiser: the scan with and without hand-over, the
// queue kernel, TVopt and the weighted kernel with equal weights.
TEST(TvL1ExtremeInput, EveryKernelGivesTheExactMinimiser) {
    const std::vector<L1Case> cases = {
        {"jump of 1e17 lambda upwards", {0, 1e8}, 1e-9, {1e-9, 1e8}},
        {"jump of 1e17 lambda downwards", {1e8, 0}, 1e-9, {1e8, 1e-9}},
        {"jump of 1e16 lambda", {0, 1e16}, 1, {1, 1e16}},
        {"two pairs", {0, 0, 1e8, 1e8}, 1e-9, {5e-10, 5e-10, 1e8, 1e8}},
        {"valley", {1e8, 0, 1e8}, 1e-9, {1e8, 2e-9, 1e8}},
        {"data far below 1e-10", {0, 1e-12}, 1e-13, {1e-13, 9e-13}},
        {"three tiny levels", {0, 1e-12, -1e-12}, 1e-14, {1e-14, 1e-12 - 2e-14, -1e-12 + 1e-14}},
        {"single sample", {-3e300}, 1e-300, {-3e300}},
    };
    for (const L1Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.y.size());
        const double tol = 1e-14 * (maxAbs(c.y) + c.lambda);
        std::vector<double> x(c.y.size(), -99.0);
        tv1d_l1_prox(c.y.data(), n, x.data(), c.lambda);
        EXPECT_LE(tvtest::maxAbsDiff(x, c.expected), tol) << "tv1d_l1_prox";
        for (double exponent : {0.0, 100.0}) {
            std::vector<double> k(c.y.size(), -99.0);
            tv1d_kernel(c.y.data(), n, k.data(), c.lambda, exponent);
            EXPECT_LE(tvtest::maxAbsDiff(k, c.expected), tol) << "tv1d_kernel " << exponent;
        }
        std::vector<double> q(c.y.size(), -99.0);
        ASSERT_EQ(tv1d_queue_prox(c.y.data(), n, q.data(), c.lambda), 1);
        // The queue kernel works on running sums of the data: rounding at their scale.
        EXPECT_LE(tvtest::maxAbsDiff(q, c.expected), 8 * tol) << "tv1d_queue_prox";
        std::vector<double> t(c.y.size(), -99.0);
        tv_info info{-1, -1, -1};
        EXPECT_EQ(TVopt(c.y.data(), t.data(), &info, n, nullptr, c.lambda, 1.0), 1);
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(t, x);
        std::vector<double> w(c.y.size() > 1 ? c.y.size() - 1 : 1, c.lambda), v(c.y.size(), -99.0);
        EXPECT_EQ(tv1d_weighted_kernel(c.y.data(), w.data(), v.data(), n), 1);
        EXPECT_LE(tvtest::maxAbsDiff(v, c.expected), tol) << "tv1d_weighted_kernel";
    }
}

// A weight at or beyond the largest prefix sum of y - mean allows no jump:
// every kernel returns the mean exactly, however far beyond the data the
// weight is (a scan carrying the weight in its running sums lost about
// weight * eps). Just below that weight the answer is no longer constant.
TEST(TvL1ExtremeInput, WeightsBeyondTheDataGiveTheExactMean) {
    struct Case {
        const char* name;
        std::vector<double> y;
        double lambda;
    };
    const std::vector<double> alternating{0, 1, 0, 1, 0, 1, 0, 1};  // prefix sums of y - 0.5 reach 0.5
    const std::vector<Case> cases = {
        {"lambda 1e12", alternating, 1e12},
        {"lambda 1e6", alternating, 1e6},
        {"lambda 1e300", alternating, 1e300},
        {"infinite lambda", alternating, kInf},
        {"lambda at the largest prefix sum", alternating, 0.5},
        {"ramp, lambda 1e9", {1, 2, 3, 4, 5, 6, 7}, 1e9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.y.size());
        double sum = 0;
        for (double v : c.y) sum += v;
        const std::vector<double> mean(c.y.size(), sum / n);
        std::vector<double> x(c.y.size(), -99.0);
        tv1d_l1_prox(c.y.data(), n, x.data(), c.lambda);
        EXPECT_EQ(x, mean) << "tv1d_l1_prox";
        std::vector<double> q(c.y.size(), -99.0);
        ASSERT_EQ(tv1d_queue_prox(c.y.data(), n, q.data(), c.lambda), 1);
        EXPECT_EQ(q, mean) << "tv1d_queue_prox";
        if (std::isinf(c.lambda)) continue;  // the weighted kernel takes an infinite weight for no minimiser
        std::vector<double> w(c.y.size() - 1, c.lambda), v(c.y.size(), -99.0);
        ASSERT_EQ(tv1d_weighted_kernel(c.y.data(), w.data(), v.data(), n), 1);
        EXPECT_EQ(v, mean) << "tv1d_weighted_kernel";
    }
    // A weight just below the largest prefix sum leaves a jump; the kernels
    // still agree with the dual reference.
    const double lambda = 0.5 * (1 - 1e-3);
    const std::vector<double> ref = tvtest::referenceTv1D(alternating, lambda, 1.0);
    std::vector<double> x(alternating.size()), q(alternating.size()), v(alternating.size());
    const std::vector<double> w(alternating.size() - 1, lambda);
    tv1d_l1_prox(alternating.data(), 8, x.data(), lambda);
    ASSERT_EQ(tv1d_queue_prox(alternating.data(), 8, q.data(), lambda), 1);
    ASSERT_EQ(tv1d_weighted_kernel(alternating.data(), w.data(), v.data(), 8), 1);
    EXPECT_GT(maxAbs({x[0] - x[1]}), 1e-5);
    EXPECT_LT(tvtest::maxAbsDiff(x, ref), 1e-9);
    EXPECT_LT(tvtest::maxAbsDiff(q, ref), 1e-9);
    EXPECT_LT(tvtest::maxAbsDiff(v, ref), 1e-9);
}

struct QueueOffsetCase {
    const char* name;
    std::vector<double> y;
    double lambda, offset;
    int rc;
    std::vector<double> expected;  // for rc 1; otherwise x stays untouched
};

TEST(TvL1ExtremeInput, QueueKernelRefusesOffsetsItsSumsCannotCarry) {
    const std::vector<QueueOffsetCase> cases = {
        // The offset acts as a shift of the first sample: y0 - offset = -3.
        {"offset beyond lambda", {0, 0}, 1, 3, 1, {-2, -1}},
        {"offset -1e16", {0, 1, 1, 1}, 0.5, -1e16, 0, {}},
        {"offset -1e300", {0, 1, 1, 1}, 0.5, -1e300, 0, {}},
        {"offset +1e300", {2, 0, 5}, 1, 1e300, 0, {}},
        {"infinite offset", {2, 0, 5}, 1, -kInf, 0, {}},
        {"NaN offset", {2, 0, 5}, 1, kNaN, 0, {}},
        {"NaN sample", {2, kNaN, 5}, 1, 0, 0, {}},
    };
    for (const QueueOffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(c.y.size(), -7.0);
        testing::internal::CaptureStdout();
        const int rc = tv1d_queue_kernel(c.y.data(), static_cast<int>(c.y.size()), x.data(), c.lambda, c.offset);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, c.rc);
        if (rc == 1) {
            EXPECT_LT(tvtest::maxAbsDiff(x, c.expected), 1e-12);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(x, std::vector<double>(c.y.size(), -7.0));
            EXPECT_EQ(out, "tv1d_queue_kernel: offset too large for the signal\n");
        }
    }
}

// A signal without a minimiser never comes back as a finite success: the
// solver fails (status 3) or writes NaN.
TEST(TvExtremeInput, NonFiniteSamplesAreNeverAConvergedAnswer) {
    struct Case {
        const char* name;
        std::vector<double> y;
    };
    const std::vector<Case> cases = {
        {"NaN inside", {1, kNaN, 3, 4, 2, 2.5}},
        {"NaN first", {kNaN, 1, 2}},
        {"NaN last", {1, 2, kNaN}},
        {"infinity", {1, kInf, 3}},
        {"minus infinity last", {1, 2, -kInf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.y.size());
        for (double p : {1.0, 1.5, 2.0, 3.0}) {
            SCOPED_TRACE(p);
            std::vector<double> x(c.y.size(), -7.0);
            tv_info info{-1, -1, -1};
            testing::internal::CaptureStdout();
            const int rc = TVopt(c.y.data(), x.data(), &info, n, nullptr, 0.5, p);
            testing::internal::GetCapturedStdout();
            const bool failed = rc == 0 && info.status == 3;
            const bool nanOut = allNaN(x);
            const bool finiteSuccess = rc == 1 && info.status == 0 && allFiniteValues(x);
            EXPECT_FALSE(finiteSuccess);
            if (p == 1) {
                EXPECT_TRUE(failed);
                EXPECT_TRUE(nanOut);
            }
        }
        std::vector<double> x(c.y.size(), -7.0), w(c.y.size() - 1, 0.5);
        EXPECT_EQ(tv1d_weighted_kernel(c.y.data(), w.data(), x.data(), n), 1);
        EXPECT_TRUE(allNaN(x));
        tv1d_l1_prox(c.y.data(), n, x.data(), 0.5);
        EXPECT_TRUE(allNaN(x));
    }
    // A non-finite weight likewise.
    const std::vector<double> y = {1, 2, 3}, w = {0.5, kNaN};
    std::vector<double> x(3, -7.0);
    tv1d_weighted_kernel(y.data(), w.data(), x.data(), 3);
    EXPECT_TRUE(allNaN(x));
    // An infinite weight allows no jump: the mean.
    tv1d_l1_prox(y.data(), 3, x.data(), kInf);
    EXPECT_EQ(x, std::vector<double>(3, 2.0));
}

// The line search of the projected Newton method ends on every input.
TEST(LpBallExtremeInput, ProjectedNewtonEndsAndFailsOnNonFiniteData) {
    struct Case {
        const char* name;
        std::vector<double> y;
        double lambda, p;
        bool finite;
    };
    const std::vector<Case> cases = {
        {"NaN sample", {0.5, kNaN, -2}, 0.1, 1.5, false},
        {"infinite sample", {0.5, kInf, -2}, 0.1, 3, false},
        {"1e300 sample", {-1e-12, 0, 0, 1e300}, 5.4e-19, 1.0000001, true},
        {"1e300 samples of both signs", {1e300, -1e300, 1}, 1e-3, 1.7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.y.size());
        std::vector<double> y = c.y, x(c.y.size(), -7.0);
        tv_info info{-1, -1, -1};
        testing::internal::CaptureStdout();
        const int rc = PN_LPp(y.data(), x.data(), &info, n, nullptr, 0, c.lambda, c.p, 1e-15);
        std::string out = testing::internal::GetCapturedStdout();
        if (!c.finite) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(info.status, 3);
            EXPECT_EQ(out, "PN_LPp: input is not finite\n");
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_NE(info.status, 3);
        }
        // y comes back as it was given.
        for (int i = 0; i < n; ++i) {
            if (!std::isnan(c.y[i])) {
                EXPECT_EQ(y[i], c.y[i]);
            }
        }

        std::vector<double> proj(c.y.size(), -7.0);
        tv_info pinfo{-1, -1, -1};
        testing::internal::CaptureStdout();
        const int prc = LPp_project(y.data(), proj.data(), &pinfo, n, nullptr, c.lambda, c.p);
        testing::internal::GetCapturedStdout();
        if (!c.finite) {
            EXPECT_EQ(prc, 0);
            EXPECT_EQ(pinfo.status, 3);
        } else {
            EXPECT_EQ(prc, 1);
        }

        // The dual solvers of TV-Lp project in every step.
        std::vector<double> tv(c.y.size(), -7.0);
        tv_info tinfo{-1, -1, -1};
        testing::internal::CaptureStdout();
        const int trc = OGP_TVp(c.y.data(), tv.data(), &tinfo, n, nullptr, c.lambda, c.p, TV_GAP_TOL);
        testing::internal::GetCapturedStdout();
        if (!c.finite) {
            EXPECT_FALSE(trc == 1 && tinfo.status == 0 && allFiniteValues(tv));
        }
    }
}

}  // namespace

}  // namespace tv_extreme_input_test
