// Small dense solves through LAPACK, for callers that keep their own arrays.
#pragma once

namespace zq {

// b := A^-1 b by LU with partial pivoting: A is n x n column-major (leading
// dimension n) and is overwritten by its factors, pivots holds n entries.
// Returns 0, or the LAPACK info (> 0: U(info, info) is exactly zero).
int luSolve(int n, double* A, int* pivots, double* b);

}  // namespace zq
