/*
 * Runs the 2-D total variation solvers on seeded or computed images, compares them with a dual
 * reference or an exactly known answer, and pins how they treat refused arguments, iteration
 * limits, thread counts and failed allocations. Images are flat column-major arrays, so row r and
 * column c of an M x N image meet at r + c * M. The solvers return 1 on success and 0 on failure,
 * and tv_info carries the details: status 0 goes with convergence, 1 with a reached iteration
 * limit and 3 with an error. Tests that check messages capture stdout around the solver call and
 * must end one capture before starting the next.
 */
#include "support/TvReference.h"

#include "kernel/tv/Tv2D.h"
#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvL1.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tv2_d_test {

namespace {

using tvtest::maxAbsDiff;

// 0.5 ||x - y||^2 + lambda (sum over columns + rows of ||differences||_p).
double objective2D(const std::vector<double>& y, const std::vector<double>& x, int M, int N, double lambda,
                   double p) {
    double f = 0;
    for (size_t i = 0; i < y.size(); ++i) f += 0.5 * (x[i] - y[i]) * (x[i] - y[i]);
    // An empty difference vector gives a norm of 0, so a direction of length 1 adds nothing to the
    // objective. The 1x8 image needs this for all of its columns.
    auto norm = [p](const std::vector<double>& d) {
        double s = 0;
        for (double v : d) s += std::pow(std::fabs(v), p);
        return std::pow(s, 1 / p);
    };
    for (int c = 0; c < N; ++c) {
        std::vector<double> d;
        for (int i = 0; i + 1 < M; ++i) d.push_back(x[i + 1 + c * M] - x[i + c * M]);
        f += lambda * norm(d);
    }
    // Neighbours in a row lie M entries apart, unlike those in a column, which are adjacent.
    for (int r = 0; r < M; ++r) {
        std::vector<double> d;
        for (int j = 0; j + 1 < N; ++j) d.push_back(x[r + (j + 1) * M] - x[r + j * M]);
        f += lambda * norm(d);
    }
    return f;
}

// Applies the same lambda and norm to both directions. x must already hold M * N entries, since
// the solver sees only its raw pointer, and maxIters 0 selects the solver's own limit.
int pd2(const std::vector<double>& y, std::vector<double>& x, int M, int N, double lambda, double p,
        tv_info* info, int ncores = 1, int maxIters = 0) {
    // Dimensions count from 1 and are passed as doubles: 1 penalises differences down the columns,
    // 2 those along the rows.
    const double lambdas[2] = {lambda, lambda}, norms[2] = {p, p}, dims[2] = {1.0, 2.0};
    const int ns[2] = {M, N};
    return PD2_TV(y.data(), lambdas, norms, dims, x.data(), info, ns, 2, 2, ncores, maxIters);
}

// M rows by N columns, with y holding M * N samples column by column.
struct Image {
    int M, N;
    std::vector<double> y;
};

// The generator starts from the same seed on each call, so every p in the agreement test sees the
// same images. Braces evaluate their elements from left to right, which fixes the order of the
// draws. The sizes must match the shapes: 6 * 7 = 42, 9 * 5 = 45 and 1 * 8 = 8.
std::vector<Image> images() {
    std::mt19937 rng(23);
    return {{6, 7, tvtest::noisySteps(42, rng)}, {9, 5, tvtest::gaussian(45, rng)}, {1, 8, tvtest::gaussian(8, rng)}};
}

TEST(TvSolvers2D, AgreeWithTheDualReference) {
    for (double p : {1.0, 1.5, 2.0, 3.0}) {
        for (const Image& im : images()) {
            const double lambda = 0.4;
            SCOPED_TRACE(testing::Message() << "p " << p << " image " << im.M << "x" << im.N);
            const auto ref = tvtest::referenceTv2D(im.y, im.M, im.N, lambda, p);
            // The objective at the reference point is the level that PD2_TV has to reach.
            const double best = objective2D(im.y, ref, im.M, im.N, lambda, p);
            std::vector<double> x(im.y.size());
            tv_info info{-1, -1, -1};
            {
                SCOPED_TRACE("PD2_TV");
                // The limit of 5000 replaces the default of 35, which can end a run before the
                // change is small enough.
                ASSERT_EQ(pd2(im.y, x, im.M, im.N, lambda, p, &info, 2, 5000), 1);
                // Dykstra stops once the mean change of x is below 1e-6, and for
                // p > 1 its 1-D solves stop at their own duality gap of 1e-5.
                if (p == 1) {
                    EXPECT_EQ(info.status, 0);
                }
                EXPECT_LT(maxAbsDiff(x, ref), p == 1 ? 1e-4 : 2e-3);
                // The bound is one-sided: a solver that ends slightly below the reference
                // objective gives a negative difference and passes.
                EXPECT_LT(objective2D(im.y, x, im.M, im.N, lambda, p) - best, p == 1 ? 1e-4 : 1e-3);
            }
            {
                SCOPED_TRACE("DR2_TV");
                // For p > 1 the inexact 1-D solves, not the outer count, limit the accuracy.
                const int iterations = p == 1 ? 3000 : 400;
                ASSERT_EQ(DR2_TV(im.M, im.N, im.y.data(), x.data(), 2, iterations, &info, lambda, lambda, p, p), 1);
                // DR2_TV reports status 1 here although its result is accurate, so the status
                // alone does not tell how close x is.
                EXPECT_EQ(info.status, 1);
                const double tol = p == 1 ? 1e-6 : 2e-3;
                EXPECT_LT(maxAbsDiff(x, ref), tol);
            }
            // The solvers below take no norm argument and are compared with the reference for p =
            // 1 only.
            if (p != 1) continue;
            {
                SCOPED_TRACE("Kolmogorov2_TV");
                // The error falls as 1/k^2: 1.5e-5 after 1000 iterations, 2e-7 after 8000.
                ASSERT_EQ(Kolmogorov2_TV(im.M, im.N, im.y.data(), x.data(), 8000, &info, lambda), 1);
                // Eight times the iterations cut a 1/k^2 error by 64: 1.5e-5 / 64 is about 2.3e-7,
                // which fits under 1e-6, while 1000 iterations would not.
                EXPECT_LT(maxAbsDiff(x, ref), 1e-6);
                EXPECT_EQ(info.iterations, 8000);
                EXPECT_EQ(info.status, 1);
            }
            for (uint16_t algorithm : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "Condat2_TV algorithm " << algorithm);
                ASSERT_EQ(Condat2_TV(im.M, im.N, im.y.data(), x.data(), algorithm, 20000, &info, lambda), 1);
                EXPECT_LT(maxAbsDiff(x, ref), 1e-6);
                // Status 0 means that 20000 is only a ceiling here: both variants have to meet
                // their own stopping test.
                EXPECT_EQ(info.status, 0);
            }
            {
                // The accelerated variant shrinks its primal step from 0.01125 on:
                // it converges, but slowly.
                SCOPED_TRACE("Condat2_TV algorithm 2");
                ASSERT_EQ(Condat2_TV(im.M, im.N, im.y.data(), x.data(), 2, 1000, &info, lambda), 1);
                const double early = maxAbsDiff(x, ref);
                ASSERT_EQ(Condat2_TV(im.M, im.N, im.y.data(), x.data(), 2, 20000, &info, lambda), 1);
                // Progress is judged relative to the shorter run: an early error of 1e-2, for
                // example, would have to fall below 5e-3. An absolute bound would depend on how
                // slowly the steps shrink.
                EXPECT_LT(maxAbsDiff(x, ref), 0.5 * early);
            }
            {
                SCOPED_TRACE("Yang2_TV");
                ASSERT_EQ(Yang2_TV(im.M, im.N, im.y.data(), x.data(), 3000, &info, lambda), 1);
                EXPECT_LT(maxAbsDiff(x, ref), 1e-6);
            }
        }
    }
}

}  // namespace

namespace {

TEST(PD2TV, RejectsMoreThanTwoPenaltiesWithoutTouchingX) {
    const std::vector<double> y = {1, 2, 3, 4};
    // The value -5 does not occur in y, so any write to x would show in the last check.
    std::vector<double> x = {-5, -5, -5, -5};
    // Each of the three entries is valid by itself, which leaves the number of penalties as the
    // only reason to refuse.
    const double lambdas[3] = {1, 1, 1}, norms[3] = {1, 1, 1}, dims[3] = {1, 2, 1};
    const int ns[2] = {2, 2};
    tv_info info{0, 0, 0};
    testing::internal::CaptureStdout();
    // A non-fatal EXPECT is used while stdout is captured, so the capture is still closed by the
    // next statement if the return value is wrong.
    EXPECT_EQ(PD2_TV(y.data(), lambdas, norms, dims, x.data(), &info, ns, 2, 3, 1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PD2_TV: this algorithm can not work with more than 2 penalties\n");
    EXPECT_EQ(info.status, 3);
    EXPECT_EQ(x, std::vector<double>({-5, -5, -5, -5}));
}

TEST(PD2TV, InvalidShapesAreRefused) {
    // Six samples match the 2x3 shape. The overflow row describes a far larger tensor, so it has
    // to be refused before any sample is read.
    const std::vector<double> y(6, 1.0);
    std::vector<double> x(6);
    const double lambdas[2] = {1, 1}, norms[2] = {1, 1};
    struct Row {
        const char* name;
        std::vector<int> ns;
        // Copied into both entries of dims, though no row asks for more than one penalty.
        double dim;
        int npen;
        const char* message;
    };
    // Each row breaks one rule and expects that rule's message, so the order of the solver's
    // checks matters if a row is changed to break two. In the overflow row the product is 2^90,
    // beyond even a 64-bit count.
    const std::vector<Row> rows = {
        {"no dimension", {}, 1.0, 1, "PD2_TV: at least one dimension is needed\n"},
        {"no penalty", {2, 3}, 1.0, 0, "PD2_TV: at least one penalty is needed\n"},
        {"dimension beyond the tensor", {2, 3}, 3.0, 1, "PD2_TV: penalty dimension out of range\n"},
        {"dimension zero", {2, 3}, 0.0, 1, "PD2_TV: penalty dimension out of range\n"},
        {"negative size", {2, -3}, 1.0, 1, "PD2_TV: negative size\n"},
        {"size overflow", {1 << 30, 1 << 30, 1 << 30}, 1.0, 1, "PD2_TV: size overflow\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const double dims[2] = {r.dim, r.dim};
        tv_info info{0, 0, 0};
        testing::internal::CaptureStdout();
        EXPECT_EQ(PD2_TV(y.data(), lambdas, norms, dims, x.data(), &info, r.ns.data(),
                         static_cast<int>(r.ns.size()), r.npen, 1, 0),
                  0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message);
        EXPECT_EQ(info.status, 3);
    }
}

TEST(PD2TV, OnePenaltyIsOneSweepOfExactSolves) {
    std::mt19937 rng(3);
    const int M = 5, N = 4;
    const auto y = tvtest::gaussian(M * N, rng);
    // Only the first entry of dims belongs to a penalty. The second is 0, a value refused as a
    // penalty dimension, so success also shows that the entry is not taken for one.
    const double lambdas[1] = {0.7}, norms[1] = {1}, dims[2] = {2.0};
    const int ns[2] = {M, N};
    std::vector<double> x(M * N);
    tv_info info{-1, -1, -1};
    ASSERT_EQ(PD2_TV(y.data(), lambdas, norms, dims, x.data(), &info, ns, 2, 1, 1, 0), 1);
    // With a single penalty there is nothing to alternate with, so one pass of 1-D solves is
    // already the answer and counts as converged.
    EXPECT_EQ(info.iterations, 1);
    EXPECT_EQ(info.status, 0);
    // Dimension 2 runs along the rows (stride M).
    for (int r = 0; r < M; ++r) {
        std::vector<double> row(N), out(N);
        // Gathers one row into contiguous storage for the 1-D solver: with M = 5, row 1 comes from
        // entries 1, 6, 11 and 16.
        for (int j = 0; j < N; ++j) row[j] = y[r + j * M];
        tv1d_l1_prox(row.data(), N, out.data(), 0.7);
        for (int j = 0; j < N; ++j) EXPECT_NEAR(x[r + j * M], out[j], 1e-12);
    }
}

TEST(PD2TV, DefaultIterationLimitIs35AndIsReported) {
    std::mt19937 rng(8);
    const int M = 30, N = 30;
    const auto y = tvtest::noisySteps(M * N, rng);
    std::vector<double> x(M * N);
    tv_info info{-1, -1, -1};
    // Leaves maxIters at 0, which selects the default. Size and lambda must keep the problem hard
    // enough that 35 iterations do not converge, or the checks on gap and status fail.
    ASSERT_EQ(pd2(y, x, M, N, 2.0, 1.0, &info), 1);
    EXPECT_EQ(info.iterations, 35);
    EXPECT_GT(info.gap, 1e-6);
    EXPECT_EQ(info.status, 1);
    // A limit above the default lets it run on, and its status follows its own limit.
    ASSERT_EQ(pd2(y, x, M, N, 2.0, 1.0, &info, 1, 40), 1);
    EXPECT_EQ(info.iterations, 40);
    // The last allowed iteration may itself bring the gap down to 1e-6, so 40 iterations are
    // compatible with either status.
    EXPECT_EQ(info.status, info.gap > 1e-6 ? 1 : 0);
}

TEST(TvSolvers2D, KeepTheCallersOpenMPThreadCount) {
    std::mt19937 rng(4);
    // Large enough that the solvers really start a team of three threads.
    const int M = 200, N = 250;
    const auto y = tvtest::gaussian(M * N, rng);
    std::vector<double> x(M * N), serial(M * N);
    tv_info info;
    // The OpenMP setting outlives this test, so it is saved here and put back at the end for the
    // tests that follow.
    const int before = omp_get_max_threads();
    for (int requested : {1, 3}) {
        // The caller's count is 2 or 4 and the solver's 1 or 3. They never coincide, so a solver
        // that left its own count behind would be noticed.
        omp_set_num_threads(requested + 1);
        for (int ncores : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "caller " << requested + 1 << " solver " << ncores);
            ASSERT_EQ(pd2(y, x, M, N, 0.5, 2.0, &info, ncores), 1);
            EXPECT_EQ(omp_get_max_threads(), requested + 1);
            // With p = 1 the 1-D solves are exact and carry no warm start from
            // slice to slice, so the thread count does not change the result.
            ASSERT_EQ(pd2(y, x, M, N, 0.5, 1.0, &info, ncores), 1);
            // The single-core run comes first in the inner loop, so serial is filled before the
            // three-core result is compared with it.
            if (ncores == 1) serial = x;
            else EXPECT_LT(maxAbsDiff(x, serial), 1e-12);
            ASSERT_EQ(DR2_TV(M, N, y.data(), x.data(), ncores, 5, &info, 0.5, 0.5, 1, 1), 1);
            EXPECT_EQ(omp_get_max_threads(), requested + 1);
        }
    }
    omp_set_num_threads(before);
}

TEST(TvSolvers2D, ZeroLambdaAndConstantImages) {
    const int M = 3, N = 4;
    std::vector<double> y(M * N), x(M * N), constant(M * N, 2.5);
    for (int i = 0; i < M * N; ++i) y[i] = std::sin(i);
    tv_info info{-1, -1, -1};
    // Without a penalty the minimiser is the data itself.
    ASSERT_EQ(Kolmogorov2_TV(M, N, y.data(), x.data(), 0, &info, 0.0), 1);
    EXPECT_LT(maxAbsDiff(x, y), 1e-12);
    // Nothing moves on a constant image: the first change is 0 and ends the loop.
    ASSERT_EQ(Kolmogorov2_TV(M, N, constant.data(), x.data(), 1000, &info, 1.0), 1);
    // Exact equality is asked for: averaging or differencing equal values of 2.5 brings in no
    // rounding here.
    EXPECT_EQ(x, constant);
    EXPECT_EQ(info.iterations, 1);
    EXPECT_EQ(info.status, 0);
    ASSERT_EQ(pd2(y, x, M, N, 0.0, 1.0, &info), 1);
    EXPECT_LT(maxAbsDiff(x, y), 1e-12);
}

// The column and row sweeps split over threads: the same bits, iterations
// and status for every thread count, with and without the change stop.
TEST(Kolmogorov2TV, SameResultOnAnyThreadCount) {
    const int M = 200, N = 330;  // large enough that the sweeps are cut
    std::vector<double> y(static_cast<std::size_t>(M) * N);
    // i / M is the column index, so columns 0 to 2 of every seven are raised by 1. This puts jumps
    // between columns on top of the oscillation.
    for (int i = 0; i < M * N; ++i) y[static_cast<std::size_t>(i)] = std::sin(0.37 * i) + ((i / M) % 7 < 3 ? 1.0 : 0.0);
    for (double tol : {0.0, 1e-3}) {
        std::vector<double> first;
        tv_info firstInfo{0, 0, 0};
        // One thread must stay first in the list, because that pass records the result the others
        // are compared with.
        for (int threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << "tol " << tol << ", " << threads << " threads");
            std::vector<double> x(y.size());
            tv_info info{-1, -1, -1};
            ASSERT_EQ(Kolmogorov2_TV(M, N, y.data(), x.data(), 20, &info, 0.4, tol, threads), 1);
            if (threads == 1) {
                first = x;
                firstInfo = info;
                continue;
            }
            // Comparing bytes is stricter than comparing doubles: it would also tell 0.0 from
            // -0.0.
            EXPECT_EQ(std::memcmp(x.data(), first.data(), x.size() * sizeof(double)), 0);
            EXPECT_EQ(info.iterations, firstInfo.iterations);
            EXPECT_EQ(info.status, firstInfo.status);
        }
    }
}

TEST(Condat2TV, RejectsAnUnknownAlgorithm) {
    const std::vector<double> y(4, 1.0);
    std::vector<double> x(4, -1.0);
    tv_info info{0, 0, 0};
    testing::internal::CaptureStdout();
    // 3 is the first value after the accepted algorithms 0, 1 and 2.
    EXPECT_EQ(Condat2_TV(2, 2, y.data(), x.data(), 3, 0, &info, 1.0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Condat2_TV: Algorithm parameter has an invalid value\n");
    EXPECT_EQ(info.status, 3);
    EXPECT_EQ(x, std::vector<double>(4, -1.0));
}

// Every single failed allocation either makes the solver report failure or
// leaves its result exactly as without the failure: no silent partial output.
TEST(TvSolvers2D, AllocationFailuresAreReportedNeverHidden) {
    std::mt19937 rng(9);
    const int M = 5, N = 4;
    const auto y = tvtest::gaussian(M * N, rng);
    using Run = std::function<int(std::vector<double>&, tv_info*)>;
    // The wrappers capture the image and its size by reference and give all solvers one signature.
    // Iteration counts stay tiny because each solver is run again for every allocation it makes.
    const std::vector<std::pair<const char*, Run>> runs = {
        {"PD2_TV p 3", [&](std::vector<double>& x, tv_info* i) { return pd2(y, x, M, N, 0.5, 3.0, i, 1, 3); }},
        {"PD2_TV p 2", [&](std::vector<double>& x, tv_info* i) { return pd2(y, x, M, N, 0.5, 2.0, i, 1, 3); }},
        {"DR2_TV p 1.5", [&](std::vector<double>& x, tv_info* i) {
             return DR2_TV(M, N, y.data(), x.data(), 1, 2, i, 0.5, 0.5, 1.5, 1.5);
         }},
        {"Kolmogorov2_TV", [&](std::vector<double>& x, tv_info* i) {
             return Kolmogorov2_TV(M, N, y.data(), x.data(), 5, i, 0.5);
         }},
        {"Condat2_TV", [&](std::vector<double>& x, tv_info* i) {
             return Condat2_TV(M, N, y.data(), x.data(), 1, 5, i, 0.5);
         }},
        {"Yang2_TV", [&](std::vector<double>& x, tv_info* i) { return Yang2_TV(M, N, y.data(), x.data(), 5, i, 0.5); }},
    };
    for (const auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        std::vector<double> clean(M * N);
        tv_info info{-1, -1, -1};
        const long before = tv_debug_allocation_count();
        ASSERT_EQ(run(clean, &info), 1);
        // The difference between the two counter readings is the number of allocations in one
        // undisturbed run, so k below covers each of them once. This relies on a repeated run
        // allocating in the same order.
        const long used = tv_debug_allocation_count() - before;
        int failures = 0;
        for (long k = 0; k < used; ++k) {
            SCOPED_TRACE(testing::Message() << "allocation " << k);
            // The filler is far from any plausible result, so an entry left unwritten cannot pass
            // for a correct one.
            std::vector<double> x(M * N, -1e9);
            tv_info fi{-1, -1, -1};
            testing::internal::CaptureStdout();
            tv_debug_fail_allocation_after(k);
            const int rc = run(x, &fi);
            // Disarms the hook straight after the run, before anything else can be hit by the
            // simulated failure.
            tv_debug_fail_allocation_after(-1);
            const std::string out = testing::internal::GetCapturedStdout();
            if (rc == 0) {
                ++failures;
                EXPECT_EQ(fi.status, 3);
                EXPECT_NE(out, "");
            } else {
                // A run that claims success despite the failure must equal the clean run exactly,
                // not just closely.
                EXPECT_EQ(x, clean);
            }
        }
        // Guards against an empty test: with no counted allocations, or a hook without effect, the
        // loop above would check nothing about failures.
        EXPECT_GT(failures, 0);
    }
}

}  // namespace

}  // namespace tv2_d_test
