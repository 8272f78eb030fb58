// Matrix-level numerics on constant tensors: the product of two sparse
// blocks given as coordinate lists, Frobenius norms and log-determinants
// (Eigen is used inside the .cpp files only). A coordinate list holds
// row-major positions inside an r x c block (row = p / c, column = p % c);
// duplicate positions are added when a matrix is assembled.
#pragma once

#include <cstdint>
#include <vector>

// The m x k block (positions, values) times the k x n block (rightPositions,
// rightValues), written over the left lists in row-major order with only the
// entries above the zero threshold in magnitude; m and n receive the
// product's rows and columns.
void sparseMatrixProduct(int& m, int k, int& n, std::vector<uint64_t>& positions,
                         std::vector<double>& values, const std::vector<uint64_t>& rightPositions,
                         const std::vector<double>& rightValues);

double denseFrobeniusNorm(int rows, int cols, const double* values);
// Flat indices are taken modulo rows * cols; duplicates are added first.
double sparseFrobeniusNorm(int rows, int cols, uint64_t nnz, const uint64_t* indices,
                           const double* values);

// Natural log-determinant through a Cholesky factorisation of the lower
// triangle. NaN for a matrix that is not square (or holds NaN); minus
// infinity when the factorisation fails, i.e. the (symmetrised) matrix is
// not positive definite, and for a sparse matrix without entries.
double denseLogDet(int rows, int cols, const double* values);
double sparseLogDet(int rows, int cols, uint64_t nnz, const uint64_t* indices,
                    const double* values);
