// The row-space direct solver: the dense form's system H (its regularisation
// included) solved through the M x M matrix of the wide blocks' rows, in
// both penalty modes, over dense, compressed-column and coordinate blocks,
// with the penalties changing between solves; the reduced matrix is formed
// and factored again only when what it depends on changed. References: the
// dense direct solver on the same data and a dense solve of H summed here.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "matrix/COO.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"
#include "matrix/solver/DirectSolver.h"
#include "matrix/solver/RowSpaceSolver.h"
#include "support/ProductSettings.h"
#include "util/AdmmSettings.h"
#include "util/ParallelFor.h"

namespace row_space_solver_test {

namespace {

using namespace QP;
using brask::MatrixPtr;
using V = std::vector<double>;

Eigen::MatrixXd systemOf(const LinSolver& s) {
    Eigen::MatrixXd h(s.n, s.n);
    for (int j = 0; j < s.n; ++j)
        for (int i = 0; i < s.n; ++i) h(i, j) = s.entry(i, j);
    return h;
}

struct Rng {
    std::mt19937 gen;
    std::uniform_real_distribution<double> u{-1.0, 1.0};
    explicit Rng(unsigned seed) : gen(seed) {}
    V vec(std::size_t k) {
        V v(k);
        for (double& e : v) e = u(gen);
        return v;
    }
};

MatrixPtr denseBlock(Rng& r, int m, int n) {
    return brask::makeDenseMat(m, n, r.vec(std::size_t(m) * n));
}

// m x n with about a third of its entries, in compressed columns.
MatrixPtr cscBlock(Rng& r, int m, int n) {
    std::vector<int> ri, ci;
    V v;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i)
            if ((i * 7 + j * 3) % 3 == 0) ri.push_back(i), ci.push_back(j), v.push_back(r.u(r.gen));
    auto a = std::make_shared<brask::sparse::VecCSC<double>>(ri, ci, v);
    a->expandRows(m);
    a->expandCols(n);
    return a;
}

MatrixPtr cooBlock(int n) {
    auto a = std::make_shared<brask::sparse::COO<double>>(
        std::vector<int>{0, 0, 1, 1}, std::vector<int>{1, 5, 2, n - 1}, V{0.5, -1.0, 2.0, 0.25});
    a->expandCols(n);
    return a;
}

// One entry a row, in every third column (a diagonal Gram).
MatrixPtr pickBlock(int n) {
    std::vector<int> ri, ci;
    V v;
    for (int i = 0; 3 * i < n; ++i)
        ri.push_back(i), ci.push_back(3 * i), v.push_back(0.5 + 0.1 * i);
    auto a = std::make_shared<brask::sparse::VecCSC<double>>(ri, ci, v);
    a->expandCols(n);
    return a;
}

bool solveWith(LinSolver& s, bool scalar, const V& rho, const V& w, const V* x0, V& x) {
    const AdmmSettings settings = zq::support::productSettings();
    return scalar ? s.solve(rho[0], settings, w.data(), x0 ? x0->data() : nullptr, x.data())
                  : s.solve(rho.data(), settings, w.data(), x0 ? x0->data() : nullptr, x.data());
}

// Every case solves three times from the previous solution, with the
// penalties of each call; the row-space solver and the dense solver hold
// the same H and reach the same solutions.
TEST(RowSpaceSolver, SameSystemAndSolutionsAsTheDenseForm) {
    const int n = 60;
    Rng r(17);
    V diagP(static_cast<std::size_t>(n)), someP(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) diagP[std::size_t(j)] = 0.2 + 0.05 * j;
    for (int j = 0; j < n; j += 4)
        someP[std::size_t(j)] = 1.5;  // block-wise: sigma where P has no entry
    const MatrixPtr zero = std::make_shared<brask::ZeroMat>(n, n);
    const MatrixPtr diag = std::make_shared<brask::DiagMatrix>(diagP);
    const MatrixPtr some = std::make_shared<brask::DiagMatrix>(someP);
    const MatrixPtr eye = std::make_shared<brask::ScaleMatrix>(n, 1.0);
    struct Case {
        std::string name;
        bool scalar;
        MatrixPtr P;
        std::vector<MatrixPtr> blocks;
        std::vector<V> rhos;
        int formings, factors;  // expected after the three solves
    };
    const std::vector<Case> cases = {
        {"lasso form: dense rows and the copy of x",
         true,
         zero,
         {denseBlock(r, 3, n), eye},
         {{1.0}, {2.5}, {2.5}},
         1,
         1},
        {"diagonal P follows the penalty",
         true,
         diag,
         {denseBlock(r, 5, n), eye},
         {{1.0}, {0.4}, {0.4}},
         2,
         2},
        {"compressed and coordinate rows, a narrow block",
         true,
         some,
         {cscBlock(r, 8, n), cooBlock(n), pickBlock(n)},
         {{0.7}, {0.7}, {3.0}},
         2,
         2},
        {"two dense blocks, block-wise",
         false,
         zero,
         {denseBlock(r, 4, n), denseBlock(r, 6, n), eye},
         {{1, 2, 1}, {1, 3, 1}, {1, 3, 1}},
         1,
         2},
        {"narrow penalty changes D",
         false,
         some,
         {denseBlock(r, 4, n), pickBlock(n), cscBlock(r, 5, n)},
         {{1, 1, 1}, {1, 2, 1}, {0.5, 2, 1}},
         2,
         3},
        {"a wide block without penalty, then with",
         false,
         diag,
         {denseBlock(r, 4, n), cscBlock(r, 6, n), eye},
         {{2, 0, 1}, {2, 0, 1}, {2, 1.5, 1}},
         2,
         2},
        {"no wide rows at all", true, diag, {eye, pickBlock(n)}, {{1.0}, {2.0}, {2.0}}, 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const V c = r.vec(std::size_t(n));
        int rows = 0;
        for (const MatrixPtr& a : k.blocks) rows += a->rows;
        RowSpaceDirectSolver row(k.P, c.data(), k.scalar, std::vector<MatrixPtr>(k.blocks));
        DenseDirectSolver dense(k.P, c.data(), k.scalar, std::vector<MatrixPtr>(k.blocks));
        EXPECT_EQ(row.reg, dense.reg);
        V x(std::size_t(n), 0.0), xd(std::size_t(n), 0.0);
        for (std::size_t call = 0; call < k.rhos.size(); ++call) {
            SCOPED_TRACE(call);
            const V w = r.vec(std::size_t(rows));
            const V x0 = x, xd0 = xd;
            ASSERT_TRUE(solveWith(row, k.scalar, k.rhos[call], w, call ? &x0 : nullptr, x));
            ASSERT_TRUE(solveWith(dense, k.scalar, k.rhos[call], w, call ? &xd0 : nullptr, xd));
            const Eigen::MatrixXd h = systemOf(dense);
            EXPECT_LE((systemOf(row) - h).cwiseAbs().maxCoeff(), 1e-13 * h.cwiseAbs().maxCoeff());
            // H is as ill-conditioned as sigma makes it (about 1e7 here):
            // both residuals are at the dense factor's level, the solutions
            // as close as that conditioning allows.
            const Eigen::Map<const Eigen::VectorXd> xr(x.data(), n), xe(xd.data(), n),
                b(dense.rhs.data(), n), br(row.rhs.data(), n);
            const double own = (h * xr - br).norm(), reference = (h * xe - b).norm();
            EXPECT_LE(own, std::max(10.0 * reference, 1e-14 * h.norm() * xr.norm()))
                << own << " against " << reference;
            EXPECT_LE((xr - xe).norm(), 1e-8 * xe.norm());
            // multiply is H's product.
            Eigen::VectorXd hx(n);
            row.multiply(xd.data(), hx.data(), true);
            EXPECT_LE((hx - h * xe).norm(), 1e-13 * h.norm() * xe.norm());
        }
        EXPECT_EQ(row.reducedFormings, k.formings);
        EXPECT_EQ(row.factorCount, k.factors);
    }
}

// D = reg + P/rho may spread over many decades (P of 1e-6 to 1e6 here):
// the reduced form still solves H to the accuracy of H's own factor.
TEST(RowSpaceSolver, SpreadDiagonalSolvesAsAccuratelyAsTheDenseFactor) {
    const int n = 80;
    Rng r(5);
    for (const double spread : {1e4, 1e8, 1e12}) {
        SCOPED_TRACE(spread);
        V p(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j)
            p[std::size_t(j)] = std::pow(spread, double(j) / (n - 1)) / std::sqrt(spread);
        const MatrixPtr P = std::make_shared<brask::DiagMatrix>(p);
        const std::vector<MatrixPtr> blocks{denseBlock(r, 10, n)};
        RowSpaceDirectSolver row(P, nullptr, true, std::vector<MatrixPtr>(blocks));
        DenseDirectSolver dense(P, nullptr, true, std::vector<MatrixPtr>(blocks));
        const V w = r.vec(10);
        V x(static_cast<std::size_t>(n)), xd(static_cast<std::size_t>(n));
        ASSERT_TRUE(solveWith(row, true, {1.0}, w, nullptr, x));
        ASSERT_TRUE(solveWith(dense, true, {1.0}, w, nullptr, xd));
        const Eigen::MatrixXd h = systemOf(dense);
        const Eigen::Map<const Eigen::VectorXd> rhs(dense.rhs.data(), n), xr(x.data(), n),
            xe(xd.data(), n);
        // The row space's residual at the dense factor's level.
        const double own = (h * xr - rhs).norm(), reference = (h * xe - rhs).norm();
        EXPECT_LE(own, std::max(10.0 * reference, 1e-15 * rhs.norm()))
            << own << " against " << reference;
    }
}

// The choice: the row space for few wide rows over a diagonal P, the dense
// form otherwise (rows past n / 2, P off its diagonal, a negative diagonal
// entry), and whenever the choice is turned off.
TEST(RowSpaceSolver, ChosenForFewWideRowsOverADiagonalP) {
    const int n = 50;
    Rng r(3);
    const MatrixPtr zero = std::make_shared<brask::ZeroMat>(n, n);
    const MatrixPtr eye = std::make_shared<brask::ScaleMatrix>(n, 1.0);
    V neg(std::size_t(n), 1.0);
    neg[7] = -0.5;
    Eigen::MatrixXd offDiagonal = Eigen::MatrixXd::Identity(n, n);
    offDiagonal(0, 1) = offDiagonal(1, 0) = 0.5;
    const MatrixPtr coupled =
        brask::makeDenseMat(n, n, V(offDiagonal.data(), offDiagonal.data() + n * n));
    struct Case {
        const char* name;
        MatrixPtr P;
        std::vector<MatrixPtr> blocks;
        bool rowSpace;
    } cases[] = {
        {"3 rows", zero, {denseBlock(r, 3, n), eye}, true},
        {"20 rows (2Mn + M^2 = n^2 - 100)",
         zero,
         {denseBlock(r, 15, n), denseBlock(r, 5, n), eye},
         true},
        {"25 rows (2Mn + M^2 = 1.25 n^2)", zero, {denseBlock(r, 25, n), eye}, true},
        {"26 rows", zero, {denseBlock(r, 26, n), eye}, false},
        {"P off its diagonal", coupled, {denseBlock(r, 3, n)}, false},
        {"negative P entry",
         std::make_shared<brask::DiagMatrix>(neg),
         {denseBlock(r, 3, n)},
         false},
    };
    setRowSpaceChoice(false);
    EXPECT_FALSE(RowSpaceDirectSolver::suits(cases[0].P, cases[0].blocks));
    setRowSpaceChoice(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(RowSpaceDirectSolver::suits(k.P, k.blocks), k.rowSpace);
        auto s = makeLinSolver(0, k.P, nullptr, true, std::vector<MatrixPtr>(k.blocks));
        EXPECT_EQ(dynamic_cast<RowSpaceDirectSolver*>(s.get()) != nullptr, k.rowSpace);
        if (!k.rowSpace) {
            EXPECT_NE(dynamic_cast<DenseDirectSolver*>(s.get()), nullptr);
        }
    }
}

// The reduced matrix is formed in pieces fixed by the sizes, and every
// product and factor is cut by them too: the same bits on any thread count.
TEST(RowSpaceSolver, SameBitsOnAnyThreadCount) {
    const int n = 6000, m = 40;
    Rng r(12);
    V p(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) p[std::size_t(j)] = 1e-3 * (j % 7);  // D spreads: refined too
    const MatrixPtr P = std::make_shared<brask::DiagMatrix>(p);
    const std::vector<MatrixPtr> blocks{denseBlock(r, m, n), cscBlock(r, 9, n)};
    const V w = r.vec(std::size_t(m + 9)), c = r.vec(std::size_t(n));
    std::vector<V> got;
    for (int threads : {1, 3, 4}) {
        threadpool::setSolverThreadCount(threads);
        RowSpaceDirectSolver s(P, c.data(), true, std::vector<MatrixPtr>(blocks));
        V x(static_cast<std::size_t>(n)), x2(static_cast<std::size_t>(n));
        ASSERT_TRUE(solveWith(s, true, {1.5}, w, nullptr, x));
        ASSERT_TRUE(solveWith(s, true, {0.5}, w, &x, x2));
        got.push_back(x2);
    }
    threadpool::setSolverThreadCount(0);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], got[2]);
}

// A negative wide penalty or a D that is not positive: no solve, and the
// output is left alone.
TEST(RowSpaceSolver, IndefiniteFormsFailWithoutWriting) {
    const int n = 20;
    Rng r(9);
    V p(std::size_t(n), 1.0);
    p[3] = -4.0;
    RowSpaceDirectSolver negativeD(std::make_shared<brask::DiagMatrix>(p), nullptr, true,
                                   {denseBlock(r, 3, n)});
    RowSpaceDirectSolver negativeRho(std::make_shared<brask::ZeroMat>(n, n), nullptr, false,
                                     {denseBlock(r, 3, n)});
    const V w = r.vec(3);
    V x(std::size_t(n), 7.0);
    EXPECT_FALSE(solveWith(negativeD, true, {1.0}, w, nullptr, x));
    EXPECT_FALSE(solveWith(negativeRho, false, {-1.0}, w, nullptr, x));
    EXPECT_EQ(x, V(std::size_t(n), 7.0));
    EXPECT_TRUE(solveWith(negativeRho, false, {1.0}, w, nullptr, x));
}

}  // namespace

}  // namespace row_space_solver_test
