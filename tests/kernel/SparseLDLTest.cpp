// The L*D*L^T routines: worked examples, failure codes, agreement with a
// dense solve on random positive definite and quasi-definite systems, and the
// choice between the pattern's own order and the ordering.
#include <gtest/gtest.h>

#include <amd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <functional>
#include <random>
#include <string>

// compute() of the reference decompositions links to the library's one compiled copy.
#include "kernel/EigenDecompositions.h"
#include "kernel/LdlPattern.h"
#include "kernel/SparseLDL.h"

namespace sparse_ldl_test {

namespace {

using I = std::vector<int>;
using V = std::vector<double>;

// Runs the elimination and then the numeric factorization of an upper triangle stored by columns
// (Ap, Ai, Ax), and owns the buffers both passes share. A negative total means the pattern was
// rejected: Li and Lx then stay empty, positive stays 0 and solve() must not be called.
struct Factors {
    int n;
    I Lp, Li, Lnz, etree, work, markers, iwork;
    V Lx, D, Dinv, fwork;
    int total = 0, positive = 0;
    Factors(int n_, const I& Ap, const I& Ai, const V& Ax)
        : n(n_), Lp(size_t(n_) + 1), Lnz(size_t(n_)), etree(size_t(n_)), work(size_t(n_)), markers(size_t(n_)),
          iwork(size_t(3 * n_)), D(size_t(n_)), Dinv(size_t(n_)), fwork(size_t(n_)) {
        // This pass has to come first: its result is the number of entries of L below the
        // diagonal, which sizes Li and Lx, and the numeric pass reads the Lnz and etree it fills.
        total = QP::ldlEliminationTree(n, Ap.data(), Ai.data(), work.data(), Lnz.data(), etree.data());
        if (total < 0) return;
        Li.resize(size_t(total));
        Lx.resize(size_t(total));
        positive = QP::ldlNumericFactor(n, Ap.data(), Ai.data(), Ax.data(), Lp.data(), Li.data(), Lx.data(),
                                        D.data(), Dinv.data(), Lnz.data(), etree.data(), markers.data(),
                                        iwork.data(), fwork.data());
    }
    // ldlSolve overwrites its right-hand side with the solution, so b is taken by value and the
    // caller's vector survives.
    V solve(V b) const {
        QP::ldlSolve(n, Lp.data(), Li.data(), Lx.data(), Dinv.data(), b.data());
        return b;
    }
};

TEST(SparseLDL, WorkedExamples) {
    // The matrix is [[4, 2], [2, 3]]. The first pivot is 4, so L(1,0) = 2 / 4 = 0.5 and the second
    // pivot is 3 - 0.5 * 2 = 2. The solution (1, 1) fits because 4 + 2 = 6 and 2 + 3 = 5.
    Factors f(2, I{0, 1, 3}, I{0, 0, 1}, V{4, 2, 3});
    EXPECT_EQ(f.total, 1);
    EXPECT_EQ(f.etree, (I{1, -1}));
    EXPECT_EQ(f.Lnz, (I{1, 0}));
    EXPECT_EQ(f.Li, (I{1}));
    EXPECT_EQ(f.Lx, (V{0.5}));
    EXPECT_EQ(f.D, (V{4, 2}));
    EXPECT_EQ(f.positive, 2);
    EXPECT_EQ(f.solve(V{6, 5}), (V{1, 1}));

    // The numeric pass returns the number of positive pivots, so an indefinite diag(1, -1)
    // succeeds with 1; only a negative result is a failure.
    EXPECT_EQ(Factors(2, I{0, 1, 2}, I{0, 1}, V{1, -1}).positive, 1);
    EXPECT_EQ(Factors(2, I{0, 1, 3}, I{0, 0, 1}, V{1, 1, 1}).positive, -1);  // zero pivot
    EXPECT_EQ(Factors(2, I{0, 1, 1}, I{0}, V{1}).total, -1);                 // empty column
    EXPECT_EQ(Factors(2, I{0, 2, 3}, I{0, 1, 1}, V{1, 1, 1}).total, -1);     // below the diagonal
    // A 1 x 1 matrix has nothing below the diagonal, so total is 0 without being an error, and the
    // pivot -2 is counted as not positive.
    Factors one(1, I{0, 1}, I{0}, V{-2});
    EXPECT_EQ(one.total, 0);
    EXPECT_EQ(one.positive, 0);
    EXPECT_EQ(one.Dinv, (V{-0.5}));
}

// Random sparse symmetric systems, ordered by AMD and permuted like the
// sparse direct solver does, against a dense LU solve.
TEST(SparseLDL, AgreesWithDenseSolveOnRandomDefiniteAndQuasiDefiniteSystems) {
    // Even trials build a positive definite matrix, odd ones add a negative definite block. Sizes
    // grow from n = 5 to n = 82 + 25 = 107, and each trial seeds its own generator so that it can
    // be repeated alone.
    for (int trial = 0; trial < 12; ++trial) {
        const bool quasi = trial % 2 == 1;
        std::mt19937 gen(unsigned(77 + trial));
        const int n1 = 5 + trial * 7, n2 = quasi ? 3 + trial * 2 : 0, n = n1 + n2;
        SCOPED_TRACE(testing::Message() << (quasi ? "quasi-definite " : "definite ") << n);
        std::uniform_real_distribution<double> u(-1, 1);
        std::bernoulli_distribution keep(0.15);
        Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n, n);
        // [[P + D1, A'], [A, -D2]] with P positive semidefinite, D1, D2 > 0.
        Eigen::MatrixXd B = Eigen::MatrixXd::Zero(n1, n1);
        for (int i = 0; i < n1; ++i)
            for (int j = 0; j < n1; ++j)
                if (keep(gen)) B(i, j) = u(gen);
        // B'B is only positive semidefinite, as B is sparse and may have empty columns; the shift
        // of at least 0.5 on the diagonal makes the block definite.
        K.topLeftCorner(n1, n1) = B.transpose() * B;
        for (int i = 0; i < n1; ++i) K(i, i) += 0.5 + std::abs(u(gen));
        for (int i = 0; i < n2; ++i) {
            for (int j = 0; j < n1; ++j)
                if (keep(gen)) K(n1 + i, j) = K(j, n1 + i) = u(gen);
            K(n1 + i, n1 + i) = -(0.5 + std::abs(u(gen)));
        }
        I Ap{0}, Ai;
        V Ax;
        for (int j = 0; j < n; ++j) {
            // Ascending rows up to i = j put the diagonal last in each column, and the i == j test
            // stores it whatever its value, so no column is ever empty.
            for (int i = 0; i <= j; ++i)
                if (K(i, j) != 0.0 || i == j) {
                    Ai.push_back(i);
                    Ax.push_back(K(i, j));
                }
            Ap.push_back(int(Ai.size()));
        }
        I perm(static_cast<size_t>(n)), pinv(static_cast<size_t>(n));
        double info[AMD_INFO];
        // AMD orders the pattern of A + A', so the upper triangle alone is enough. Its error codes
        // are negative, and the null argument selects the default controls.
        ASSERT_GE(amd_order(n, Ap.data(), Ai.data(), perm.data(), nullptr, info), 0);
        // perm maps a new position to the old index, pinv an old index to its new position.
        for (int i = 0; i < n; ++i) pinv[size_t(perm[size_t(i)])] = i;
        // Symmetric permutation, upper triangle kept.
        Eigen::MatrixXd Kp(n, n);
        // The full matrix is permuted, not just its upper triangle, because an entry above the
        // diagonal can land below it once its row and column move.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) Kp(pinv[size_t(i)], pinv[size_t(j)]) = K(i, j);
        I Pp{0}, Pi;
        V Px;
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i <= j; ++i)
                if (Kp(i, j) != 0.0 || i == j) {
                    Pi.push_back(i);
                    Px.push_back(Kp(i, j));
                }
            Pp.push_back(int(Pi.size()));
        }
        Factors f(n, Pp, Pi, Px);
        ASSERT_GE(f.total, 0);
        // Neither the symmetric permutation nor the factorization changes the number of positive
        // eigenvalues, so the positive pivots must number n1 in whatever order AMD picked.
        // Definite and quasi-definite matrices have an L*D*L^T in every symmetric order, so no
        // zero pivot is expected.
        EXPECT_EQ(f.positive, n1);
        Eigen::VectorXd b = Eigen::VectorXd::NullaryExpr(n, [&](Eigen::Index) { return u(gen); });
        V bp(static_cast<size_t>(n));
        // The right-hand side goes into the new order here, and the solution is scattered back
        // through the same perm below, so x compares directly with the solve on the unpermuted K.
        for (int i = 0; i < n; ++i) bp[size_t(i)] = b(perm[size_t(i)]);
        const V xp = f.solve(bp);
        Eigen::VectorXd x(n);
        for (int i = 0; i < n; ++i) x(perm[size_t(i)]) = xp[size_t(i)];
        const Eigen::VectorXd ref = K.fullPivLu().solve(b);
        EXPECT_LE((x - ref).norm(), 1e-10 * ref.norm());
    }
}

// Upper triangle of a symmetric pattern, rows ascending, diagonal last.
struct Pattern {
    int n = 0;
    // colPtr starts with its leading 0, so appending one end per column yields the n + 1 pointers.
    I colPtr{0}, rowIdx;
};

// The predicate is asked once for each pair i < j, column by column, so it may draw from a random
// generator; the diagonal is added without asking.
Pattern patternOf(int n, const std::function<bool(int, int)>& stored) {
    Pattern p;
    p.n = n;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i)
            if (stored(i, j)) p.rowIdx.push_back(i);
        p.rowIdx.push_back(j);
        p.colPtr.push_back(int(p.rowIdx.size()));
    }
    return p;
}

TEST(LdlPattern, KeepsItsOwnOrderOnlyWhenNoOrderingCouldGainMuch) {
    std::mt19937 gen(5);
    std::bernoulli_distribution sparse(0.03);
    struct Row {
        const char* name;
        Pattern p;
        bool natural;
        long long entries;  // of L below the diagonal in the pattern's own order, or -1
    };
    auto band = [](int n, int half) {
        return patternOf(n, [half](int i, int j) { return j - i <= half; });
    };
    // A band of half-width h keeps min(j, h) entries in column j.
    auto bandEntries = [](int n, int half) {
        // For n = 50 and half = 1 this is 0 + 49 * 1 = 49; for n = 400 and half = 20 it is 190 +
        // 380 * 20 = 7790.
        long long t = 0;
        for (int j = 0; j < n; ++j) t += std::min(j, half);
        return t;
    };
    const Row rows[] = {
        {"tridiagonal", band(50, 1), true, bandEntries(50, 1)},
        {"band of half-width 20", band(400, 20), true, bandEntries(400, 20)},
        {"diagonal", band(30, 0), true, 0},
        // Column j: rows j-2 and j-3 only; the envelope is 3/2 of the entries.
        {"band with holes", patternOf(200, [](int i, int j) { return j - i == 2 || j - i == 3; }), false, -1},
        // Hub first: the envelope is quadratic, the hub-last order has no fill.
        {"arrow", patternOf(100, [](int i, int) { return i == 0; }), false, -1},
        {"random", patternOf(150, [&](int, int) { return sparse(gen); }), false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto a = QP::LdlPattern::order(row.p.n, row.p.colPtr, row.p.rowIdx);
        ASSERT_EQ(a->status, QP::LdlPattern::Ok);
        EXPECT_EQ(a->natural, row.natural);
        ASSERT_EQ(a->perm.size(), size_t(row.p.n));
        // Counting how often each index occurs shows that perm is a permutation: a repeated index
        // would leave another one at 0 and the count of ones below n.
        I seen(size_t(row.p.n), 0);
        for (int i = 0; i < row.p.n; ++i) {
            ++seen[size_t(a->perm[size_t(i)])];
            EXPECT_EQ(a->pinv[size_t(a->perm[size_t(i)])], i);
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), row.p.n);
        if (row.natural) {
            for (int i = 0; i < row.p.n; ++i) EXPECT_EQ(a->perm[size_t(i)], i);
            EXPECT_EQ(a->factorEntries, row.entries);
            // The elimination is done already and agrees with a fresh one.
            Factors f(row.p.n, row.p.colPtr, row.p.rowIdx, V(row.p.rowIdx.size(), 1.0));
            // Only the elimination's results are compared, and that pass sees no values. The
            // all-ones values would give the tridiagonal case a zero pivot, 1 - 1 * 1 = 0, so
            // f.positive says nothing here.
            EXPECT_EQ(f.total, row.entries);
            EXPECT_EQ(a->Lnz, f.Lnz);
        }
        // With the hub last, each of the other 99 columns keeps just its hub entry. With the hub
        // first, L would fill completely, to 99 * 100 / 2 = 4950 entries.
        if (std::string(row.name) == "arrow") EXPECT_EQ(a->factorEntries, 99);
    }
    // Rows out of order are the ordering's to judge, as before.
    Pattern unsorted = band(6, 2);
    // Column 3 of this band holds rows 1, 2, 3; the swap makes it 2, 1, 3, with the diagonal still
    // last. The same band with sorted rows is of the kind that keeps its own order.
    std::swap(unsorted.rowIdx[size_t(unsorted.colPtr[3])], unsorted.rowIdx[size_t(unsorted.colPtr[3]) + 1]);
    EXPECT_FALSE(QP::LdlPattern::order(6, unsorted.colPtr, unsorted.rowIdx)->natural);
}

TEST(LdlPattern, DefinitenessOfBandedMatricesInTheirOwnOrderMatchesTheEigenvalues) {
    std::mt19937 gen(8);
    std::uniform_real_distribution<double> u(-1, 1);
    // With shift 3 the diagonal is at least 3.8 and a row's other entries add up to at most 8 *
    // 0.4 = 3.2, so the matrix is surely definite. The smaller shifts carry no such guarantee, and
    // the eigenvalues decide.
    for (const double shift : {3.0, 0.5, -0.2}) {
        SCOPED_TRACE(shift);
        const int n = 60, half = 4;
        Eigen::MatrixXd H = Eigen::MatrixXd::Zero(n, n);
        for (int j = 0; j < n; ++j)
            for (int i = std::max(0, j - half); i < j; ++i) H(i, j) = H(j, i) = 0.4 * u(gen);
        for (int j = 0; j < n; ++j) H(j, j) = shift + 1.0 + 0.2 * u(gen);
        I colPtr{0}, rowIdx;
        V values;
        for (int j = 0; j < n; ++j) {
            // The whole band is stored without testing for zeros, which keeps the pattern a full
            // band and so its natural order.
            for (int i = std::max(0, j - half); i <= j; ++i) {
                rowIdx.push_back(i);
                values.push_back(H(i, j));
            }
            colPtr.push_back(int(rowIdx.size()));
        }
        std::shared_ptr<QP::LdlPattern> analysis;
        // analysis goes in empty and comes back holding the pattern's analysis, which shows that
        // the answer was reached in the matrix's own order.
        const bool definite = QP::isPositiveDefinite(n, colPtr, rowIdx, values, analysis);
        ASSERT_TRUE(analysis && analysis->natural);
        const double smallest = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(H).eigenvalues().minCoeff();
        // A smallest eigenvalue within rounding of zero would leave its sign, and so the expected
        // answer, undecided.
        ASSERT_GT(std::abs(smallest), 1e-6);
        EXPECT_EQ(definite, smallest > 0.0);
    }
}

}  // namespace

}  // namespace sparse_ldl_test
