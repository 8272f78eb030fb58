// One-dimensional TV-L2 proximal operators (prox of lambda * ||D x||_2) and the
// weighted 1-D TV-L1 kernel.
#pragma once

#include "kernel/tv/TvWorkspace.h"

// Moré–Sorensen iteration on the dual. 1 done (status 0 converged, 1 limit),
// 0 on failure (status 3). info may be null. Each stops once its duality gap
// is at most tol.
int more_TV2(const double* y, double* x, tv_info* info, int n, double lambda, double tol = TV_GAP_TOL);
// Cheap dual gradient steps first, then Moré–Sorensen; keeps a warm start in ws.
int more_TV2_hybrid(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda,
                    double tol = TV_GAP_TOL);
// Dual projected gradient only.
int more_TV2_gradient(const double* y, double* x, tv_info* info, int n, double lambda, double tol = TV_GAP_TOL);

// Minimiser of 0.5 ||x - y||^2 + sum w_i |x_{i+1} - x_i| (w has n - 1
// nonnegative entries), in one direct pass. Always 1.
int tv1d_weighted_kernel(const double* y, const double* w, double* x, int n);
