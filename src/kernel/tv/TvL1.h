// One-dimensional total-variation proximal operators for the l1 norm of the
// differences, and TVopt, the 1-D dispatcher over the norms.
#pragma once

#include "kernel/tv/TvWorkspace.h"

// Prox of lambda * ||D x||_p at y (D forward differences), written to x.
// 1 on success; 0 (status 3) when p < 1 or the solver for p failed. For
// p > 1 the iterative solver stops at duality gap tol (p = 1 is exact).
int TVopt(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
          double tol = TV_GAP_TOL);

// Exact minimiser of 0.5 ||x - y||^2 + lambda * sum |x_{i+1} - x_i|.
void tv1d_l1_prox(const double* y, int n, double* x, double lambda);

// Direct taut-string scan; once its visits exceed n^exponent it hands the
// rest of the signal to the linear-time queue kernel.
void tv1d_kernel(const double* y, int n, double* x, double lambda, double exponent);

// The l1 problem plus offset * x_0, by the taut-string method with two
// segment queues. 1 on success, 0 when its queues cannot be allocated.
int tv1d_queue_kernel(const double* y, int n, double* x, double lambda, double offset);
int tv1d_queue_prox(const double* y, int n, double* x, double lambda);
