// Direct solvers of the quadratic sub-problems and the factory that picks one:
// sparse L*D*L^T after an approximate minimum degree ordering (SuiteSparse
// AMD), or dense Cholesky (LAPACK). Both refactorise only when a solve call
// rewrote entries of H, and never solve with factors of a failed
// factorisation.
#pragma once

#include <cstddef>

#include "matrix/DenseMat.h"
#include "kernel/LdlPattern.h"
#include "matrix/solver/LinSolver.h"

namespace QP {

// How the sparse direct solver lays out its system. By default every block
// adds its Gram A_j'A_j to H. A block marked `expanded` keeps its rows
// instead, as the quasi-definite matrix
//   [H0, A'; A, -I]            (scalar mode)
//   [H0, rho A'; rho A, -rho I] (block-wise mode)
// whose Schur complement on the lower block is H: its factor can stay far
// sparser than that of A'A when A's rows spread over many columns.
struct SparseLayout {
    std::vector<char> expanded;           // per block; empty: none
    std::shared_ptr<LdlPattern> ordering;  // an analysis of the same pattern, reused when it matches
    bool orderOnly = false;               // stop after the ordering (completeAnalysis finishes)
    // Scalar mode without expanded blocks: the Gram sum, formed before.
    std::shared_ptr<const GramColumns> gramSum;
};

class SparseDirectSolver final : public LinSolver {
public:
    std::vector<double> D, Dinv, fwork;
    std::vector<int> Lp, etree, Lnz, iwork, markers;
    std::vector<int, UninitAllocator<int>> Li;
    std::vector<double, UninitAllocator<double>> Lx;
    std::vector<int> perm;  // new index -> old index
    std::vector<double> xw;
    int factorCount = 0;    // successful numeric factorisations
    int order = 0;          // rows of the factored matrix: n, plus the rows of expanded blocks

    // Assembles H, orders it with AMD, permutes it in place and analyses it.
    // A failed ordering or analysis prints its messages and leaves the solver
    // unusable: analysisFailed() is true and every solve returns false.
    SparseDirectSolver(const MatrixPtr& P, const double* c, bool scalarRho, std::vector<MatrixPtr>&& blocks,
                       SparseLayout layout = {});

    // The rest of the analysis after an ordering-only construction.
    void completeAnalysis();
    bool analysisFailed() const { return failed; }
    // Entries of L below the diagonal and the multiply-subtract pairs of one
    // numeric factorisation, as the ordering predicts (-1 when it failed).
    long long predictedFactorEntries() const;
    double predictedFactorFlops() const;
    bool expandsBlocks() const { return order > n; }
    const std::shared_ptr<LdlPattern>& ordering() const { return pattern; }

    // H x for the caller's H (the expanded blocks' Grams included).
    void multiply(const double* x, double* y, bool overwrite) const override;
    // Entry (i, j) of H in the caller's order (print shows the permuted order).
    double entry(int i, int j) const override;
    bool solveSystem(const AdmmSettings& settings, const double* x0, double* out) override;

private:
    bool failed = false;        // ordering or symbolic analysis failed
    bool analysed = false;      // completeAnalysis has run
    std::vector<char> expanded;
    std::shared_ptr<LdlPattern> pattern;
    std::vector<int> pinv;      // old index -> new index, once H is permuted
    bool factorsValid = false;  // the last numeric factorisation succeeded

    void appendExpandedRows();
    void regulariseEveryDiagonal();
    void computeOrdering(const std::shared_ptr<LdlPattern>& reuse);
    void permuteStored();
    bool symbolicFactor();
    bool factor();
    // Weight of expanded block j's Gram in H: 1, or its penalty block-wise.
    double expandedWeight(size_t j) const;
};

class DenseDirectSolver final : public LinSolver {
public:
    // n x n, column-major; only the upper triangles are ever written or read,
    // so neither array is cleared when it is allocated.
    std::vector<double, UninitAllocator<double>> H;  // the system
    std::vector<double, UninitAllocator<double>> U;  // its Cholesky factor
    int factorCount = 0;

    // Scalar mode: H = P/rho + 2*sigma*I + sum A_j'A_j; block-wise mode:
    // H = P + sum rho_j A_j'A_j plus sigma on every diagonal entry P lacks.
    DenseDirectSolver(const MatrixPtr& P, const double* c, bool scalarRho, std::vector<MatrixPtr>&& blocks);

    std::ostream& print(std::ostream& os) const override;
    void multiply(const double* x, double* y, bool overwrite) const override;
    bool solveSystem(const AdmmSettings& settings, const double* x0, double* out) override;
    double entry(int i, int j) const override;

protected:
    double* positionBase() override { return H.data(); }

private:
    bool factorsValid = false;
    void assembleDenseScalar(const brask::Matrix& P);
    void assembleDenseBlockwise(const brask::Matrix& P);
};

// Whether the sparse direct solver suits P and the blocks: P at most 20%
// dense, and no block (zero blocks ignored) more than half dense.
bool preferSparseSolver(const MatrixPtr& P, const std::vector<MatrixPtr>& blocks);

// kind 0: the row-space direct solver where it suits the system
// (RowSpaceDirectSolver::suits), else the dense direct solver, unless
// preferSparseSolver holds; else the
// sparse layout whose factor the ordering predicts smallest, normal
// equations or blocks expanded (chooseSparseSolver); kind 1: the
// conjugate-gradient solver; any other kind: null (blocks left as given).
// `ordering`, an analysis of P's pattern made before (the convexity test of
// the quadratic term), is reused when the system's pattern is the same.
std::shared_ptr<LinSolver> makeLinSolver(int kind, const MatrixPtr& P, const double* c, bool scalarRho,
                                         std::vector<MatrixPtr>&& blocks,
                                         const std::shared_ptr<LdlPattern>& ordering = nullptr);

// Memory a factor may take: a fixed floor, else a multiple of the data's
// stored entries (those of P, of the blocks, and one per variable).
long long factorBudget(long long dataEntries);
// Replaces the budget's rule (default: 2^22 entries, 8 per data entry), for
// tests and benchmarks that need the other layouts on small systems.
void setFactorBudgetRule(long long floorEntries, long long perDataEntry);

// The sparse choice: the normal equations and, when some block has a row
// with several entries, the layout expanding those blocks are ordered, and
// the one with fewer predicted factor entries within factorBudget is
// factored; when neither fits, the matrix-free conjugate gradient.
std::shared_ptr<LinSolver> chooseSparseSolver(const MatrixPtr& P, const double* c, bool scalarRho,
                                              std::vector<MatrixPtr>&& blocks,
                                              const std::shared_ptr<LdlPattern>& ordering);

}  // namespace QP
