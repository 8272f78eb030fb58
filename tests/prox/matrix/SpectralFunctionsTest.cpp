// Nuclear norm, rank, log-determinant and semidefinite projection: worked
// examples in double and float, the domain rules, and the singular-value maps
// against an independent decomposition.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "MatrixTestUtil.h"
// compute() of the reference decompositions links to the library's one compiled copy.
#include "kernel/EigenDecompositions.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/SpectralFunctions.h"

namespace spectral_functions_test {

using namespace zq;
using mattest::matrixVar;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Both matrices and results are column-major. The singular values of this diagonal matrix are |a|
// and |b|, so expected proxes can be written entry by entry.
std::vector<double> diag2(double a, double b) { return {a, 0, 0, b}; }

// Eigen stores MatrixXd by columns, so the copy already has the layout the function objects take.
// It owns its data, so a temporary M is fine.
std::vector<double> flat(const Eigen::MatrixXd& M) { return {M.data(), M.data() + M.size()}; }

}  // namespace

TEST(NuclearNormAndRank, Examples) {
    const Var x = matrixVar("X", 2, 2);
    NuclearNorm nuc(1.0, x);
    Rank rk(1.0, x);
    EXPECT_NEAR(mattest::value(nuc, diag2(3, 1)), 4, 1e-12);
    EXPECT_NEAR(mattest::value(rk, diag2(3, 1)), 2, 0);
    EXPECT_NEAR(mattest::svalue(nuc, diag2(3, 1)), 4, 1e-5);
    // The nuclear prox lowers each singular value by t and stops at zero: with t = 2, 3 becomes 1
    // and 1 becomes 0.
    mattest::expectNear(mattest::prox(nuc, 2, diag2(3, 1)), diag2(1, 0), 1e-12);
    // Rank keeps or drops a singular value whole: 2t = 4, so 3 stays (9 >= 4) and 1 goes (1 < 4).
    mattest::expectNear(mattest::prox(rk, 2, diag2(3, 1)), diag2(3, 0), 1e-12);
    mattest::expectNear(mattest::sprox(nuc, 2, mattest::toFloat(diag2(3, 1))), diag2(1, 0), 1e-6);
    mattest::expectNear(mattest::sprox(rk, 2, mattest::toFloat(diag2(3, 1))), diag2(3, 0), 1e-6);
    // A singular value with sigma^2 = 2t stays; the count is strict at 1e-10.
    mattest::expectNear(mattest::prox(rk, 2, diag2(2, 1)), diag2(2, 0), 1e-12);
    EXPECT_EQ(mattest::value(rk, diag2(1, 1e-10)), 1);
    // Zero matrix.
    EXPECT_EQ(mattest::value(nuc, diag2(0, 0)), 0);
    mattest::expectNear(mattest::prox(nuc, 1, diag2(0, 0)), diag2(0, 0), 0);
    // 1 x 1 and a single column.
    NuclearNorm one(1.0, matrixVar("a", 1, 1));
    // The singular value of [-3] is 3 and the sign sits in the singular vectors, so 3 - 1 = 2
    // comes back as -2.
    EXPECT_NEAR(mattest::prox(one, 1, {-3})[0], -2, 1e-12);
    NuclearNorm colf(1.0, matrixVar("c", 2, 1));
    // A column has one singular value, its norm 5. Shrinking it to 4 scales the entries by 4/5.
    mattest::expectNear(mattest::prox(colf, 1, {3, 4}), {2.4, 3.2}, 1e-12);
    Rank colr(1.0, matrixVar("c", 2, 1));
    // Here 2t = 40 exceeds 5^2 = 25 and the column vanishes; the next step, 12.5, gives the tie 2t
    // = 25, which must stay.
    mattest::expectNear(mattest::prox(colr, 20, {3, 4}), {0, 0}, 0);
    mattest::expectNear(mattest::prox(colr, 12.5, {3, 4}), {3, 4}, 1e-12);
    // Negative weight (concave): every singular value moves up by |t|.
    NuclearNorm neg(-1.0, x);
    mattest::expectNear(mattest::prox(neg, 1, diag2(3, 0.5)), diag2(4, 1.5), 1e-12);
}

TEST(LogDet, ValuesAndDomain) {
    const Var x = matrixVar("S", 2, 2);
    LogDet ld(1.0, x);
    EXPECT_NEAR(mattest::value(ld, diag2(1, 1)), 0, 1e-15);
    EXPECT_NEAR(LogDet(5.0, x).getDVecFun()(diag2(1, 1).data()), 0, 1e-15);
    // The value is minus the log-determinant: two eigenvalues e give log det = 2, hence -2.
    EXPECT_NEAR(mattest::value(ld, diag2(std::exp(1.0), std::exp(1.0))), -2, 1e-12);
    EXPECT_NEAR(mattest::svalue(ld, diag2(std::exp(1.0), std::exp(1.0))), -2, 1e-5);
    // Outside the domain, or on its boundary where the factorisation fails.
    for (const auto& m : {diag2(1, -1), diag2(1, 0), diag2(1, -1e-11), std::vector<double>{1, 1, 1, 1}}) {
        // The all-ones matrix has eigenvalues 2 and 0, so it lies on the boundary just as diag(1,
        // 0) does, though no entry is zero.
        EXPECT_EQ(mattest::value(ld, m), inf);
        EXPECT_EQ(mattest::svalue(ld, m), std::numeric_limits<float>::infinity());
    }
    // Only the lower triangle is read.
    EXPECT_EQ(mattest::value(ld, {2, 0.5, 99, 3}), mattest::value(ld, {2, 0.5, -7, 3}));
}

// The prox moves each eigenvalue a to the positive root of x^2 - a x - t = 0, so the result is
// positive definite for t > 0 even where the input is not.
TEST(LogDet, Prox) {
    const Var x = matrixVar("S", 2, 2);
    LogDet ld(1.0, x);
    // Zero matrix: sqrt(t) I.
    mattest::expectNear(mattest::prox(ld, 4, diag2(0, 0)), diag2(2, 2), 1e-12);
    mattest::expectNear(mattest::sprox(ld, 4, mattest::toFloat(diag2(0, 0))), diag2(2, 2), 1e-6);
    // 1 x 1: (a + sqrt(a^2 + 4t)) / 2, also for very negative a.
    LogDet one(1.0, matrixVar("a", 1, 1));
    for (double a : {3.0, -2.0, -1e8}) {
        const double t = 0.5;
        // For negative a the sum a + sqrt(a^2 + 4t) cancels nearly all its digits. Multiplying by
        // the conjugate gives the second form, without cancellation: a = -1e8 and t = 0.5 yield 1
        // / 2e8 = 5e-9.
        const double expect = a >= 0 ? (a + std::sqrt(a * a + 4 * t)) / 2 : 2 * t / (std::sqrt(a * a + 4 * t) - a);
        EXPECT_NEAR(mattest::prox(one, t, {a})[0], expect, 1e-12 * std::max(1.0, expect));
        // The root for a = -1e8 is so small that cancellation could round it to zero, which would
        // leave the domain of the logarithm; hence the strict check.
        EXPECT_GT(mattest::prox(one, t, {a})[0], 0.0);
    }
    // Zero step: the projection onto the PSD cone.
    mattest::expectNear(mattest::prox(ld, 0, diag2(2, -3)), diag2(2, 0), 1e-12);
    // Upper triangle ignored.
    EXPECT_EQ(mattest::prox(ld, 1, {2, 0.5, 99, 3}), mattest::prox(ld, 1, {2, 0.5, -7, 3}));
    // A negative weight has no proximal point: a clear error, buffer unchanged.
    LogDet neg(-1.0, x);
    // The mirrored entries 0.5 and 0.7 differ on purpose: symmetrising the buffer before the
    // weight check would show up in the comparison below.
    std::vector<double> m = {2, 0.5, 0.7, 3};
    try {
        neg.getDVecProxFun()(1.0, m.data());
        ADD_FAILURE() << "no throw";
    } catch (const std::domain_error& e) {
        EXPECT_NE(std::string(e.what()).find("LogDet"), std::string::npos);
    }
    EXPECT_EQ(m, (std::vector<double>{2, 0.5, 0.7, 3}));
    std::vector<float> mf = {2, 0.5f, 0.7f, 3};
    EXPECT_THROW(neg.getSVecProxFun()(1.0f, mf.data()), std::domain_error);
}

// The function is an indicator, 0 inside the cone and infinite outside. The checks put the
// eigenvalue tolerance between 1e-11 and 1e-9, for the positive cone (true) and the negative one
// (false).
TEST(ProjectionToSM, ValuesAndProx) {
    const Var x = matrixVar("S", 2, 2);
    ProjectionToSM psd(true, x), nsd(false, x);
    EXPECT_EQ(mattest::value(psd, diag2(1, -1e-11)), 0);
    EXPECT_EQ(mattest::value(psd, diag2(1, -1e-9)), inf);
    EXPECT_EQ(mattest::value(nsd, diag2(-1, 1e-11)), 0);
    EXPECT_EQ(mattest::value(nsd, diag2(-1, 1e-9)), inf);
    EXPECT_EQ(mattest::svalue(psd, diag2(1, -0.5)), std::numeric_limits<float>::infinity());
    psd.weight = 5;  // never applied
    EXPECT_EQ(mattest::value(psd, diag2(1, 2)), 0);
    mattest::expectNear(mattest::prox(psd, 1, diag2(2, -3)), diag2(2, 0), 1e-12);
    mattest::expectNear(mattest::prox(nsd, 1, diag2(2, -3)), diag2(0, -3), 1e-12);
    mattest::expectNear(mattest::sprox(psd, 1, mattest::toFloat(diag2(2, -3))), diag2(2, 0), 1e-6);
    // A non-symmetric view averages the mirrored entries first; a symmetric
    // view takes the lower triangle.
    auto p = mattest::prox(psd, 1, {4, 1, 3, 5});
    // The input has 1 below the diagonal and 3 above. The averaged matrix [4 2; 2 5] is already
    // positive definite, so the projection leaves it alone and the 2 shows the averaging by
    // itself.
    EXPECT_NEAR(p[1], 2, 1e-12);
    EXPECT_NEAR(p[2], 2, 1e-12);
    Var sym = makeSymmetricVar("P", 2);
    ProjectionToSM psym(true, sym);
    p = mattest::prox(psym, 1, {4, 1, 3, 5});
    EXPECT_NEAR(p[1], 1, 1e-12);
    EXPECT_NEAR(p[2], 1, 1e-12);
}

// Against the eigen-decomposition the test computes itself.
TEST(ProjectionToSM, RandomMatricesMatchEigenClamp) {
    std::mt19937 rng(5);
    for (int n : {1, 3, 8, 25}) {
        Eigen::MatrixXd A = Eigen::MatrixXd::Random(n, n);
        // Without eval() the assignment would overwrite entries of A that the transpose still has
        // to read.
        A = (A + A.transpose()).eval();
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(A);
        // Setting the negative eigenvalues to zero and keeping the eigenvectors gives the nearest
        // positive semidefinite matrix in the Frobenius norm.
        Eigen::VectorXd d = es.eigenvalues().cwiseMax(0.0);
        Eigen::MatrixXd expect = es.eigenvectors() * d.asDiagonal() * es.eigenvectors().transpose();
        ProjectionToSM psd(true, matrixVar("S", n, n));
        auto got = mattest::prox(psd, 1, flat(A));
        mattest::expectNear(got, flat(expect), 1e-10);
        // Eigenvalues clamped to zero may come back slightly negative after rounding, so this
        // relies on the tolerance of the value function.
        EXPECT_EQ(mattest::value(psd, got), 0);
    }
}

namespace {

// Test shapes: square, tall, wide, rank-deficient, large enough for the
// divide-and-conquer path.
struct Shape {
    int rows, cols, rank;  // rank 0: full
};

Eigen::MatrixXd randomMatrix(const Shape& s, std::mt19937& rng) {
    auto gauss = [&](int r, int c) {
        Eigen::MatrixXd M(r, c);
        std::normal_distribution<double> g(0, 1);
        for (int j = 0; j < c; ++j)
            for (int i = 0; i < r; ++i) M(i, j) = g(rng);
        return M;
    };
    if (s.rank == 0) return gauss(s.rows, s.cols);
    // The product of Gaussian factors with inner dimension s.rank has exactly that rank, with
    // probability one.
    return gauss(s.rows, s.rank) * gauss(s.rank, s.cols);
}

const Shape kShapes[] = {{3, 3, 0}, {5, 3, 0}, {3, 5, 0}, {6, 6, 2}, {7, 4, 1}, {30, 20, 0}, {20, 30, 5}, {40, 40, 7}};

// Level tau >= 0 with sum (sigma_i - tau)+ = t (0 when t >= sum sigma).
double clipLevel(const Eigen::VectorXd& sigma, double t) {
    // The sum falls as tau grows and is 0 at the largest singular value, so [0, max] brackets the
    // level. For sigma = (3, 1) and t = 1, mid 1.5 leaves 1.5 > 1 and raises lo, mid 2.25 leaves
    // 0.75 and lowers hi, and the search closes in on 2.
    double lo = 0, hi = sigma.maxCoeff();
    for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        if ((sigma.array() - mid).cwiseMax(0.0).sum() > t) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

}  // namespace

// Each expected matrix is rebuilt as U f(sigma) V^T from the reference decomposition. Whole
// matrices are compared, not factors, because singular vectors are not unique while the product
// is.
TEST(SingularValueMaps, NuclearSoftThresholdAndSpectralClipMatchJacobiSVD) {
    std::mt19937 rng(11);
    for (const auto& s : kShapes) {
        SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols) + " rank " + std::to_string(s.rank));
        const Eigen::MatrixXd A = randomMatrix(s, rng);
        // The thin factors have min(rows, cols) columns, matching the length of sigma; full
        // factors would not fit the products below for tall or wide shapes.
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const Eigen::VectorXd sigma = svd.singularValues();
        const double scale = 1e-10 * (1 + sigma(0));
        for (double w : {0.5, 2.0}) {
            // The weight multiplies the step, so the maps below use t = 0.35 and t = 1.4.
            const double step = 0.7, t = step * w;
            const Var x = matrixVar("X", s.rows, s.cols);
            NuclearNorm nuc(w, x);
            Eigen::VectorXd soft = (sigma.array() - t).cwiseMax(0.0);
            Eigen::MatrixXd expectNuc = svd.matrixU() * soft.asDiagonal() * svd.matrixV().transpose();
            mattest::expectNear(mattest::prox(nuc, step, flat(A)), flat(expectNuc), scale, "nuclear");
            EXPECT_NEAR(mattest::value(nuc, flat(A)), w * sigma.sum(), scale * 10);

            const double tau = clipLevel(sigma, t);
            // The spectral-norm prox cuts every singular value above tau down to tau, with tau
            // chosen so that the cuts add up to t.
            Eigen::VectorXd clipped = sigma.cwiseMin(tau);
            Eigen::MatrixXd expectSpec = svd.matrixU() * clipped.asDiagonal() * svd.matrixV().transpose();
            // L2Norm and Spectral must agree on a matrix, in prox and in value. The conversions
            // give the braced list a single element type, which the loop needs.
            for (auto f : {std::shared_ptr<ProximalFunction>(std::make_shared<L2Norm>(w, x)),
                           std::shared_ptr<ProximalFunction>(std::make_shared<Spectral>(w, x))}) {
                mattest::expectNear(mattest::prox(*f, step, flat(A)), flat(expectSpec), 1e-8 * (1 + sigma(0)),
                                    f->name());
                EXPECT_NEAR(mattest::value(*f, flat(A)), w * sigma(0), scale * 10);
            }
            // Float twins compute in double and round.
            auto pf = mattest::sprox(nuc, static_cast<float>(step), mattest::toFloat(flat(A)));
            mattest::expectNear(pf, flat(expectNuc), 2e-5 * (1 + sigma(0)), "nuclear float");
            Rank rk(w, x);
            Eigen::VectorXd hard = sigma;
            // The strict comparison keeps ties, as in the worked examples. With t = 1.4, singular
            // values below sqrt(2.8), about 1.67, are dropped.
            for (Eigen::Index i = 0; i < hard.size(); ++i)
                if (2 * t > hard(i) * hard(i)) hard(i) = 0;
            Eigen::MatrixXd expectRank = svd.matrixU() * hard.asDiagonal() * svd.matrixV().transpose();
            mattest::expectNear(mattest::prox(rk, step, flat(A)), flat(expectRank), scale, "rank");
            const int r = s.rank ? s.rank : std::min(s.rows, s.cols);
            // Exact equality holds only if the rounding-level singular values of the
            // rank-deficient shapes stay under the counting threshold.
            EXPECT_EQ(mattest::value(rk, flat(A)), w * r);
        }
    }
}

}  // namespace spectral_functions_test
