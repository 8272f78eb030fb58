// The dense operations cut into pieces: against plain loops, the same bits
// whatever the number of threads, and the failure report of the factor.
#include <gtest/gtest.h>

#include <cblas.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/DenseSplit.h"
#include "util/HotLoops.h"

namespace brask {
namespace dense_split_test {
namespace {

// Entry (i, j) lies at i + j * ld in column-major storage. In the 7 x 5 shape with ld 9, each
// column is followed by two entries that are not part of the matrix.
struct Shape {
    int m, n;
    std::int64_t ld;  // at least m: a block of a taller storage
};

// Shapes below and above the size at which operations are cut.
const std::vector<Shape> kShapes = {{7, 5, 9}, {300, 500, 300}, {613, 401, 620}, {1500, 120, 1500}};

// The same seed gives the same vector, so each operand below gets its own seed.
std::vector<double> randomVector(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, 1.0);
    std::vector<double> v(n);
    for (double& e : v) e = d(gen);
    return v;
}

using util::sameBits;

// The bound is absolute near zero and relative for large values: with tol 1e-12, a wanted 1000
// allows about 1e-9.
void expectClose(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol * (1.0 + std::fabs(want[i]))) << what << " " << i;
}

// Two separate demands: the split products are close to the plain loops, and their bits do not
// depend on the lane count. Closeness alone would allow a result that changes with the number of
// threads.
TEST(DenseSplit, ProductsMatchPlainLoopsWithTheSameBitsOnAnyThreads) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(::testing::Message() << s.m << " x " << s.n);
        // Fills the gaps between columns with random numbers too, so a kernel that stepped by m
        // instead of ld would give visibly wrong results.
        const std::vector<double> A = randomVector(static_cast<std::size_t>(s.ld) * s.n, 1);
        const std::vector<double> x = randomVector(static_cast<std::size_t>(s.n), 2);
        const std::vector<double> xt = randomVector(static_cast<std::size_t>(s.m), 3);
        const std::vector<double> y0 = randomVector(static_cast<std::size_t>(s.m), 4);
        const std::vector<double> yt0 = randomVector(static_cast<std::size_t>(s.n), 5);
        const double alpha = 0.75, beta = -0.5;
        std::vector<double> want(y0), wantT(yt0);
        for (int i = 0; i < s.m; ++i) {
            double t = 0.0;
            for (int j = 0; j < s.n; ++j) t += A[static_cast<std::size_t>(i + j * s.ld)] * x[static_cast<std::size_t>(j)];
            want[static_cast<std::size_t>(i)] = alpha * t + beta * y0[static_cast<std::size_t>(i)];
        }
        for (int j = 0; j < s.n; ++j) {
            double t = 0.0;
            for (int i = 0; i < s.m; ++i) t += A[static_cast<std::size_t>(i + j * s.ld)] * xt[static_cast<std::size_t>(i)];
            wantT[static_cast<std::size_t>(j)] = alpha * t + beta * yt0[static_cast<std::size_t>(j)];
        }
        std::vector<double> first, firstT;
        // One lane must come first, because that round stores the results the later rounds are
        // compared with.
        for (int lanes : {1, 2, 4}) {
            // Fresh copies each round: beta is not zero, so the products read the old contents of
            // y and yt before overwriting them.
            std::vector<double> y(y0), yt(yt0);
            splitGemv(A.data(), s.ld, s.m, s.n, alpha, x.data(), beta, y.data(), lanes);
            splitGemvT(A.data(), s.ld, s.m, s.n, alpha, xt.data(), beta, yt.data(), lanes);
            expectClose(y, want, 1e-12, "A x");
            expectClose(yt, wantT, 1e-12, "A' x");
            if (lanes == 1) {
                first = y;
                firstT = yt;
            }
            EXPECT_TRUE(sameBits(y, first)) << lanes << " lanes";
            EXPECT_TRUE(sameBits(yt, firstT)) << lanes << " lanes";
        }
    }
}

// An SPD matrix A'A + n I of order n, upper triangle, leading dimension n.
std::vector<double> spd(int n, unsigned seed) {
    const std::vector<double> B = randomVector(static_cast<std::size_t>(n) * n, seed);
    std::vector<double> H(static_cast<std::size_t>(n) * n, 0.0);
    // Only the upper triangle is filled; the strict lower one stays zero, and readers of H must
    // mirror their indices.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
            // B'B has no negative eigenvalue, so adding n on the diagonal lifts them all to at
            // least n and the factorisation cannot meet a bad pivot.
            double t = i == j ? n : 0.0;
            for (int k = 0; k < n; ++k) t += B[static_cast<std::size_t>(k + i * n)] * B[static_cast<std::size_t>(k + j * n)];
            H[static_cast<std::size_t>(i + j * n)] = t;
        }
    return H;
}

TEST(DenseSplit, GramFactorAndSolveMatchPlainLoopsWithTheSameBitsOnAnyThreads) {
    for (int n : {40, 300, 600, 777}) {
        SCOPED_TRACE(::testing::Message() << "order " << n);
        // Gram: C += 0.5 A'A on the upper triangle, the rest untouched.
        const int m = n / 2 + 3;
        const std::vector<double> A = randomVector(static_cast<std::size_t>(m) * n, 6);
        // Random values in the lower triangle as well: wantC leaves them alone, so the comparison
        // of the whole array catches a write below the diagonal.
        const std::vector<double> C0 = randomVector(static_cast<std::size_t>(n) * n, 7);
        std::vector<double> wantC(C0);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i) {
                double t = 0.0;
                for (int k = 0; k < m; ++k) t += A[static_cast<std::size_t>(k + i * m)] * A[static_cast<std::size_t>(k + j * m)];
                wantC[static_cast<std::size_t>(i + j * n)] += 0.5 * t;
            }
        // A separate matrix is factored because the Gram above has only m = n / 2 + 3 rows behind
        // it, 23 for order 40, and cannot have full rank.
        const std::vector<double> H = spd(n, 8);
        const std::vector<double> b = randomVector(static_cast<std::size_t>(n), 9);
        std::vector<double> firstC, firstU, firstX;
        for (int lanes : {1, 2, 4}) {
            std::vector<double> C(C0);
            splitGramUpper(A.data(), m, m, n, 0.5, C.data(), lanes);
            expectClose(C, wantC, 1e-11, "gram");
            // The factor and the solve work in place, so H and b are copied and stay available for
            // the checks below.
            std::vector<double> U(H), xs(b);
            // Zero means success; the test stops otherwise, since the solve needs a complete
            // factor.
            ASSERT_EQ(splitCholeskyFactor(U.data(), n, lanes), 0);
            splitCholeskySolve(U.data(), n, xs.data(), lanes);
            // U'U = H on the upper triangle, and H x = b with H symmetric.
            for (int j = 0; j < n; j += 7)
                for (int i = 0; i <= j; i += 5) {
                    double t = 0.0;
                    // U is upper triangular, so terms beyond k = i are zero in the product. The
                    // array itself is not relied on to hold zeros there.
                    for (int k = 0; k <= i; ++k) t += U[static_cast<std::size_t>(k + i * n)] * U[static_cast<std::size_t>(k + j * n)];
                    EXPECT_NEAR(t, H[static_cast<std::size_t>(i + j * n)], 1e-9 * n) << i << "," << j;
                }
            for (int i = 0; i < n; ++i) {
                double t = 0.0;
                for (int k = 0; k < n; ++k) {
                    // Reads H(i, k) from its mirror (k, i) when it falls below the diagonal, where
                    // the array holds only zeros.
                    const std::size_t at = i <= k ? static_cast<std::size_t>(i + k * n) : static_cast<std::size_t>(k + i * n);
                    t += H[at] * xs[static_cast<std::size_t>(k)];
                }
                EXPECT_NEAR(t, b[static_cast<std::size_t>(i)], 1e-9) << i;
            }
            if (lanes == 1) {
                firstC = C;
                firstU = U;
                firstX = xs;
            }
            EXPECT_TRUE(sameBits(C, firstC)) << lanes << " lanes";
            EXPECT_TRUE(sameBits(U, firstU)) << lanes << " lanes";
            EXPECT_TRUE(sameBits(xs, firstX)) << lanes << " lanes";
        }
    }
}

// Writing a Gram into storage never cleared (NaN-filled here) gives the bits
// of clearing it, setting the diagonal and adding the Gram, on any threads;
// the strict lower triangle keeps what it held. Clearing and copying touch
// only the upper triangle.
TEST(DenseSplit, GramIntoUnclearedStorageIsTheGramOfClearedStorage) {
    for (int n : {40, 300, 777}) {
        SCOPED_TRACE(::testing::Message() << "order " << n);
        const int m = n / 2 + 3;
        const std::size_t N = static_cast<std::size_t>(n) * n;
        const std::vector<double> A = randomVector(static_cast<std::size_t>(m) * n, 11);
        const double d = 2e-6;
        // The reference takes the long way: zeros, d on the diagonal, then the Gram added on one
        // lane.
        std::vector<double> want(N, 0.0);
        for (int i = 0; i < n; ++i) want[static_cast<std::size_t>(i) * n + i] = d;
        splitGramUpper(A.data(), m, m, n, 1.0, want.data(), 1);
        for (int lanes : {1, 2, 4}) {
            // The fills reveal what was touched: a NaN left in the upper triangle means a missed
            // entry, and a changed value below the diagonal means a write too many.
            std::vector<double> C(N, std::nan("")), cleared(N, std::nan("")), copy(N, -1.0);
            splitGramUpperInto(A.data(), m, m, n, 1.0, d, C.data(), lanes);
            splitClearUpper(cleared.data(), n, d, lanes);
            // C still holds NaN below the diagonal, so copying the full square would replace the
            // -1.0 entries there.
            splitCopyUpper(C.data(), copy.data(), n, lanes);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n;
                    if (i <= j) {
                        // Compared as bytes, because == would accept 0.0 for -0.0.
                        ASSERT_EQ(std::memcmp(&C[at], &want[at], sizeof(double)), 0) << i << "," << j << " lanes " << lanes;
                        ASSERT_EQ(cleared[at], i == j ? d : 0.0) << i << "," << j;
                        ASSERT_EQ(std::memcmp(&copy[at], &C[at], sizeof(double)), 0) << i << "," << j;
                    } else {
                        ASSERT_TRUE(std::isnan(C[at]) && std::isnan(cleared[at])) << i << "," << j;
                        ASSERT_EQ(copy[at], -1.0) << i << "," << j;
                    }
                }
        }
    }
}

// A matrix that is not positive definite names its first failing column, as
// LAPACK's factor does, whether or not the factorisation is cut.
TEST(DenseSplit, FactorReportsTheFirstFailingColumn) {
    for (int n : {50, 700}) {
        // The factor counts columns from one: order 50 puts the -1 at index 41 and must report 42.
        // All earlier pivots are 2, so nothing fails before it.
        const int bad = n - 9;
        std::vector<double> H(static_cast<std::size_t>(n) * n, 0.0);
        for (int i = 0; i < n; ++i) H[static_cast<std::size_t>(i) * n + i] = i == bad ? -1.0 : 2.0;
        EXPECT_EQ(splitCholeskyFactor(H.data(), n, 4), bad + 1) << n;
    }
}

// The guard sets OpenBLAS to one thread for its scope and gives back the count it found. Nesting
// matters: the inner guard found 1, so its end must leave 1 while the outer one is still alive.
TEST(DenseSplit, SingleThreadedBlasGivesTheCountBack) {
    const int before = openblas_get_num_threads();
    openblas_set_num_threads(2);
    // Read back and not assumed to be 2, since the library may grant fewer threads; with only one,
    // the guard would have no visible effect to test.
    const int caller = openblas_get_num_threads();
    if (caller < 2) GTEST_SKIP() << "OpenBLAS runs on one thread here";
    {
        SingleThreadedBlas single;
        EXPECT_EQ(openblas_get_num_threads(), 1);
        {
            SingleThreadedBlas nested;
            EXPECT_EQ(openblas_get_num_threads(), 1);
        }
        EXPECT_EQ(openblas_get_num_threads(), 1);
    }
    EXPECT_EQ(openblas_get_num_threads(), caller);
    // The thread count is global to the process, so the original value is put back for the tests
    // that follow.
    openblas_set_num_threads(before);
}

}  // namespace
}  // namespace dense_split_test
}  // namespace brask
