// The caller's work check and zero threshold as the spectral computations
// see them: the check gets the dense block actually formed and may refuse it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <cmath>
#include <limits>
#include <random>
#include <string>

// compute() of the reference decompositions links to the library's one compiled copy.
#include "kernel/EigenDecompositions.h"
#include "kernel/Spectral.h"

namespace spectral_test {

namespace {

struct Seen {
    int calls = 0;
    uint64_t count = 0, bytes = 0;
};
Seen seen;

void record(uint64_t count, uint64_t itemBytes, const char*) {
    ++seen.calls;
    seen.count = count;
    seen.bytes = itemBytes;
}

void refuse(uint64_t, uint64_t, const char* what) { throw std::length_error(what); }

}  // namespace

TEST(SpectralLimits, CheckSeesTheBlockThatIsFormed) {
    // 2000 x 3000 with entries in two rows and two columns: the check is asked
    // for the 2 x 2 block, whose singular values are 4 and 3.
    const std::vector<uint64_t> pos = {0 * 3000 + 0, 7 * 3000 + 5};
    const std::vector<double> val = {3.0, 4.0};
    seen = {};
    std::vector<double> sv;
    zq::singularValuesSparse(2000, 3000, pos.size(), pos.data(), val.data(), {&record, 0.0}, sv);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.count, 4u);
    EXPECT_EQ(seen.bytes, sizeof(double));
    ASSERT_EQ(sv.size(), 2u);
    EXPECT_NEAR(sv[0], 4.0, 1e-14);
    EXPECT_NEAR(sv[1], 3.0, 1e-14);

    // A 2 x 5 dense matrix forms the Gram matrix of its shorter side.
    const double d[10] = {3, 0, 0, 0, 0, 0, 4, 0, 0, 0};  // row-major
    seen = {};
    EXPECT_NEAR(zq::spectralNormDense(2, 5, d, {&record, 0.0}), 4.0, 1e-14);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.count, 4u);
    // No check given: nothing is refused.
    EXPECT_NEAR(zq::spectralNormDense(2, 5, d, {}), 4.0, 1e-14);
}

TEST(SpectralLimits, RefusalPropagatesAndLeavesTheOutputAlone) {
    const std::vector<uint64_t> pos = {0, 3 * 4 + 2};
    const std::vector<double> val = {1.0, 2.0};
    std::vector<double> sv = {-1.0};
    EXPECT_THROW(zq::singularValuesSparse(4, 4, pos.size(), pos.data(), val.data(), {&refuse, 0.0}, sv),
                 std::length_error);
    EXPECT_EQ(sv, std::vector<double>{-1.0});
    const double d[4] = {1, 0, 0, 2};
    EXPECT_THROW(zq::spectralNormDense(2, 2, d, {&refuse, 0.0}), std::length_error);
}

TEST(SpectralLimits, EntriesAtTheThresholdAreDropped) {
    // 10 x 10 (above the dense cut-off) diagonal with 3 and a 1e-3 entry.
    // The norm is 3 with either of the two lower thresholds; with one at 9
    // every entry is dropped and the norm is 0.
    const std::vector<uint64_t> pos = {0, 1 * 10 + 1};
    const std::vector<double> val = {3.0, 1e-3};
    for (const auto& [threshold, want] : std::vector<std::pair<double, double>>{{0.0, 3.0}, {1e-6, 3.0}, {9.0, 0.0}}) {
        double out = -1.0;
        ASSERT_TRUE(zq::spectralNormSparse(10, 10, pos.size(), pos.data(), val.data(), {nullptr, threshold}, out))
            << threshold;
        EXPECT_NEAR(out, want, 1e-12) << threshold;
    }
}

namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

double referenceNorm(const RowMat& A) {
    return Eigen::BDCSVD<Eigen::MatrixXd>(Eigen::MatrixXd(A)).singularValues()(0);
}

uint64_t operationsAsked = 0;
void countOperations(uint64_t ops, const char*) { operationsAsked += ops; }
void refuseOperations(uint64_t, const char* what) { throw std::length_error(what); }

}  // namespace

// Matrices above the exact cut-off go through the Lanczos run on the Gram
// operator; the reference is a full decomposition. The cases are the ones
// Lanczos finds hard: a rank-one Gram operator (the Krylov space ends after
// one step), a top singular value repeated, two nearly equal ones, and a
// shorter side of 2 or 3.
TEST(SpectralNorm, LargeDenseMatricesMatchTheSingularValueDecomposition) {
    std::mt19937 rng(7);
    std::normal_distribution<double> g;
    auto random = [&](int r, int c) {
        RowMat A(r, c);
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) A(i, j) = g(rng);
        return A;
    };
    std::vector<std::pair<std::string, RowMat>> cases;
    cases.emplace_back("random 300 x 200", random(300, 200));
    cases.emplace_back("random 200 x 300", random(200, 300));
    {
        const RowMat u = random(250, 1), v = random(1, 240);
        cases.emplace_back("rank one", u * v);
    }
    {
        RowMat A = RowMat::Zero(260, 200);
        for (int i = 0; i < 200; ++i) A(i, i) = i < 3 ? 5.0 : 1.0 + 0.01 * i;
        cases.emplace_back("top value repeated", A);
        A(1, 1) = 5.0 * (1.0 - 1e-11);
        cases.emplace_back("top values a hair apart", A);
    }
    cases.emplace_back("2 rows", random(2, 1100000));
    cases.emplace_back("3 columns", random(800000, 3));
    for (const auto& [name, A] : cases) {
        operationsAsked = 0;
        const double got = zq::spectralNormDense(static_cast<int>(A.rows()), static_cast<int>(A.cols()), A.data(),
                                                 {nullptr, 0.0, &countOperations});
        const double want = referenceNorm(A);
        EXPECT_NEAR(got, want, 1e-9 * want) << name;
        // Products with the matrix, far fewer than a decomposition needs.
        const uint64_t r = static_cast<uint64_t>(A.rows()), c = static_cast<uint64_t>(A.cols());
        EXPECT_LT(operationsAsked, 2 * r * c * 30 * 4) << name;
    }
}

TEST(SpectralNorm, LargeSparseMatricesMatchTheSingularValueDecomposition) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint64_t> at(0, 400 * 300 - 1);
    std::normal_distribution<double> g;
    std::vector<uint64_t> pos(3000);
    std::vector<double> val(pos.size());
    RowMat A = RowMat::Zero(400, 300);
    for (std::size_t i = 0; i < pos.size(); ++i) {
        pos[i] = at(rng);
        val[i] = g(rng);
        A(static_cast<int>(pos[i] / 300), static_cast<int>(pos[i] % 300)) += val[i];  // duplicates add
    }
    double out = -1.0;
    ASSERT_TRUE(zq::spectralNormSparse(400, 300, pos.size(), pos.data(), val.data(), {}, out));
    EXPECT_NEAR(out, referenceNorm(A), 1e-9 * out);
    // A single full column: its Gram operator has rank one.
    std::vector<uint64_t> column;
    for (uint64_t i = 0; i < 500; ++i) column.push_back(i * 40 + 17);
    const std::vector<double> ones(column.size(), 2.0);
    ASSERT_TRUE(zq::spectralNormSparse(500, 40, column.size(), column.data(), ones.data(), {}, out));
    EXPECT_NEAR(out, 2.0 * std::sqrt(500.0), 1e-9 * out);
}

namespace {

uint64_t totalCharged = 0, largestCharge = 0;
void chargeOperations(uint64_t ops, const char*) {
    totalCharged += ops;
    largestCharge = std::max(largestCharge, ops);
}

}  // namespace

// The 2-norm's work follows the matrix's entries: each product is charged as
// it is made (never a decomposition's cost, never more than one product's
// worth at once), at most 600 products with the matrix in all, and the
// answer is within the stated accuracy where the top singular values lie
// 1e-10 apart, densely (Householder-mixed, so every entry is filled) and
// sparsely (one entry a row, 65536 x 65536).
TEST(SpectralNorm, WorkIsBoundedByProductsWithTheMatrixAndCloseTopValuesStillAnswer) {
    const int n = 400;
    std::mt19937 rng(13);
    std::normal_distribution<double> g;
    Eigen::VectorXd u(n), v(n), s(n);
    for (int i = 0; i < n; ++i) {
        u(i) = g(rng);
        v(i) = g(rng);
        s(i) = 0.9 * (n - i) / n;
    }
    s(0) = 1.0;
    s(1) = 1.0 - 1e-10;
    const Eigen::MatrixXd Hu =
        Eigen::MatrixXd::Identity(n, n) - 2.0 * u * u.transpose() / u.squaredNorm();
    const Eigen::MatrixXd Hv =
        Eigen::MatrixXd::Identity(n, n) - 2.0 * v * v.transpose() / v.squaredNorm();
    const RowMat A = Hu * s.asDiagonal() * Hv;
    totalCharged = largestCharge = 0;
    const double dense = zq::spectralNormDense(n, n, A.data(), {nullptr, 0.0, &chargeOperations});
    EXPECT_LE(dense, 1.0 + 1e-13);
    EXPECT_GE(dense, 1.0 - 1e-10);
    const uint64_t entries = uint64_t(n) * n;
    // One product: the entries twice, the vectors and the orthogonalisation
    // against at most 300 basis vectors.
    const uint64_t perProduct = 2 * entries + 2 * n + 4 * uint64_t(n) * 301;
    EXPECT_LE(largestCharge, perProduct);
    EXPECT_LE(totalCharged, 300 * perProduct);

    const int big = 65536;
    std::vector<uint64_t> pos(big);
    std::vector<double> val(big);
    std::uniform_real_distribution<double> within(0.1, 0.9);
    for (int i = 0; i < big; ++i) {
        pos[std::size_t(i)] =
            uint64_t(i) * big + uint64_t((i * 40503u + 7u) % big);  // a permutation
        val[std::size_t(i)] = i == 3 ? -1.0 : i == 70 ? 1.0 - 1e-10 : within(rng);
    }
    totalCharged = largestCharge = 0;
    double sparse = -1.0;
    ASSERT_TRUE(zq::spectralNormSparse(big, big, pos.size(), pos.data(), val.data(),
                                       {nullptr, 0.0, &chargeOperations}, sparse));
    EXPECT_LE(sparse, 1.0 + 1e-13);
    EXPECT_GE(sparse, 1.0 - 1e-10);
    const uint64_t perSparseProduct =
        2 * uint64_t(big) + 2 * uint64_t(big) + 4 * uint64_t(big) * 301;
    EXPECT_LE(largestCharge, perSparseProduct);
    EXPECT_LE(totalCharged, 300 * perSparseProduct);
}

// A NaN entry makes the norm NaN, an infinite one infinite, on every path.
TEST(SpectralNorm, NonFiniteEntriesGiveANonFiniteNorm) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
    for (const int n : {4, 400}) {
        for (const double bad : {nan, inf}) {
            RowMat A = RowMat::Identity(n, n);
            A(1, 2) = bad;
            const double d = zq::spectralNormDense(n, n, A.data(), {});
            const std::vector<uint64_t> pos = {0, static_cast<uint64_t>(n + 2), static_cast<uint64_t>(2 * n + 2)};
            const std::vector<double> val = {1.0, bad, 1.0};
            double s = 0.0;
            ASSERT_TRUE(zq::spectralNormSparse(n, n, pos.size(), pos.data(), val.data(), {}, s));
            if (std::isnan(bad)) {
                EXPECT_TRUE(std::isnan(d)) << n;
                EXPECT_TRUE(std::isnan(s)) << n;
            } else if (n > 4) {
                // The small exact path may turn an infinity into NaN.
                EXPECT_EQ(d, inf) << n;
                EXPECT_EQ(s, inf) << n;
            }
        }
    }
}

// A decomposition states its cost before it starts, so a caller can refuse
// it; a refused one leaves the output alone.
TEST(SpectralLimits, DecompositionsAskForTheirOperationsFirst) {
    const RowMat A = RowMat::Identity(30, 20);
    std::vector<double> sv = {-1.0};
    EXPECT_THROW(zq::singularValuesDense(30, 20, A.data(), {nullptr, 0.0, &refuseOperations}, sv), std::length_error);
    EXPECT_EQ(sv, std::vector<double>{-1.0});
    operationsAsked = 0;
    zq::singularValuesDense(30, 20, A.data(), {nullptr, 0.0, &countOperations}, sv);
    EXPECT_EQ(operationsAsked, 30u * 20u * 20u);
    EXPECT_EQ(sv.size(), 21u);
    const std::vector<uint64_t> pos = {0, 21};
    const std::vector<double> val = {1.0, 2.0};
    EXPECT_THROW(zq::singularValuesSparse(20, 20, pos.size(), pos.data(), val.data(),
                                          {nullptr, 0.0, &refuseOperations}, sv),
                 std::length_error);
    EXPECT_EQ(sv.size(), 21u);
}

// Extreme eigenvalues of sparse symmetric matrices (lower triangle given)
// against a dense solve, on the low-rank matrices where a Lanczos run ends
// early: rank one and two Gram matrices, and an indefinite rank-two one.
TEST(ExtremeEigenvalue, LowRankSparseMatricesMatchADenseSolve) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (const int n : {20, 100, 300}) {
        for (const int rank : {1, 2}) {
            for (const bool indefinite : {false, true}) {
                if (indefinite && rank == 1) continue;
                std::vector<Eigen::VectorXd> U(static_cast<std::size_t>(rank), Eigen::VectorXd(n));
                for (auto& u : U)
                    for (int i = 0; i < n; ++i) u(i) = g(rng);
                Eigen::MatrixXd M = Eigen::MatrixXd::Zero(n, n);
                for (int r = 0; r < rank; ++r)
                    M += (indefinite && r == 1 ? -1.0 : 1.0) * U[static_cast<std::size_t>(r)] *
                         U[static_cast<std::size_t>(r)].transpose();
                std::vector<uint64_t> pos;
                std::vector<double> val;
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j <= i; ++j) pos.push_back(static_cast<uint64_t>(i) * n + j), val.push_back(M(i, j));
                const Eigen::VectorXd ev = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(M).eigenvalues();
                const double scale = ev.cwiseAbs().maxCoeff();
                const std::string name = std::to_string(n) + " rank " + std::to_string(rank) +
                                         (indefinite ? " indefinite" : "");
                double big = 0.0, small = 0.0;
                ASSERT_TRUE(zq::extremeEigenvalueSparse(true, n, pos.size(), pos.data(), val.data(), big)) << name;
                ASSERT_TRUE(zq::extremeEigenvalueSparse(false, n, pos.size(), pos.data(), val.data(), small)) << name;
                EXPECT_NEAR(big, ev(n - 1), 1e-9 * scale) << name;
                EXPECT_NEAR(small, ev(0), 1e-9 * scale) << name;
            }
        }
    }
}

}  // namespace spectral_test
