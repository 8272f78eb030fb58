// Two-dimensional (and, for PD2_TV, n-dimensional) total-variation proximal
// operators built from 1-D solves along columns and rows. Matrices are stored
// column by column: element (i, j) of an M x N matrix is at i + j * M.
#pragma once

#include "kernel/tv/TvWorkspace.h"

#include <cstdint>

// Parallel proximal Dykstra over at most two penalties: penalty k is
// lambdas[k] times the norms[k]-TV along dimension dims[k] (1-based) of the
// tensor of sizes ns[0..nds-1]. Runs on up to ncores threads (1 when
// ncores <= 0; fewer on small tensors) without changing the calling thread's
// OpenMP setting. Stops once the mean
// change of x in an iteration is at most tol; its 1-D solves stop at duality
// gap innerTol.
int PD2_TV(const double* y, const double* lambdas, const double* norms, const double* dims, double* x,
           tv_info* info, const int* ns, int nds, int npen, int ncores, int maxIters,
           double tol = TV_CHANGE_TOL, double innerTol = TV_GAP_TOL);

// Accelerated primal-dual iteration over column and row l1 proxes. Stops once
// the relative change ||x - x_prev|| / ||x|| of an iteration is at most tol
// (0: only once nothing moves), or after maxIters iterations. The column and
// row sweeps run on up to ncores threads (fewer on small images); the result
// is the same whatever the count.
int Kolmogorov2_TV(int64_t M, int64_t N, const double* y, double* x, int maxIters, tv_info* info,
                   double lambda, double tol = 0, int ncores = 1);

// Douglas-Rachford over a column pass and a row pass, on up to ncores threads
// (fewer on small images); its 1-D solves stop at duality gap innerTol.
int DR2_TV(int64_t M, int64_t N, const double* y, double* x, int ncores, int maxIters, tv_info* info,
           double lambda1, double lambda2, double p1, double p2, double innerTol = TV_GAP_TOL);

// Primal-dual iteration on the difference fields (l1 form); algorithm 0, 1 or 2.
int Condat2_TV(int64_t M, int64_t N, const double* y, double* x, uint16_t algorithm, int maxIters,
               tv_info* info, double lambda);

// ADMM with penalty 10 over row and column l1 proxes.
int Yang2_TV(int64_t M, int64_t N, const double* y, double* x, int maxIters, tv_info* info, double lambda);
