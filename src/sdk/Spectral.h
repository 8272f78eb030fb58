// Spectral quantities of matrices for the tensor functions: kernel/Spectral.h
// under the sdk's work limit and zero threshold. Matrices are given densely
// (row-major) or as sparse entries (row-major flat positions, taken modulo
// rows * cols; duplicates are added when assembled, and overwrite when spread
// into a dense array). Small sparse inputs are solved densely: below 50
// elements for the norm, order 6 or less for eigenvalues. Only memory
// exhaustion (and the work and operation limits) throws.
#pragma once

#include <cstdint>
#include <vector>

// The largest singular value.
double spectralNormDense(int rows, int cols, const double* data);
// False (out unchanged) when the Lanczos iteration did not converge.
bool spectralNormSparse(int rows, int cols, uint64_t nnz, const uint64_t* positions,
                        const double* values, double& out);
// The largest or smallest eigenvalue of the symmetric matrix given by the
// lower triangle of data; n = 0 gives -DBL_MAX (largest) or DBL_MAX.
// `symmetric` is accepted for the callers' sake and not used.
void extremeEigenvalueDense(bool largest, bool symmetric, int n, const double* data, double& out);
// The same for a sparse n x n matrix (lower triangle, mirrored) by a Lanczos
// run with at most maxRestarts restarts and a Krylov subspace of ncv vectors
// (0: min(n, max(6, floor(sqrt(n))))); false (out unchanged) when it did not
// converge.
bool extremeEigenvalueSparse(bool largest, bool symmetric, int n, uint64_t nnz,
                             const uint64_t* positions, const double* values, double& out,
                             int maxRestarts = 30, int ncv = 0);
// Append the singular values in decreasing order; for a sparse matrix those
// of its rows and columns that hold entries (the others add only zeros),
// SIZE_TOO_LARGE (sdk::TooLargeError) when even that dense block passes the
// work limit. The sparse 2-norm likewise works on those rows and columns.
void singularValuesDense(int rows, int cols, const double* data, std::vector<double>& out);
void singularValuesSparse(int rows, int cols, uint64_t nnz, const uint64_t* positions,
                          const double* values, std::vector<double>& out);
