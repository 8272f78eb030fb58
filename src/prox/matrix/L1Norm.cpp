// The entrywise l1 norm, its sums along an axis, and the prox of the matrix
// 1-norm (largest column sum of magnitudes).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <ostream>
#include <vector>

#include "prox/PrecisionGettersImpl.h"
#include "kernel/MatrixKernels.h"
#include "prox/GeometryShapes.h"
#include "prox/matrix/MatrixNorms.h"

namespace zq {

namespace {

// Decreasing order with NaNs first: a strict weak order even with NaNs.
template <class T>
bool decreasingNanFirst(T a, T b) {
    return (std::isnan(a) && !std::isnan(b)) || a > b;
}

// t = s * w in double; the float functions use it rounded to float.
template <class T>
double stepTimesWeight(T s, double w) {
    const double t = static_cast<double>(s) * w;
    return static_cast<double>(static_cast<T>(t));
}

template <class T>
void softThreshold(T* x, std::size_t n, double t) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        const double m = std::fabs(v) - t;
        if (m > 0.0) {
            x[i] = static_cast<T>(std::copysign(m, v));
        } else if (!std::isnan(v)) {
            x[i] = T(0);
        }
    }
}

// Minimiser of -t * |y| + (y - v)^2 / 2 (t >= 0): away from zero by t; a tie
// at zero goes up at even flat index and down at odd.
template <class T>
void concaveL1Step(T* x, std::size_t n, double t, std::size_t firstIndex = 0) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        if (std::fabs(v) > 1e-15) {
            x[i] = static_cast<T>(v > 0.0 ? v + t : v - t);
        } else {
            x[i] = static_cast<T>(((firstIndex + i) % 2 == 0) ? t : -t);
        }
    }
}

// Prox of l * max_j sum_i |b_ij| on the n x m column-major array b (n, m > 1).
template <class T>
class MatrixL1Prox {
public:
    MatrixL1Prox(T* b, int n, int m) : b_(b), n_(n), m_(m) {}

    void run(double l) {
        const std::size_t n = static_cast<std::size_t>(n_), m = static_cast<std::size_t>(m_);
        if (l == 0.0 || std::isnan(l)) return;
        sums_.assign(m, 0.0);
        double dual = 0.0;  // sum over columns of the largest magnitude
        for (std::size_t j = 0; j < m; ++j) {
            double s = 0.0, mx = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double a = std::fabs(static_cast<double>(b_[i + j * n]));
                s += a;
                mx = std::max(mx, a);
            }
            sums_[j] = s;
            dual += mx;
        }
        if (l < 0.0) {
            concaveStep(-l);
            return;
        }
        // The prox is zero exactly when l reaches the dual norm of b.
        if (l >= dual) {
            std::fill(b_, b_ + n * m, T(0));
            return;
        }
        order_.resize(m);
        std::iota(order_.begin(), order_.end(), 0);
        std::sort(order_.begin(), order_.end(),
                  [this](int p, int q) { return decreasingNanFirst(sums_[p], sums_[q]); });
        sorted_.assign(m, 0);
        // Prefix sums of the sorted magnitudes, column after column, in a
        // workspace of the calling thread that later calls reuse (up to 64 MB
        // is kept; a larger one lives for this call only).
        constexpr std::size_t kKeep = std::size_t(1) << 23;
        thread_local std::vector<double> workspace;
        std::vector<double>& ws = n * m <= kKeep ? workspace : local_;
        if (ws.size() < n * m) ws.resize(n * m);
        prefix_ = ws.data();
        column_.resize(n);
        levels_.assign(m, 0.0);
        counts_.assign(m, 0);
        const double sMax = sums_[order_[0]];
        if (sMax > 1e-6) solve(l, sMax);
        apply();
    }

private:
    void concaveStep(double t) {
        // The column of the largest sum (the first of equals) moves away from
        // zero by t; that maximises its sum.
        std::size_t best = 0;
        for (std::size_t j = 1; j < sums_.size(); ++j)
            if (sums_[j] > sums_[best]) best = j;
        const std::size_t n = static_cast<std::size_t>(n_);
        concaveL1Step(b_ + best * n, n, t, best * n);
    }

    // Prefix sums of the decreasingly sorted magnitudes of the column at
    // sorted position q, made when the search first needs them.
    void ensureSorted(std::size_t q) {
        if (sorted_[q]) return;
        const std::size_t n = static_cast<std::size_t>(n_);
        const T* col = b_ + static_cast<std::size_t>(order_[q]) * n;
        T* a = column_.data();
        bool nan = false;
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = std::fabs(col[i]);
            nan |= std::isnan(a[i]);
        }
        if (nan) {
            std::sort(a, a + n, [](T x, T y) { return decreasingNanFirst(x, y); });
        } else {
            std::sort(a, a + n, [](T x, T y) { return x > y; });
        }
        double* c = prefix_ + q * n;
        double run = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            run += static_cast<double>(a[k]);
            c[k] = run;
        }
        sorted_[q] = 1;
    }

    // Thresholds that bring every column whose sum exceeds mu down to mu;
    // returns their total.
    double levels(double mu) {
        const std::size_t n = static_cast<std::size_t>(n_), m = static_cast<std::size_t>(m_);
        double total = 0.0;
        std::size_t q = 0;
        for (; q < m; ++q) {
            if (mu >= sums_[order_[q]]) break;
            ensureSorted(q);
            const double* c = prefix_ + q * n;
            // First k with a_k - P_k + mu / (k + 1) < 0 (P the prefix mean),
            // i.e. (k + 1) a_k - C_k + mu < 0 with C the prefix sum. The test
            // is monotone in k, so a binary search finds it; k = 0 never
            // qualifies.
            std::size_t lo = 1, hi = n;  // answer in [lo, hi], hi = none
            while (lo < hi) {
                const std::size_t k = lo + (hi - lo) / 2;
                const double a = c[k] - c[k - 1];
                if (static_cast<double>(k + 1) * a - c[k] + mu < 0.0) {
                    hi = k;
                } else {
                    lo = k + 1;
                }
            }
            const std::size_t k = lo;  // k active entries
            const double level = (c[k - 1] - mu) / static_cast<double>(k);
            levels_[q] = level;
            counts_[q] = static_cast<int>(k);
            total += level;
        }
        for (; q < m; ++q) {
            levels_[q] = 0.0;
            counts_[q] = 0;
        }
        return total;
    }

    void solve(double l, double sMax) {
        double lo = 0.0, hi = sMax, mu = 0.0;
        while (hi - lo > 1e-6) {
            mu = (lo + hi) * 0.5;
            if (levels(mu) > l) {
                lo = mu;
            } else {
                hi = mu;
            }
        }
        // With the active columns and counts of the last bisection point, the
        // level equation is linear in mu; solve it and keep the exact point
        // when its own levels confirm it.
        const std::size_t n = static_cast<std::size_t>(n_);
        double num = 0.0, den = 0.0;
        for (std::size_t q = 0; q < levels_.size() && counts_[q] > 0; ++q) {
            num += prefix_[q * n + static_cast<std::size_t>(counts_[q]) - 1] / counts_[q];
            den += 1.0 / counts_[q];
        }
        std::vector<double> kept = levels_;
        std::vector<int> keptCounts = counts_;
        if (den > 0.0) {
            const double exact = (num - l) / den;
            if (exact > 0.0 && exact < sMax && std::fabs(levels(exact) - l) <= 1e-12 * std::max(1.0, l)) return;
        }
        levels_ = std::move(kept);
        counts_ = std::move(keptCounts);
    }

    void apply() {
        const std::size_t n = static_cast<std::size_t>(n_), m = static_cast<std::size_t>(m_);
        for (std::size_t q = 0; q < m; ++q) {
            const double tau = levels_[q];
            if (!(tau > 0.0)) continue;
            T* col = b_ + static_cast<std::size_t>(order_[q]) * n;
            for (std::size_t i = 0; i < n; ++i) {
                const double v = static_cast<double>(col[i]);
                const double r = std::fabs(v) - tau;
                col[i] = r <= 0.0 ? T(0) : static_cast<T>(std::copysign(r, v));
            }
        }
    }

    T* b_;
    int n_, m_;
    std::vector<double> sums_;
    std::vector<int> order_;
    std::vector<char> sorted_;
    double* prefix_ = nullptr;
    std::vector<double> local_;
    std::vector<T> column_;
    std::vector<double> levels_;
    std::vector<int> counts_;
};

}  // namespace

template <class T>
MatValueFun<T> getL1NormFun(double w, int rows, int cols, int axis) {
    return [rows, cols, axis, w](const T* x) -> T {
        if (rows <= 0 || cols <= 0) return T(0);
        double s = 0.0;
        if (axis == 0 || axis == 1) {
            const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
            for (std::size_t i = 0; i < n; ++i) s += std::fabs(static_cast<double>(x[i]));
        } else {
            s = axisL1Norms(toDenseMatrix(x, rows, cols), axis).sum();
        }
        return static_cast<T>(static_cast<double>(static_cast<T>(s)) * w);
    };
}

template <class T>
MatProxFun<T> getL1NormProx(double w, int rows, int cols, int) {
    const std::size_t n = rows > 0 && cols > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) : 0;
    if (w >= 0.0) {
        return [w, n](T s, T* x) { softThreshold(x, n, stepTimesWeight(s, w)); };
    }
    return [w, n](T s, T* x) {
        const double t = static_cast<double>(static_cast<T>(std::fabs(w) * static_cast<double>(s)));
        concaveL1Step(x, n, t);
    };
}

template <class T>
MatProxFun<T> getL1NormMatProx(double w, int rows, int cols) {
    if (rows > 1 && cols > 1) {
        return [w, rows, cols](T s, T* x) {
            MatrixL1Prox<T>(x, rows, cols).run(stepTimesWeight(s, w));
        };
    }
    return getL1NormProx<T>(w, rows, cols, 0);
}

#define ZQ_L1_INSTANTIATE(T)                                         \
    template MatValueFun<T> getL1NormFun<T>(double, int, int, int);  \
    template MatProxFun<T> getL1NormProx<T>(double, int, int, int);  \
    template MatProxFun<T> getL1NormMatProx<T>(double, int, int);
ZQ_L1_INSTANTIATE(double)
ZQ_L1_INSTANTIATE(float)
#undef ZQ_L1_INSTANTIATE

// ---- class ------------------------------------------------------------------

L1Norm::L1Norm(double w, const Var& x) : MatrixFunction<L1Norm>(w, x) {}

template <class T>
VecProxFun<T> L1Norm::proxFun() const {
    return getL1NormProx<T>(weight, viewRows(), viewCols(), 0);
}
template <class T>
VecFun<T> L1Norm::valueFun() const {
    return getL1NormFun<T>(weight, viewRows(), viewCols(), 0);
}

std::ostream& L1Norm::print(std::ostream& os, DumpContext) const { return os << "sum_{i,j}|X_{i,j}|"; }

template class PrecisionGetters<L1Norm, MatrixProxFunction>;

std::unique_ptr<BlockGeometry> L1Norm::geometry(int n) const { return homogeneousGeometry(*this, n); }

}  // namespace zq
