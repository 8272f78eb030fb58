// One-dimensional TV-Lp proximal operators: the prox of lambda * ||D x||_p for
// p > 1, by first-order methods on the dual (an l_{p*} ball).
#pragma once

#include "kernel/tv/TvWorkspace.h"

// Each returns 1 when done (status 0 converged, 1 iteration limit, 2 stalled)
// and 0 on failure (status 3). The given workspace is reset first, except by
// FW_TVp, which takes its buffers on top of those in use. Each stops once its
// duality gap is at most tol.
int GP_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
           double tol = TV_GAP_TOL);
int GPFW_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
             double tol = TV_GAP_TOL);
int OGP_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
            double tol = TV_GAP_TOL);
int FISTA_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
              double tol = TV_GAP_TOL);
int FW_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
           double tol = TV_GAP_TOL);
