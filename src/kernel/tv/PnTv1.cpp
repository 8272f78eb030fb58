/*
 * Minimises half the squared norm of the primal x over duals u boxed by |u[i]| <= w[i]. Each pass
 * takes a Newton step on the entries free to move, clamps it back into the box and shortens it
 * until the objective drops enough. The x, gradient, free set and gap are then rebuilt from u in
 * that order, since each depends on the one before. The final u is kept in the workspace to start
 * the next solve.
 */
#include "kernel/tv/PnTv1.h"

#include "kernel/tv/TvCommon.h"

#include <lapacke.h>

#include <cmath>
#include <cstring>

using namespace tvdetail;

namespace {

double halfSquaredNorm(const double* v, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return 0.5 * s;
}

// Each term is nonnegative while |u| <= w and vanishes once u sits on the bound opposite in sign
// to g: with g = 0.5, w = 2, u = -2 gives 0 and u = 0 gives 1.
double boxGap(const double* g, const double* u, const double* w, int m) {
    double s = 0;
    for (int i = 0; i < m; ++i) s += std::fabs(g[i]) * w[i] + g[i] * u[i];
    return s;
}

// An entry on a bound is listed only if a step along -g leads back inside. The list ascends, which
// the tridiagonal assembly in PN_TV1 relies on.
int freeIndices(const double* u, const double* g, const double* w, int m, int* list) {
    int c = 0;
    for (int i = 0; i < m; ++i) {
        // A zero weight pins its dual entry at 0: it can never move.
        if (!(w[i] > 0)) continue;
        const bool inside = -w[i] < u[i] && u[i] < w[i];
        if (inside || (u[i] == -w[i] && g[i] < -1e-10) || (u[i] == w[i] && g[i] > 1e-10)) list[c++] = i;
    }
    return c;
}

inline double clampTo(double v, double w) { return v > w ? w : (v < -w ? -w : v); }

}  // namespace

int PN_TV1(const double* y, const double* w, double* x, tv_info* info, int n, tv_workspace* ws, double sigma) {
    const char* name = "PN_TV1";
    if (!workspaceFits(ws, n, name, info)) return 0;
    if (trivialSignal(y, x, n, info)) return 1;
    const int m = n - 1;
    Buffers buf(ws);
    double* u = buf.doubles(m);
    double* g = buf.doubles(m);
    double* dir = buf.doubles(m);
    double* diag = buf.doubles(m);
    double* off = buf.doubles(m);
    int* freeList = buf.ints(m);
    if (!u || !g || !dir || !diag || !off || !freeList) {
        report(name, "out of memory");
        setFailure(info);
        return 0;
    }

    leastSquaresDual(y, n, u, diag, off);
    bool inactive = true;
    for (int i = 0; i < m; ++i) {
        // Tested before u is rescaled; the negated form also makes a NaN count as outside the box.
        if (!(std::fabs(u[i]) <= w[i])) inactive = false;
        u[i] = w[i] > 0 ? u[i] / w[i] : 0.0;
    }
    if (inactive) {
        double mean = 0;
        for (int i = 0; i < n; ++i) mean += y[i];
        mean /= n;
        for (int i = 0; i < n; ++i) x[i] = mean;
        setInfo(info, 0, 0, 0);
        return 1;
    }
    // The stored dual may come from other weights, so the clamp below has to follow this copy.
    if (ws && ws->warm_valid) std::memcpy(u, ws->warm_dual, sizeof(double) * static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) u[i] = clampTo(u[i], w[i]);
    primalFromDual(y, u, x, n);
    dualGradient(x, g, n);
    double F = halfSquaredNorm(x, n);
    int c = freeIndices(u, g, w, m, freeList);
    double gap = boxGap(g, u, w, m), previousGap = kHuge;
    int iterations = 0;
    int status = 2;
    while (std::fabs(gap - previousGap) > 1e-10) {
        previousGap = gap;
        if (c == 0) {
            // Every coordinate sits on a bound with its gradient pointing out:
            // the current point is optimal.
            status = 0;
            break;
        }
        // Newton direction of the reduced system on the free set.
        for (int t = 0; t < c; ++t) {
            diag[t] = 2;
            dir[t] = g[freeList[t]];
            // Only adjacent dual entries couple: free indices 2, 3, 5 give off-diagonals -1, 0.
            if (t + 1 < c) off[t] = (freeList[t + 1] == freeList[t] + 1) ? -1 : 0;
        }
        // Factor and solve work in place, so diag and off are refilled every pass and dir turns
        // from gradient into Newton direction.
        LAPACKE_dpttrf(c, diag, off);
        LAPACKE_dpttrs(LAPACK_COL_MAJOR, c, 1, diag, off, dir, c);
        double slope = 0, cap = 0;
        for (int t = 0; t < c; ++t) {
            const int j = freeList[t];
            slope += g[j] * dir[t];
            // cap becomes the step at which the last moving entry reaches its bound; going further
            // changes nothing. With u = 0, w = 1, dir = 0.5 it is 2.
            if (dir[t] > 0) cap = std::fmax(cap, (u[j] + w[j]) / dir[t]);
            if (dir[t] < 0) cap = std::fmax(cap, (u[j] - w[j]) / dir[t]);
        }
        // Projected line search along -dir; the trial dual lives in diag.
        double* trial = diag;
        double step = 1, Fnew = F;
        bool accept = false;
        for (;;) {
            std::memcpy(trial, u, sizeof(double) * static_cast<size_t>(m));
            for (int t = 0; t < c; ++t) {
                const int j = freeList[t];
                trial[j] = clampTo(u[j] - step * dir[t], w[j]);
            }
            primalFromDual(y, trial, x, n);
            Fnew = halfSquaredNorm(x, n);
            const double dec = F - Fnew;
            if (dec >= sigma * step * slope) {
                accept = true;
                break;
            }
            // Minimiser of the quadratic through F, the slope and Fnew.
            const double curvature = slope * step - dec;
            // With slope 4, step 1 and an objective that rose by 2, curvature is 6 and the next
            // step 4 / 12 = 1/3.
            double next = curvature > 0 ? slope * step * step / (2 * curvature) : 0.5 * step;
            if (cap > 0 && next > cap) next = cap;
            if (!(next <= step - 1e-10)) next = 0.5 * step;
            if (next < 1e-10) {
                // Never take a step that raises the dual objective.
                accept = dec >= 0;
                break;
            }
            step = next;
        }
        if (accept) {
            std::memcpy(u, trial, sizeof(double) * static_cast<size_t>(m));
            F = Fnew;
        }
        // x still holds the last trial, so it is rebuilt even after a rejection; u is then
        // unchanged, the gap repeats and the loop ends with status 2.
        primalFromDual(y, u, x, n);
        dualGradient(x, g, n);
        c = freeIndices(u, g, w, m, freeList);
        gap = boxGap(g, u, w, m);
        ++iterations;
        if (gap <= 1e-6) {
            status = 0;
            break;
        }
        if (iterations >= 100) {
            status = 1;
            break;
        }
        status = 2;
    }
    setInfo(info, iterations, std::fabs(gap), status);
    if (ws) {
        std::memcpy(ws->warm_dual, u, sizeof(double) * static_cast<size_t>(m));
        ws->warm_valid = 1;
    }
    return 1;
}
