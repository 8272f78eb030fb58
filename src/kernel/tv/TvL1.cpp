#include "kernel/tv/TvL1.h"

#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvCommon.h"
#include "kernel/tv/TvL2.h"
#include "kernel/tv/TvLp.h"

#include <cfloat>
#include <cmath>
#include <cstring>

using tvdetail::report;
using tvdetail::setFailure;

int TVopt(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
          double tol) {
    if (!(p >= 1)) {
        report("TVopt", "TV only works for norms p >= 1");
        setFailure(info);
        return 0;
    }
    if (!(lambda >= 0)) {
        report("TVopt", "the penalty weight must be nonnegative");
        setFailure(info);
        return 0;
    }
    if (p == 1) {
        tv1d_l1_prox(y, n, x, lambda);
        // The kernel writes NaN for a signal with a non-finite sample: that
        // is no solution to report as one.
        if (n > 0 && !tvdetail::allFinite(y, n)) {
            report("TVopt", "input is not finite");
            setFailure(info);
            return 0;
        }
        tvdetail::setInfo(info, 0, 0, 0);
        return 1;
    }
    // The inner solvers report their own failures; pass them on so that no
    // caller takes an unwritten output for a result.
    if (p == 2) return more_TV2_hybrid(y, x, info, n, ws, lambda, tol);
    return GPFW_TVp(y, x, info, n, ws, lambda, p, tol);
}

void tv1d_l1_prox(const double* y, int n, double* x, double lambda) { tv1d_kernel(y, n, x, lambda, 1.05); }

namespace {

inline void fill(double* x, int from, int to, double v) {
    for (int i = from; i <= to; ++i) x[i] = v;
}

}  // namespace

void tv1d_kernel(const double* y, int n, double* x, double lambda, double exponent) {
    if (n <= 0) return;
    if (!(lambda > 0)) {
        std::memcpy(x, y, sizeof(double) * static_cast<size_t>(n));
        return;
    }
    // The magnitude of the data bounds the rounding error of the slacks; the
    // end-of-signal tests must not take that error for a jump. A non-finite
    // sample leaves no minimiser: NaN out, never a finite answer.
    double scale = 0;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(y[i]);
        if (!(a <= DBL_MAX)) {
            tvdetail::fillNaN(x, n);
            return;
        }
        if (a > scale) scale = a;
    }
    // A weight that allows no jump at all (an infinite one included): the mean.
    if (tvdetail::writeConstantIfFlat(y, n, nullptr, lambda, 0.0, x)) return;
    scale += 2.0 * lambda;
    const double tolBase = 1e-10 * std::fmin(lambda, 1.0);
    const double cutoff = std::pow(static_cast<double>(n), exponent);
    // Once a hand-over could not get its queues, the scan finishes on its own
    // (still exact, only without the bound on its work).
    bool handOver = true;
    const double twoLambda = 2.0 * lambda;
    double vmin = y[0] - lambda, vmax = y[0] + lambda, A = 0, B = 0;
    int k0 = 0, kminus = 0, kplus = 0, k = 0;
    double s = 0;
    for (;;) {
        while (k < n - 1) {
            A += vmin - y[k];
            if (A > lambda) {
                fill(x, k0, kminus, vmin);
                if (handOver && s > cutoff && kminus + 2 < n) {
                    const int r = kminus + 1;
                    if (tv1d_queue_kernel(y + r, n - r, x + r, lambda, -lambda)) return;
                    handOver = false;
                }
                k0 = kminus + 1;
                vmin = y[k0];
                vmax = vmin + twoLambda;
                kminus = kplus = k0;
                A = -lambda;
                B = lambda;
                k = k0 + 1;
                s += 1;
                continue;
            }
            B += vmax - y[k];
            if (B < -lambda) {
                fill(x, k0, kplus, vmax);
                if (handOver && s > cutoff && kplus + 2 < n) {
                    const int r = kplus + 1;
                    if (tv1d_queue_kernel(y + r, n - r, x + r, lambda, lambda)) return;
                    handOver = false;
                }
                k0 = kplus + 1;
                vmax = y[k0];
                vmin = vmax - twoLambda;
                kminus = kplus = k0;
                A = -lambda;
                B = lambda;
                k = k0 + 1;
                s += 1;
                continue;
            }
            if (B >= lambda) {
                kplus = k;
                vmax += (lambda - B) / (k - k0 + 1);
                B = lambda;
            }
            if (A <= -lambda) {
                kminus = k;
                vmin += (-lambda - A) / (k - k0 + 1);
                A = -lambda;
            }
            ++k;
            s += 1;
        }
        // Last sample: the running slack has to end at zero, up to rounding.
        const double tol = tolBase + 8.0 * DBL_EPSILON * scale * (k - k0 + 1);
        A += vmin - y[k];
        if (A > tol && kminus < n - 1) {
            fill(x, k0, kminus, vmin);
            if (handOver && s > cutoff && kminus + 2 < n) {
                const int r = kminus + 1;
                if (tv1d_queue_kernel(y + r, n - r, x + r, lambda, -lambda)) return;
                handOver = false;
            }
            k0 = kminus + 1;
            vmin = y[k0];
            vmax = vmin + twoLambda;
            kminus = kplus = k0;
            A = -lambda;
            B = -lambda;
            k = k0;
            continue;
        }
        B += vmax - y[k];
        if (B < -tol && kplus < n - 1) {
            fill(x, k0, kplus, vmax);
            if (handOver && s > cutoff && kplus + 2 < n) {
                const int r = kplus + 1;
                if (tv1d_queue_kernel(y + r, n - r, x + r, lambda, lambda)) return;
                handOver = false;
            }
            k0 = kplus + 1;
            vmax = y[k0];
            vmin = vmax - twoLambda;
            kminus = kplus = k0;
            A = lambda;
            B = lambda;
            k = k0;
            continue;
        }
        if (A <= 0) vmin += -A / (k - k0 + 1);
        fill(x, k0, n - 1, vmin);
        return;
    }
}

namespace {

// How far beyond the data's own running sums an offset may reach.
constexpr double kOffsetRoom = 1024.0;

struct Segment {
    int length;
    double sum;
    double slope;
};

// A queue of segments over one block of n entries: pushes at the back only,
// removals at both ends; a rebuild starts again at the base.
struct SegmentQueue {
    Segment* base;
    int front;
    int back;  // one past the last segment

    int size() const { return back - front; }
    Segment& first() { return base[front]; }
    Segment& last() { return base[back - 1]; }
    void reset(int length, double sum) {
        front = 0;
        back = 1;
        base[0] = {length, sum, sum / length};
    }
    void append(int length, double sum) { base[back++] = {length, sum, sum / length}; }

    // Lower boundary: merge while the new value lies above the back's slope.
    void pushLower(double K) {
        if (!(K > last().slope)) {
            append(1, K);
            return;
        }
        int len = 1;
        double sum = K;
        for (;;) {
            const bool wasFront = (back - 1 == front);
            len += last().length;
            sum += last().sum;
            --back;
            if (wasFront || sum <= last().slope * len) break;
        }
        append(len, sum);
    }
    // Upper boundary: the mirror image.
    void pushUpper(double K) {
        if (!(K < last().slope)) {
            append(1, K);
            return;
        }
        int len = 1;
        double sum = K;
        for (;;) {
            const bool wasFront = (back - 1 == front);
            len += last().length;
            sum += last().sum;
            --back;
            if (wasFront || sum >= last().slope * len) break;
        }
        append(len, sum);
    }
    int writeOut(double* x, int at) const {
        for (int i = front; i < back; ++i)
            for (int j = 0; j < base[i].length; ++j) x[at++] = base[i].slope;
        return at;
    }
};

}  // namespace

int tv1d_queue_kernel(const double* y, int n, double* x, double lambda, double offset) {
    if (n <= 0) return 1;
    if (!(lambda > 0) || n == 1) {
        std::memcpy(x, y, sizeof(double) * static_cast<size_t>(n));
        return 1;
    }
    // The running sums carry the offset with the data: an offset far beyond
    // both would swallow the tube's width lambda and every sample in them.
    double mass = lambda;
    for (int i = 0; i < n; ++i) mass += std::fabs(y[i]);
    if (!(std::fabs(offset) <= kOffsetRoom * mass)) {
        report("tv1d_queue_kernel", "offset too large for the signal");
        return 0;
    }
    if (tvdetail::writeConstantIfFlat(y, n, nullptr, lambda, offset, x)) return 1;
    auto* block = static_cast<Segment*>(tv_alloc_bytes(sizeof(Segment) * 2 * static_cast<size_t>(n), false));
    if (!block) {
        report("tv1d_queue_kernel", "insufficient memory");
        return 0;
    }
    SegmentQueue L{block, 0, 0}, U{block + n, 0, 0};
    double c = offset;
    L.reset(1, y[0] - c - lambda);
    U.reset(1, y[0] - c + lambda);
    double A = y[0];
    int emitted = 0;
    for (int i = 0; i <= n - 3; ++i) {
        const double K = y[i + 1];
        L.pushLower(K);
        U.pushUpper(K);
        A += K;
        while (L.first().slope > U.first().slope) {
            // Both tubes down to one segment over the same samples: only
            // rounding can order them so; nothing is final yet.
            if (L.size() == 1 && U.size() == 1) break;
            if (U.first().length < L.first().length && U.size() > 1) {
                const Segment s = U.first();
                for (int j = 0; j < s.length; ++j) x[emitted + j] = s.slope;
                c += s.sum;
                emitted += s.length;
                ++U.front;
                L.reset(i + 2 - emitted, A - c - lambda);
            } else {
                const Segment s = L.first();
                for (int j = 0; j < s.length; ++j) x[emitted + j] = s.slope;
                c += s.sum;
                emitted += s.length;
                ++L.front;
                U.reset(i + 2 - emitted, A - c + lambda);
            }
        }
    }
    L.pushLower(y[n - 1] + lambda);
    U.pushUpper(y[n - 1] - lambda);
    if (L.size() > U.size())
        L.writeOut(x, emitted);
    else
        U.writeOut(x, emitted);
    tv_release(block);
    return 1;
}

int tv1d_queue_prox(const double* y, int n, double* x, double lambda) {
    return tv1d_queue_kernel(y, n, x, lambda, 0.0);
}
