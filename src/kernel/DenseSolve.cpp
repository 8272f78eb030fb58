/*
 * Hands the caller's arrays to LAPACK's LU driver, one right-hand side per call.
 */
#include "kernel/DenseSolve.h"

#include <lapacke.h>

#include <type_traits>

namespace zq {

static_assert(std::is_same_v<lapack_int, int>, "pivot storage assumes 32-bit LAPACK integers");

// On a positive return A is already overwritten by its factors, but b is unchanged.
int luSolve(int n, double* A, int* pivots, double* b) {
    return LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, A, n, pivots, b, n);
}

}  // namespace zq
