// Slow, generic reference solutions for the total-variation tests:
// accelerated projected gradient on the dual, run far past the tolerances of
// the solvers under test.
#pragma once

#include "kernel/tv/TvWorkspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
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

namespace tvtest {

namespace detail {

// z solving z + c z^(q-1) = a on [0, a] (a >= 0, c > 0): safeguarded Newton,
// run until a step moves z by no more than a couple of rounding units. Both
// terms are positive, so min(a, (a / c)^(1 / (q - 1))) lies above the root.
inline double shrinkCoordinate(double a, double c, double q) {
    double lo = 0, hi = std::min(a, std::pow(a / c, 1 / (q - 1))), z = hi;
    for (int it = 0; it < 200 && hi - lo > 1e-17 * (1 + a); ++it) {
        const double f = z + c * std::pow(z, q - 1) - a;
        if (f == 0) break;
        if (f > 0)
            hi = z;
        else
            lo = z;
        const double df = 1 + c * (q - 1) * std::pow(z, q - 2);
        double next = z - f / df;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        const bool settled = std::fabs(next - z) <= 4e-16 * z;
        z = next;
        if (settled) break;
    }
    return z;
}

inline double lqNorm(const double* v, int m, double q) {
    if (std::isinf(q)) {
        double s = 0;
        for (int i = 0; i < m; ++i) s = std::max(s, std::fabs(v[i]));
        return s;
    }
    double s = 0;
    for (int i = 0; i < m; ++i) s += std::pow(std::fabs(v[i]), q);
    return std::pow(s, 1 / q);
}

struct Line {
    int start, stride, length;
};

// Dual of 0.5 ||x - y||^2 + sum over lines of (lambda ||D line||_p), or with
// per-difference box weights when `weights` is given (one line only).
class DualReference {
public:
    DualReference(const std::vector<double>& y, std::vector<Line> lines, double lambda, double p,
                  const std::vector<double>* weights)
        : y_(y), lines_(std::move(lines)), lambda_(lambda), weights_(weights) {
        q_ = p == 1 ? kInf : (p == 2 ? 2.0 : 1 / (1 - 1 / p));
        for (const Line& l : lines_) {
            offsets_.push_back(size_);
            size_ += l.length - 1;
        }
        // The Lipschitz constant of the dual gradient is 4 per family of lines
        // through an element.
        families_ = 0;
        std::vector<int> cover(y.size(), 0);
        for (const Line& l : lines_)
            for (int k = 0; k < l.length; ++k) families_ = std::max(families_, ++cover[l.start + k * l.stride]);
    }

    std::vector<double> solve() {
        std::vector<double> u(size_, 0.0), prev(size_, 0.0), z(size_, 0.0), grad(size_), x(y_.size());
        const double step = 1.0 / (4.0 * families_);
        double t = 1, fPrev = objective(u, x);
        for (int it = 0; it < 400000; ++it) {
            primal(z, x);
            gradient(x, grad);
            prev = u;
            for (size_t i = 0; i < size_; ++i) u[i] = z[i] - step * grad[i];
            project(u);
            const double f = objective(u, x);
            double change = 0;
            for (size_t i = 0; i < size_; ++i) change = std::max(change, std::fabs(u[i] - prev[i]));
            if (f > fPrev) {
                // Restart the momentum when the objective goes up.
                t = 1;
                z = u;
            } else {
                const double tNext = 0.5 * (1 + std::sqrt(1 + 4 * t * t));
                for (size_t i = 0; i < size_; ++i) z[i] = u[i] + (t - 1) / tNext * (u[i] - prev[i]);
                t = tNext;
            }
            fPrev = f;
            if (it > 50 && change < 1e-15) break;
        }
        primal(u, x);
        return x;
    }

private:
    void primal(const std::vector<double>& u, std::vector<double>& x) const {
        x = y_;
        for (size_t b = 0; b < lines_.size(); ++b) {
            const Line& l = lines_[b];
            const double* ub = u.data() + offsets_[b];
            for (int i = 0; i < l.length - 1; ++i) {
                x[l.start + i * l.stride] += ub[i];
                x[l.start + (i + 1) * l.stride] -= ub[i];
            }
        }
    }
    void gradient(const std::vector<double>& x, std::vector<double>& g) const {
        for (size_t b = 0; b < lines_.size(); ++b) {
            const Line& l = lines_[b];
            double* gb = g.data() + offsets_[b];
            for (int i = 0; i < l.length - 1; ++i)
                gb[i] = x[l.start + i * l.stride] - x[l.start + (i + 1) * l.stride];
        }
    }
    double objective(const std::vector<double>& u, std::vector<double>& x) const {
        primal(u, x);
        double f = 0;
        for (size_t i = 0; i < x.size(); ++i) f += 0.5 * x[i] * x[i];
        return f;
    }
    void project(std::vector<double>& u) const {
        for (size_t b = 0; b < lines_.size(); ++b) {
            double* ub = u.data() + offsets_[b];
            const int m = lines_[b].length - 1;
            if (weights_) {
                for (int i = 0; i < m; ++i) ub[i] = std::clamp(ub[i], -(*weights_)[i], (*weights_)[i]);
            } else {
                projectLqBall(ub, m, lambda_, q_);
            }
        }
    }

    const std::vector<double>& y_;
    std::vector<Line> lines_;
    std::vector<size_t> offsets_;
    size_t size_ = 0;
    int families_ = 1;
    double lambda_, q_;
    const std::vector<double>* weights_;
};

}  // namespace detail

inline void projectLqBall(double* v, int m, double r, double q) {
    if (m < 1) return;
    if (std::isinf(q)) {
        for (int i = 0; i < m; ++i) v[i] = std::clamp(v[i], -r, r);
        return;
    }
    const double norm = detail::lqNorm(v, m, q);
    if (norm <= r) return;
    if (r <= 0) {
        for (int i = 0; i < m; ++i) v[i] = 0;
        return;
    }
    if (q == 2) {
        for (int i = 0; i < m; ++i) v[i] *= r / norm;
        return;
    }
    // KKT: |z_i| + mu q |z_i|^(q-1) = |v_i|; find mu with ||z||_q = r by
    // Newton on mu, safeguarded by a bracket.
    std::vector<double> a(m), z(m);
    for (int i = 0; i < m; ++i) a[i] = std::fabs(v[i]);
    const double target = std::pow(r, q);
    auto excess = [&](double mu, double* slope) {
        double s = 0, ds = 0;
        for (int i = 0; i < m; ++i) {
            z[i] = detail::shrinkCoordinate(a[i], mu * q, q);
            s += std::pow(z[i], q);
            // dz/dmu = -q z / (z^(2-q) + mu q (q - 1)), from the KKT equation.
            if (z[i] > 0) ds -= q * q * std::pow(z[i], q) / (std::pow(z[i], 2 - q) + mu * q * (q - 1));
        }
        *slope = ds;
        return s - target;
    };
    double slope = 0, lo = 0, hi = 1;
    while (excess(hi, &slope) > 0) hi *= 2;
    double mu = 0.5 * hi;
    for (int it = 0; it < 200 && hi - lo > 1e-16 * hi; ++it) {
        const double h = excess(mu, &slope);
        if (h == 0) break;
        if (h > 0)
            lo = mu;
        else
            hi = mu;
        double next = slope < 0 ? mu - h / slope : 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        const bool settled = std::fabs(next - mu) <= 4e-16 * mu;
        mu = next;
        if (settled) break;
    }
    excess(mu, &slope);
    for (int i = 0; i < m; ++i) v[i] = v[i] < 0 ? -z[i] : z[i];
}

inline std::vector<double> referenceTv1D(const std::vector<double>& y, double lambda, double p) {
    const int n = static_cast<int>(y.size());
    if (n < 2) return y;
    return detail::DualReference(y, {{0, 1, n}}, lambda, p, nullptr).solve();
}

inline std::vector<double> referenceWeightedTv1D(const std::vector<double>& y, const std::vector<double>& w) {
    const int n = static_cast<int>(y.size());
    if (n < 2) return y;
    return detail::DualReference(y, {{0, 1, n}}, 0, 1, &w).solve();
}

inline std::vector<double> referenceTv2D(const std::vector<double>& y, int M, int N, double lambda, double p) {
    std::vector<detail::Line> lines;
    if (M > 1)
        for (int c = 0; c < N; ++c) lines.push_back({c * M, 1, M});
    if (N > 1)
        for (int r = 0; r < M; ++r) lines.push_back({r, M, N});
    if (lines.empty()) return y;
    return detail::DualReference(y, std::move(lines), lambda, p, nullptr).solve();
}

inline double tv1DObjective(const std::vector<double>& y, const std::vector<double>& x, double lambda, double p) {
    double f = 0;
    for (size_t i = 0; i < y.size(); ++i) f += 0.5 * (x[i] - y[i]) * (x[i] - y[i]);
    std::vector<double> d;
    for (size_t i = 0; i + 1 < x.size(); ++i) d.push_back(x[i + 1] - x[i]);
    return f + lambda * detail::lqNorm(d.data(), static_cast<int>(d.size()), p);
}

inline std::vector<double> noisySteps(int n, std::mt19937& rng, double noise) {
    std::normal_distribution<double> nd(0, noise);
    std::uniform_real_distribution<double> level(-3, 3);
    std::uniform_int_distribution<int> run(3, 12);
    std::vector<double> y(n);
    double v = level(rng);
    int left = run(rng);
    for (int i = 0; i < n; ++i) {
        if (left-- == 0) {
            v = level(rng);
            left = run(rng);
        }
        y[i] = v + nd(rng);
    }
    return y;
}

inline std::vector<double> gaussian(int n, std::mt19937& rng, double sigma) {
    std::normal_distribution<double> nd(0, sigma);
    std::vector<double> y(n);
    for (double& v : y) v = nd(rng);
    return y;
}

inline double maxAbsDiff(const double* a, const double* b, int n) {
    double d = 0;
    for (int i = 0; i < n; ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

inline void expectAgreement(const std::vector<double>& x, const std::vector<double>& ref, double gap,
                            double objectiveGap) {
    EXPECT_LE(objectiveGap, gap + 1e-9) << "the reported gap does not bound the suboptimality";
    EXPECT_LE(maxAbsDiff(x, ref), agreementBound(gap)) << "reported gap " << gap;
}

inline double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return kInf;
    return maxAbsDiff(a.data(), b.data(), static_cast<int>(a.size()));
}

}  // namespace tvtest
