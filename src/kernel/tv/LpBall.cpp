/*
 * Computes proximal points of lambda times a p-norm, projections onto p-norm balls, and the ball
 * point that minimises a linear function. The first two are halves of one split: y is its
 * projection onto the p-ball of radius r plus the proximal point of r times the dual q-norm. So
 * linf_prox rests on the L1 projection, and LPp_project on PN_LPp, which refines a closed-form
 * start by projected Newton steps until the duality gap meets the tolerance. PN_LPp and
 * LPp_project may replace y by its magnitudes while they run and restore the signs before
 * returning, so x and y must be separate arrays there.
 */
#include "kernel/tv/LpBall.h"

#include "kernel/tv/TvCommon.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace tvdetail;

namespace {
// Lower bound for coordinates during the Newton iteration: it keeps the norm positive and pow(x /
// f, p - 2) finite when p < 2. Coordinates still at the floor become exact zeros at the end.
constexpr double kFloor = 1e-15;
constexpr int kMaxTrials = 100;  // step trials of one line search

// Solves 1/p + 1/q = 1 for q; p = 3 gives 1.5.
inline double dualExponent(double p) { return 1.0 / (1.0 - 1.0 / p); }
}  // namespace

int tv_sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
// A comparison with NaN is false, so tv_min and tv_max return their second argument when either
// one is NaN.
double tv_min(double a, double b) { return a < b ? a : b; }
double tv_max(double a, double b) { return a > b ? a : b; }

int descending_compare(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    if (x < y) return 1;
    if (x > y) return -1;
    return 0;
}

// Exponents up to 1.002 count as 1 and those from 100 as infinity; the other functions here switch
// at the same bounds. In between, dividing by the largest magnitude keeps pow from overflowing:
// (3, 4) with p = 2 gives 4 * sqrt(0.5625 + 1) = 5.
double lp_norm(const double* x, int n, double p) {
    if (n < 1) return 0;
    if (p <= 1.002) {
        double s = 0;
        for (int i = 0; i < n; ++i) s += std::fabs(x[i]);
        return s;
    }
    double M = 0;
    for (int i = 0; i < n; ++i) M = tv_max(M, std::fabs(x[i]));
    if (M == 0) return 0;
    if (p >= 100) return M;
    double s = 0;
    for (int i = 0; i < n; ++i) s += std::pow(std::fabs(x[i]) / M, p);
    return M * std::pow(s, 1.0 / p);
}

int soft_threshold_prox(const double* y, double* x, tv_info* info, int n, double lambda) {
    for (int i = 0; i < n; ++i) x[i] = tv_sign(y[i]) * tv_max(std::fabs(y[i]) - lambda, 0.0);
    setInfo(info, 0, 0, 0);
    return 1;
}

// Shortens y by lambda along its own direction: (3, 4) with lambda = 1 is scaled by 4/5 to (2.4,
// 3.2). The zero vector is handled apart to avoid 0/0.
int l2_shrink_prox(const double* y, double* x, tv_info* info, int n, double lambda) {
    const double nu = lp_norm(y, n, 2);
    if (nu == 0) {
        for (int i = 0; i < n; ++i) x[i] = 0;
    } else {
        const double s = tv_max(nu - lambda, 0.0) / nu;
        for (int i = 0; i < n; ++i) x[i] = y[i] * s;
    }
    setInfo(info, 0, 0, 0);
    return 1;
}

// Subtracts from y its projection onto the L1 ball of radius lambda, which caps the largest
// magnitudes: y = (3, 1) with lambda = 1 projects to (1, 0) and leaves (2, 1). x must not alias y,
// because y is read again after the projection is stored.
int linf_prox(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda) {
    if (!LP1_project(y, x, n, ws, lambda)) {
        setFailure(info);
        return 0;
    }
    for (int i = 0; i < n; ++i) x[i] = y[i] - x[i];
    setInfo(info, 0, 0, 0);
    return 1;
}

// Duality gap at a point x, given d = x - y and c = ||x||_p, with q the dual exponent. Scaling -d
// by s brings it into the q-ball of radius lambda, which makes it a feasible dual point; the gap
// then bounds how far the objective is above its minimum. When d is zero, s stays 1 and nothing is
// divided by N. The absolute value absorbs rounding below zero.
double lp_prox_gap(const double* y, const double* d, int n, double q, double lambda, double c) {
    const double N = lp_norm(d, n, q);
    const double s = lambda < N ? lambda / N : 1.0;
    const double a = 0.5 * (1 + s * s);
    double sum = lambda * c;
    for (int i = 0; i < n; ++i) sum += a * d[i] * d[i] + s * y[i] * d[i];
    return std::fabs(sum);
}

int LP1_project(const double* y, double* x, int n, tv_workspace* ws, double r) {
    if (n < 1) return 1;
    r = tv_max(0.0, r);
    if (!workspaceFits(ws, n, "LP1_project", nullptr)) return 0;
    Buffers buf(ws);
    double* a = buf.doubles(n);
    double* c = buf.doubles(n);
    if (!a || !c) {
        report("LP1_project", "insufficient memory");
        return 0;
    }
    for (int i = 0; i < n; ++i) a[i] = std::fabs(y[i]);
    std::qsort(a, static_cast<size_t>(n), sizeof(double), descending_compare);
    c[0] = a[0];
    for (int i = 1; i < n; ++i) c[i] = c[i - 1] + a[i];
    // Stays infinite if no entry passes the test below, as with r = 0, and then the whole result
    // is zero.
    double theta = HUGE_VAL;
    // Finds the largest number of leading entries that stay positive once a common theta is
    // subtracted so that they sum to r. For y = (3, -1) and r = 2, two entries give t = 1, which
    // fails 1 > 1; one entry gives t = 1, and x = (2, 0). Inside the ball t is negative and theta
    // becomes 0, leaving y as it is.
    for (int i = n - 1; i >= 0; --i) {
        const double t = (c[i] - r) / (i + 1);
        if (a[i] > t) {
            theta = tv_max(0.0, t);
            break;
        }
    }
    for (int i = 0; i < n; ++i) {
        const double v = tv_max(std::fabs(y[i]) - theta, 0.0);
        x[i] = y[i] < 0 ? -v : v;
    }
    return 1;
}

// Proximal point of lambda * ||x||_p. A nonzero positive flag promises that y has no negative
// entries, so no signs are stored. A return of 1 means x was filled, not that the tolerance was
// met; the last value given to setInfo tells the two apart.
int PN_LPp(double* y, double* x, tv_info* info, int n, tv_workspace* ws, int positive, double lambda,
           double p, double tol) {
    // Non-finite data has no proximal point; the iteration would only spin on NaN.
    if (!allFinite(y, n) || std::isnan(lambda)) {
        report("PN_LPp", "input is not finite");
        setFailure(info);
        return 0;
    }
    const double q = dualExponent(p);
    // When y lies in the dual ball of radius lambda, the minimiser is exactly zero.
    if (lambda >= lp_norm(y, n, q)) {
        for (int i = 0; i < n; ++i) x[i] = 0;
        setInfo(info, 0, 0, 0);
        return 1;
    }
    if (!workspaceFits(ws, n, "PN_LPp", info)) return 0;
    Buffers buf(ws);
    double* G = buf.doubles(n);
    double* D = buf.doubles(n);
    double* P = buf.doubles(n);
    double* B = buf.doubles(n);
    int* freeSet = buf.ints(n);
    int* sign = positive ? nullptr : buf.ints(n);
    if (!G || !D || !P || !B || !freeSet || (!positive && !sign)) {
        report("PN_LPp", "out of memory");
        setFailure(info);
        return 0;
    }

    // Start from the better of two closed-form proximal points.
    l2_shrink_prox(y, x, nullptr, n, lambda);
    for (int i = 0; i < n; ++i) B[i] = x[i] - y[i];
    const double gapA = lp_prox_gap(y, B, n, q, lambda, lp_norm(x, n, p));
    // The second candidate solves the problem for the extreme exponent on p's side of 2: 1 below
    // it, infinity from 2 up. P only holds the candidate here and is reused for the norm's
    // gradient later.
    if (p < 2) {
        soft_threshold_prox(y, P, nullptr, n, lambda);
    } else if (!linf_prox(y, P, nullptr, n, ws, lambda)) {
        report("PN_LPp", "out of memory");
        setFailure(info);
        return 0;
    }
    for (int i = 0; i < n; ++i) B[i] = P[i] - y[i];
    const double gapB = lp_prox_gap(y, B, n, q, lambda, lp_norm(P, n, p));
    double gap = gapA;
    if (gapA > gapB) {
        std::memcpy(x, P, sizeof(double) * static_cast<size_t>(n));
        gap = gapB;
    }
    if (tol > gap) {
        setInfo(info, 0, gap, 0);
        return 1;
    }

    // The solution has the signs of y, so the iteration works on magnitudes with x >= 0 as its
    // only constraint.
    if (!positive) {
        for (int i = 0; i < n; ++i) {
            sign[i] = tv_sign(y[i]);
            x[i] = std::fabs(x[i]);
            y[i] = std::fabs(y[i]);
        }
    }
    for (int i = 0; i < n; ++i) x[i] = tv_max(x[i], kFloor);
    double f = lp_norm(x, n, p);
    for (int i = 0; i < n; ++i) B[i] = x[i] - y[i];
    int iters = 0;
    double K = kHuge, L = kHuge;
    // B must hold x - y at the top of each pass. Within a pass it is reused for the Newton weights
    // and then for the trial point, and is turned back into x - y at the end.
    while (K > tol) {
        double F = 0;
        for (int i = 0; i < n; ++i) F += B[i] * B[i];
        F = lambda * f + 0.5 * F;
        for (int i = 0; i < n; ++i) {
            P[i] = std::pow(x[i] / f, p - 1);
            G[i] = lambda * P[i] + B[i];
        }
        int nf = 0;
        bool interior = false;
        for (int i = 0; i < n; ++i) {
            // A coordinate at the floor joins the step only if its gradient is clearly negative,
            // meaning that raising it lowers the objective.
            if (x[i] > kFloor || G[i] < -1e-10) {
                freeSet[nf++] = i;
                if (x[i] > kFloor) interior = true;
            }
        }
        if (nf == 0) break;
        double slope = 0;
        if (interior) {
            // Newton direction on the free set; the Hessian I + lambda * Hess||x||_p
            // is a diagonal plus a rank-one term, inverted by Sherman–Morrison.
            const double U = (1 - p) * lambda / f;
            double sigma = 0, den = 1 / U;
            for (int t = 0; t < nf; ++t) {
                const int j = freeSet[t];
                const double V = 1 / (1 - std::pow(x[j] / f, p - 2) * U);
                D[j] = V * G[j];
                B[j] = P[j] * V;  // W
                sigma += B[j] * G[j];
                den += P[j] * B[j];
            }
            for (int t = 0; t < nf; ++t) {
                const int j = freeSet[t];
                // A large p can underflow P to zero for a small x / f; the coordinate then takes a
                // plain gradient step.
                if (B[j] == 0)
                    D[j] = G[j];
                else
                    D[j] -= B[j] * sigma / den;
                slope += G[j] * D[j];
            }
        } else {
            // With every free coordinate at the floor, curvature there is no guide, so all
            // coordinates are pushed up along (y / lambda)^(1 / (p - 1)). The slope stays 0, so
            // the search accepts any strict decrease.
            for (int k = 0; k < n; ++k) {
                D[k] = -std::pow(y[k] / lambda, 1 / (p - 1));
                freeSet[k] = k;
            }
            nf = n;
        }

        // Projected line search along -D.
        std::memcpy(B, x, sizeof(double) * static_cast<size_t>(n));
        double t = 1, g = f, Fnew = F, dec = 0, tau = 0;
        bool haveTau = false;
        // Every trial shrinks t, but an interpolated step may shrink it by
        // little, and a NaN decrease passes no test: bound the trials too.
        for (int trial = 0;; ++trial) {
            if (std::isnan(t) || trial >= kMaxTrials) {
                // No usable step: stay at x and let the decrease test end the run.
                for (int s = 0; s < nf; ++s) B[freeSet[s]] = x[freeSet[s]];
                g = f;
                dec = 0;
                L = 0;
                break;
            }
            for (int s = 0; s < nf; ++s) {
                const int j = freeSet[s];
                B[j] = tv_max(kFloor, x[j] - t * D[j]);
            }
            g = lp_norm(B, n, p);
            // Clearing L discards the earlier average, so only the last measured decrease decides
            // whether the run goes on.
            if (t < 1e-10) {
                L = 0;
                break;
            }
            Fnew = 0;
            for (int i = 0; i < n; ++i) Fnew += (B[i] - y[i]) * (B[i] - y[i]);
            Fnew = lambda * g + 0.5 * Fnew;
            dec = F - Fnew;
            if (dec <= 0) {
                t *= 0.1;
            } else if (dec >= 0.05 * t * slope) {
                break;
            } else {
                // tau is the objective's derivative along the step; x, D and P are fixed during
                // the search, so it is computed once.
                if (!haveTau) {
                    for (int s = 0; s < nf; ++s) {
                        const int j = freeSet[s];
                        tau -= (x[j] - y[j] + lambda * P[j]) * D[j];
                    }
                    haveTau = true;
                }
                // Minimum of the parabola through the old value, its derivative tau and the new
                // value. With t = 1, slope 1 and dec = 0.01, W = 1 / 1.98, about 0.505.
                const double W = -(tau * t * t) / (2 * (-dec - tau * t));
                t = (t - W < 1e-10 || W < 0) ? 0.5 * t : W;
            }
        }
        for (int s = 0; s < nf; ++s) x[freeSet[s]] = B[freeSet[s]];
        for (int i = 0; i < n; ++i) B[i] -= y[i];
        // Running average of the relative decrease; the first pass has nothing to average with.
        // The negated test below also stops on NaN.
        L = (L == kHuge) ? dec / Fnew : 0.5 * dec / Fnew + 0.5 * L;
        K = lp_prox_gap(y, B, n, q, lambda, g);
        ++iters;
        f = g;
        if (!(L > 0) || iters >= 1000) break;
    }
    for (int i = 0; i < n; ++i)
        if (x[i] <= kFloor) x[i] = 0;
    if (!positive) {
        for (int i = 0; i < n; ++i) {
            if (sign[i] == -1) {
                x[i] = -x[i];
                y[i] = -y[i];
            }
        }
    }
    setInfo(info, iters, K, (iters >= 1000 || !(K <= tol)) ? 1 : 0);
    return 1;
}

int PN_LPp_default(double* y, double* x, tv_info* info, int n, tv_workspace* ws, int positive,
                   double lambda, double p) {
    return PN_LPp(y, x, info, n, ws, positive, lambda, p, TV_GAP_TOL);
}

// Projects by subtracting the proximal point of r times the q-norm. If y is already inside the
// ball, that point is zero and x equals y.
int LPp_project(double* y, double* x, tv_info* info, int n, tv_workspace* ws, double r, double p,
                double tol) {
    if (p <= 1.002) {
        if (!LP1_project(y, x, n, ws, r)) {
            report("LPp_project", "error in internal LP1 projection");
            setFailure(info);
            return 0;
        }
        setInfo(info, 0, 0, 0);
        return 1;
    }
    if (p >= 100) {
        for (int i = 0; i < n; ++i) x[i] = y[i] > r ? r : tv_max(-r, y[i]);
        setInfo(info, 0, 0, 0);
        return 1;
    }
    if (!workspaceFits(ws, n, "LPp_project", info)) return 0;
    const double q = dualExponent(p);
    Buffers buf(ws);
    int* sign = buf.ints(n);
    if (!sign) {
        report("LPp_project", "insufficient memory");
        setFailure(info);
        return 0;
    }
    // Passing magnitudes lets PN_LPp run in its positive mode, so the signs are kept only here.
    for (int i = 0; i < n; ++i) {
        sign[i] = tv_sign(y[i]);
        y[i] = std::fabs(y[i]);
    }
    const int ok = PN_LPp(y, x, info, n, ws, 1, r, q, tol);
    // Hand y back with its signs whatever the inner solver did.
    for (int i = 0; i < n; ++i) {
        if (ok) x[i] = y[i] - x[i];
        if (sign[i] < 0) {
            y[i] = -y[i];
            if (ok) x[i] = -x[i];
        }
    }
    if (!ok) {
        report("LPp_project", "error in internal Lp prox solver");
        setFailure(info);
        return 0;
    }
    return 1;
}

// Minimises the inner product with g over the p-ball of radius lambda. For p near 1 the whole
// radius goes to the first entry of largest magnitude; for large p each nonzero entry gets plus or
// minus lambda.
void lp_ball_vertex(const double* g, int n, double* s, double p, double lambda) {
    if (p >= 100) {
        for (int i = 0; i < n; ++i) s[i] = -lambda * tv_sign(g[i]);
        return;
    }
    if (p <= 1.002) {
        int k = -1;
        double best = 0;
        for (int i = 0; i < n; ++i) {
            s[i] = 0;
            if (std::fabs(g[i]) > best) {
                best = std::fabs(g[i]);
                k = i;
            }
        }
        if (k >= 0) s[k] = -lambda * tv_sign(g[k]);
        return;
    }
    const double q = dualExponent(p);
    const double E = lp_norm(g, n, q);
    if (!(E > 0)) {
        // Every point of the ball minimises a zero function.
        for (int i = 0; i < n; ++i) s[i] = 0;
        return;
    }
    // Equality in Hölder's inequality fixes the shape |g|^(q - 1), and the radius is set
    // afterwards. With p = 2, g = (3, 4) and lambda = 10, s is (-0.6, -0.8), then (-6, -8).
    for (int i = 0; i < n; ++i) s[i] = -tv_sign(g[i]) * std::pow(std::fabs(g[i] / E), q - 1);
    const double R = lp_norm(s, n, p);
    for (int i = 0; i < n; ++i) s[i] = s[i] / R * lambda;
}

// norm must be the current norm of v, computed by the caller; a vector already within the radius
// is left unchanged.
void lp_scale_to_radius(double* v, int n, double norm, double r) {
    if (norm <= r) return;
    const double s = r / norm;
    for (int i = 0; i < n; ++i) v[i] *= s;
}
