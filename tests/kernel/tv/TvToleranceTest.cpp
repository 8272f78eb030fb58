// The iterative solvers with a caller's stopping tolerance far below the
// default: each must then reach the slow dual reference to 1e-6, and the gap
// it reports must still bound its suboptimality.
#include "support/TvReference.h"

#include "kernel/tv/LpBall.h"
#include "kernel/tv/Tv2D.h"
#include "kernel/tv/TvL1.h"
#include "kernel/tv/TvL2.h"
#include "kernel/tv/TvLp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tv_tolerance_test {

namespace {

using tvtest::maxAbsDiff;

// Far below the default; the dual objective cannot resolve much less.
constexpr double kTightGap = 1e-14;

using Solver = std::function<int(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda,
                                 double p, double tol)>;

struct Named {
    std::string name;
    Solver solve;
    std::function<bool(double)> accepts;
};

const std::vector<Named>& iterativeSolvers() {
    auto only2 = [](double p) { return p == 2; };
    auto above1 = [](double p) { return p > 1; };
    static const std::vector<Named> all = {
        {"TVopt", TVopt, above1},
        {"GP_TVp", GP_TVp, above1},
        {"GPFW_TVp", GPFW_TVp, above1},
        {"OGP_TVp", OGP_TVp, above1},
        {"FISTA_TVp", FISTA_TVp, above1},
        {"FW_TVp", FW_TVp, above1},
        {"more_TV2", [](const double* y, double* x, tv_info* i, int n, tv_workspace*, double l, double,
                        double tol) { return more_TV2(y, x, i, n, l, tol); },
         only2},
        {"more_TV2_hybrid", [](const double* y, double* x, tv_info* i, int n, tv_workspace* ws, double l, double,
                               double tol) { return more_TV2_hybrid(y, x, i, n, ws, l, tol); },
         only2},
        {"more_TV2_gradient", [](const double* y, double* x, tv_info* i, int n, tv_workspace*, double l, double,
                                 double tol) { return more_TV2_gradient(y, x, i, n, l, tol); },
         only2},
    };
    return all;
}

// Runs one solver at kTightGap and checks its certificate: the objective is
// 1-strongly convex, so the reported gap bounds both the excess objective and
// (through it) the distance to the minimiser.
void expectCertified(const Named& s, const std::vector<double>& y, double lambda, double p,
                     const std::vector<double>& ref, bool withWorkspace, tv_info* info, double* error) {
    const int n = static_cast<int>(y.size());
    tv_workspace* ws = withWorkspace ? tv_workspace_new(n) : nullptr;
    std::vector<double> x(n, -1e9);
    *info = {-1, -1, -1};
    ASSERT_EQ(s.solve(y.data(), x.data(), info, n, ws, lambda, p, kTightGap), 1);
    tv_workspace_free(ws);
    // Status 2: the dual objective stopped improving at rounding level first.
    EXPECT_TRUE(info->status == 0 || info->status == 2) << info->status;
    const double excess = tvtest::tv1DObjective(y, x, lambda, p) - tvtest::tv1DObjective(y, ref, lambda, p);
    EXPECT_LE(excess, info->gap + 1e-12) << "the reported gap " << info->gap << " does not bound the excess";
    *error = maxAbsDiff(x, ref);
}

TEST(TvTightTolerance, IterativeSolversMeetTheReference) {
    std::mt19937 rng(31);
    for (double p : {1.5, 2.0, 3.0}) {
        for (int trial = 0; trial < 4; ++trial) {
            const int n = 10 + 13 * trial;
            const auto y = trial % 2 ? tvtest::noisySteps(n, rng) : tvtest::gaussian(n, rng);
            const double lambda = 0.3 + 0.4 * trial;
            const auto ref = tvtest::referenceTv1D(y, lambda, p);
            for (const Named& s : iterativeSolvers()) {
                if (!s.accepts(p)) continue;
                for (bool withWorkspace : {false, true}) {
                    SCOPED_TRACE(testing::Message() << s.name << " p " << p << " n " << n << " lambda " << lambda
                                                    << (withWorkspace ? " with" : " without") << " workspace");
                    tv_info info;
                    double error = 0;
                    expectCertified(s, y, lambda, p, ref, withWorkspace, &info, &error);
                    EXPECT_LT(error, 1e-6) << "gap " << info.gap << " status " << info.status;
                }
            }
        }
    }
}

// On short signals the dual ball projections (an inexact prox through the
// Moreau identity) used to leave the dual just outside the ball, where the
// gap formula can vanish away from the minimiser: status 0 at a reported gap
// of 1e-16 with x 1e-5 off.
TEST(TvTightTolerance, ReportedGapBoundsTheErrorOnShortSignals) {
    std::mt19937 rng(37);
    std::uniform_real_distribution<double> weight(0.05, 1.5);
    for (double p : {1.5, 3.0}) {
        for (int trial = 0; trial < 28; ++trial) {
            const int n = 3 + trial % 7;
            const auto y = trial % 2 ? tvtest::noisySteps(n, rng) : tvtest::gaussian(n, rng);
            const double lambda = weight(rng);
            const auto ref = tvtest::referenceTv1D(y, lambda, p);
            for (const Named& s : iterativeSolvers()) {
                if (!s.accepts(p) || s.name == "TVopt") continue;
                SCOPED_TRACE(testing::Message() << s.name << " p " << p << " n " << n << " lambda " << lambda);
                tv_info info;
                double error = 0;
                expectCertified(s, y, lambda, p, ref, false, &info, &error);
                // A stall (status 2) is honest as long as the gap bounds the
                // error, which expectCertified checked; a success must be exact.
                if (info.status == 0) {
                    EXPECT_LT(error, 1e-6) << "gap " << info.gap;
                }
            }
        }
    }
}

TEST(TvTightTolerance, LpBallProjectionMeetsTheReference) {
    std::mt19937 rng(41);
    for (double p : {1.5, 2.5, 3.0}) {
        for (int trial = 0; trial < 8; ++trial) {
            const int n = 2 + 4 * trial;
            const double r = 0.3 + 0.2 * trial;
            SCOPED_TRACE(testing::Message() << "p " << p << " n " << n << " r " << r);
            auto y = tvtest::gaussian(n, rng, 2.0);
            const auto original = y;
            auto ref = y;
            tvtest::projectLqBall(ref.data(), n, r, p);
            std::vector<double> x(n);
            tv_info info{-1, -1, -1};
            ASSERT_EQ(LPp_project(y.data(), x.data(), &info, n, nullptr, r, p, kTightGap), 1);
            EXPECT_LT(maxAbsDiff(x, ref), 1e-6);
            EXPECT_EQ(y, original);
        }
    }
}

struct Image {
    int M, N;
    std::vector<double> y;
};

TEST(TvTightTolerance, PD2MeetsTheReference) {
    std::mt19937 rng(43);
    const std::vector<Image> images = {
        {6, 7, tvtest::noisySteps(42, rng)}, {9, 5, tvtest::gaussian(45, rng)}, {1, 8, tvtest::gaussian(8, rng)}};
    const double lambda = 0.4;
    for (double p : {1.0, 1.5, 2.0, 3.0}) {
        for (const Image& im : images) {
            SCOPED_TRACE(testing::Message() << "p " << p << " image " << im.M << "x" << im.N);
            const auto ref = tvtest::referenceTv2D(im.y, im.M, im.N, lambda, p);
            const double lambdas[2] = {lambda, lambda}, norms[2] = {p, p}, dims[2] = {1.0, 2.0};
            const int ns[2] = {im.M, im.N};
            std::vector<double> x(im.y.size());
            tv_info info{-1, -1, -1};
            // The 1-D solves at p != 1, 2 are exact to about 1e-8, which is
            // where the mean change of Dykstra's iterates levels off.
            ASSERT_EQ(PD2_TV(im.y.data(), lambdas, norms, dims, x.data(), &info, ns, 2, 2, 2, 2000, 1e-8, kTightGap),
                      1);
            EXPECT_EQ(info.status, 0) << "stop " << info.gap << " after " << info.iterations;
            EXPECT_LT(maxAbsDiff(x, ref), 1e-6);
        }
    }
}

// For p != 1 the Douglas-Rachford iterates drift (the two dual sets it
// splits between do not meet) and x converges only like 1/k, so the images
// are small and the iteration counts large.
struct DrCase {
    double p;
    int image;
    int iterations;
};

void expectDR2Agreement(const std::vector<DrCase>& cases) {
    std::mt19937 rng(53);
    const std::vector<Image> images = {
        {2, 4, tvtest::gaussian(8, rng)}, {2, 5, tvtest::noisySteps(10, rng)}, {3, 3, tvtest::noisySteps(9, rng)}};
    const double lambda = 0.4;
    for (const DrCase& c : cases) {
        const Image& im = images[c.image];
        SCOPED_TRACE(testing::Message() << "p " << c.p << " image " << im.M << "x" << im.N);
        const auto ref = tvtest::referenceTv2D(im.y, im.M, im.N, lambda, c.p);
        std::vector<double> x(im.y.size());
        tv_info info{-1, -1, -1};
        ASSERT_EQ(DR2_TV(im.M, im.N, im.y.data(), x.data(), 2, c.iterations, &info, lambda, lambda, c.p, c.p,
                         kTightGap),
                  1);
        EXPECT_LT(maxAbsDiff(x, ref), 1e-6);
    }
}

TEST(TvTightTolerance, DR2MeetsTheReferenceWithExactLineSolves) {
    expectDR2Agreement({{1, 0, 1500}, {1, 1, 1500}, {1, 2, 1500}, {2, 0, 6000}, {2, 1, 6000}, {2, 2, 6000}});
}

// The 1-D solves are GPFW_TVp's at the tight gap.
TEST(TvTightTolerance, DR2MeetsTheReferenceWithIterativeLineSolves) {
    expectDR2Agreement({{1.5, 0, 3000}, {3, 0, 3000}});
}

}  // namespace

}  // namespace tv_tolerance_test
