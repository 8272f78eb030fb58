// Vector primitives of the TV-Lp solvers: p-norms, proximal operators of
// lambda * ||.||_p, and Euclidean projections onto l1 and lp balls.
#pragma once

#include "kernel/tv/TvWorkspace.h"

// ||x||_p; an exponent <= 1.002 counts as 1 and one >= 100 as infinity.
double lp_norm(const double* x, int n, double p);

// Proximal points of lambda ||.||_1, lambda ||.||_2 and lambda ||.||_inf.
int soft_threshold_prox(const double* y, double* x, tv_info* info, int n, double lambda);
int l2_shrink_prox(const double* y, double* x, tv_info* info, int n, double lambda);
// 0 when its l1 projection could not get its buffers.
int linf_prox(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda);

// Duality gap of min 0.5 ||x - y||^2 + lambda ||x||_p at x, given d = x - y,
// the dual exponent q and c = ||x||_p.
double lp_prox_gap(const double* y, const double* d, int n, double q, double lambda, double c);

// Euclidean projection of y onto {||x||_1 <= r}. 0 on allocation failure.
int LP1_project(const double* y, double* x, int n, tv_workspace* ws, double r);

// Proximal point of lambda ||.||_p at y (1 < p < inf) by projected Newton.
// With positive == 0, y is used with its signs taken off and is handed back
// unchanged. 1 done (status 1 when tol was not met), 0 on failure.
int PN_LPp(double* y, double* x, tv_info* info, int n, tv_workspace* ws, int positive, double lambda,
           double p, double tol);
int PN_LPp_default(double* y, double* x, tv_info* info, int n, tv_workspace* ws, int positive,
                   double lambda, double p);

// Euclidean projection of y onto {||x||_p <= r}; y is handed back unchanged.
// For 1.002 < p < 100 it comes from the dual prox, solved to gap tol.
int LPp_project(double* y, double* x, tv_info* info, int n, tv_workspace* ws, double r, double p,
                double tol = TV_GAP_TOL);

// The point s of {||s||_p <= lambda} minimising g . s.
void lp_ball_vertex(const double* g, int n, double* s, double p, double lambda);

// qsort order from largest to smallest.
int descending_compare(const void* a, const void* b);

int tv_sign(double v);
double tv_min(double a, double b);
double tv_max(double a, double b);

// Scales v onto radius r when its norm exceeds r.
void lp_scale_to_radius(double* v, int n, double norm, double r);
