/*
 * Supports the 1-D solvers with input screening, failure reports, scratch memory and the algebra
 * of the dual problem. A dual vector u of n - 1 entries stands for the signal y - D^T u, where D
 * takes neighbouring differences, and its objective, gradient and curvature are evaluated entry by
 * entry without forming a matrix. Those built on u read u[0] and u[n - 2], so signals shorter than
 * two samples have to be turned away first.
 */
#include "kernel/tv/TvCommon.h"

#include "kernel/tv/TvAlloc.h"

#include <lapacke.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include "util/Log.h"

namespace tvdetail {

void report(const char* routine, const char* message) {
    util::logOut("%s: %s\n", routine, message);
    util::logFlush();
}

bool allFinite(const double* v, long n) {
    for (long i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void fillNaN(double* x, long n) {
    for (long i = 0; i < n; ++i) x[i] = std::numeric_limits<double>::quiet_NaN();
}

bool writeConstantIfFlat(const double* y, int n, const double* weights, double lambda, double offset, double* x) {
    if (n < 1) return false;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += y[i];
    const double level = (sum - offset) / n;
    double prefix = -offset;
    for (int k = 0; k + 1 < n; ++k) {
        prefix += y[k] - level;
        const double w = weights ? weights[k] : lambda;
        // For y = {1, 3} without an offset the level is 2 and the only prefix sum is -1, so a
        // weight of 1 accepts and 0.5 refuses. The negated test also refuses NaN, and x stays
        // untouched until all the sums have passed.
        if (!(std::fabs(prefix) <= w)) return false;
    }
    for (int i = 0; i < n; ++i) x[i] = level;
    return true;
}

bool trivialSignal(const double* y, double* x, int n, tv_info* info) {
    if (n > 1) return false;
    if (n == 1) x[0] = y[0];
    setInfo(info, 0, 0, 0);
    return true;
}

bool workspaceFits(const tv_workspace* ws, int n, const char* routine, tv_info* info) {
    if (!ws || ws->n >= n) return true;
    report(routine, "workspace too small");
    setFailure(info);
    return false;
}

void primalFromDual(const double* y, const double* u, double* x, int n) {
    const int m = n - 1;
    x[0] = y[0] + u[0];
    for (int i = 1; i < m; ++i) x[i] = y[i] - u[i - 1] + u[i];
    x[m] = y[m] - u[m - 1];
}

void dualGradient(const double* x, double* g, int n) {
    for (int i = 0; i < n - 1; ++i) g[i] = x[i] - x[i + 1];
}

double dualObjective(const double* y, const double* u, int n) {
    const int m = n - 1;
    double w = -u[0];
    double f = (0.5 * w - y[0]) * w;
    for (int i = 1; i < m; ++i) {
        w = u[i - 1] - u[i];
        f += (0.5 * w - y[i]) * w;
    }
    w = u[m - 1];
    f += (0.5 * w - y[m]) * w;
    return f;
}

double dualCurvature(const double* e, int m) {
    // With a single entry both end terms are e[0], giving 2 e[0]^2, which matches the lone
    // diagonal entry 2 of D D^T.
    double k = e[0] * e[0] + e[m - 1] * e[m - 1];
    for (int i = 1; i < m; ++i) {
        const double d = e[i - 1] - e[i];
        k += d * d;
    }
    return k;
}

void solveShiftedLaplacian(int m, double alpha, double* diag, double* off, double* rhs) {
    for (int i = 0; i < m; ++i) diag[i] = 2.0 + alpha;
    for (int i = 0; i < m - 1; ++i) off[i] = -1.0;
    // The matrix is positive definite for every alpha >= 0: no INFO to act on.
    LAPACKE_dpttrf(m, diag, off);
    LAPACKE_dpttrs(LAPACK_COL_MAJOR, m, 1, diag, off, rhs, m);
}

void leastSquaresDual(const double* y, int n, double* u, double* diag, double* off) {
    const int m = n - 1;
    // y = {1, 3} gives the right-hand side 2 over the diagonal 2, so u = 1 and y - D^T u is the
    // mean, {2, 2}.
    for (int i = 0; i < m; ++i) u[i] = y[i + 1] - y[i];
    solveShiftedLaplacian(m, 0.0, diag, off, u);
}

HeapArrays::~HeapArrays() {
    for (int i = 0; i < count_; ++i) tv_release(owned_[i]);
}

void* HeapArrays::keep(void* p) {
    // The callers check the capacity before they allocate, so a block that arrives here has a free
    // slot; a null takes none.
    if (p) owned_[count_++] = p;
    return p;
}

double* HeapArrays::doubles(long count) {
    if (count_ == kCapacity) return nullptr;
    return static_cast<double*>(keep(tv_alloc_doubles(count < 1 ? 1 : count)));
}

int* HeapArrays::ints(long count) {
    if (count_ == kCapacity) return nullptr;
    return static_cast<int*>(keep(tv_alloc_ints(count < 1 ? 1 : count)));
}

std::int64_t* HeapArrays::longs(long count) {
    if (count_ == kCapacity) return nullptr;
    const std::size_t n = static_cast<std::size_t>(count < 1 ? 1 : count);
    return static_cast<std::int64_t*>(keep(tv_alloc_bytes(sizeof(std::int64_t) * n, false)));
}

}  // namespace tvdetail
