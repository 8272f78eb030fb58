/*
 * Denoises a matrix by working on a dual field of 2-vectors, one per interior point, and mapping
 * it back to an image. Each iteration forms the image of an extrapolated dual z, steps along that
 * image's gradient, projects every vector onto the disc of radius lambda and extrapolates again.
 * The projected dual (a, b) stays feasible while z need not be, so the stopping test and the final
 * x are built from (a, b). Input checks come before the first write to x.
 */
#include "kernel/tv/TvIso2.h"

#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvCommon.h"

#include <climits>
#include <cmath>
#include <cstring>

using tvdetail::report;
using tvdetail::setFailure;
using tvdetail::setInfo;

namespace {

constexpr int kDefaultIters = 2000;
// The squared norm of the interior gradient operator is below 8.
constexpr double kStep = 1.0 / 8.0;

// Dual fields (a, b) over the (M-1) x (N-1) interior, interior point (i, j)
// at i + j * (M-1).
struct Iso2 {
    // m and n are the interior sizes M - 1 and N - 1; y is borrowed and must outlive the struct.
    int64_t M, N, m, n;
    const double* y;
    double lambda;

    // x = y - G^T (a, b).
    void primal(const double* a, const double* b, double* x) const {
        for (int64_t j = 0; j < N; ++j) {
            const double* yc = y + j * M;
            double* xc = x + j * M;
            std::memcpy(xc, yc, sizeof(double) * static_cast<size_t>(M));
            if (j < n) {
                const double* ac = a + j * m;
                const double* bc = b + j * m;
                for (int64_t i = 0; i < m; ++i) {
                    // G^T spreads each dual vector over three entries: both components are added
                    // at (i, j), a is taken off the entry below and b off the entry to the right,
                    // which the next column's pass subtracts.
                    xc[i] += ac[i] + bc[i];
                    xc[i + 1] -= ac[i];
                }
            }
            if (j > 0) {
                const double* bp = b + (j - 1) * m;
                for (int64_t i = 0; i < m; ++i) xc[i] -= bp[i];
            }
        }
    }

    // Duality gap and primal objective of x = y - G^T (a, b).
    void gap(const double* a, const double* b, const double* x, double* gapOut, double* primalOut) const {
        // Because x = y - G^T (a, b), primal minus dual objective reduces to lambda * tv - inner.
        // Each point adds a nonnegative amount as long as its dual vector has norm at most lambda.
        double tv = 0, inner = 0, fit = 0;
        for (int64_t j = 0; j < n; ++j) {
            const double* xc = x + j * M;
            const double* xn = xc + M;
            const double* ac = a + j * m;
            const double* bc = b + j * m;
            for (int64_t i = 0; i < m; ++i) {
                const double g1 = xc[i + 1] - xc[i], g2 = xn[i] - xc[i];
                tv += std::sqrt(g1 * g1 + g2 * g2);
                inner += ac[i] * g1 + bc[i] * g2;
            }
        }
        const int64_t total = M * N;
        for (int64_t k = 0; k < total; ++k) fit += (x[k] - y[k]) * (x[k] - y[k]);
        *gapOut = lambda * tv - inner;
        *primalOut = 0.5 * fit + lambda * tv;
    }
};

}  // namespace

int Iso2_TV(int64_t M, int64_t N, const double* y, double* x, int maxIters, tv_info* info, double lambda,
            double tol) {
    const char* name = "Iso2_TV";
    // The negated comparison also catches a NaN lambda.
    if (!(lambda >= 0) || !std::isfinite(lambda)) {
        report(name, "the penalty weight must be finite and nonnegative");
        setFailure(info);
        return 0;
    }
    if (M < 0 || N < 0 || M > INT_MAX || N > INT_MAX || (M != 0 && N > INT64_MAX / M)) {
        report(name, "size overflow");
        setFailure(info);
        return 0;
    }
    const int64_t total = M * N;
    for (int64_t k = 0; k < total; ++k) {
        if (!std::isfinite(y[k])) {
            report(name, "input is not finite");
            setFailure(info);
            return 0;
        }
    }
    if (M < 2 || N < 2 || lambda == 0) {
        if (total > 0) std::memcpy(x, y, sizeof(double) * static_cast<size_t>(total));
        setInfo(info, 0, 0, 0);
        return 1;
    }
    const int64_t m = M - 1, n = N - 1, K = m * n;
    // Zeros are a feasible start, whose image is y itself, and they serve as the previous iterate
    // of the first step.
    double* block = tv_calloc_doubles(4 * K);
    if (!block) {
        report(name, "insufficient memory");
        setFailure(info);
        return 0;
    }
    // The current dual (updated in place) and the extrapolated point.
    double *a = block, *b = block + K;
    double *za = block + 2 * K, *zb = block + 3 * K;
    if (maxIters <= 0) maxIters = kDefaultIters;
    const Iso2 op{M, N, m, n, y, lambda};
    const double l2 = lambda * lambda;

    double t = 1, gap = 0, primal = 0;
    int it = 0;
    bool converged = false;
    while (it < maxIters) {
        ++it;
        // Gradient step from z, projection per point, extrapolation; the
        // product (z - p_new) . (p_new - p_old) decides a restart.
        op.primal(za, zb, x);
        const double tNext = 0.5 * (1 + std::sqrt(1 + 4 * t * t));
        // Starting from t = 1, tNext is about 1.618 and beta is 0, so the first step has no
        // momentum; in the second, beta is about 0.28.
        const double beta = (t - 1) / tNext;
        double restart = 0;
        for (int64_t j = 0; j < n; ++j) {
            const double* xc = x + j * M;
            const double* xn = xc + M;
            const int64_t off = j * m;
            for (int64_t i = 0; i < m; ++i) {
                const int64_t k = off + i;
                // For the 2 x 2 matrix y = {0, 3, 4, 7} the first differences are (3, 4), giving
                // (0.375, 0.5) of norm 0.625. With lambda = 0.5 the scale is 0.8 and the projected
                // vector is (0.3, 0.4).
                double ua = za[k] + kStep * (xc[i + 1] - xc[i]);
                double ub = zb[k] + kStep * (xn[i] - xc[i]);
                const double s2 = ua * ua + ub * ub;
                if (s2 > l2) {
                    const double s = lambda / std::sqrt(s2);
                    ua *= s;
                    ub *= s;
                }
                const double da = ua - a[k], db = ub - b[k];
                restart += (za[k] - ua) * da + (zb[k] - ub) * db;
                // The restart sum and da, db need the old z and the old dual, so these overwrites
                // come last.
                za[k] = ua + beta * da;
                zb[k] = ub + beta * db;
                a[k] = ua;
                b[k] = ub;
            }
        }
        // A positive sum means the momentum points against the latest step: t goes back to 1 and z
        // falls back on the projected dual.
        if (restart > 0) {
            t = 1;
            std::memcpy(za, a, sizeof(double) * static_cast<size_t>(K));
            std::memcpy(zb, b, sizeof(double) * static_cast<size_t>(K));
        } else {
            t = tNext;
        }
        // The test costs another image and a pass over the data, so after ten iterations it runs
        // every tenth. It must also run on the last one, since x otherwise still holds the image
        // of z.
        if (it <= 10 || it % 10 == 0 || it == maxIters) {
            op.primal(a, b, x);
            op.gap(a, b, x, &gap, &primal);
            // Equality counts, so a constant y, with gap and objective both 0, stops in the first
            // iteration.
            if (gap <= tol * primal) {
                converged = true;
                break;
            }
        }
    }
    tv_release(block);
    setInfo(info, it, gap, converged ? 0 : 1);
    return 1;
}

// Gives 0 for fewer than two rows or columns; the 2 x 2 matrix {0, 3, 4, 7} has the one term
// sqrt(9 + 16) = 5.
double iso2_tv_value(int64_t M, int64_t N, const double* x) {
    double s = 0;
    for (int64_t j = 0; j + 1 < N; ++j) {
        const double* xc = x + j * M;
        const double* xn = xc + M;
        for (int64_t i = 0; i + 1 < M; ++i) {
            const double g1 = xc[i + 1] - xc[i], g2 = xn[i] - xc[i];
            s += std::sqrt(g1 * g1 + g2 * g2);
        }
    }
    return s;
}
