#include "TvReference.h"

#include "prox/tv/Tv2D.h"
#include "prox/tv/TvAlloc.h"
#include "prox/tv/TvL1.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

namespace {

using tvtest::maxAbsDiff;

// 0.5 ||x - y||^2 + lambda (sum over columns + rows of ||differences||_p).
double objective2D(const std::vector<double>& y, const std::vector<double>& x, int M, int N, double lambda,
                   double p) {
    double f = 0;
    for (size_t i = 0; i < y.size(); ++i) f += 0.5 * (x[i] - y[i]) * (x[i] - y[i]);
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
    for (int r = 0; r < M; ++r) {
        std::vector<double> d;
        for (int j = 0; j + 1 < N; ++j) d.push_back(x[r + (j + 1) * M] - x[r + j * M]);
        f += lambda * norm(d);
    }
    return f;
}

int pd2(const std::vector<double>& y, std::vector<double>& x, int M, int N, double lambda, double p,
        tv_info* info, int ncores = 1, int maxIters = 0) {
    const double lambdas[2] = {lambda, lambda}, norms[2] = {p, p}, dims[2] = {1.0, 2.0};
    const int ns[2] = {M, N};
    return PD2_TV(y.data(), lambdas, norms, dims, x.data(), info, ns, 2, 2, ncores, maxIters);
}

struct Image {
    int M, N;
    std::vector<double> y;
};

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
            const double best = objective2D(im.y, ref, im.M, im.N, lambda, p);
            std::vector<double> x(im.y.size());
            tv_info info{-1, -1, -1};
            {
                SCOPED_TRACE("PD2_TV");
                ASSERT_EQ(pd2(im.y, x, im.M, im.N, lambda, p, &info, 2, 5000), 1);
                // Dykstra stops once the mean change of x is below 1e-6, and for
                // p > 1 its 1-D solves stop at their own duality gap of 1e-5.
                if (p == 1) EXPECT_EQ(info.status, 0);
                EXPECT_LT(maxAbsDiff(x, ref), p == 1 ? 1e-4 : 2e-3);
                EXPECT_LT(objective2D(im.y, x, im.M, im.N, lambda, p) - best, p == 1 ? 1e-4 : 1e-3);
            }
            {
                SCOPED_TRACE("DR2_TV");
                ASSERT_EQ(DR2_TV(im.M, im.N, im.y.data(), x.data(), 2, 3000, &info, lambda, lambda, p, p), 1);
                const double tol = p == 1 ? 1e-6 : 2e-3;
                EXPECT_LT(maxAbsDiff(x, ref), tol);
            }
            if (p != 1) continue;
            {
                SCOPED_TRACE("Kolmogorov2_TV");
                // The error falls as 1/k^2: 1.5e-5 after 1000 iterations, 2e-7 after 8000.
                ASSERT_EQ(Kolmogorov2_TV(im.M, im.N, im.y.data(), x.data(), 8000, &info, lambda), 1);
                EXPECT_LT(maxAbsDiff(x, ref), 1e-6);
                EXPECT_EQ(info.iterations, 8000);
                EXPECT_EQ(info.status, 1);
            }
            for (uint16_t algorithm : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "Condat2_TV algorithm " << algorithm);
                ASSERT_EQ(Condat2_TV(im.M, im.N, im.y.data(), x.data(), algorithm, 20000, &info, lambda), 1);
                EXPECT_LT(maxAbsDiff(x, ref), 1e-6);
                EXPECT_EQ(info.status, 0);
            }
            {
                // The accelerated variant shrinks its primal step from 0.01125 on:
                // it converges, but slowly.
                SCOPED_TRACE("Condat2_TV algorithm 2");
                ASSERT_EQ(Condat2_TV(im.M, im.N, im.y.data(), x.data(), 2, 1000, &info, lambda), 1);
                const double early = maxAbsDiff(x, ref);
                ASSERT_EQ(Condat2_TV(im.M, im.N, im.y.data(), x.data(), 2, 20000, &info, lambda), 1);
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
