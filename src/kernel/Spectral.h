// Spectral quantities of matrices given densely (row-major) or as sparse
// entries (row-major flat positions, taken modulo rows * cols; duplicates
// are added when assembled, and overwrite when spread into a dense array):
// the 2-norm, extreme eigenvalues of symmetric matrices and singular values.
// Small sparse inputs are solved densely: below 50 elements for the norm,
// order 6 or less for eigenvalues. Only memory exhaustion and the caller's
// work and operation checks throw.
#pragma once

#include <cstdint>
#include <vector>

namespace zq {

// What the caller lets a computation do: `requireWork(count, itemBytes, what)`
// is called before a dense block of count items is made, and
// `requireOperations(ops, what)` before a decomposition of about ops
// multiply-adds; each throws to refuse (none: no check). Sparse entries at or
// below zeroThreshold in magnitude count as zeros.
struct SpectralLimits {
    void (*requireWork)(uint64_t count, uint64_t itemBytes, const char* what) = nullptr;
    double zeroThreshold = 0.0;
    void (*requireOperations)(uint64_t ops, const char* what) = nullptr;

    void check(uint64_t count, uint64_t itemBytes, const char* what) const {
        if (requireWork) requireWork(count, itemBytes, what);
    }
    void checkOperations(uint64_t ops, const char* what) const {
        if (requireOperations) requireOperations(ops, what);
    }
};

// The largest singular value. Small matrices (up to 4 * 2^20 multiply-adds
// for a decomposition) are solved exactly; larger ones by a Lanczos run on
// the Gram operator of the shorter side, which is never formed: at most 600
// products with the matrix, stopped once the estimated error of the Gram
// eigenvalue is within 1e-13 of it. The answer is never above the norm and,
// unless the top singular values lie closer together than that many products
// can separate (then it is within their spread), within about 5e-14 of it.
// Each product is charged to the operation check as it is made (the
// entries it reads, twice, and the orthogonalisation).
double spectralNormDense(int rows, int cols, const double* data, const SpectralLimits& limits);
// The same on the rows and columns that hold entries, each product charged
// by the stored entries. Always true (out set); the bool is kept for callers
// that check it.
bool spectralNormSparse(int rows, int cols, uint64_t nnz, const uint64_t* positions, const double* values,
                        const SpectralLimits& limits, double& out);
// The largest or smallest eigenvalue of the symmetric matrix given by the
// lower triangle of data; n = 0 gives -DBL_MAX (largest) or DBL_MAX.
void extremeEigenvalueDense(bool largest, int n, const double* data, double& out);
// The same for a sparse n x n matrix (lower triangle, mirrored) by a Lanczos
// run with at most maxRestarts restarts and a Krylov subspace of ncv vectors
// (0: min(n, max(6, floor(sqrt(n))))); false (out unchanged) when it did not
// converge. A converged answer is checked as an eigenpair not beyond the
// diagonal; one that fails the check (the eigen-solver library's run can, on
// matrices of low rank) is replaced by an own Lanczos run's.
bool extremeEigenvalueSparse(bool largest, int n, uint64_t nnz, const uint64_t* positions, const double* values,
                             double& out, int maxRestarts = 30, int ncv = 0);
// Append the singular values in decreasing order; for a sparse matrix those
// of its rows and columns that hold entries (the others add only zeros),
// after the work check of that dense block. Both check the operations of the
// decomposition first.
void singularValuesDense(int rows, int cols, const double* data, const SpectralLimits& limits,
                         std::vector<double>& out);
void singularValuesSparse(int rows, int cols, uint64_t nnz, const uint64_t* positions, const double* values,
                          const SpectralLimits& limits, std::vector<double>& out);

}  // namespace zq
