// Slow, generic reference solutions for the total-variation tests:
// accelerated projected gradient on the dual, run far past the tolerances of
// the solvers under test.
#pragma once

#include "kernel/tv/TvWorkspace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tvtest {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Euclidean projection of v (m entries) onto {||z||_q <= r}, q in (1, inf].
void projectLqBall(double* v, int m, double r, double q);

// argmin 0.5 ||x - y||^2 + lambda ||D x||_p (p >= 1).
std::vector<double> referenceTv1D(const std::vector<double>& y, double lambda, double p);
// argmin 0.5 ||x - y||^2 + sum w_i |x_{i+1} - x_i|.
std::vector<double> referenceWeightedTv1D(const std::vector<double>& y, const std::vector<double>& w);
// argmin 0.5 ||X - Y||^2 + lambda (sum over columns ||D col||_p + sum over rows ||D row||_p),
// M x N stored column by column.
std::vector<double> referenceTv2D(const std::vector<double>& y, int M, int N, double lambda, double p);

// 0.5 ||x - y||^2 + lambda ||D x||_p.
double tv1DObjective(const std::vector<double>& y, const std::vector<double>& x, double lambda, double p);

// Piecewise-constant signal plus Gaussian noise.
std::vector<double> noisySteps(int n, std::mt19937& rng, double noise = 0.5);
std::vector<double> gaussian(int n, std::mt19937& rng, double sigma = 1.0);

double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b);

// Agreement of a solver's x with the reference minimiser. The objective is
// 1-strongly convex, so a solver that stops at duality gap `gap` is within
// gap of the optimal value and within sqrt(2 gap) of the minimiser; an exact
// solver (gap ~ 0) must agree to 1e-6.
void expectAgreement(const std::vector<double>& x, const std::vector<double>& ref, double gap,
                     double objectiveGap);
inline double agreementBound(double gap) { return gap < 5e-13 ? 1e-6 : std::max(1e-6, std::sqrt(2 * gap)); }
double maxAbsDiff(const double* a, const double* b, int n);

// A TV-Lp solver (or TVopt) at its default tolerance, as a plain routine of
// the seven arguments the tables of solvers hold.
template <auto Solve>
int atDefaultTolerance(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda,
                       double p) {
    return Solve(y, x, info, n, ws, lambda, p, TV_GAP_TOL);
}

}  // namespace tvtest
