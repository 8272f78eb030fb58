/*
 * Runs the dense Cholesky factorization, the solve with its factor and the matrix copy once per
 * configuration of scalar type and storage order. Inputs are generated in double precision,
 * converted to the configuration's type and layout, and handed to the kernels as views that are
 * overwritten in place. Factors are compared with a long double reference, solves through the
 * residual against the original matrix. Fill values in the places a kernel must leave alone reveal
 * stray writes.
 */
#include "pogs/DenseLinAlg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pogs/PogsTestUtil.h"

namespace dense_lin_alg_test {

namespace {

using namespace pogs_test;

// Symmetric positive definite k x k matrix B Bᵀ / k + I, row-major.
Dense randomSpd(std::size_t k, unsigned seed) {
    const Dense b = randomDense(k, k, seed);
    Dense g{k, k, std::vector<double>(k * k)};
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            double s = 0;
            for (std::size_t l = 0; l < k; ++l) s += b(i, l) * b(j, l);
            g.a[i * k + j] = s / double(k) + (i == j ? 1.0 : 0.0);
        }
    return g;
}

// Textbook column Cholesky in long double, row-major lower factor.
Dense referenceCholesky(const Dense& g) {
    const std::size_t k = g.m;
    std::vector<long double> l(k * k, 0.0L);
    for (std::size_t j = 0; j < k; ++j) {
        long double s = g(j, j);
        for (std::size_t p = 0; p < j; ++p) s -= l[j * k + p] * l[j * k + p];
        // With matrices from randomSpd, s stays at 1 or above up to rounding, so neither this root
        // nor the division by the pivot below can break down.
        l[j * k + j] = std::sqrt(s);
        for (std::size_t i = j + 1; i < k; ++i) {
            long double t = g(i, j);
            for (std::size_t p = 0; p < j; ++p) t -= l[i * k + p] * l[j * k + p];
            l[i * k + j] = t / l[j * k + j];
        }
    }
    // Rounding to double happens only here, after all the arithmetic. Entries above the diagonal
    // were never assigned and stay zero.
    return Dense{k, k, std::vector<double>(l.begin(), l.end())};
}

template <typename C>
class DenseLinAlgTyped : public ::testing::Test {
protected:
    using T = typename C::Real;
    static constexpr int O = C::kOrder;

    // Lower triangle of g in storage order; the strictly upper triangle holds
    // a sentinel that no kernel may touch.
    static std::vector<T> lowerWithSentinel(const Dense& g) {
        // For a 2 x 2 matrix only entry (0, 1) becomes 7; the diagonal and entry (1, 0) keep their
        // values in either storage order.
        std::vector<T> out = stored<T>(g, O);
        for (std::size_t i = 0; i < g.m; ++i)
            for (std::size_t j = i + 1; j < g.n; ++j) out[index(O, g.m, g.n, i, j)] = T(7);
        return out;
    }

    static void expectLowerFactor(const std::vector<T>& got, const Dense& want, double tol) {
        const std::size_t k = want.m;
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j < k; ++j) {
                // 7 is exact in any floating-point type, so the upper triangle can be compared for
                // equality while the lower one needs a tolerance.
                const double v = double(got[index(O, k, k, i, j)]);
                if (j > i)
                    ASSERT_EQ(v, 7.0) << "upper entry " << i << "," << j << " written";
                else
                    ASSERT_NEAR(v, want(i, j), tol) << i << "," << j;
            }
    }
};

TYPED_TEST_SUITE(DenseLinAlgTyped, Configs, ConfigNames);

TYPED_TEST(DenseLinAlgTyped, BlockedCholeskyEqualsUnblockedReference) {
    using T = typename TypeParam::Real;
    constexpr int O = TypeParam::kOrder;
    // Block boundaries of 128 on either side, and k = 300 with blocks of 128,
    // 128 and 44.
    for (std::size_t k : {1u, 2u, 127u, 128u, 129u, 256u, 257u, 300u}) {
        SCOPED_TRACE("k = " + std::to_string(k));
        const Dense g = randomSpd(k, unsigned(k));
        const Dense want = referenceCholesky(g);
        const double tol = sizeof(T) == 8 ? 1e-12 : 2e-5;

        std::vector<T> blocked = this->lowerWithSentinel(g);
        pogs::choleskyFactor<T, O>(pogs::MatrixView<T>{k, k, k, blocked.data()});
        this->expectLowerFactor(blocked, want, tol);

        // The first call overwrote its array with the factor, so the unblocked kernel needs a
        // fresh copy of g.
        std::vector<T> unblocked = this->lowerWithSentinel(g);
        pogs::choleskyFactorUnblocked<T, O>(pogs::MatrixView<T>{k, k, k, unblocked.data()});
        this->expectLowerFactor(unblocked, want, tol);
    }
}

TYPED_TEST(DenseLinAlgTyped, CholeskyInsideALargerArray) {
    // A 300 x 300 factor at offset (2, 3) of a 310-wide array: leading
    // dimension differs from the size.
    using T = typename TypeParam::Real;
    constexpr int O = TypeParam::kOrder;
    const std::size_t k = 300, ld = 310;
    const Dense g = randomSpd(k, 31);
    std::vector<T> big(ld * ld, T(3));
    // Entry (2, 3) of the big array: index 2 * 310 + 3 = 623 in row-major order, 3 * 310 + 2 = 932
    // in column-major order.
    T* origin = big.data() + (O == pogs::kRowMajor ? 2 * ld + 3 : 3 * ld + 2);
    // Only the lower triangle is filled in. The block's strictly upper part keeps the value 3, so
    // the count below covers it along with the border.
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            origin[O == pogs::kRowMajor ? i * ld + j : j * ld + i] = T(g(i, j));
    pogs::choleskyFactor<T, O>(pogs::MatrixView<T>{k, k, ld, origin});
    const Dense want = referenceCholesky(g);
    const double tol = sizeof(T) == 8 ? 1e-12 : 2e-5;
    std::size_t outside = 0;
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            ASSERT_NEAR(double(origin[O == pogs::kRowMajor ? i * ld + j : j * ld + i]),
                        want(i, j), tol);
    for (std::size_t r = 0; r < ld * ld; ++r) {
        const std::size_t line = r / ld, pos = r % ld;
        // (row, col) of r relative to the block origin.
        const long i = long(O == pogs::kRowMajor ? line : pos) - 2;
        const long j = long(O == pogs::kRowMajor ? pos : line) - 3;
        const bool inLower = i >= 0 && j >= 0 && i < long(k) && j < long(k) && j <= i;
        if (!inLower && big[r] != T(3)) ++outside;
    }
    EXPECT_EQ(outside, 0u);
}

TYPED_TEST(DenseLinAlgTyped, SolveWithTheFactor) {
    using T = typename TypeParam::Real;
    constexpr int O = TypeParam::kOrder;
    for (std::size_t k : {1u, 5u, 300u}) {
        SCOPED_TRACE("k = " + std::to_string(k));
        const Dense g = randomSpd(k, unsigned(100 + k));
        // The upper triangle still holds g's own entries here, so a solve that read them as part
        // of the factor would miss the tolerance.
        std::vector<T> l = stored<T>(g, O);
        pogs::choleskyFactor<T, O>(pogs::MatrixView<T>{k, k, k, l.data()});
        const std::vector<double> b = randomVector(k, unsigned(200 + k));
        std::vector<T> v = toReal<T>(b);
        // v goes in as the right-hand side and comes out as the solution.
        pogs::choleskySolve<T, O>(pogs::MatrixView<const T>{k, k, k, l.data()},
                                  pogs::VectorView<T>{k, 1, v.data()});
        EXPECT_LT(relDiff(times(g, toDouble(v)), b), TypeParam::kTol);
    }
}

TYPED_TEST(DenseLinAlgTyped, CopyMatrixHonoursLeadingDimensions) {
    using T = typename TypeParam::Real;
    constexpr int O = TypeParam::kOrder;
    const std::size_t k = 4;
    std::vector<T> src(6 * 6);
    // Distinct values make an entry copied from the wrong place visible.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = T(i);
    struct Row {
        std::size_t srcLd, dstLd;
    };
    for (const Row& r : {Row{4, 4}, Row{6, 4}, Row{4, 5}, Row{6, 6}}) {
        SCOPED_TRACE(std::to_string(r.srcLd) + " -> " + std::to_string(r.dstLd));
        std::vector<T> dst(6 * 6, T(-1));
        pogs::copyMatrix<T, O>(pogs::MatrixView<T>{k, k, r.dstLd, dst.data()},
                               pogs::MatrixView<const T>{k, k, r.srcLd, src.data()});
        for (std::size_t line = 0; line < 6; ++line)
            for (std::size_t pos = 0; pos < r.dstLd && line * r.dstLd + pos < dst.size(); ++pos) {
                const T got = dst[line * r.dstLd + pos];
                if (line < k && pos < k)
                    EXPECT_EQ(got, src[line * r.srcLd + pos]);
                else
                    EXPECT_EQ(got, T(-1));
            }
    }
}

}  // namespace

}  // namespace dense_lin_alg_test
