// Proximal operator of the isotropic 2-D total variation over the interior
// points of an M x N matrix stored column by column (element (i, j) at
// i + j * M):
//
//   min over x of 0.5 ||x - y||^2 + lambda * sum_{i < M-1, j < N-1} ||g_ij(x)||_2,
//   g_ij(x) = (x(i+1, j) - x(i, j), x(i, j+1) - x(i, j)).
//
// The last row and the last column carry no term of their own, so a matrix
// with fewer than two rows or columns is left as it is.
#pragma once

#include "kernel/tv/TvWorkspace.h"

#include <cstdint>

// Accelerated projected gradient on the dual (one 2-vector of norm at most
// lambda per interior point) with gradient-based restarts. Stops once the
// duality gap of the primal point is at most tol times its primal objective
// (a relative test, so the result does not depend on the scale of y), or
// after maxIters iterations (maxIters <= 0: 2000). x is always the primal
// point of a feasible dual, so the reported gap bounds its suboptimality.
// 1 done (status 0 converged, 1 iteration limit); 0 on failure (status 3) for
// a negative or non-finite lambda, a non-finite entry of y, a size overflow
// or an allocation failure, with x not written.
int Iso2_TV(int64_t M, int64_t N, const double* y, double* x, int maxIters, tv_info* info, double lambda,
            double tol = TV_GAP_TOL);

// The penalty itself: sum_{i < M-1, j < N-1} ||g_ij(x)||_2 (without lambda).
double iso2_tv_value(int64_t M, int64_t N, const double* x);
