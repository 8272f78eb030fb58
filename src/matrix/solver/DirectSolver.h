// Direct solvers of the quadratic sub-problems and the factory that picks one:
// sparse L*D*L^T after an approximate minimum degree ordering (SuiteSparse
// AMD), or dense Cholesky (LAPACK). Both refactorise only when a solve call
// rewrote entries of H, and never solve with factors of a failed
// factorisation.
#pragma once

#include "matrix/DenseMat.h"
#include "matrix/solver/LinSolver.h"

namespace QP {

// Vectors whose resize leaves new elements uninitialised: the factor arrays
// are fully written by every numeric factorisation, so clearing them first
// would only cost a pass over memory.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) {}
    template <typename U>
    void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) { ::new (static_cast<void*>(p)) U(std::forward<A>(a)...); }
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

    // Assembles H, orders it with AMD, permutes it in place and analyses it.
    // A failed ordering or analysis prints its messages and leaves the solver
    // unusable: analysisFailed() is true and every solve returns false.
    SparseDirectSolver(const MatrixPtr& P, const double* c, bool scalarRho, std::vector<MatrixPtr>&& blocks);

    bool analysisFailed() const { return failed; }
    void multiply(const double* x, double* y, bool overwrite) const override;
    // Entry (i, j) of H in the caller's order (print shows the permuted order).
    double entry(int i, int j) const override;
    bool solveSystem(const AdmmSettings& settings, const double* x0, double* out) override;

private:
    bool failed = false;        // ordering or symbolic analysis failed
    std::vector<int> pinv;      // old index -> new index, once H is permuted
    bool factorsValid = false;  // the last numeric factorisation succeeded

    void analyse();
    bool computeOrdering();
    void permuteUpper();
    bool symbolicFactor();
    bool factor();
};

class DenseDirectSolver final : public LinSolver {
public:
    std::shared_ptr<brask::DenseMat<double>> H;  // upper triangle holds the system
    std::vector<double> U;                       // Cholesky factor, n*n
    int factorCount = 0;

    // Scalar mode: H = P/rho + 2*sigma*I + sum A_j'A_j; block-wise mode:
    // H = P + sum rho_j A_j'A_j plus sigma on every diagonal entry P lacks.
    DenseDirectSolver(const MatrixPtr& P, const double* c, bool scalarRho, std::vector<MatrixPtr>&& blocks);

    std::ostream& print(std::ostream& os) const override;
    void multiply(const double* x, double* y, bool overwrite) const override;
    bool solveSystem(const AdmmSettings& settings, const double* x0, double* out) override;
    double entry(int i, int j) const override;

protected:
    double* positionBase() override { return H->storage.data(); }

private:
    bool factorsValid = false;
    void assembleDenseScalar(const brask::Matrix& P);
    void assembleDenseBlockwise(const brask::Matrix& P);
};

// Whether the sparse direct solver suits P and the blocks: P at most 20%
// dense, and no block (zero blocks ignored) more than half dense.
bool preferSparseSolver(const MatrixPtr& P, const std::vector<MatrixPtr>& blocks);

// kind 0: the sparse or the dense direct solver by preferSparseSolver; kind 1:
// the conjugate-gradient solver; any other kind: null (blocks left as given).
std::shared_ptr<LinSolver> makeLinSolver(int kind, const MatrixPtr& P, const double* c, bool scalarRho,
                                         std::vector<MatrixPtr>&& blocks);

}  // namespace QP
