// The linear-system solvers of the quadratic sub-problems: assembly with
// recorded positions, penalty updates that rewrite only them, the conjugate
// gradient stop rule, the solver choice, failure handling, and agreement with
// a dense reference on random systems.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "../MatrixTestUtil.h"
#include "matrix/COO.h"
#include "matrix/SplitProduct.h"
#include "matrix/solver/DirectSolver.h"
#include "matrix/solver/RowSpaceSolver.h"
#include "support/ProductSettings.h"
#include "util/AdmmSettings.h"

namespace lin_solver_test {

namespace {

using namespace QP;
using brask::MatrixPtr;
using V = std::vector<double>;

MatrixPtr dense(int r, int c, const V& colMajor) { return brask::makeDenseMat(r, c, colMajor); }
MatrixPtr eye(int n, double s = 1.0) { return std::make_shared<brask::ScaleMatrix>(n, s); }

Eigen::MatrixXd denseOf(const brask::Matrix& m) {
    Eigen::MatrixXd d(m.rows, m.cols);
    for (int j = 0; j < m.cols; ++j)
        for (int i = 0; i < m.rows; ++i) d(i, j) = m.get(i, j);
    return d;
}

Eigen::MatrixXd systemOf(const LinSolver& s) {
    Eigen::MatrixXd h(s.n, s.n);
    for (int j = 0; j < s.n; ++j)
        for (int i = 0; i < s.n; ++i) h(i, j) = s.entry(i, j);
    return h;
}

// Expanded: the sparse solver keeping every block as rows of a
// quasi-definite matrix; MatrixFree: conjugate gradient without H; RowSpace:
// the dense form's system factored in the row space of the wide blocks.
enum class Which { CG, Sparse, Dense, Expanded, MatrixFree, RowSpace };

std::shared_ptr<LinSolver> build(Which w, const MatrixPtr& P, const double* c, bool scalar,
                                 std::vector<MatrixPtr> blocks) {
    switch (w) {
        case Which::CG: return std::make_shared<CGSolver>(P, c, scalar, std::move(blocks));
        case Which::Sparse: return std::make_shared<SparseDirectSolver>(P, c, scalar, std::move(blocks));
        case Which::Dense: return std::make_shared<DenseDirectSolver>(P, c, scalar, std::move(blocks));
        case Which::Expanded: {
            SparseLayout layout;
            layout.expanded.assign(blocks.size(), 1);
            return std::make_shared<SparseDirectSolver>(P, c, scalar, std::move(blocks), layout);
        }
        case Which::MatrixFree: {
            auto s = std::make_shared<MatrixFreeCGSolver>(P, c, scalar, std::move(blocks));
            s->relativeTolerance = 1e-15;
            return s;
        }
        case Which::RowSpace:
            return std::make_shared<RowSpaceDirectSolver>(P, c, scalar, std::move(blocks));
    }
    return nullptr;
}
const char* nameOf(Which w) {
    switch (w) {
        case Which::CG: return "CG";
        case Which::Sparse: return "sparse";
        case Which::Dense: return "dense";
        case Which::Expanded: return "expanded";
        case Which::MatrixFree: return "matrix-free";
        case Which::RowSpace:
            return "row space";
    }
    return "";
}

AdmmSettings tightCg() {
    AdmmSettings s = zq::support::productSettings();
    s.subp_max_iter = 500;
    s.subp_eps_abs = 1e-28;
    return s;
}

TEST(LinSolver, FirstScalarSolveOfTheWorkedExample) {
    const V w{1.0, -2.0};
    for (Which which : {Which::CG, Which::Sparse, Which::Dense}) {
        SCOPED_TRACE(nameOf(which));
        auto s = build(which, dense(2, 2, V{2, 0, 0, 2}), nullptr, true, {eye(2)});
        V x(2);
        ASSERT_TRUE(s->solve(1.0, tightCg(), w.data(), nullptr, x.data()));
        EXPECT_EQ(s->rhs, (V{-1.0, 2.0}));
        const double diag = which == Which::Dense ? 3.0 + 2e-6 : 3.0 + 1e-6;
        EXPECT_NEAR(s->entry(0, 0), diag, 1e-15);
        EXPECT_EQ(s->entry(0, 1), 0.0);
        EXPECT_NEAR(x[0], -1.0 / diag, 1e-12);
        EXPECT_NEAR(x[1], 2.0 / diag, 1e-12);
    }
}

TEST(LinSolver, PenaltyChangesRewriteOnlyTheRecordedPositions) {
    // P has an off-diagonal entry the block's Gram matrix lacks, and the Gram
    // matrix an entry P lacks.
    auto P = dense(3, 3, V{2, 1, 0, 1, 2, 0, 0, 0, 0});
    auto A = dense(2, 3, V{0, 0, 1, 0, 1, 1});
    const V w{0.5, -1};
    for (Which which : {Which::CG, Which::Sparse, Which::Dense}) {
        SCOPED_TRACE(nameOf(which));
        auto s = build(which, P, nullptr, true, {A});
        ASSERT_EQ(s->rhoPositions.size(), 3u);  // (0,0), (0,1), (1,1) of P
        V x(3);
        const Eigen::MatrixXd gram = denseOf(*A).transpose() * denseOf(*A);
        const double sig = which == Which::Dense ? 2e-6 : 1e-6;
        const V rhos{1.0, 1.0, 4.0, 4.0, 0.5};
        const std::vector<bool> changes{true, false, true, false, true};
        for (size_t call = 0; call < rhos.size(); ++call) {
            const double rho = rhos[call];
            SCOPED_TRACE(rho);
            const Eigen::MatrixXd before = systemOf(*s);
            ASSERT_TRUE(s->solve(rho, tightCg(), w.data(), nullptr, x.data()));
            const Eigen::MatrixXd want =
                denseOf(*P) / rho + gram + sig * Eigen::MatrixXd::Identity(3, 3);
            EXPECT_LE((systemOf(*s) - want).cwiseAbs().maxCoeff(), 1e-14);
            EXPECT_EQ(s->rhoChanged, bool(changes[call]));
            EXPECT_EQ(s->matrixChanged, bool(changes[call]));
            if (!changes[call]) {
                EXPECT_EQ(systemOf(*s), before);
            }
            // Entries not depending on the penalty are the Gram sum alone.
            EXPECT_NEAR(s->entry(2, 2), gram(2, 2) + sig, 1e-15);
            EXPECT_NEAR(s->entry(1, 2), gram(1, 2), 1e-15);
        }
        if (auto* sp = dynamic_cast<SparseDirectSolver*>(s.get())) {
            EXPECT_EQ(sp->factorCount, 3);
        }
        if (auto* dn = dynamic_cast<DenseDirectSolver*>(s.get())) {
            EXPECT_EQ(dn->factorCount, 3);
        }
    }
}

TEST(LinSolver, RightHandSidesWithAndWithoutLinearTermOrBlocks) {
    auto P = dense(2, 2, V{4, 0, 0, 2});
    const V c{2, -6};
    for (Which which : {Which::CG, Which::Sparse, Which::Dense}) {
        SCOPED_TRACE(nameOf(which));
        auto s = build(which, P, c.data(), true, {});
        V x(2);
        ASSERT_TRUE(s->solve(2.0, tightCg(), nullptr, nullptr, x.data()));
        EXPECT_EQ(s->rhs, (V{-1, 3}));
        const double sig = which == Which::Dense ? 2e-6 : 1e-6;
        EXPECT_NEAR(x[0], -1 / (2 + sig), 1e-12);
        EXPECT_NEAR(x[1], 3 / (1 + sig), 1e-12);
        auto noC = build(which, P, nullptr, true, {eye(2)});
        const V w{1, 1};
        ASSERT_TRUE(noC->solve(1.0, tightCg(), w.data(), nullptr, x.data()));
        EXPECT_EQ(noC->rhs, (V{-1, -1}));
    }
}

TEST(LinSolver, BlockwisePenaltiesGiveTheWeightedGramSumOnEveryCall) {
    auto P = dense(3, 3, V{1, 0, 0, 0, 2, 0, 0, 0, 3});
    auto A1 = dense(2, 3, V{1, 0, 2, 1, 0, 0});
    auto A2 = std::make_shared<brask::sparse::VecCSC<double>>(std::vector<int>{0, 0}, std::vector<int>{1, 2},
                                                              V{1, -1});
    const Eigen::MatrixXd g1 = denseOf(*A1).transpose() * denseOf(*A1);
    const Eigen::MatrixXd g2 = denseOf(*A2).transpose() * denseOf(*A2);
    const V w{1, 2, 3};
    for (Which which : {Which::CG, Which::Sparse, Which::Dense}) {
        SCOPED_TRACE(nameOf(which));
        auto s = build(which, P, nullptr, false, {A1, A2});
        V x(3);
        for (int call = 0; call < 3; ++call) {
            const V rho{2, 3};
            ASSERT_TRUE(s->solve(rho.data(), tightCg(), w.data(), nullptr, x.data()));
            const Eigen::MatrixXd want = denseOf(*P) + 2 * g1 + 3 * g2;
            EXPECT_LE((systemOf(*s) - want).cwiseAbs().maxCoeff(), 1e-14);
            EXPECT_EQ(s->rhoChanged, call == 0);
        }
        const V rho{1, 5};
        ASSERT_TRUE(s->solve(rho.data(), tightCg(), w.data(), nullptr, x.data()));
        EXPECT_LE((systemOf(*s) - (denseOf(*P) + g1 + 5 * g2)).cwiseAbs().maxCoeff(), 1e-14);
        // Each recorded block position holds that block's Gram entry.
        for (size_t j = 0; j < s->blockPositions.size(); ++j)
            EXPECT_EQ(s->blockPositions[j].size(), s->blockValues[j].size());
    }
}

TEST(LinSolver, BlockwiseVariableInNeitherPNorABlockStillSolves) {
    // Column 2 appears nowhere: the sparse analysis must not meet an empty column.
    auto P = dense(3, 3, V{1, 0, 0, 0, 1, 0, 0, 0, 0});
    auto A = dense(1, 3, V{1, 1, 0});
    const V w{1};
    const V rho{1};
    for (Which which : {Which::Sparse, Which::Dense, Which::RowSpace}) {
        SCOPED_TRACE(nameOf(which));
        testing::internal::CaptureStdout();
        auto s = build(which, P, nullptr, false, {A});
        V x(3, 9.0);
        EXPECT_TRUE(s->solve(rho.data(), tightCg(), w.data(), nullptr, x.data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_NEAR(x[2], 0.0, 1e-12);
    }
}

TEST(LinSolver, ConjugateGradientStopRule) {
    // A badly scaled diagonal system: one round is not enough.
    auto P = std::make_shared<brask::DiagMatrix>(V{1, 10, 100});
    const V c{1, 1, 1};
    AdmmSettings s = zq::support::productSettings();
    s.subp_max_iter = 2;
    s.subp_eps_abs = 1e-30;
    CGSolver cg(P, c.data(), true, {});
    V x(3, 7.0);
    EXPECT_TRUE(cg.solve(1.0, s, nullptr, nullptr, x.data()));  // not converged, still true
    EXPECT_EQ(cg.lastIterations, 2);
    EXPECT_FALSE(cg.lastConverged);
    // The tolerance is compared with the squared residual norm.
    const double r0 = 3.0;  // |rhs|^2 from x = 0
    s.subp_eps_abs = r0;
    EXPECT_TRUE(cg.solve(1.0, s, nullptr, nullptr, x.data()));
    EXPECT_EQ(cg.lastIterations, 0);
    EXPECT_EQ(x, (V{0, 0, 0}));
    // A warm start at the solution needs no round. The regularisation is
    // proximal, so the solution a warm start keeps is that of P x = -c itself.
    V exact{-1.0, -0.1, -0.01};
    s.subp_eps_abs = 1e-20;
    s.subp_max_iter = 10;
    V out(3);
    EXPECT_TRUE(cg.solve(1.0, s, nullptr, exact.data(), out.data()));
    EXPECT_EQ(cg.lastIterations, 0);
    EXPECT_EQ(out, exact);
    // Defaults: 10 rounds, tolerance 0.001.
    const AdmmSettings defaults = zq::support::productSettings();
    EXPECT_EQ(defaults.subp_max_iter, 10);
    EXPECT_EQ(defaults.subp_eps_abs, 0.001);
}

// The regularisation is proximal: a solve started from the previous iterate
// x0 adds reg .* x0 to the right-hand side, so a solution of the system
// without regularisation is a fixed point, and repeated solves from any
// start reach it, for a singular P too.
TEST(LinSolver, RegularisationIsProximalSoTheFixedPointSolvesTheSystemItself) {
    auto P = dense(3, 3, V{2, 0, 0, 0, 0, 0, 0, 0, 0});  // singular
    auto A = dense(2, 3, V{1, 0, 1, 1, 0, 1});            // rows (1 1 0), (0 1 1)
    const V c{1, -1, 0.5}, w{0.5, -2};
    const double rho = 1.5;
    const Eigen::MatrixXd a = denseOf(*A);
    const Eigen::Map<const Eigen::VectorXd> cv(c.data(), 3), wv(w.data(), 2);
    for (bool scalar : {true, false}) {
        // The system without any regularisation, solved densely.
        const Eigen::MatrixXd H = scalar ? Eigen::MatrixXd(denseOf(*P) / rho + a.transpose() * a)
                                         : Eigen::MatrixXd(denseOf(*P) + rho * a.transpose() * a);
        const Eigen::VectorXd rhs = scalar ? Eigen::VectorXd(-cv / rho - a.transpose() * wv)
                                           : Eigen::VectorXd(-cv - rho * a.transpose() * wv);
        const Eigen::VectorXd exact = H.fullPivLu().solve(rhs);
        ASSERT_LE((H * exact - rhs).norm(), 1e-12);
        for (Which which : {Which::CG, Which::Sparse, Which::Dense, Which::Expanded,
                            Which::MatrixFree, Which::RowSpace}) {
            SCOPED_TRACE(testing::Message() << nameOf(which) << (scalar ? " scalar" : " block-wise"));
            auto s = build(which, P, c.data(), scalar, {A});
            auto solveFrom = [&](const V& x0, V& out) {
                return scalar ? s->solve(rho, tightCg(), w.data(), x0.data(), out.data())
                              : s->solve(&rho, tightCg(), w.data(), x0.data(), out.data());
            };
            const V start(exact.data(), exact.data() + 3);
            V out(3);
            ASSERT_TRUE(solveFrom(start, out));
            // The quasi-definite factor meets pivots as small as sigma where
            // P is singular: its rounding error is about eps / sigma.
            const double tol = which == Which::Expanded ? 1e-9 : 1e-12;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], exact(i), tol) << i;
            V x(3, 0.0);
            for (int k = 0; k < 60; ++k) {
                ASSERT_TRUE(solveFrom(V(x), x));
            }
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], exact(i), 1e-9) << i;
        }
    }
}

TEST(LinSolver, PrintFormats) {
    auto s = build(Which::CG, dense(2, 2, V{2, 0, 0, 2}), nullptr, true, {eye(2)});
    const V w{1, -2};
    V x(2);
    s->solve(1.0, tightCg(), w.data(), nullptr, x.data());
    std::ostringstream os;
    s->print(os);
    EXPECT_EQ(os.str(), "H=[      3       0\n        0       3 ]\n\nb=[     -1\n         2\n    ]");
    auto d = build(Which::Dense, dense(2, 2, V{2, 0, 0, 2}), nullptr, true, {eye(2)});
    d->solve(1.0, tightCg(), w.data(), nullptr, x.data());
    std::ostringstream dos;
    d->print(dos);
    EXPECT_EQ(dos.str().substr(0, 3), "H=[");
    EXPECT_NE(dos.str().find(" ]\n\nU=["), std::string::npos);
    EXPECT_EQ(dos.str().substr(dos.str().size() - 2), " ]");
}

TEST(LinSolver, ChoiceByDensity) {
    auto sparseP = std::make_shared<brask::DiagMatrix>(V(100, 1.0));
    // 30% of P nonzero: dense.
    std::vector<int> r, c;
    for (int k = 0; k < 30; ++k) {
        r.push_back(k % 10);
        c.push_back(k / 3);
    }
    auto P30 = std::make_shared<brask::sparse::VecCSC<double>>(r, c, V(30, 1.0));
    EXPECT_FALSE(preferSparseSolver(P30, {}));
    // A 100 x 100 block with 71 entries is sparse (by density, not by the square
    // of its count); more than half full is dense.
    auto block = [](int count) {
        std::vector<int> r, c;
        for (int k = 0; k < count; ++k) {
            r.push_back(k % 100);
            c.push_back(k / 100);
        }
        r.push_back(99);
        c.push_back(99);
        return std::make_shared<brask::sparse::VecCSC<double>>(r, c, V(r.size(), 1.0));
    };
    EXPECT_TRUE(preferSparseSolver(sparseP, {block(71)}));
    EXPECT_TRUE(preferSparseSolver(sparseP, {block(2000)}));
    EXPECT_FALSE(preferSparseSolver(sparseP, {std::make_shared<brask::OneValueMatrix>(100, 100, 1.0)}));
    EXPECT_TRUE(preferSparseSolver(sparseP, {std::make_shared<brask::OneValueMatrix>(100, 100, 0.0)}));
    // A dense block is counted column by column: 50 of 100 entries (over
    // 101) is not more than half full, 51 is, wherever the entries lie.
    auto denseBlock = [](int count, bool last) {
        V v(100, 0.0);
        for (int k = 0; k < count; ++k) v[static_cast<size_t>(last ? 99 - k : k)] = -2.0;
        return dense(10, 10, v);
    };
    for (bool last : {false, true}) {
        EXPECT_TRUE(preferSparseSolver(sparseP, {denseBlock(50, last)})) << last;
        EXPECT_FALSE(preferSparseSolver(sparseP, {denseBlock(51, last)})) << last;
        EXPECT_FALSE(preferSparseSolver(sparseP, {denseBlock(0, last), denseBlock(100, last)})) << last;
    }
    EXPECT_TRUE(preferSparseSolver(sparseP, {denseBlock(0, false)}));
    std::vector<MatrixPtr> blocks{block(71)};
    EXPECT_NE(dynamic_cast<SparseDirectSolver*>(makeLinSolver(0, sparseP, nullptr, true, std::move(blocks)).get()),
              nullptr);
    std::vector<MatrixPtr> denseBlocks{dense(2, 2, V{1, 1, 1, 1})};
    EXPECT_NE(dynamic_cast<DenseDirectSolver*>(
                  makeLinSolver(0, dense(2, 2, V{1, 0, 0, 1}), nullptr, true, std::move(denseBlocks)).get()),
              nullptr);
    std::vector<MatrixPtr> cgBlocks{eye(2)};
    EXPECT_NE(dynamic_cast<CGSolver*>(makeLinSolver(1, eye(2), nullptr, true, std::move(cgBlocks)).get()), nullptr);
    std::vector<MatrixPtr> kept{eye(2)};
    EXPECT_EQ(makeLinSolver(2, eye(2), nullptr, true, std::move(kept)), nullptr);
    EXPECT_EQ(kept.size(), 1u);
}

// m x n, `perColumn` entries a column at rows near the column's place or
// anywhere, plus one entry a row; as triplets for the reference below.
struct Triplets {
    std::vector<int> r, c;
    V v;
};
Triplets constraintRows(int m, int n, int perColumn, bool spread) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> near(-10, 10), any(0, m - 1);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    Triplets t;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < perColumn; ++k) {
            t.r.push_back(spread ? any(rng) : std::clamp(int(static_cast<long long>(j) * m / n) + near(rng), 0, m - 1));
            t.c.push_back(j);
            t.v.push_back(u(rng));
        }
    for (int i = 0; i < m; ++i) {
        t.r.push_back(i);
        t.c.push_back(int(static_cast<long long>(i) * n / m));
        t.v.push_back(1.0);
    }
    return t;
}

// The sparse layout comes from the predicted factor: rows spread at random
// make A'A's factor almost full, so the blocks stay rows of the
// quasi-definite matrix; when no factor fits the budget, the matrix-free
// conjugate gradient. Each
// solves (A'A + (1 + sigma) I) x = -(A'w1 + w2), checked with A's triplets.
TEST(LinSolver, SparseLayoutFollowsThePredictedFactor) {
    const int n = 2000, m = 1000;
    enum Expect { Expanded, MatrixFree };
    struct Row {
        const char* name;
        bool spread;
        long long floor, perEntry;
        Expect expect;
    };
    const Row rows[] = {
        {"rows anywhere", true, 1LL << 22, 8, Expanded},
        {"rows anywhere, small budget", true, 1000, 1, MatrixFree},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Triplets t = constraintRows(m, n, 6, row.spread);
        auto A = std::make_shared<brask::sparse::VecCSC<double>>(t.r, t.c, t.v);
        A->expandRows(m);
        A->expandCols(n);
        setFactorBudgetRule(row.floor, row.perEntry);
        std::vector<MatrixPtr> blocks{A, eye(n)};
        auto s = makeLinSolver(0, std::make_shared<brask::ZeroMat>(n, n), nullptr, true, std::move(blocks));
        setFactorBudgetRule(1LL << 22, 8);
        auto* direct = dynamic_cast<SparseDirectSolver*>(s.get());
        auto* free = dynamic_cast<MatrixFreeCGSolver*>(s.get());
        if (row.expect == MatrixFree) {
            ASSERT_NE(free, nullptr);
            free->relativeTolerance = 1e-13;
            free->maxIterations = 5000;
        } else {
            ASSERT_NE(direct, nullptr);
            EXPECT_EQ(direct->expandsBlocks(), row.expect == Expanded);
            // The normal equations' factor, ordered alone, is far larger.
            std::vector<MatrixPtr> again{A, eye(n)};
            SparseLayout orderOnly;
            orderOnly.orderOnly = true;
            SparseDirectSolver normal(std::make_shared<brask::ZeroMat>(n, n), nullptr, true, std::move(again), orderOnly);
            EXPECT_GT(normal.predictedFactorEntries(), 3 * direct->predictedFactorEntries());
        }
        std::mt19937 gen(9);
        std::uniform_real_distribution<double> u(-1, 1);
        V w(size_t(m + n), 0.0), x(size_t(n), 0.0);
        for (double& e : w) e = u(gen);
        ASSERT_TRUE(s->solve(1.0, zq::support::productSettings(), w.data(), nullptr, x.data()));
        V ax(size_t(m), 0.0), hx(size_t(n), 0.0), rhs(size_t(n), 0.0);
        for (size_t k = 0; k < t.v.size(); ++k) ax[size_t(t.r[k])] += t.v[k] * x[size_t(t.c[k])];
        for (int j = 0; j < n; ++j) {
            hx[size_t(j)] = (1.0 + 1e-6) * x[size_t(j)];
            rhs[size_t(j)] = -w[size_t(m + j)];
        }
        for (size_t k = 0; k < t.v.size(); ++k) {
            hx[size_t(t.c[k])] += t.v[k] * ax[size_t(t.r[k])];
            rhs[size_t(t.c[k])] -= t.v[k] * w[size_t(t.r[k])];
        }
        double err = 0, scale = 0;
        for (int j = 0; j < n; ++j) {
            err = std::max(err, std::fabs(hx[size_t(j)] - rhs[size_t(j)]));
            scale = std::max(scale, std::fabs(rhs[size_t(j)]));
        }
        EXPECT_LE(err, 1e-9 * scale);
    }
}

// A wide m x n block: `perColumn` entries a column at rows anywhere.
MatrixPtr wideBlock(int m, int n, int perColumn) {
    const Triplets t = constraintRows(m, n, perColumn, true);
    auto a = std::make_shared<brask::sparse::VecCSC<double>>(t.r, t.c, t.v);
    a->expandRows(m);
    a->expandCols(n);
    return a;
}

// sigma I + pScale P + sum_b s_b A_b'A_b and -pScale c - sum_b s_b A_b'w_b
// (+ sigma x0), summed densely from P and the blocks themselves.
struct DenseSystem {
    Eigen::MatrixXd h;
    Eigen::VectorXd rhs;
};
DenseSystem denseSystem(const MatrixPtr& P, const V& c, const std::vector<MatrixPtr>& blocks, bool scalar,
                        const V& rho, const V& w, const V* x0) {
    const int n = P->cols;
    const double pScale = scalar ? 1.0 / rho[0] : 1.0;
    DenseSystem d{pScale * denseOf(*P) + LinSolver::kRegularisation * Eigen::MatrixXd::Identity(n, n),
                  -pScale * Eigen::Map<const Eigen::VectorXd>(c.data(), n)};
    int off = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const Eigen::MatrixXd a = denseOf(*blocks[b]);
        const double s = scalar ? 1.0 : rho[b];
        d.h += s * a.transpose() * a;
        d.rhs -= s * a.transpose() * Eigen::Map<const Eigen::VectorXd>(w.data() + off, a.rows());
        off += int(a.rows());
    }
    if (x0) d.rhs += LinSolver::kRegularisation * Eigen::Map<const Eigen::VectorXd>(x0->data(), n);
    return d;
}

// The matrix-free solver iterates in the row space of the wide blocks when P
// and the other blocks are diagonal, the diagonal D they make is positive
// and about even, and the wide rows are clearly fewer than n; in H's own
// form otherwise. Either way the solution of H summed densely from the
// blocks. Successive solves start from the previous one's solution and may
// change the penalties in between.
TEST(LinSolver, MatrixFreeRowSpaceSolvesTheSystemOfTheBlocks) {
    const int n = 40;
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> u(-1, 1);
    auto randomV = [&](size_t k) {
        V v(k);
        for (double& e : v) e = u(gen);
        return v;
    };
    // One entry a row, in every other column.
    std::vector<int> pr, pc;
    V pv;
    for (int i = 0; i < n / 2; ++i) pr.push_back(i), pc.push_back(2 * i), pv.push_back(0.5 + 0.02 * i);
    auto pick = std::make_shared<brask::sparse::VecCSC<double>>(pr, pc, pv);
    pick->expandCols(n);
    V diagP(static_cast<size_t>(n)), tenfoldP(static_cast<size_t>(n)), spreadP(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) {
        diagP[size_t(j)] = 1.0 + 0.025 * j;
        tenfoldP[size_t(j)] = 1.0 + 9.0 * j / (n - 1);
    }
    V negativeP = diagP;
    negativeP[0] = -0.3;  // H stays definite by the wide block's column
    // D is sigma in the first ten columns, which the wide block covers: H
    // stays well conditioned while D spreads over six decades.
    for (int j = 10; j < n; ++j) spreadP[size_t(j)] = 3.0;
    const MatrixPtr zero = std::make_shared<brask::ZeroMat>(n, n);
    const MatrixPtr denseWide = dense(10, n, randomV(size_t(10 * n)));
    struct Case {
        const char* name;
        bool scalar;
        MatrixPtr P;
        std::vector<MatrixPtr> blocks;
        std::vector<V> rhos;  // one solve each
        double relativeTolerance, accuracy;
        bool rowSpace;
    };
    const Case cases[] = {
        {"wide block and the copy of x", true, zero, {wideBlock(20, n, 4), eye(n)}, {{1.3}}, 1e-13, 1e-8, true},
        {"wide block, diagonal P, one entry a row", true, std::make_shared<brask::DiagMatrix>(diagP),
         {wideBlock(20, n, 4), pick}, {{0.8}, {0.5}}, 1e-13, 1e-8, true},
        {"two wide blocks, penalties changed", false, zero, {wideBlock(12, n, 3), denseWide, eye(n)},
         {{2, 0.5, 1}, {0.7, 3, 1.5}}, 1e-13, 1e-8, true},
        {"a wide block without penalty, then with", false, zero, {wideBlock(12, n, 3), wideBlock(10, n, 2), eye(n)},
         {{1.5, 0, 1}, {1.5, 2, 1}}, 1e-13, 1e-8, true},
        {"tall block", true, zero, {wideBlock(60, n, 4), eye(n)}, {{1.0}}, 1e-13, 1e-8, false},
        {"D from sigma alone", true, zero, {wideBlock(20, n, 4)}, {{1.0}, {2.0}}, 1e-13, 1e-8, true},
        {"D not positive", true, std::make_shared<brask::DiagMatrix>(negativeP), {wideBlock(20, n, 4)}, {{1.0}},
         1e-13, 1e-8, false},
        {"D spread over a hundred", true, std::make_shared<brask::DiagMatrix>(spreadP), {wideBlock(20, n, 4)},
         {{1.0}}, 1e-6, 1e-3, false},
        // x = D^-1 (rhs - B'y) would lose the tolerance asked for.
        {"D spread tenfold, tight tolerance", true, std::make_shared<brask::DiagMatrix>(tenfoldP),
         {wideBlock(20, n, 4)}, {{1.0}}, 1e-13, 1e-8, false},
        {"D spread tenfold, loose tolerance", true, std::make_shared<brask::DiagMatrix>(tenfoldP),
         {wideBlock(20, n, 4)}, {{1.0}}, 1e-6, 1e-3, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MatrixFreeCGSolver s(k.P, nullptr, k.scalar, std::vector<MatrixPtr>(k.blocks));
        s.relativeTolerance = k.relativeTolerance;
        s.maxIterations = 2000;
        int rows = 0;
        for (const MatrixPtr& a : k.blocks) rows += a->rows;
        const V c = randomV(size_t(n));
        MatrixFreeCGSolver withC(k.P, c.data(), k.scalar, std::vector<MatrixPtr>(k.blocks));
        withC.relativeTolerance = k.relativeTolerance;
        withC.maxIterations = 2000;
        V x(static_cast<size_t>(n));
        for (size_t call = 0; call < k.rhos.size(); ++call) {
            SCOPED_TRACE(call);
            const V& rho = k.rhos[call];
            const V w = randomV(size_t(rows));
            const V x0 = x;
            const V* start = call == 0 ? nullptr : &x0;
            ASSERT_TRUE(k.scalar ? withC.solve(rho[0], tightCg(), w.data(), start ? x0.data() : nullptr, x.data())
                                 : withC.solve(rho.data(), tightCg(), w.data(), start ? x0.data() : nullptr, x.data()));
            EXPECT_EQ(withC.lastRowSpace, k.rowSpace);
            EXPECT_TRUE(withC.lastConverged);
            const DenseSystem d = denseSystem(k.P, c, k.blocks, k.scalar, rho, w, start);
            EXPECT_LE((systemOf(withC) - d.h).cwiseAbs().maxCoeff(), 1e-12 * d.h.cwiseAbs().maxCoeff());
            const Eigen::LLT<Eigen::MatrixXd> llt(d.h);
            ASSERT_EQ(llt.info(), Eigen::Success);
            const Eigen::VectorXd ref = llt.solve(d.rhs);
            EXPECT_LE((Eigen::Map<const Eigen::VectorXd>(x.data(), n) - ref).norm(), k.accuracy * ref.norm());
        }
        // Without a linear term the right-hand side lies in the blocks' row
        // space; no previous iterate either.
        const V rho = k.rhos.back();
        const V w = randomV(size_t(rows));
        ASSERT_TRUE(k.scalar ? s.solve(rho[0], tightCg(), w.data(), nullptr, x.data())
                             : s.solve(rho.data(), tightCg(), w.data(), nullptr, x.data()));
        EXPECT_EQ(s.lastRowSpace, k.rowSpace);
        const DenseSystem d = denseSystem(k.P, V(size_t(n), 0.0), k.blocks, k.scalar, rho, w, nullptr);
        const Eigen::VectorXd ref = d.h.llt().solve(d.rhs);
        EXPECT_LE((Eigen::Map<const Eigen::VectorXd>(x.data(), n) - ref).norm(), k.accuracy * ref.norm());
    }
}

// In the row space a solve with nearby offsets, started from the previous
// solution, needs fewer rounds for the same accuracy; a solve that broke
// down on a NaN leaves nothing behind for the next one.
TEST(LinSolver, MatrixFreeRowSpaceStartsFromThePreviousSolve) {
    const int n = 400, m = 200;
    std::mt19937 gen(8);
    std::uniform_real_distribution<double> u(-1, 1);
    const std::vector<MatrixPtr> blocks{wideBlock(m, n, 6), eye(n)};
    const MatrixPtr P = std::make_shared<brask::ZeroMat>(n, n);
    const V c(static_cast<size_t>(n), 0.0);
    MatrixFreeCGSolver s(P, nullptr, true, std::vector<MatrixPtr>(blocks));
    s.relativeTolerance = 1e-13;
    s.maxIterations = 2000;
    V w(static_cast<size_t>(m + n)), x1(static_cast<size_t>(n)), x2(static_cast<size_t>(n));
    for (double& e : w) e = u(gen);
    const double rho = 1.0;
    ASSERT_TRUE(s.solve(rho, tightCg(), w.data(), nullptr, x1.data()));
    ASSERT_TRUE(s.lastRowSpace);
    const int cold = s.lastIterations;
    auto expectSolves = [&](const V& x, const V& offsets, const V* x0) {
        const DenseSystem d = denseSystem(P, c, blocks, true, {rho}, offsets, x0);
        const Eigen::VectorXd ref = d.h.llt().solve(d.rhs);
        EXPECT_LE((Eigen::Map<const Eigen::VectorXd>(x.data(), n) - ref).norm(), 1e-8 * ref.norm());
    };
    expectSolves(x1, w, nullptr);
    V near = w;
    for (double& e : near) e += 1e-8 * u(gen);
    ASSERT_TRUE(s.solve(rho, tightCg(), near.data(), x1.data(), x2.data()));
    EXPECT_TRUE(s.lastConverged);
    EXPECT_LT(s.lastIterations, cold * 3 / 4);
    expectSolves(x2, near, &x1);

    V bad = w;
    bad[5] = std::numeric_limits<double>::quiet_NaN();
    V x3(static_cast<size_t>(n));
    EXPECT_FALSE(s.solve(rho, tightCg(), bad.data(), x2.data(), x3.data()));
    ASSERT_TRUE(s.solve(rho, tightCg(), w.data(), x2.data(), x3.data()));
    EXPECT_TRUE(s.lastConverged);
    expectSolves(x3, w, &x2);
}

// Whichever layout the choice takes, it is the one whose factor the ordering
// predicts smaller (each layout ordered alone here), and a chosen normal
// matrix is the system itself: P/rho + sigma I + sum A_j'A_j against a dense
// sum, entries that cancel to 0 not stored, and its solve against a dense
// solve.
// An m x n matrix whose row i holds columns i*n/m - half .. i*n/m + half.
MatrixPtr bandedBlock(int m, int n, int half, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<int> r, c;
    V v;
    for (int i = 0; i < m; ++i) {
        const int centre = static_cast<int>(static_cast<long long>(i) * n / m);
        for (int j = std::max(0, centre - half); j <= std::min(n - 1, centre + half); ++j) {
            r.push_back(i);
            c.push_back(j);
            v.push_back(j == centre ? 2.0 * half + 1.5 : u(gen));
        }
    }
    auto a = std::make_shared<brask::sparse::VecCSC<double>>(r, c, v);
    a->expandRows(m);
    a->expandCols(n);
    return a;
}

// Banded systems keep their own order (no ordering could shorten their
// factor); the solves, also after penalty changes that rewrite the recorded
// positions, are those of the system summed densely from the blocks.
TEST(LinSolver, BandedSystemSolvesInItsOwnOrderBeforeAndAfterPenaltyChanges) {
    const int n = 120;
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const bool scalar : {true, false}) {
        SCOPED_TRACE(scalar ? "scalar" : "block-wise");
        const MatrixPtr P = bandedBlock(n, n, 3, 1)->gramAtA(brask::FULL);
        const std::vector<MatrixPtr> blocks{bandedBlock(n / 2, n, 2, 2), eye(n)};
        V w(static_cast<size_t>(n / 2 + n)), c(static_cast<size_t>(n));
        for (double& x : w) x = u(gen);
        for (double& x : c) x = u(gen);
        SparseDirectSolver s(P, c.data(), scalar, std::vector<MatrixPtr>(blocks));
        ASSERT_TRUE(s.ordering() && s.ordering()->natural);
        ASSERT_FALSE(s.expandsBlocks());
        for (const V& rho : {V{0.7, 2.0}, V{3.5, 0.25}}) {
            SCOPED_TRACE(rho[0]);
            V x(static_cast<size_t>(n));
            const bool ok = scalar ? s.solve(rho[0], zq::support::productSettings(), w.data(), nullptr, x.data())
                                   : s.solve(rho.data(), zq::support::productSettings(), w.data(), nullptr, x.data());
            ASSERT_TRUE(ok);
            DenseSystem d = denseSystem(P, c, blocks, scalar, rho, w, nullptr);
            // Block-wise, sigma stands only where P and the blocks leave a
            // diagonal empty, and they fill every one here.
            if (!scalar) d.h -= LinSolver::kRegularisation * Eigen::MatrixXd::Identity(n, n);
            const Eigen::VectorXd ref = d.h.llt().solve(d.rhs);
            EXPECT_LE((Eigen::Map<const Eigen::VectorXd>(x.data(), n) - ref).norm(), 1e-10 * ref.norm());
        }
    }
}

TEST(LinSolver, ChosenLayoutHasTheSmallerFactorAndTheExactSystem) {
    struct Case {
        const char* name;
        int m, n, perColumn;
        bool spread;
    };
    const Case cases[] = {{"rows near their column", 150, 300, 4, false},
                          {"rows anywhere", 150, 300, 4, true},
                          {"square band", 300, 300, 3, false},
                          {"few long rows", 20, 300, 1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Two more columns, reached only by the rows (1, 1) and (1, -1) of a
        // block in triplets: their Gram's off-diagonal entry cancels to 0.
        const int m = k.m, n = k.n + 2;
        const Triplets t = constraintRows(m, k.n, k.perColumn, k.spread);
        auto A = std::make_shared<brask::sparse::VecCSC<double>>(t.r, t.c, t.v);
        A->expandRows(m);
        A->expandCols(n);
        MatrixPtr C = std::make_shared<brask::sparse::COO<double>>(std::vector<int>{0, 0, 1, 1},
                                                                   std::vector<int>{n - 2, n - 1, n - 2, n - 1},
                                                                   V{1.0, 1.0, 1.0, -1.0});
        ASSERT_EQ(C->cols, n);
        MatrixPtr P = eye(n, 0.5);
        auto blocksOf = [&] { return std::vector<MatrixPtr>{A, eye(n, 2.0), C}; };
        auto chosen = makeLinSolver(0, P, nullptr, true, blocksOf());
        auto* direct = dynamic_cast<SparseDirectSolver*>(chosen.get());
        ASSERT_NE(direct, nullptr);
        SparseLayout normalOnly, expandedOnly;
        normalOnly.orderOnly = expandedOnly.orderOnly = true;
        expandedOnly.expanded = {1, 0, 1};
        SparseDirectSolver normal(P, nullptr, true, blocksOf(), normalOnly),
            expanded(P, nullptr, true, blocksOf(), expandedOnly);
        const bool normalSmaller = normal.predictedFactorEntries() < expanded.predictedFactorEntries();
        EXPECT_EQ(direct->expandsBlocks(), !normalSmaller);

        const double rho = 1.7;
        Eigen::MatrixXd H = denseOf(*P) / rho + 1e-6 * Eigen::MatrixXd::Identity(n, n);
        for (const MatrixPtr& a : blocksOf()) H += denseOf(*a).transpose() * denseOf(*a);
        ASSERT_EQ(H(n - 2, n - 1), 0.0);
        std::mt19937 gen(4);
        std::uniform_real_distribution<double> u(-1, 1);
        V w(static_cast<size_t>(m + n + 2)), x(static_cast<size_t>(n));
        for (double& e : w) e = u(gen);
        ASSERT_TRUE(chosen->solve(rho, AdmmSettings{}, w.data(), nullptr, x.data()));
        EXPECT_LE((systemOf(*chosen) - H).cwiseAbs().maxCoeff(), 1e-12 * H.cwiseAbs().maxCoeff());
        if (!direct->expandsBlocks()) {
            long long upper = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i <= j; ++i) upper += H(i, j) != 0.0;
            EXPECT_EQ(static_cast<long long>(direct->values.size()), upper);
        }
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n);
        int off = 0;
        for (const MatrixPtr& a : blocksOf()) {
            rhs -= denseOf(*a).transpose() * Eigen::Map<const Eigen::VectorXd>(w.data() + off, a->rows);
            off += a->rows;
        }
        const Eigen::VectorXd ref = H.llt().solve(rhs);
        EXPECT_LE((Eigen::Map<const Eigen::VectorXd>(x.data(), n) - ref).norm(), 1e-9 * ref.norm());
    }
}

// The Gram sum is formed in column ranges on the solver's threads: the same
// arrays bit for bit at any thread count, the entries of a brute-force sum
// over A's triplets, and a refusal once it holds more than the limit.
TEST(LinSolver, GramSumIsTheSameOnAnyThreadCountAndMatchesATripletSum) {
    // The second is work enough for several column ranges.
    struct Case {
        int m, n, perColumn;
    };
    for (const Case& c : {Case{10000, 20000, 6}, Case{5000, 10000, 12}}) {
        SCOPED_TRACE(c.perColumn);
        const int m = c.m, n = c.n;
        const Triplets t = constraintRows(m, n, c.perColumn, false);
        auto A = std::make_shared<brask::sparse::VecCSC<double>>(t.r, t.c, t.v);
        A->expandRows(m);
        A->expandCols(n);
        const std::vector<MatrixPtr> blocks{A, eye(n, 3.0)};
        GramColumns one, four;
        ASSERT_TRUE(gramSumColumns(n, 1e-6, blocks, {}, 1LL << 40, one, 1));
        ASSERT_TRUE(gramSumColumns(n, 1e-6, blocks, {}, 1LL << 40, four, 4));
        EXPECT_EQ(one.colPtr, four.colPtr);
        EXPECT_EQ(one.rowIdx, four.rowIdx);
        EXPECT_EQ(one.values, four.values);
        // Rows of A as (column, value) lists; every pair adds to the Gram.
        std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(m));
        for (size_t k = 0; k < t.v.size(); ++k) rows[size_t(t.r[k])].push_back({t.c[k], t.v[k]});
        std::map<std::pair<int, int>, double> want;
        for (int j = 0; j < n; ++j) want[{j, j}] = 1e-6 + 9.0;
        for (const auto& row : rows)
            for (const auto& [a, va] : row)
                for (const auto& [b, vb] : row)
                    if (a <= b) want[{a, b}] += va * vb;
        size_t got = 0;
        double worst = 0;
        for (int j = 0; j < n; ++j)
            for (int q = one.colPtr[size_t(j)]; q < one.colPtr[size_t(j) + 1]; ++q, ++got) {
                auto it = want.find({one.rowIdx[size_t(q)], j});
                ASSERT_NE(it, want.end());
                worst = std::max(worst, std::fabs(it->second - one.values[size_t(q)]));
            }
        EXPECT_EQ(got, want.size());
        EXPECT_LE(worst, 1e-12);
        GramColumns cut;
        EXPECT_FALSE(gramSumColumns(n, 1e-6, blocks, {}, static_cast<long long>(got) - 1, cut, 4));
        EXPECT_TRUE(gramSumColumns(n, 1e-6, blocks, {}, static_cast<long long>(got), cut, 4));
    }
}

// Several blocks in compressed columns over the same columns: each block's
// products reach the sum, also where an earlier block touched the same
// entry of the column (an LP's equality and inequality blocks over one
// variable; a lost share made the system indefinite).
TEST(LinSolver, GramSumOfSeveralCompressedBlocksIsTheirDenseSum) {
    const int n = 30;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<MatrixPtr> blocks;
    Eigen::MatrixXd want = 1e-6 * Eigen::MatrixXd::Identity(n, n);
    for (int rows : {7, 12, 5}) {
        Triplets t;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < n; ++j)
                if ((i + 2 * j) % 3 != 0) t.r.push_back(i), t.c.push_back(j), t.v.push_back(u(rng));
        auto A = std::make_shared<brask::sparse::VecCSC<double>>(t.r, t.c, t.v);
        A->expandRows(rows);
        A->expandCols(n);
        want += denseOf(*A).transpose() * denseOf(*A);
        blocks.push_back(A);
    }
    for (int lanes : {1, 4}) {
        GramColumns sum;
        ASSERT_TRUE(gramSumColumns(n, 1e-6, blocks, {}, 1LL << 40, sum, lanes));
        Eigen::MatrixXd got = Eigen::MatrixXd::Zero(n, n);
        for (int j = 0; j < n; ++j)
            for (int q = sum.colPtr[size_t(j)]; q < sum.colPtr[size_t(j) + 1]; ++q) {
                ASSERT_LE(sum.rowIdx[size_t(q)], j);
                got(sum.rowIdx[size_t(q)], j) = sum.values[size_t(q)];
            }
        const Eigen::MatrixXd upper = want.triangularView<Eigen::Upper>();
        EXPECT_LE((got - upper).cwiseAbs().maxCoeff(), 1e-12 * want.cwiseAbs().maxCoeff()) << lanes;
    }
}

// P read in place from its compressed columns (stored zeros, a stored zero
// diagonal entry and its lower triangle included) gives the system and the
// solution of the same P as triplets, which reach the assembly as a copy of
// the upper part; the system is also checked against a dense sum.
TEST(LinSolver, PInCompressedColumnsGivesTheSystemOfItsCopy) {
    const int n = 40;
    std::vector<int> r, c;
    V v;
    auto add = [&](int i, int j, double x) {
        r.push_back(i), c.push_back(j), v.push_back(x);
        if (i != j) r.push_back(j), c.push_back(i), v.push_back(x);
    };
    for (int i = 0; i < n; ++i) {
        add(i, i, i == 7 ? 0.0 : 3.0 + 0.1 * i);
        if (i + 1 < n) add(i, i + 1, -1.0 + 0.01 * i);
        if (i + 3 < n) add(i, i + 3, 0.0);
    }
    auto inPlace = std::make_shared<brask::sparse::VecCSC<double>>(r, c, v);
    ASSERT_EQ(inPlace->nonZeroCount(), static_cast<int>(v.size()));  // the zeros are stored
    MatrixPtr copied = std::make_shared<brask::sparse::COO<double>>(r, c, v);
    std::vector<int> ar, ac;
    V av;
    for (int k = 0; k < n; ++k) ar.push_back(k % 10), ac.push_back(k), av.push_back(1.0 + 0.05 * k);
    auto A = std::make_shared<brask::sparse::VecCSC<double>>(ar, ac, av);
    A->expandCols(n);
    V w(static_cast<size_t>(n + 10));
    for (size_t k = 0; k < w.size(); ++k) w[k] = std::sin(0.7 * static_cast<double>(k));
    SparseDirectSolver a(inPlace, nullptr, true, {A, eye(n)}), b(copied, nullptr, true, {A, eye(n)});
    V xa(static_cast<size_t>(n)), xb(static_cast<size_t>(n));
    ASSERT_TRUE(a.solve(2.0, tightCg(), w.data(), nullptr, xa.data()));
    ASSERT_TRUE(b.solve(2.0, tightCg(), w.data(), nullptr, xb.data()));
    EXPECT_EQ(a.rowIdx, b.rowIdx);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(std::memcmp(xa.data(), xb.data(), xa.size() * sizeof(double)), 0);
    const Eigen::MatrixXd dA = denseOf(*A);
    const Eigen::MatrixXd h = denseOf(*inPlace) / 2.0 + dA.transpose() * dA +
                              (1.0 + LinSolver::kRegularisation) * Eigen::MatrixXd::Identity(n, n);
    EXPECT_LT((systemOf(a) - h).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(LinSolver, FailedFactorisationIsNeverFollowedByASolve) {
    // P/rho + I + sigma is indefinite for rho = 1 and definite for rho = 4.
    auto P = std::make_shared<brask::DiagMatrix>(V{-2, 1});
    const V w{1, 1};
    for (Which which : {Which::Sparse, Which::Dense, Which::RowSpace}) {
        SCOPED_TRACE(nameOf(which));
        testing::internal::CaptureStdout();
        auto s = build(which, P, nullptr, true, {eye(2)});
        V x{7, 7};
        EXPECT_FALSE(s->solve(1.0, tightCg(), w.data(), nullptr, x.data()));
        EXPECT_FALSE(s->solve(1.0, tightCg(), w.data(), nullptr, x.data()));  // same rho: still no factors
        EXPECT_EQ(x, (V{7, 7}));
        const std::string out = testing::internal::GetCapturedStdout();
        if (which == Which::Sparse) {
            EXPECT_NE(out.find("Error in LDL factorization when computing the nonzero elements. The problem "
                               "seems to be non-convex.\nfactor_status: 1, num_vars: 2\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(out, "");
        }
        EXPECT_TRUE(s->solve(4.0, tightCg(), w.data(), nullptr, x.data()));
        EXPECT_NEAR(x[0], -1 / (0.5 + 1e-6 * (which == Which::Sparse ? 1 : 2)), 1e-9);
    }
}

// Random sparse positive semidefinite P and blocks, in both modes and with all
// three solvers, against a dense solve of the same system.
// The first block's product made ahead with another over the same matrix:
// that other product has the bits of its own call, and the next solve has
// the bits of a solver that never saw it, whether the product is taken
// (same offsets, same penalty) or not (other offsets, another penalty).
TEST(LinSolver, ProductMadeAheadLeavesEveryBitAsWithoutIt) {
    const int m = 450, n = 400;  // large enough for the products to be cut
    std::mt19937 gen(5);
    std::normal_distribution<double> d(0.0, 1.0);
    auto randomV = [&](int k) {
        V v(static_cast<size_t>(k));
        for (double& e : v) e = d(gen);
        return v;
    };
    const MatrixPtr A = dense(m, n, randomV(m * n));
    const MatrixPtr P = dense(n, n, V(static_cast<size_t>(n) * n, 0.0));
    const V c = randomV(n), w0 = randomV(m + n), v = randomV(m), y0 = randomV(n);
    V w1 = w0;
    w1[3] += 0.5;
    struct Case {
        const char* what;
        bool scalar;
        double nextRho;
        const V* next;
    } cases[] = {{"taken", true, 2.0, &w0}, {"other offsets", true, 2.0, &w1}, {"other penalty", true, 3.0, &w0},
                 {"taken, block-wise", false, 2.0, &w0}, {"other penalty, block-wise", false, 3.0, &w0}};
    for (Which which : {Which::Dense}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << nameOf(which) << ": " << k.what);
            auto ahead = build(which, P, c.data(), k.scalar, {A, eye(n)});
            auto plain = build(which, P, c.data(), k.scalar, {A, eye(n)});
            const V rhos{2.0, 2.0}, nextRhos{k.nextRho, k.nextRho};
            V xa(static_cast<size_t>(n)), xp(static_cast<size_t>(n));
            auto solveBoth = [&](const V& w, const V& r) {
                const AdmmSettings st = tightCg();
                if (k.scalar) {
                    ASSERT_TRUE(ahead->solve(r[0], st, w.data(), nullptr, xa.data()));
                    ASSERT_TRUE(plain->solve(r[0], st, w.data(), nullptr, xp.data()));
                } else {
                    ASSERT_TRUE(ahead->solve(r.data(), st, w.data(), nullptr, xa.data()));
                    ASSERT_TRUE(plain->solve(r.data(), st, w.data(), nullptr, xp.data()));
                }
            };
            solveBoth(w1, rhos);
            V y = y0, want = y0;
            ahead->transposedProductAhead(v.data(), y.data(), 0.5, 1.0, w0.data());
            brask::splitProductT(*A, v.data(), want.data(), 0.5, 1.0, ahead->lanes);
            EXPECT_EQ(std::memcmp(y.data(), want.data(), y.size() * sizeof(double)), 0);
            for (int j = 0; j < n; j += 37) {
                double t = y0[static_cast<size_t>(j)];
                for (int i = 0; i < m; ++i) t += 0.5 * A->get(i, j) * v[static_cast<size_t>(i)];
                EXPECT_NEAR(y[static_cast<size_t>(j)], t, 1e-12 * (1.0 + std::fabs(t)));
            }
            solveBoth(*k.next, nextRhos);
            EXPECT_EQ(std::memcmp(ahead->rhs.data(), plain->rhs.data(), ahead->rhs.size() * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(xa.data(), xp.data(), xa.size() * sizeof(double)), 0);
            // Taken once only: the solve after it forms its product again.
            solveBoth(*k.next, nextRhos);
            EXPECT_EQ(std::memcmp(ahead->rhs.data(), plain->rhs.data(), ahead->rhs.size() * sizeof(double)), 0);
        }
    }
}

// The factor arrays' allocator: small and huge-page sized requests alike
// keep what was written through growth and give their memory back (a
// sanitizer build sees a mismatched release).
TEST(LinSolver, FactorArraysKeepTheirEntriesAtAnySize) {
    for (std::size_t n : {std::size_t(100), std::size_t(3) << 20}) {
        std::vector<double, UninitAllocator<double>> a(n);
        for (std::size_t i = 0; i < n; i += 4096) a[i] = double(i);
        a.resize(2 * n);
        for (std::size_t i = 0; i < n; i += 4096) ASSERT_EQ(a[i], double(i)) << n;
        a.clear();
        a.shrink_to_fit();
    }
}

TEST(LinSolver, AgreesWithDenseReferenceOnRandomSystems) {
    for (int trial = 0; trial < 8; ++trial) {
        std::mt19937 gen(unsigned(300 + trial));
        std::uniform_real_distribution<double> u(-1, 1);
        const int n = 6 + 5 * trial;
        const bool scalar = trial % 2 == 0;
        // P = B'B, sparse.
        matrixtest::Sample b = matrixtest::makeSample(matrixtest::Kind::CscD, n, n, unsigned(trial), 0.15);
        MatrixPtr P = b.m->gramAtA(brask::FULL);
        std::vector<MatrixPtr> blocks;
        blocks.push_back(matrixtest::makeSample(matrixtest::Kind::CscD, n / 2 + 1, n, unsigned(50 + trial), 0.2).m);
        blocks.push_back(matrixtest::makeSample(matrixtest::Kind::DenseD, 3, n, unsigned(90 + trial), 0.5).m);
        blocks.push_back(matrixtest::makeSample(matrixtest::Kind::Coo, 2, n, unsigned(95 + trial), 0.2).m);
        int m = 0;
        for (auto& a : blocks) m += a->rows;
        V w(static_cast<size_t>(m)), c(static_cast<size_t>(n));
        for (double& x : w) x = u(gen);
        for (double& x : c) x = u(gen);
        const V rho{0.7, 2.0, 1.3};
        for (Which which : {Which::CG, Which::Sparse, Which::Dense, Which::Expanded, Which::MatrixFree}) {
            SCOPED_TRACE(testing::Message() << nameOf(which) << " n=" << n << (scalar ? " scalar" : " block-wise"));
            auto s = build(which, P, c.data(), scalar, blocks);
            V x(static_cast<size_t>(n));
            const bool ok = scalar ? s->solve(rho[0], tightCg(), w.data(), nullptr, x.data())
                                   : s->solve(rho.data(), tightCg(), w.data(), nullptr, x.data());
            ASSERT_TRUE(ok);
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
            if (scalar) H += (which == Which::Dense ? 2e-6 : 1e-6) * Eigen::MatrixXd::Identity(n, n);
            // Both keep every diagonal definite block-wise (the expanded
            // matrix must factor under any ordering).
            if (!scalar && (which == Which::MatrixFree || which == Which::Expanded))
                H += 1e-6 * Eigen::MatrixXd::Identity(n, n);
            if (!scalar && which == Which::Dense) {  // sigma where P stores no diagonal entry
                for (int i = 0; i < n; ++i)
                    if (P->get(i, i) == 0.0) H(i, i) += 1e-6;
            }
            EXPECT_LE((systemOf(*s) - H).cwiseAbs().maxCoeff(), 1e-12 * (1 + H.cwiseAbs().maxCoeff()));
            const Eigen::VectorXd ref = H.llt().solve(rhs);
            const Eigen::VectorXd got = Eigen::Map<const Eigen::VectorXd>(x.data(), n);
            EXPECT_LE((got - ref).norm(), (which == Which::Expanded ? 1e-8 : 1e-10) * ref.norm());
            Eigen::VectorXd hx(n);
            s->multiply(ref.data(), hx.data(), true);
            EXPECT_LE((hx - H * ref).norm(), 1e-12 * (1 + (H * ref).norm()));
        }
    }
}

}  // namespace

}  // namespace lin_solver_test
