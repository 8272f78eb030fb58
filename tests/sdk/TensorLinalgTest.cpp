// Batched matrix products, Frobenius norms, log-determinants, spectral
// routines and the attribute tests of tensors.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "TensorTestUtil.h"
#include "sdk/Spectral.h"
#include "sdk/TensorAttributes.h"
#include "sdk/TensorLinalg.h"

namespace tensor_linalg_test {

using namespace tensortest;

namespace {

using Entries = std::vector<std::pair<uint64_t, double>>;

// The product overwrites a, so a test reads the result from its left operand and compares a
// snapshot of that operand after a refused call.
int matmulOp(SdkTensor* a, SdkTensor* b) { return admm_tensor_binary_op(a, b, ADMM_OP_MML); }

TEST(TensorMatmul, WorkedExamples) {
    {
        // 2 x 3 times a vector of 3 gives two row sums, 1 - 3 = -2 and 4 - 6 = -2. The vector's
        // axis vanishes, so the shape is {2} and not {2, 1}.
        TensorPtr a = dense({2, 3}, {1, 2, 3, 4, 5, 6}), b = dense({3}, {1, 0, -1});
        ASSERT_EQ(matmulOp(a.get(), b.get()), ADMM_OKAY);
        EXPECT_EQ(shapeOf(a.get()), (Dims{2}));
        EXPECT_EQ(valuesOf(a.get()), (Vals{-2, -2}));
    }
    {
        // 1*3 + 2*4 = 11; the 5 meets an implicit zero. Vector times vector has rank 0, and its
        // one value sits at flat index 0 of a tensor that stays sparse like the left operand.
        TensorPtr a = sparse({3}, {0, 2}, {1, 2}), b = dense({3}, {3, 5, 4});
        ASSERT_EQ(matmulOp(a.get(), b.get()), ADMM_OKAY);
        EXPECT_FALSE(a->isDense());
        EXPECT_EQ(shapeOf(a.get()), Dims{});
        EXPECT_EQ(entriesOf(a.get()), (Entries{{0, 11}}));
        TensorPtr c = sparse({3}, {0, 2}, {1, 1}), d = dense({3}, {1, 5, -1});
        ASSERT_EQ(matmulOp(c.get(), d.get()), ADMM_OKAY);
        EXPECT_TRUE(entriesOf(c.get()).empty()) << "a zero dot product stores nothing";
    }
    {
        // First block zero: it stays zero.
        TensorPtr a = sparse({2, 2, 2}, {4, 7}, {1, 2}), b = dense({2, 2}, {1, 2, 3, 4});
        // Flat indices 4 and 7 are (1, 0, 0) and (1, 1, 1), so block 1 is diag(1, 2), and the
        // single right matrix serves both blocks: diag(1, 2) times [[1, 2], [3, 4]] is [[1, 2],
        // [6, 8]].
        ASSERT_EQ(matmulOp(a.get(), b.get()), ADMM_OKAY);
        EXPECT_EQ(valuesOf(a.get()), (Vals{0, 0, 0, 0, 1, 2, 6, 8}));
    }
    {
        // Block 0 has no right non-zeros: only block 1 is multiplied.
        TensorPtr a = sparse({2, 2, 2}, {0, 5}, {1, 1}), b = sparse({2, 2, 2}, {6}, {3});
        // Index 5 is row 0, column 1 of block 1 on the left and index 6 is row 1, column 0 of
        // block 1 on the right, so 1 * 3 lands at (1, 0, 0), flat index 4.
        ASSERT_EQ(matmulOp(a.get(), b.get()), ADMM_OKAY);
        EXPECT_EQ(valuesOf(a.get()), (Vals{0, 0, 0, 0, 3, 0, 0, 0}));
    }
    {
        TensorPtr a = dense({2, 3}, {1, 2, 3, 4, 5, 6}), b = dense({2, 3}, {1, 2, 3, 4, 5, 6});
        const Snapshot before = snapshot(a.get());
        EXPECT_EQ(matmulOp(a.get(), b.get()), ADMM_SHAPE_MISMATCHED);
        EXPECT_EQ(snapshot(a.get()), before);
        TensorPtr s = dense({}, {2});
        EXPECT_EQ(matmulOp(s.get(), b.get()), ADMM_SHAPE_MISMATCHED);
    }
    {
        // Products at or below the threshold are dropped on both paths.
        for (bool asSparse : {false, true}) {
            Random rnd;
            TensorPtr a = rnd.tensor({1, 2}, {1e-9, 1}, asSparse), b = dense({2, 2}, {1e-9, 1, 0, 1});
            ASSERT_EQ(matmulOp(a.get(), b.get()), ADMM_OKAY);
            EXPECT_EQ(valuesOf(a.get()), (Vals{0, 1 + 1e-9}));
        }
    }
}

// Random batched shapes (broadcast batch axes, vectors, size-0 and size-1
// axes) in every storage pairing against a brute-force product.
TEST(TensorMatmul, AgreesWithBruteForce) {
    Random rnd;
    for (int trial = 0; trial < 300; ++trial) {
        const int m = rnd.uniform(0, 3), k = rnd.uniform(0, 3), n = rnd.uniform(1, 3);
        Dims batch = rnd.shape(2, 3), batchB = rnd.partner(batch);
        Dims da = batch, db = batchB;
        const bool leftVector = rnd.chance(0.2), rightVector = rnd.chance(0.2);
        if (leftVector) da = {k};
        else da.push_back(m), da.push_back(k);
        if (rightVector) db = {k};
        else db.push_back(k), db.push_back(n);
        // Expanded operand shapes and the result shape.
        Dims la = leftVector ? Dims{1, k} : da, rb = rightVector ? Dims{k, 1} : db;
        Dims ba(la.begin(), la.end() - 2), bb(rb.begin(), rb.end() - 2), common;
        ASSERT_TRUE(broadcast(ba, bb, common));
        const int M = la[la.size() - 2], N = rb[rb.size() - 1];
        Dims want = common;
        if (!leftVector) want.push_back(M);
        if (!rightVector) want.push_back(N);
        const Vals va = rnd.values(countOf(da)), vb = rnd.values(countOf(db));
        const int64_t blocks = countOf(common);
        Vals expect(static_cast<std::size_t>(blocks * M * N), 0.0);
        for (int64_t blk = 0; blk < blocks; ++blk) {
            // Maps a block of the result to the block that each operand supplies: with common {2}
            // and ba {1}, blocks 0 and 1 both read left block 0.
            const int64_t sa = sourceIndex(common, ba, blk), sb = sourceIndex(common, bb, blk);
            for (int i = 0; i < M; ++i)
                for (int j = 0; j < N; ++j) {
                    double s = 0;
                    for (int q = 0; q < k; ++q)
                        s += va[static_cast<std::size_t>(sa * M * k + i * k + q)] *
                             vb[static_cast<std::size_t>(sb * k * N + q * N + j)];
                    expect[static_cast<std::size_t>(blk * M * N + i * N + j)] = s;
                }
        }
        for (int kinds = 0; kinds < 4; ++kinds) {
            // Bit 0 of kinds makes the left operand sparse and bit 1 the right one, so the four
            // passes cover the storage pairings with the same values. The left tensor must be new
            // in each pass because the product overwrites it.
            TensorPtr a = rnd.tensor(da, va, kinds & 1), b = rnd.tensor(db, vb, kinds & 2);
            const std::string where = text(da) + " @ " + text(db) + " kinds " + std::to_string(kinds);
            ASSERT_EQ(matmulOp(a.get(), b.get()), ADMM_OKAY) << where;
            ASSERT_EQ(a->isDense(), !(kinds & 1)) << where;
            ASSERT_EQ(shapeOf(a.get()), want) << where;
            ASSERT_EQ(valuesOf(a.get()), expect) << where;
        }
    }
}

// ---- norms and log-determinants ----------------------------------------------------

TEST(TensorNumerics, FrobeniusAndLogDeterminants) {
    const double inf = std::numeric_limits<double>::infinity();
    const double eye[] = {1, 0, 0, 1}, d28[] = {2, 0, 0, 8}, indefinite[] = {1, 2, 2, 1};
    const double singular[] = {1, 1, 1, 1}, rect[] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(denseLogDet(2, 2, eye), 0.0);
    EXPECT_DOUBLE_EQ(denseLogDet(2, 2, d28), std::log(16.0));
    // -inf answers both an indefinite matrix (determinant 1 - 4 = -3) and a singular one; NaN is
    // what a non-square shape or a NaN element gives.
    EXPECT_EQ(denseLogDet(2, 2, indefinite), -inf);
    EXPECT_EQ(denseLogDet(2, 2, singular), -inf);
    EXPECT_TRUE(std::isnan(denseLogDet(2, 3, rect)));
    const double withNan[] = {1, 0, 0, std::nan("")};
    EXPECT_TRUE(std::isnan(denseLogDet(2, 2, withNan)));
    const uint64_t di[] = {0, 3}, oi[] = {0, 1, 2, 3};
    const double dv[] = {2, 8}, ov[] = {1, 2, 2, 1};
    EXPECT_DOUBLE_EQ(sparseLogDet(2, 2, 2, di, dv), std::log(16.0));
    EXPECT_EQ(sparseLogDet(3, 3, 0, nullptr, nullptr), -inf);
    EXPECT_EQ(sparseLogDet(2, 2, 4, oi, ov), -inf);
    EXPECT_EQ(sparseLogDet(2, 2, 1, di, dv), -inf) << "missing diagonal";
    EXPECT_TRUE(std::isnan(sparseLogDet(2, 3, 2, di, dv)));
    const uint64_t same[] = {0, 0};
    const double threeFour[] = {3, 4};
    // Duplicates add up before squaring: both entries lie at index 0, so the norm is |3 + 4| = 7,
    // not the 5 that two separate elements give in the next line.
    EXPECT_EQ(sparseFrobeniusNorm(2, 2, 2, same, threeFour), 7.0);
    EXPECT_EQ(denseFrobeniusNorm(1, 2, threeFour), 5.0);
}

TEST(TensorNumerics, SparseProductOfCoordinateLists) {
    int m = 2, n = 2;
    std::vector<uint64_t> lp{0, 3};
    std::vector<double> lv{2, 1e-20};
    // Left is diag(2, 1e-20) and right is [[1, 5], [0, 7]]. lp and lv go in as the left operand
    // and come out as the product: 2*1 = 2 and 2*5 = 10 stay, while 1e-20 * 7 is small enough to
    // be dropped.
    ASSERT_NO_FATAL_FAILURE(sparseMatrixProduct(m, 2, n, lp, lv, {0, 1, 3}, {1, 5, 7}));
    EXPECT_EQ(m, 2);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(lp, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(lv, (Vals{2, 10}));
}

// ---- spectral routines ---------------------------------------------------------------

TEST(TensorSpectral, NormsAndThresholds) {
    const double minus3[] = {-3}, zero[] = {0, 0, 0, 0};
    EXPECT_EQ(spectralNormDense(1, 1, minus3), 3.0);
    EXPECT_EQ(spectralNormDense(2, 2, zero), 0.0);
    // 7 x 7 (49 elements) is solved densely, 5 x 10 (50) through the Gram matrix.
    for (auto [r, c] : {std::pair{7, 7}, std::pair{5, 10}, std::pair{10, 5}}) {
        std::vector<uint64_t> pos;
        Vals val, full(static_cast<std::size_t>(r * c), 0.0);
        for (int i = 0; i < std::min(r, c); ++i) {
            pos.push_back(static_cast<uint64_t>(i * c + i));
            val.push_back(i + 1.0);
            full[static_cast<std::size_t>(i * c + i)] = i + 1.0;
        }
        // Position 1 is row 0, column 1 and comes after the diagonal, so the solver gets unsorted
        // positions. The norm stays at the largest diagonal value, 7 or 5, because the 0.5 touches
        // just the leading 2 x 2 part.
        pos.push_back(1);
        val.push_back(0.5);
        full[1] = 0.5;
        double out = -1;
        ASSERT_TRUE(spectralNormSparse(r, c, pos.size(), pos.data(), val.data(), out));
        EXPECT_NEAR(out, spectralNormDense(r, c, full.data()), 1e-9) << r << "x" << c;
    }
    const double m[] = {1, 2, 3, 4};
    std::vector<double> sv;
    singularValuesDense(2, 2, m, sv);
    const uint64_t p[] = {0, 1, 2, 3};
    // The sparse form appends to sv, hence four values after two calls: the dense run's pair, then
    // the sparse run's pair. A pair is ordered largest first and multiplies to |det| = |4 - 6| =
    // 2.
    singularValuesSparse(2, 2, 4, p, m, sv);
    ASSERT_EQ(sv.size(), 4u);
    EXPECT_GT(sv[0], sv[1]);
    EXPECT_NEAR(sv[0] * sv[1], 2.0, 1e-12);
    EXPECT_NEAR(sv[2], sv[0], 1e-12);
}

TEST(TensorSpectral, ExtremeEigenvalues) {
    double out = 0;
    // A matrix of order 0 has no eigenvalues. The answers are neutral for a later max or min:
    // -DBL_MAX for the largest, DBL_MAX for the smallest.
    extremeEigenvalueDense(true, true, 0, nullptr, out);
    EXPECT_EQ(out, -DBL_MAX);
    extremeEigenvalueDense(false, true, 0, nullptr, out);
    EXPECT_EQ(out, DBL_MAX);
    // Only the lower triangle counts: [[1, 100], [2, 1]] is [[1, 2], [2, 1]].
    const double lower[] = {1, 100, 2, 1};
    extremeEigenvalueDense(false, true, 2, lower, out);
    EXPECT_NEAR(out, -1.0, 1e-12);
    // Order 6 is solved densely (whatever the restart limit), order 7 by Lanczos.
    for (int n : {6, 7, 40}) {
        std::vector<uint64_t> pos;
        Vals val;
        for (int i = 0; i < n; ++i) {
            pos.push_back(static_cast<uint64_t>(i * n + i));
            val.push_back(i - 2.0);
        }
        for (bool largest : {true, false}) {
            double e = 12345;
            ASSERT_TRUE(extremeEigenvalueSparse(largest, true, n, pos.size(), pos.data(), val.data(), e)) << n;
            EXPECT_NEAR(e, largest ? n - 3.0 : -2.0, 1e-8) << n;
        }
        double e = 12345;
        const bool ok = extremeEigenvalueSparse(false, true, n, pos.size(), pos.data(), val.data(), e, 0);
        if (n <= 6) {
            EXPECT_TRUE(ok);
        }
    }
}

// Which path a sparse input takes shows in duplicate entries: spread into a
// dense array the later one wins, assembled for the sparse solvers they add.
TEST(TensorSpectral, SizeThresholdsOfTheDensePaths) {
    // The norm's path depends on rows * cols, not on the longer side: 1 x 49 has 49 elements and
    // is solved densely, 1 x 50 is not.
    struct Case {
        int rows, cols;
        double want;  // 4 when solved densely, 3 + 4 = 7 through the sparse path
    } cases[] = {{7, 7, 4}, {5, 10, 7}, {10, 5, 7}, {1, 49, 4}, {1, 50, 7}};
    // Both entries name (0, 0), first with 3 and then with 4, in an otherwise zero matrix, so the
    // norm and the largest eigenvalue equal whatever that element was taken to be.
    const uint64_t pos[] = {0, 0};
    const double val[] = {3, 4};
    for (const Case& c : cases) {
        double out = -1;
        ASSERT_TRUE(spectralNormSparse(c.rows, c.cols, 2, pos, val, out));
        EXPECT_NEAR(out, c.want, 1e-9) << c.rows << "x" << c.cols;
    }
    for (auto [n, want] : {std::pair{6, 4.0}, std::pair{7, 7.0}}) {
        double out = -1;
        ASSERT_TRUE(extremeEigenvalueSparse(true, true, n, 2, pos, val, out)) << n;
        EXPECT_NEAR(out, want, 1e-9) << n;
        // Without restarts only the Lanczos path can fail.
        EXPECT_EQ(extremeEigenvalueSparse(true, true, n, 2, pos, val, out, 0), n <= 6) << n;
    }
}

// A Lanczos run that does not converge leaves its output alone; the PSD test
// then decides with a dense solve instead of answering no.
TEST(TensorSpectral, UnconvergedLanczosFallsBackToDense) {
    const int n = 300;
    std::vector<int64_t> idx;
    Vals val;
    for (int i = 0; i < n; ++i) {
        idx.push_back(int64_t{i} * n + i);
        // The band -1, 2, -1 has its smallest eigenvalues crowded near (pi / 301)^2, about 1.1e-4,
        // in a spectrum almost 4 wide. Such a cluster is slow for Lanczos, so one restart is not
        // enough. The growing diagonal term is never negative, so the matrix stays positive
        // definite.
        val.push_back(2.0 + 1e-6 * i);
        if (i + 1 < n) {
            idx.push_back(int64_t{i} * n + i + 1), val.push_back(-1.0);
            idx.push_back(int64_t{i + 1} * n + i), val.push_back(-1.0);
        }
    }
    std::vector<uint64_t> pos(idx.begin(), idx.end());
    double e = 777;
    const bool converged = extremeEigenvalueSparse(false, true, n, pos.size(), pos.data(), val.data(), e, 1);
    EXPECT_FALSE(converged);
    EXPECT_EQ(e, 777);
    // The limit is reached through a reference and outlives the test, so it is saved and put back.
    // The checks in between are EXPECT, which go on after a failure and so reach the restoring
    // line.
    const int saved = attributeLanczosRestarts();
    attributeLanczosRestarts() = 0;  // neither Lanczos run can converge
    TensorPtr t = sparse({n, n}, idx, val);
    EXPECT_TRUE(tensorIsPsd(*t));
    EXPECT_FALSE(tensorIsNsd(*t));
    attributeLanczosRestarts() = saved;
    EXPECT_TRUE(tensorIsPsd(*t));
}

// ---- attribute tests -------------------------------------------------------------------

enum Bit {
    NONNEG = ADMM_ATTR_NONNEG,
    NONPOS = ADMM_ATTR_NONPOS,
    SYM = ADMM_ATTR_SYMMETRIC,
    DIAG = ADMM_ATTR_DIAG,
    PSD = ADMM_ATTR_PSD,
    NSD = ADMM_ATTR_NSD,
    ID = ADMM_ATTR_IDENTIFY,
    ZERO = ADMM_ATTR_ZERO,
    SCALAR = ADMM_ATTR_SCALARMATRIX,
};
constexpr int kAll = 511;

// The attributes that hold: the result mask of asking for all nine.
int heldBy(SdkTensor* t) {
    int mask = 0;
    // The returned value is dropped because it just says whether everything asked for holds. The
    // single answers are in the mask, which must start at 0 since the call sets bits and clears
    // none.
    admm_tensor_has_attr(t, kAll, &mask);
    return mask;
}

// The table pins the tolerance and the stack rules. With epsilon at about 2.2e-16, an element of
// 3e-16 is too large for DIAG, but its mirror 1e-16 differs by 2e-16, so SYM holds; a lone 1e-17
// counts as zero. A scalar is treated as a 1 x 1 matrix, while a vector has no matrix attributes.
// In a stack, [I, 0] keeps ID and SCALAR, while [0, I] and [I, 2I] lose both.
TEST(TensorAttributes, EveryCase) {
    struct Case {
        const char* what;
        Dims dims;
        Vals v;
        int held;
    } cases[] = {
        {"identity", {2, 2}, {1, 0, 0, 1}, NONNEG | SYM | DIAG | PSD | ID | SCALAR},
        {"2 I", {2, 2}, {2, 0, 0, 2}, NONNEG | SYM | DIAG | PSD | SCALAR},
        {"diag(1, -1)", {2, 2}, {1, 0, 0, -1}, SYM | DIAG},
        {"mirrors within epsilon", {2, 2}, {1, 3e-16, 1e-16, 1}, NONNEG | SYM | PSD},
        {"small element without mirror", {2, 2}, {1, 1e-17, 0, 1}, NONNEG | DIAG | ID | SCALAR},
        {"non-square", {2, 3}, {1, 0, 0, 0, 1, 0}, NONNEG},
        {"vector", {3}, {1, 0, 0}, NONNEG},
        {"all zero 3x3", {3, 3}, Vals(9, 0.0), NONNEG | NONPOS | ZERO | SYM | DIAG | PSD | NSD | SCALAR},
        {"-1e-17", {}, {-1e-17}, NONNEG | NONPOS | ZERO | SYM | DIAG | PSD | NSD | SCALAR},
        {"stack [I, 0]", {2, 2, 2}, {1, 0, 0, 1, 0, 0, 0, 0}, NONNEG | SYM | DIAG | PSD | ID | SCALAR},
        {"stack [0, I]", {2, 2, 2}, {0, 0, 0, 0, 1, 0, 0, 1}, NONNEG | SYM | DIAG | PSD},
        {"stack [I, 2I]", {2, 2, 2}, {1, 0, 0, 1, 2, 0, 0, 2}, NONNEG | SYM | DIAG | PSD},
        {"negative definite", {2, 2}, {-2, 1, 1, -2}, SYM | NSD},
        {"PSD with off-diagonals", {2, 2}, {2, 1, 1, 2}, NONNEG | SYM | PSD},
        {"non-symmetric", {2, 2}, {1, 2, 0, 1}, NONNEG},
        {"scalar 1", {}, {1}, NONNEG | SYM | DIAG | PSD | ID | SCALAR},
        {"scalar -4", {}, {-4}, NONPOS | SYM | DIAG | NSD | SCALAR},
    };
    for (const Case& c : cases)
        for (bool asSparse : {false, true}) {
            Random rnd;
            TensorPtr t = rnd.tensor(c.dims, c.v, asSparse);
            EXPECT_EQ(heldBy(t.get()), c.held) << c.what << " sparse " << asSparse;
            for (int bit = 0; bit < 9; ++bit) {
                int mask = 0;
                const int held = (c.held >> bit) & 1;
                EXPECT_EQ(admm_tensor_has_attr(t.get(), 1 << bit, &mask), held) << c.what << " bit " << bit;
                // Bits that were not asked for come back set, so one failing question clears just
                // its own bit: for bit 3 not held, 511 & ~8 = 503.
                EXPECT_EQ(mask, kAll & ~((1 - held) << bit));
            }
        }
}

TEST(TensorAttributes, MaskRules) {
    TensorPtr t = dense({2, 2}, {1, 2, 0, 1});
    int mask = 0;
    EXPECT_EQ(admm_tensor_has_attr(t.get(), 0, &mask), 1);
    EXPECT_EQ(mask, kAll);
    // Bits are only set; bits above 8 are left alone.
    mask = 1 << 12;
    // The matrix [[1, 2], [0, 1]] is not symmetric, so SYM stays clear; bit 10 was asked for but
    // lies outside the nine and is not set either.
    EXPECT_EQ(admm_tensor_has_attr(t.get(), SYM | NONNEG | (1 << 10), &mask), 0);
    EXPECT_EQ(mask, (1 << 12) | (kAll & ~SYM));
    EXPECT_EQ(admm_tensor_has_attr(t.get(), PSD, nullptr), 0);
    EXPECT_EQ(admm_tensor_has_attr(nullptr, 0, nullptr), 0);
}

TEST(TensorAttributes, EpsilonIsTheTolerance) {
    EpsilonGuard guard;
    TensorPtr t = dense({}, {-1e-17});
    EXPECT_EQ(admm_tensor_has_attr(t.get(), NONNEG, nullptr), 1);
    // The same tensor is asked before and after the change, so the answer follows the epsilon in
    // force at the call and not the one at creation.
    admm_set_epsilon(0.0);
    EXPECT_EQ(admm_tensor_has_attr(t.get(), NONNEG, nullptr), 0);
}

// Large sparse blocks go through the Lanczos solver (order 7 and up).
TEST(TensorAttributes, SparseSemidefiniteBlocks) {
    for (int n : {6, 7, 30}) {
        std::vector<int64_t> idx;
        Vals val;
        for (int i = 0; i < n; ++i) idx.push_back(int64_t{i} * n + i), val.push_back(1.0 + i);
        // Positions 1 and n are (0, 1) and (1, 0). The leading block [[1, 0.5], [0.5, 2]] has
        // determinant 1.75, so the matrix stays positive definite.
        idx.push_back(1);
        val.push_back(0.5);
        idx.push_back(n);
        val.push_back(0.5);
        TensorPtr t = sparse({n, n}, idx, val);
        EXPECT_EQ(heldBy(t.get()) & (PSD | NSD), PSD) << n;
        // One negative diagonal entry breaks it.
        val[static_cast<std::size_t>(n - 1)] = -1.0;
        // The diagonal was pushed first, so val[n - 1] is its last entry. That row holds nothing
        // else, so -1 is an eigenvalue beside positive ones, and neither PSD nor NSD holds.
        TensorPtr u = sparse({n, n}, idx, val);
        EXPECT_EQ(heldBy(u.get()) & (PSD | NSD), 0) << n;
    }
}

}  // namespace

}  // namespace tensor_linalg_test
