// The x-step system of few wide rows, factored in their row space:
//   H = D + B' Sc B  (RowSpace.h),  x = D^-1 (rhs - B' y),
//   (Sc^-1 + B D^-1 B') y = B D^-1 rhs,
// an M x M Cholesky factor for the M rows of B instead of an n x n one.
// Memory is that of the M x M matrix and its factor plus a few vectors of
// n; forming the reduced matrix costs M^2 n, a solve two products with B.
// H is the dense direct solver's (its regularisation included), so the
// iterates are the same up to rounding.
#pragma once

#include <cstddef>
#include <vector>

#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/solver/LinSolver.h"
#include "matrix/solver/RowSpace.h"

namespace QP {

// Whether makeLinSolver may choose the row-space form (default yes); for
// benchmarks that set it beside the dense form on the same data.
void setRowSpaceChoice(bool enabled);

class RowSpaceDirectSolver final : public LinSolver {
public:
    // Whether P and the blocks take this form at less cost than the dense
    // one: P diagonal without negative entries, and few enough rows M in the
    // wide blocks that a solve (two products with B and an M x M solve,
    // 2Mn + M^2) costs at most a quarter more than the dense one's (n^2):
    // M up to n / 2. Forming and factoring then cost under half as much
    // (M^2 n / 2 + M^3 / 6 against M n^2 / 2 + n^3 / 6), which outweighs
    // the dearer solves over the few hundred iterations a run usually takes
    // (at M = n / 2, n = 5000: set-up 0.39, a solve 1.16, even at 550
    // iterations). Memory is M^2 against n^2.
    static bool suits(const MatrixPtr& P, const std::vector<MatrixPtr>& blocks);
    static constexpr double kSolveShare = 1.25;

    int factorCount = 0;      // factorisations of the reduced matrix
    int reducedFormings = 0;  // times B D^-1 B' was formed

    // Scalar mode: H = P/rho + 2*sigma*I + sum A_j'A_j; block-wise mode:
    // H = P + sum rho_j A_j'A_j plus sigma on every diagonal entry P lacks.
    RowSpaceDirectSolver(const MatrixPtr& P, const double* c, bool scalarRho,
                         std::vector<MatrixPtr>&& blocks);

    std::ostream& print(std::ostream& os) const override;
    void multiply(const double* x, double* y, bool overwrite) const override;
    // False when D or the reduced matrix is not positive definite (or a
    // wide block's penalty is negative).
    bool solveSystem(const AdmmSettings& settings, const double* x0, double* out) override;
    void setRho(double invRho) override;
    void updateMatrixBlockwise() override;
    double entry(int i, int j) const override;
    // Rows of B in the last factorisation.
    int reducedOrder() const { return m_; }

private:
    RowSpaceSplit split_;
    double pScale_ = 0.0;        // 1/rho (scalar mode) or 1
    std::vector<double> scale_;  // per block: 1 (scalar mode) or rho_j
    std::vector<double> invD_;
    double spread_ = 0.0;
    bool dStale_ = true, dPositive_ = false;
    bool formStale_ = true;    // B D^-1 B' (D or the active blocks changed)
    bool factorStale_ = true;  // Sc or the reduced matrix changed
    bool factorsValid_ = false;
    // One block of B: a dense double block read by BLAS, any other through
    // compressed columns (in place when it has them).
    struct Wide {
        std::size_t block = 0;
        int rows = 0, offset = 0;
        const brask::Dense<double>* dense = nullptr;
        const brask::sparse::CSC<double>* csc = nullptr;
        brask::sparse::CscArraysD copy;
        brask::sparse::CscView<double> view() const;
    };
    std::vector<Wide> wide_;
    int m_ = 0;
    std::vector<double> G_, U_;        // B D^-1 B' and the factor of Sc^-1 + it (upper, m x m)
    std::vector<double> work_, rows_;  // n and m

    // Above this spread of D a solve is refined against H, at most
    // kRefinements times, while the residual shrinks.
    static constexpr double kEvenSpread = 100.0;
    static constexpr int kRefinements = 3;
    std::vector<double> residual_, correction_;

    double diagonalEntry(int j) const;  // D_j for the current penalties
    void applyInverse(const double* r, double* out);
    bool refresh();
    void formReduced();
};

}  // namespace QP
