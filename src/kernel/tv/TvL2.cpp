/*
 * Solves three forms of 1-D total-variation smoothing through the dual, a vector u with one entry
 * per neighbouring pair of samples. For the l2 norm, u must lie in a ball of radius lambda: one
 * solver takes projected gradient steps, another searches for the shift alpha that puts u on the
 * ball's surface, and the hybrid tries the first before the second. These rebuild x from u and
 * stop on the duality gap. The weighted kernel instead scans the samples directly, fixing one
 * constant segment after another.
 */
#include "kernel/tv/TvL2.h"

#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvCommon.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

using namespace tvdetail;

namespace {

// The hybrid's gradient steps count towards this limit, because it numbers its first pass here k +
// 1: after 50 such steps, 50 passes remain.
constexpr int kMaxIters = 100;

double norm2(const double* v, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return std::sqrt(s);
}

// |lambda ||g||_2 + g . u| for the primal point x of u; also fills g.
double l2Gap(const double* x, const double* u, double* g, int n, double lambda) {
    // g is minus the differences of x, so the result is the primal objective less the dual one
    // whenever ||u|| <= lambda. The absolute value matters because run accepts a u up to 1e-6
    // outside the ball, where the difference can turn negative.
    dualGradient(x, g, n);
    const int m = n - 1;
    double gu = 0, gg = 0;
    for (int i = 0; i < m; ++i) {
        gu += g[i] * u[i];
        gg += g[i] * g[i];
    }
    return std::fabs(lambda * std::sqrt(gg) + gu);
}

// Scratch of one Moré–Sorensen run.
struct MoreSorensen {
    int n, m;
    double lambda;
    const double* y;
    double* x;
    const double* dy;
    double* diag;
    double* off;
    double* rhs;  // also the gradient of the primal point
    double* u;
    // Shift on the diagonal of the dual system, kept at or above zero. A larger shift gives a
    // shorter u. The hybrid reads it back after run to seed its next call.
    double alpha;
    double tol;  // gap at which the iteration stops

    // Runs iterations numbered first .. kMaxIters. Returns the status and
    // leaves the last iteration number and gap. x always holds the primal
    // point of the last dual on return.
    int run(int first, int* last, double* gap) {
        int c = first;
        bool wroteX = false;
        for (;; ++c) {
            // The solve replaces rhs by the solution and l2Gap later fills it with the gradient,
            // so every pass must start again from dy.
            std::memcpy(rhs, dy, sizeof(double) * static_cast<size_t>(m));
            solveShiftedLaplacian(m, alpha, diag, off, rhs);
            std::memcpy(u, rhs, sizeof(double) * static_cast<size_t>(m));
            double nu2 = 0;
            for (int i = 0; i < m; ++i) nu2 += u[i] * u[i];
            const double nu = std::sqrt(nu2);
            // Bidiagonal Cholesky factor from L D L^T, then ||R^{-1} u||^2.
            for (int i = 0; i < m - 1; ++i) {
                diag[i] = std::sqrt(diag[i]);
                off[i] *= diag[i];
            }
            diag[m - 1] = std::sqrt(diag[m - 1]);
            // Forward substitution that keeps only the latest entry q and adds up the squares, so
            // R^{-1} u needs no vector of its own.
            double q = u[0] / diag[0], qq = q * q;
            for (int i = 0; i < m - 1; ++i) {
                q = (u[i + 1] - q * off[i]) / diag[i + 1];
                qq += q * q;
            }
            // Newton step on the length of u as a function of alpha. With y = {0, 4}, lambda = 1
            // and alpha = 0, the system 2u = 4 gives nu = 2 and qq = 2, so alpha becomes (4 / 2) *
            // (2 - 1) / 1 = 2. The next pass solves 4u = 4, and u = 1 lies on the ball.
            alpha += (nu2 / qq) * (nu - lambda) / lambda;
            if (alpha < 0) alpha = 0;
            wroteX = false;
            // nu belongs to the u solved before alpha moved. Either the unshifted solution already
            // lies inside the ball, or u is on its surface; elsewhere the gap is not worth
            // computing and stays huge so that the loop goes on.
            if ((alpha == 0 && nu <= lambda) || std::fabs(nu - lambda) <= 1e-6) {
                primalFromDual(y, u, x, n);
                wroteX = true;
                *gap = l2Gap(x, u, rhs, n, lambda);
                if (*gap <= tol) break;
            } else {
                *gap = kHuge;
            }
            if (c >= kMaxIters) break;
        }
        // At the limit the last dual still gives the best primal estimate.
        if (!wroteX) primalFromDual(y, u, x, n);
        *last = c;
        return *gap <= tol ? 0 : 1;
    }
};

bool lambdaIsZero(const double* y, double* x, int n, double lambda, tv_info* info) {
    // Written as a negated comparison so that a negative or NaN lambda also returns y unchanged.
    if (lambda > 0) return false;
    std::memcpy(x, y, sizeof(double) * static_cast<size_t>(n));
    setInfo(info, 0, 0, 0);
    return true;
}

}  // namespace

int more_TV2(const double* y, double* x, tv_info* info, int n, double lambda, double tol) {
    if (trivialSignal(y, x, n, info) || lambdaIsZero(y, x, n, lambda, info)) return 1;
    const int m = n - 1;
    Buffers heap(nullptr);
    double* dy = heap.doubles(m);
    double* diag = heap.doubles(m);
    double* off = heap.doubles(m - 1);
    double* u = heap.doubles(m);
    double* rhs = heap.doubles(m);
    if (!dy || !diag || !off || !u || !rhs) {
        report("more_TV2", "out of memory");
        setFailure(info);
        return 0;
    }
    for (int i = 0; i < m; ++i) dy[i] = y[i + 1] - y[i];
    MoreSorensen ms{n, m, lambda, y, x, dy, diag, off, rhs, u, 0.0, tol};
    int last = 0;
    double gap = kHuge;
    const int status = ms.run(1, &last, &gap);
    setInfo(info, last, gap, status);
    return 1;
}

int more_TV2_hybrid(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda,
                    double tol) {
    if (!workspaceFits(ws, n, "more_TV2", info)) return 0;
    if (trivialSignal(y, x, n, info) || lambdaIsZero(y, x, n, lambda, info)) return 1;
    const int m = n - 1;
    Buffers buf(ws);
    double* u = buf.doubles(m);
    double* g = buf.doubles(m);
    if (!u || !g) {
        report("more_TV2", "out of memory");
        setFailure(info);
        return 0;
    }
    const bool warm = ws && ws->warm_valid;
    int k = 0;
    double gap = kHuge;
    if (norm2(y, n) > lambda) {
        // The saved dual may come from another signal or lambda. That does no harm, since the
        // first step below projects it onto the current ball.
        if (warm) {
            std::memcpy(u, ws->warm_dual, sizeof(double) * static_cast<size_t>(m));
            primalFromDual(y, u, x, n);
            dualGradient(x, g, n);
        } else {
            for (int i = 0; i < m; ++i) u[i] = 0;
            // With u = 0 the primal point is y itself, so its gradient can be written down
            // directly.
            for (int i = 0; i < m; ++i) g[i] = y[i] - y[i + 1];
        }
        do {
            // The eigenvalues of D D^T stay below 4, so a step of 1/4 cannot raise the dual
            // objective. Scaling by lambda / nu afterwards is the exact projection onto the l2
            // ball.
            for (int i = 0; i < m; ++i) u[i] -= 0.25 * g[i];
            const double nu = norm2(u, m);
            if (nu > lambda) {
                const double s = lambda / nu;
                for (int i = 0; i < m; ++i) u[i] *= s;
            }
            primalFromDual(y, u, x, n);
            gap = l2Gap(x, u, g, n, lambda);
            ++k;
        } while (gap > tol && k < 50);
        if (gap <= tol) {
            setInfo(info, k, gap, 0);
            if (ws) {
                std::memcpy(ws->warm_dual, u, sizeof(double) * static_cast<size_t>(m));
                ws->warm_alpha = 0;
                ws->warm_valid = 1;
            }
            return 1;
        }
        // A NaN gap fails both gap > tol and gap <= tol, so it ends the loop after that step and
        // is caught here, before the second solver runs.
        if (std::isnan(gap)) {
            report("more_TV2", "input is not a number");
            setFailure(info);
            return 0;
        }
    }
    double* dy = buf.doubles(m);
    double* diag = buf.doubles(m);
    double* off = buf.doubles(m - 1);
    if (!dy || !diag || !off) {
        report("more_TV2", "out of memory");
        setFailure(info);
        return 0;
    }
    for (int i = 0; i < m; ++i) dy[i] = y[i + 1] - y[i];
    // g and u are reused as scratch, as run overwrites both. Only the shift carries over from a
    // warm start.
    MoreSorensen ms{n, m, lambda, y, x, dy, diag, off, g, u, warm ? ws->warm_alpha : 0.0, tol};
    int last = 0;
    const int status = ms.run(k + 1, &last, &gap);
    setInfo(info, last, gap, status);
    if (ws) {
        // Only alpha is kept from this solver. The zero dual makes the gradient phase of the next
        // warm call begin at x = y, just like a cold one.
        for (int i = 0; i < m; ++i) ws->warm_dual[i] = 0;
        ws->warm_alpha = ms.alpha;
        ws->warm_valid = 1;
    }
    return 1;
}

int more_TV2_gradient(const double* y, double* x, tv_info* info, int n, double lambda, double tol) {
    if (trivialSignal(y, x, n, info) || lambdaIsZero(y, x, n, lambda, info)) return 1;
    const int m = n - 1;
    Buffers heap(nullptr);
    double* u = heap.doubles(m);
    double* g = heap.doubles(m);
    if (!u || !g) {
        report("more_TV2", "out of memory");
        setFailure(info);
        return 0;
    }
    std::memset(u, 0, sizeof(double) * static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) g[i] = y[i] - y[i + 1];
    int it = 0;
    double gap;
    // Same step and projection as in the hybrid, but from a cold start and with no second solver
    // to fall back on, hence the much higher limit.
    do {
        for (int i = 0; i < m; ++i) u[i] -= 0.25 * g[i];
        const double nu = norm2(u, m);
        if (nu > lambda) {
            const double s = lambda / nu;
            for (int i = 0; i < m; ++i) u[i] *= s;
        }
        primalFromDual(y, u, x, n);
        gap = l2Gap(x, u, g, n, lambda);
        ++it;
    } while (gap > tol && it < 100000);
    setInfo(info, it, gap, gap <= tol ? 0 : 1);
    return 1;
}

int tv1d_weighted_kernel(const double* y, const double* w, double* x, int n) {
    if (n < 1) return 1;
    if (n == 1) {
        x[0] = y[0];
        return 1;
    }
    // A non-finite sample or weight leaves no minimiser: NaN out, never a
    // finite answer. The magnitudes bound the rounding error of the slacks,
    // which the end-of-signal tests must not take for a jump.
    double scale = 0, wmax = 0;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(y[i]), b = i < n - 1 ? std::fabs(w[i]) : 0.0;
        // The negated comparisons catch NaN as well as infinity.
        if (!(a <= DBL_MAX) || !(b <= DBL_MAX)) {
            fillNaN(x, n);
            return 1;
        }
        scale = std::max(scale, a);
        wmax = std::max(wmax, b);
    }
    if (writeConstantIfFlat(y, n, w, 0.0, 0.0, x)) return 1;
    scale += 2.0 * wmax;
    const double tolBase = 1e-10 * std::min(wmax, 1.0);
    // The last sample has no weight: its bounds are zero.
    auto wt = [w, n](int i) { return i < n - 1 ? w[i] : 0.0; };
    // vmin and vmax are the lowest and highest levels still possible for the segment starting at
    // k0; umin and umax are the running sums of level minus sample for each. A solution keeps that
    // sum within -w[k] and w[k], at -w[k] where it drops and at w[k] where it rises. kminus and
    // kplus mark where umin last met -w and umax last met w.
    double vmin = y[0] - w[0], vmax = y[0] + w[0], umin = 0, umax = 0;
    int k = 0, k0 = 0, kminus = 0, kplus = 0;
    for (;;) {
        while (k < n - 1) {
            const double wk = w[k];
            umin += vmin - y[k];
            // Even the lowest level overshoots the limit, so the segment must end at kminus and
            // the signal drops there. Samples after kminus are scanned again.
            if (umin > wk) {
                for (int i = k0; i <= kminus; ++i) x[i] = vmin;
                k0 = kminus + 1;
                // The sum stands at -w[k0 - 1] after a drop, so these levels bring it to exactly
                // -w[k0] and w[k0] at sample k0. That sample is then already counted, which is why
                // k resumes at k0 + 1.
                vmin = y[k0] + wt(k0 - 1) - wt(k0);
                vmax = y[k0] + wt(k0 - 1) + wt(k0);
                umin = -wt(k0);
                umax = wt(k0);
                kminus = kplus = k0;
                k = k0 + 1;
                continue;
            }
            umax += vmax - y[k];
            // Mirror case: even the highest level falls short, so the segment ends at kplus and
            // the signal rises.
            if (umax < -wk) {
                for (int i = k0; i <= kplus; ++i) x[i] = vmax;
                k0 = kplus + 1;
                vmin = y[k0] - wt(k0 - 1) - wt(k0);
                vmax = y[k0] - wt(k0 - 1) + wt(k0);
                umin = -wt(k0);
                umax = wt(k0);
                kminus = kplus = k0;
                k = k0 + 1;
                continue;
            }
            if (umax >= wk) {
                // Lowers vmax just enough, spread over the k - k0 + 1 samples so far, for the sum
                // to meet its limit again. vmin is raised in the same way below.
                vmax += (wk - umax) / (k - k0 + 1);
                umax = wk;
                kplus = k;
            }
            if (umin <= -wk) {
                vmin += (-wk - umin) / (k - k0 + 1);
                umin = -wk;
                kminus = k;
            }
            ++k;
        }
        if (k >= n) {
            // Only reachable with negative weights: close what is left.
            for (int i = k0; i < n; ++i) x[i] = vmin;
            return 1;
        }
        const double tol = tolBase + 8.0 * DBL_EPSILON * scale * (n - k0);
        umin += vmin - y[n - 1];
        // The sum must be zero after the last sample. The test on kminus keeps k0 = kminus + 1
        // inside the signal.
        if (umin > tol && kminus < n - 1) {
            for (int i = k0; i <= kminus; ++i) x[i] = vmin;
            k0 = kminus + 1;
            vmin = vmax = y[k0] + wt(k0 - 1);
            if (k0 < n - 1) {
                vmin -= wt(k0);
                vmax += wt(k0);
            }
            umin = umax = -wt(k0 - 1);
            kminus = kplus = k0;
            k = k0;
            continue;
        }
        umax += vmax - y[n - 1];
        if (umax < -tol && kplus < n - 1) {
            for (int i = k0; i <= kplus; ++i) x[i] = vmax;
            k0 = kplus + 1;
            // With y = {0, 4} and w = {1}, the first segment has vmax = 1 and umax = 1 + (1 - 4) =
            // -3, so x[0] = 1 and the last level starts at 4 - 1 = 3, giving x = {1, 3}.
            vmin = vmax = y[k0] - wt(k0 - 1);
            if (k0 < n - 1) {
                vmin -= wt(k0);
                vmax += wt(k0);
            }
            // Unlike the restarts in the scan, sample k0 is not yet counted here, so the sums hold
            // their value at the break and k resumes at k0 itself.
            umin = umax = wt(k0 - 1);
            kminus = kplus = k0;
            k = k0;
            continue;
        }
        // Spreads what is left of the sum over the final segment so that it ends at zero.
        if (umin <= 0) vmin -= umin / (n - k0);
        for (int i = k0; i < n; ++i) x[i] = vmin;
        return 1;
    }
}
