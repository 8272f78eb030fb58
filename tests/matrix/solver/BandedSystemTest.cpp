// Banded x-step systems keep their own order (no ordering could shorten
// their factor): the solves, including after penalty changes that rewrite
// the recorded positions, agree with a dense reference.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

#include "matrix/CSC.h"
#include "matrix/StructuredMatrix.h"
#include "matrix/solver/DirectSolver.h"
#include "support/ProductSettings.h"

namespace {

using brask::MatrixPtr;
using V = std::vector<double>;

// An m x n matrix whose row i holds columns i*n/m - half .. i*n/m + half.
std::shared_ptr<brask::sparse::VecCSC<double>> banded(int m, int n, int half, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<int> r, c;
    V v;
    for (int i = 0; i < m; ++i) {
        // The product is taken in 64 bits so that a large i * n can't overflow. With m = 60 and n
        // = 120, row 10 is centred on column 20.
        const int centre = static_cast<int>(static_cast<long long>(i) * n / m);
        for (int j = std::max(0, centre - half); j <= std::min(n - 1, centre + half); ++j) {
            r.push_back(i);
            c.push_back(j);
            // The centre outweighs the rest of its row: for half = 3 it is 7.5 against at most six
            // values of size up to 1. A square matrix built this way is therefore nonsingular.
            v.push_back(j == centre ? 2.0 * half + 1.5 : u(gen));
        }
    }
    auto a = std::make_shared<brask::sparse::VecCSC<double>>(r, c, v);
    a->expandRows(m);
    a->expandCols(n);
    return a;
}

// Reads through get(), so it serves the sparse and the scaled-identity blocks alike.
Eigen::MatrixXd denseOf(const brask::Matrix& m) {
    Eigen::MatrixXd d(m.rows, m.cols);
    for (int j = 0; j < m.cols; ++j)
        for (int i = 0; i < m.rows; ++i) d(i, j) = m.get(i, j);
    return d;
}

TEST(BandedSystem, SolvesInItsOwnOrderBeforeAndAfterPenaltyChanges) {
    const int n = 120;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const bool scalar : {true, false}) {
        SCOPED_TRACE(scalar ? "scalar" : "block-wise");
        const MatrixPtr P = banded(n, n, 3, 1)->gramAtA(brask::FULL);
        std::vector<MatrixPtr> blocks{banded(n / 2, n, 2, 2), std::make_shared<brask::ScaleMatrix>(n, 1.0)};
        // w holds the blocks' rows one after another: 60 for the banded block, then 120 for the
        // identity.
        V w(static_cast<size_t>(n / 2 + n)), c(static_cast<size_t>(n));
        for (double& x : w) x = u(gen);
        for (double& x : c) x = u(gen);
        // The solver receives a copy of the block list because the reference below still reads
        // blocks.
        QP::SparseDirectSolver s(P, c.data(), scalar, std::vector<MatrixPtr>(blocks));
        // Keeping the natural order is the precondition of this test, so it stops if another
        // ordering was chosen.
        ASSERT_TRUE(s.ordering() && s.ordering()->natural);
        ASSERT_FALSE(s.expandsBlocks());
        // Both pairs go through the same solver, so the second solve follows a penalty change. One
        // penalty rises and the other falls, which rules out a plain rescaling.
        for (const V& rho : {V{0.7, 2.0}, V{3.5, 0.25}}) {
            SCOPED_TRACE(rho[0]);
            V x(static_cast<size_t>(n));
            const bool ok = scalar ? s.solve(rho[0], zq::support::productSettings(), w.data(), nullptr, x.data())
                                   : s.solve(rho.data(), zq::support::productSettings(), w.data(), nullptr, x.data());
            ASSERT_TRUE(ok);
            // In scalar form the whole system is divided by rho[0], so P and c carry the division
            // and the blocks get weight 1.
            Eigen::MatrixXd H = scalar ? Eigen::MatrixXd(denseOf(*P) / rho[0]) : denseOf(*P);
            Eigen::VectorXd rhs = -Eigen::Map<const Eigen::VectorXd>(c.data(), n) / (scalar ? rho[0] : 1.0);
            int off = 0;
            for (size_t j = 0; j < blocks.size(); ++j) {
                const Eigen::MatrixXd a = denseOf(*blocks[j]);
                const double r = scalar ? 1.0 : rho[j];
                H += r * a.transpose() * a;
                rhs -= r * a.transpose() * Eigen::Map<const Eigen::VectorXd>(w.data() + off, a.rows());
                off += int(a.rows());
            }
            // The scalar form includes this small diagonal shift, so the reference needs it too
            // for a comparison at 1e-10.
            if (scalar) H += 1e-6 * Eigen::MatrixXd::Identity(n, n);
            const Eigen::VectorXd ref = H.llt().solve(rhs);
            EXPECT_LE((Eigen::Map<const Eigen::VectorXd>(x.data(), n) - ref).norm(), 1e-10 * ref.norm());
        }
    }
}

}  // namespace
