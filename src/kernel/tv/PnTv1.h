// Weighted 1-D TV-L1 prox by projected Newton on the box-constrained dual.
#pragma once

#include "kernel/tv/TvWorkspace.h"

// Minimiser of 0.5 ||x - y||^2 + sum w_i |x_{i+1} - x_i| (w: n - 1
// nonnegative weights). sigma is the sufficient-decrease factor of the line
// search. 1 done (status 0 converged, 1 limit, 2 stalled), 0 on failure.
int PN_TV1(const double* y, const double* w, double* x, tv_info* info, int n, tv_workspace* ws, double sigma);
