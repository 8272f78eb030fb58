// Every 1-D solver against the slow dual reference, on random signals.
#include "support/TvReference.h"

#include "kernel/tv/PnTv1.h"
#include "kernel/tv/TvL1.h"
#include "kernel/tv/TvL2.h"
#include "kernel/tv/TvLp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tv_agreement_test {

namespace {

using Solver = std::function<int(const double* y, double* x, tv_info* info, int n, tv_workspace* ws,
                                 double lambda, double p)>;

// Entries are built by aggregate initialisation, so the order of the fields matters, and a row
// that gives three values keeps mayStall false.
struct Named {
    std::string name;
    Solver solve;
    bool forP(double p) const { return accepts(p); }
    std::function<bool(double)> accepts;
    // Stalling (status 2) is an honest stop for the first-order methods.
    bool mayStall = false;
};

// The kernel returns nothing and knows no tv_info, so the adapter reports success itself. The zero
// gap is what expectAgreement later receives as the solver's claimed accuracy.
int l1Kernel(const double* y, double* x, tv_info* info, int n, tv_workspace*, double lambda, double) {
    tv1d_l1_prox(y, n, x, lambda);
    if (info) *info = {0, 0, 0};
    return 1;
}
int queueKernel(const double* y, double* x, tv_info* info, int n, tv_workspace*, double lambda, double) {
    // Filled in before the solve and so independent of its outcome. The caller asserts the return
    // code before it looks at info.
    if (info) *info = {0, 0, 0};
    return tv1d_queue_prox(y, n, x, lambda);
}
int weightedKernel(const double* y, double* x, tv_info* info, int n, tv_workspace*, double lambda, double) {
    // n samples have n - 1 neighbouring pairs. Equal weights turn the weighted problem into the
    // plain l1 one, so the same reference applies. n must be at least 1, or the size would wrap
    // around.
    const std::vector<double> w(n - 1, lambda);
    if (info) *info = {0, 0, 0};
    return tv1d_weighted_kernel(y, w.data(), x, n);
}
int pnTv1(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double) {
    const std::vector<double> w(n - 1, lambda);
    // Hands the workspace on as it is, so this solver too runs both with a null workspace and with
    // an allocated one.
    return PN_TV1(y, w.data(), x, info, n, ws, 0.05);
}

const std::vector<Named>& solvers() {
    // Exact comparison of doubles is enough here, because p comes from literals such as 1.0 and
    // 2.0 and is never computed.
    auto only = [](double q) { return [q](double p) { return p == q; }; };
    auto above1 = [](double p) { return p > 1; };
    // Built on the first call and kept for the whole program, which keeps the returned reference
    // valid.
    static const std::vector<Named> all = {
        {"TVopt", tvtest::atDefaultTolerance<TVopt>, [](double) { return true; }, false},
        {"tv1d_l1_prox", l1Kernel, only(1)},
        {"tv1d_queue_prox", queueKernel, only(1)},
        {"tv1d_weighted_kernel", weightedKernel, only(1)},
        {"PN_TV1", pnTv1, only(1)},
        {"more_TV2", [](const double* y, double* x, tv_info* i, int n, tv_workspace*, double l,
                        double) { return more_TV2(y, x, i, n, l); },
         only(2)},
        {"more_TV2_hybrid", [](const double* y, double* x, tv_info* i, int n, tv_workspace* ws, double l,
                               double) { return more_TV2_hybrid(y, x, i, n, ws, l); },
         only(2)},
        {"more_TV2_gradient", [](const double* y, double* x, tv_info* i, int n, tv_workspace*, double l,
                                 double) { return more_TV2_gradient(y, x, i, n, l); },
         only(2)},
        {"GP_TVp", tvtest::atDefaultTolerance<GP_TVp>, above1, true},
        {"GPFW_TVp", tvtest::atDefaultTolerance<GPFW_TVp>, above1, true},
        {"OGP_TVp", tvtest::atDefaultTolerance<OGP_TVp>, above1, true},
        {"FISTA_TVp", tvtest::atDefaultTolerance<FISTA_TVp>, above1, true},
        {"FW_TVp", tvtest::atDefaultTolerance<FW_TVp>, above1, true},
    };
    return all;
}

TEST(TvSolvers1D, AgreeWithTheDualReference) {
    std::mt19937 rng(5);
    for (double p : {1.0, 1.5, 2.0, 3.0}) {
        for (int trial = 0; trial < 4; ++trial) {
            // The four trials use n = 10, 23, 36 and 49 with lambda = 0.3, 0.7, 1.1 and 1.5, so
            // size and penalty grow together.
            const int n = 10 + 13 * trial;
            const auto y = trial % 2 ? tvtest::noisySteps(n, rng) : tvtest::gaussian(n, rng);
            const double lambda = 0.3 + 0.4 * trial;
            const auto ref = tvtest::referenceTv1D(y, lambda, p);
            const double best = tvtest::tv1DObjective(y, ref, lambda, p);
            for (const Named& s : solvers()) {
                // The filter leaves 5 solvers for p = 1, 9 for p = 2 and 6 each for p = 1.5 and p
                // = 3.
                if (!s.forP(p)) continue;
                SCOPED_TRACE(testing::Message() << s.name << " p " << p << " n " << n << " lambda " << lambda);
                for (bool withWorkspace : {false, true}) {
                    // Both ways of supplying memory are tried: a null workspace, and one sized for
                    // n that the test owns and releases after the checks.
                    tv_workspace* ws = withWorkspace ? tv_workspace_new(n) : nullptr;
                    std::vector<double> x(n, -1e9);
                    tv_info info{-1, -1, -1};
                    ASSERT_EQ(s.solve(y.data(), x.data(), &info, n, ws, lambda, p), 1);
                    // Even a solver that may stall must not report the iteration limit or an
                    // error.
                    if (s.mayStall)
                        EXPECT_TRUE(info.status == 0 || info.status == 2) << info.status;
                    else
                        EXPECT_EQ(info.status, 0);
                    // Takes the solver's own gap along with the distance and the excess objective,
                    // so the claimed accuracy takes part in the check.
                    tvtest::expectAgreement(x, ref, info.gap, tvtest::tv1DObjective(y, x, lambda, p) - best);
                    tv_workspace_free(ws);
                }
            }
        }
    }
}

TEST(TvSolvers1D, WeightedSolversAgreeWithTheBoxReference) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> weight(0.0, 1.5);
    for (int trial = 0; trial < 8; ++trial) {
        // Lengths run from 5 to 68 in steps of 9, alternating between Gaussian noise and noisy
        // steps.
        const int n = 5 + 9 * trial;
        SCOPED_TRACE(testing::Message() << "n " << n);
        const auto y = trial % 2 ? tvtest::noisySteps(n, rng) : tvtest::gaussian(n, rng);
        std::vector<double> w(n - 1);
        for (double& v : w) v = weight(rng);
        // Here n is 32, so w[16] is cleared. A random draw would hardly ever give exactly 0, the
        // weight at which two neighbours are not coupled at all.
        if (trial == 3) w[n / 2] = 0;  // a free jump
        const auto ref = tvtest::referenceWeightedTv1D(y, w);
        std::vector<double> direct(n), newton(n);
        // The direct kernel and the iterative Newton solver are each held to the reference, so an
        // error common to both would still show.
        EXPECT_EQ(tv1d_weighted_kernel(y.data(), w.data(), direct.data(), n), 1);
        EXPECT_LT(tvtest::maxAbsDiff(direct, ref), 1e-6);
        tv_info info{-1, -1, -1};
        ASSERT_EQ(PN_TV1(y.data(), w.data(), newton.data(), &info, n, nullptr, 0.05), 1);
        EXPECT_EQ(info.status, 0);
        EXPECT_LT(tvtest::maxAbsDiff(newton, ref), 1e-6);
    }
}

}  // namespace

}  // namespace tv_agreement_test
