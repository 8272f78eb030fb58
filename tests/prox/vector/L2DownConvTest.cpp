/*
 * Checks the discrete Fourier transforms and the L2DownConv term against slow, direct computations
 * of the same quantities. The transforms are compared with a term-by-term sum in long double. For
 * the term, the filter is written out as a dense matrix, its rows at the sampled positions are
 * picked, and both the value and the prox are recomputed from those rows, the prox by solving a
 * linear system. Random inputs use fixed seeds, so a failure repeats, and small cases with round
 * numbers follow the random ones. The last test covers size checks, sample counts, text and
 * cloning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "prox/vector/Dft.h"
#include "prox/vector/L2DownConv.h"
#include "util/MyException.h"
#include "VectorFunTestUtil.h"

namespace l2_down_conv_test {

using namespace zq;
using namespace vectest;

namespace {

using CD = std::complex<double>;
using CL = std::complex<long double>;

// Direct summation in extended precision, one sine and cosine per term.
std::vector<CL> referenceDft(const std::vector<CD>& x, int sign) {
    const std::size_t n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<CL> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        CL s = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Reducing i * k modulo n in integers keeps the angle below one full turn, so large
            // products cost no accuracy in the sine and cosine. For n = 1024 and i = k = 1023 the
            // product 1046529 reduces to 1.
            const long double theta = 2 * pi * static_cast<long double>((i * k) % n) / n;
            s += CL(x[i].real(), x[i].imag()) * CL(std::cos(theta), sign * std::sin(theta));
        }
        // Only the inverse direction divides by n, which is the convention under which
        // inverseDft(forwardDft(x)) gives x back.
        out[k] = sign > 0 ? s / static_cast<long double>(n) : s;
    }
    return out;
}

// The real matrix of x -> Re forwardDft(H .* inverseDft(x)): a circulant with
// entries (1/n) sum_k H_k cos(2 pi k (j - l) / n).
std::vector<std::vector<double>> filterMatrix(const std::vector<double>& H, int n) {
    std::vector<std::vector<double>> C(n, std::vector<double>(n));
    const double pi = 3.141592653589793;
    for (int j = 0; j < n; ++j)
        for (int l = 0; l < n; ++l) {
            long double s = 0;
            // The cosine is even, so the sign of j - l does not matter and C is symmetric. With H
            // all ones the sum is n for j = l and 0 otherwise, which makes C the identity.
            for (int k = 0; k < n; ++k) s += H[k] * std::cos(2 * pi * k * (j - l) / n);
            C[j][l] = static_cast<double>(s / n);
        }
    return C;
}

// Sampling starts at position 1, so element 0 is never sampled: n = 6 with c = 2 gives 1, 3, 5,
// and n = 1 gives an empty list.
std::vector<int> samplePositions(int n, int c) {
    std::vector<int> out;
    for (int j = 1; j < n; j += c) out.push_back(j);
    return out;
}

// x solving (I + rho A^T A) x = v + rho A^T t by Gaussian elimination, A the
// sampled rows of C.
std::vector<double> denseProx(const std::vector<std::vector<double>>& C, const std::vector<int>& rows,
                              const std::vector<double>& t, double rho, const std::vector<double>& v) {
    const int n = static_cast<int>(v.size());
    // Column n holds the right-hand side, so the row operations below update it together with the
    // matrix.
    std::vector<std::vector<double>> M(n, std::vector<double>(n + 1, 0.0));
    for (int i = 0; i < n; ++i) {
        M[i][i] = 1;
        M[i][n] = v[i];
        for (std::size_t m = 0; m < rows.size(); ++m) {
            const double ai = C[rows[m]][i];
            M[i][n] += rho * ai * t[m];
            // Each sampled row adds rho times its outer product with itself; summed over the rows
            // this is rho A^T A.
            for (int l = 0; l < n; ++l) M[i][l] += rho * ai * C[rows[m]][l];
        }
    }
    // No row exchanges are needed. For rho >= 0 the matrix is the identity plus a positive
    // semidefinite part, so every pivot is at least 1 up to rounding.
    for (int p = 0; p < n; ++p) {
        for (int r = p + 1; r < n; ++r) {
            // The factor is taken before the inner loop, because the first step of that loop, l =
            // p, overwrites M[r][p].
            const double f = M[r][p] / M[p][p];
            for (int l = p; l <= n; ++l) M[r][l] -= f * M[p][l];
        }
    }
    std::vector<double> x(n);
    // Back substitution runs from the last unknown upwards, since row p needs every x[l] with l >
    // p.
    for (int p = n - 1; p >= 0; --p) {
        double s = M[p][n];
        for (int l = p + 1; l < n; ++l) s -= M[p][l] * x[l];
        x[p] = s / M[p][p];
    }
    return x;
}

}  // namespace

TEST(Dft, AgreesWithDirectSummation) {
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0, 1);
    // The lengths mix powers of two, primes such as 17, other composites and the trivial length 1,
    // so that no single kind of length carries the test.
    for (int n : {1, 2, 3, 5, 6, 8, 12, 16, 17, 64, 100, 128, 1024}) {
        std::vector<CD> x(n);
        for (auto& e : x) e = CD(g(rng), g(rng));
        const auto X = forwardDft(x), Y = inverseDft(x);
        const auto RX = referenceDft(x, -1), RY = referenceDft(x, +1);
        // Errors are measured against the largest coefficient rather than one by one, because a
        // single coefficient can be close to zero and would make a relative bound meaningless.
        long double errX = 0, errY = 0, normX = 0, normY = 0;
        for (int k = 0; k < n; ++k) {
            errX = std::max(errX, std::abs(CL(X[k].real(), X[k].imag()) - RX[k]));
            errY = std::max(errY, std::abs(CL(Y[k].real(), Y[k].imag()) - RY[k]));
            normX = std::max(normX, std::abs(RX[k]));
            normY = std::max(normY, std::abs(RY[k]));
        }
        EXPECT_LT(errX, 1e-12L * normX) << n;
        EXPECT_LT(errY, 1e-12L * normY) << n;
        // Round trip, and the float instances within float accuracy.
        const auto back = inverseDft(X);
        std::vector<std::complex<float>> xf(x.begin(), x.end());
        const auto Xf = forwardDft(xf);
        for (int k = 0; k < n; ++k) {
            EXPECT_LT(std::abs(back[k] - x[k]), 1e-13 * (1 + std::abs(x[k])));
            EXPECT_LT(std::abs(CD(Xf[k]) - X[k]), 2e-5 * static_cast<double>(normX)) << n;
        }
    }
    EXPECT_TRUE(forwardDft(std::vector<CD>{}).empty());
    EXPECT_TRUE(inverseDft(std::vector<CD>{}).empty());
}

TEST(L2DownConv, ValueIsTheSumOfSquaredSampleDifferences) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0, 1);
    for (int c : {1, 2, 3}) {
        for (int n : {6, 12}) {
            SCOPED_TRACE(::testing::Message() << "stride " << c << ", n " << n);
            std::vector<double> H(n), x(n);
            for (auto& e : H) e = g(rng);
            for (auto& e : x) e = g(rng);
            // The target needs one entry per sampled position, so its length is taken from this
            // list.
            const auto rows = samplePositions(n, c);
            std::vector<double> t(rows.size());
            for (auto& e : t) e = g(rng);
            const auto C = filterMatrix(H, n);
            double expect = 0;
            for (std::size_t m = 0; m < rows.size(); ++m) {
                double y = 0;
                for (int l = 0; l < n; ++l) y += C[rows[m]][l] * x[l];
                expect += (y - t[m]) * (y - t[m]);
            }
            L2DownConv f(scalars("x", n), std::vector<double>(H), c, std::vector<double>(t));
            f.weight = 1.5;
            // The value is weight / 2 times the sum of squares, here with weight 1.5, hence a
            // factor of 0.75.
            expect *= 1.5 * 0.5;
            EXPECT_NEAR(valueD(f, x), expect, 1e-12 * (1 + expect));
            EXPECT_NEAR(valueS(f, x), expect, 1e-5 * (1 + expect));
        }
    }
    // All-ones filter, stride 2, n = 6: samples 1, 3, 5 against t_0..t_2.
    // Differences +1 and -1 do not cancel.
    L2DownConv f(scalars("y", 6), std::vector<double>(6, 1.0), 2, {0, 0, 0});
    // Positions 1, 3 and 5 hold 1, -1 and 0, so the value is (1 + 1 + 0) / 2 = 1. The nines sit at
    // unsampled positions and must not count.
    EXPECT_NEAR(valueD(f, {9, 1, 9, -1, 9, 0}), 1.0, 1e-14);
    EXPECT_NEAR(valueS(f, {9, 1, 9, -1, 9, 0}), 1.0, 1e-6);
    // With one element the first sample position, 1, is already out of range, so the matching
    // target is empty.
    L2DownConv one(scalars("z", 1), {2}, 1, {});
    EXPECT_EQ(valueD(one, {5}), 0);  // no samples
    L2DownConv none(std::vector<Var>{}, {}, 1, {});
    // With no elements there is nothing to read, so a null pointer has to be accepted by both the
    // value and the prox.
    EXPECT_EQ(none.getDVecFun()(nullptr), 0);
    none.getDVecProxFun()(1.0, nullptr);
    // The NaN is at position 0, which is not sampled, but the transform mixes every element into
    // every output and so the value is NaN as well.
    EXPECT_TRUE(std::isnan(valueD(f, {NAN, 1, 0, 0, 0, 0})));
}

TEST(L2DownConv, ProxMatchesTheDenseSolve) {
    std::mt19937 rng(11);
    std::normal_distribution<double> g(0, 1);
    for (int c : {1, 2, 3}) {
        // The length 8 * c leaves n / c = 8, a power of two, next to 6 and 12, which all three
        // strides also divide.
        for (int n : {6, 12, 8 * c}) {
            for (double rho : {0.3, 1.0, 40.0}) {
                SCOPED_TRACE(::testing::Message() << "stride " << c << ", n " << n << ", rho " << rho);
                std::vector<double> H(n), v(n);
                for (auto& e : H) e = g(rng);
                for (auto& e : v) e = g(rng);
                const auto rows = samplePositions(n, c);
                std::vector<double> t(rows.size());
                for (auto& e : t) e = g(rng);
                const auto expect = denseProx(filterMatrix(H, n), rows, t, rho, v);
                L2DownConv f(scalars("x", n), std::vector<double>(H), c, std::vector<double>(t));
                f.weight = 2;
                // The prox depends on weight times step; weight 2 with step rho / 2 gives exactly
                // the rho used in the dense solve.
                const auto d = proxD(f, rho / 2, v);
                const auto s = proxS(f, rho / 2, v);
                for (int i = 0; i < n; ++i) {
                    EXPECT_NEAR(d[i], expect[i], 1e-12 * (1 + std::fabs(expect[i]))) << i;
                    EXPECT_NEAR(s[i], expect[i], 5e-6 * (1 + rho) * (1 + std::fabs(expect[i]))) << i;  // float, condition ~ 1 + rho |H|^2
                }
            }
        }
    }
    // All-ones filter, stride 1: every position but 0 moves to (v + rho t) / (1 + rho).
    L2DownConv f(scalars("y", 4), std::vector<double>(4, 1.0), 1, {1, 2, 3});
    // Position 1 becomes (4 + 1) / 2 = 2.5, position 2 becomes 3 and position 3 becomes 3.5, while
    // the unsampled position 0 keeps its 4.
    const auto p = proxD(f, 1, {4, 4, 4, 4});
    const std::vector<double> expect = {4, 2.5, 3, 3.5};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], expect[i], 1e-14);
    // rho = 0 (zero step or zero weight) returns v.
    EXPECT_EQ(proxD(f, 0, {4, 3, 2, 1}), (std::vector<double>{4, 3, 2, 1}));
    // The step stays 1 here, so it is the zero weight alone that makes rho vanish. Small integers
    // are exact in float, which allows the exact comparison.
    f.weight = 0;
    EXPECT_EQ(proxS(f, 1, {4, 3, 2, 1}), (std::vector<double>{4, 3, 2, 1}));
}

TEST(L2DownConv, ConstructionChecksAndText) {
    auto x = scalars("x", 6);
    EXPECT_THROW(L2DownConv(x, std::vector<double>(6, 1.0), 0, {1, 2, 3, 4, 5}), DimConsistentException);
    // The filter has 6 entries and the target fits positions 1 and 5, so what is refused is the
    // stride: 4 does not divide 6.
    EXPECT_THROW(L2DownConv(x, std::vector<double>(6, 1.0), 4, {1, 2}), DimConsistentException);
    EXPECT_THROW(L2DownConv(x, std::vector<double>(5, 1.0), 2, {1, 2, 3}), DimConsistentException);
    EXPECT_THROW(L2DownConv(x, std::vector<double>(6, 1.0), 2, {1, 2}), DimConsistentException);
    // Surplus entries are accepted: the filter has 8 for 6 elements, and the target has 3 for the
    // two samples at positions 1 and 4. Only lists that are too short are refused, as in the two
    // checks above.
    EXPECT_NO_THROW(L2DownConv(x, std::vector<double>(8, 1.0), 3, {1, 2, 9}));
    // Counts positions 1, 1 + c, 1 + 2c and so on below n: three for (6, 2), five for (6, 1)
    // because position 0 is skipped, and none for a single element.
    EXPECT_EQ(L2DownConv::sampleCount(6, 2), 3);
    EXPECT_EQ(L2DownConv::sampleCount(6, 1), 5);
    EXPECT_EQ(L2DownConv::sampleCount(1, 1), 0);

    auto y = scalars("y", 2);
    L2DownConv f(y, {1, 0.5}, 2, {3});
    const std::string text = toString(f);
    // Each list entry is followed by a comma and a space, the last one included, so the trailing
    // separators belong to the expected text.
    EXPECT_EQ(text, "L2DownConv([ 1, 0.5,  ], 2, [ 3,  ] )(" + toString(y[0]) + ", " + toString(y[1]) + ");");
    auto g = std::dynamic_pointer_cast<L2DownConv>(f.clone());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->filter, f.filter);
    EXPECT_EQ(g->stride, 2);
    EXPECT_EQ(g->target, f.target);
}

}  // namespace l2_down_conv_test
