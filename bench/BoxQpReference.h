// The box QP  minimise 0.5 x'Px + q'x  subject to  -1 <= x <= 1  with
// P = G'G, G banded (half band 10, 22 on the diagonal, the other entries
// from [-1, 1] drawn row by row, as the sparse families' bench draws them)
// and q = qScale sin(0.1 i), with its optimum from an exact active-set solve.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace boxqp {

constexpr int kHalf = 10;  // half band of G; P's is twice that

// A symmetric band matrix by its lower band: at(i, k) = M(i, i - k), k <= w.
struct Band {
    int n = 0, w = 0;
    std::vector<double> low;
    double& at(int i, int k) { return low[static_cast<std::size_t>(i) * (w + 1) + k]; }
    double at(int i, int k) const { return low[static_cast<std::size_t>(i) * (w + 1) + k]; }
};

// P = G'G.
inline Band gram(int n) {
    std::vector<double> g(static_cast<std::size_t>(n) * (2 * kHalf + 1), 0.0);  // g[i][j - i + kHalf]
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - kHalf); j <= std::min(n - 1, i + kHalf); ++j)
            g[static_cast<std::size_t>(i) * (2 * kHalf + 1) + (j - i + kHalf)] = i == j ? 2.0 * kHalf + 2.0 : u(rng);
    Band p{n, 2 * kHalf, std::vector<double>(static_cast<std::size_t>(n) * (2 * kHalf + 1), 0.0)};
    // Row i of G adds g_ia g_ib to P(a, b) for every pair of its columns.
    for (int i = 0; i < n; ++i) {
        const double* row = &g[static_cast<std::size_t>(i) * (2 * kHalf + 1)];
        const int lo = std::max(0, i - kHalf), hi = std::min(n - 1, i + kHalf);
        for (int a = lo; a <= hi; ++a)
            for (int b = lo; b <= a; ++b) p.at(a, a - b) += row[a - i + kHalf] * row[b - i + kHalf];
    }
    return p;
}

inline std::vector<double> times(const Band& p, const std::vector<double>& x) {
    std::vector<double> y(static_cast<std::size_t>(p.n), 0.0);
    for (int i = 0; i < p.n; ++i) {
        y[static_cast<std::size_t>(i)] += p.at(i, 0) * x[static_cast<std::size_t>(i)];
        for (int k = 1; k <= std::min(p.w, i); ++k) {
            y[static_cast<std::size_t>(i)] += p.at(i, k) * x[static_cast<std::size_t>(i - k)];
            y[static_cast<std::size_t>(i - k)] += p.at(i, k) * x[static_cast<std::size_t>(i)];
        }
    }
    return y;
}

// Solves M z = r in place by a band Cholesky factorisation of M (a copy).
inline void choleskySolve(Band m, std::vector<double>& r) {
    const int n = m.n, w = m.w;
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - w); j <= i; ++j) {
            double s = m.at(i, i - j);
            for (int l = std::max(0, i - w); l < j; ++l) s -= m.at(i, i - l) * m.at(j, j - l);
            if (j < i) {
                m.at(i, i - j) = s / m.at(j, 0);
            } else {
                if (!(s > 0.0)) throw std::runtime_error("box QP reference: the reduced matrix is not positive definite");
                m.at(i, 0) = std::sqrt(s);
            }
        }
    for (int i = 0; i < n; ++i) {
        double s = r[static_cast<std::size_t>(i)];
        for (int l = std::max(0, i - w); l < i; ++l) s -= m.at(i, i - l) * r[static_cast<std::size_t>(l)];
        r[static_cast<std::size_t>(i)] = s / m.at(i, 0);
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = r[static_cast<std::size_t>(i)];
        for (int l = i + 1; l <= std::min(n - 1, i + w); ++l) s -= m.at(l, l - i) * r[static_cast<std::size_t>(l)];
        r[static_cast<std::size_t>(i)] = s / m.at(i, 0);
    }
}

// The largest entry of x - clamp(x - g, -1, 1), g the gradient at x: zero
// exactly at the optimum.
inline double kktResidual(const std::vector<double>& x, const std::vector<double>& g) {
    double r = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) r = std::max(r, std::fabs(x[i] - std::clamp(x[i] - g[i], -1.0, 1.0)));
    return r;
}

// The optimum by a primal-dual active-set iteration: the free coordinates
// solve their block of P exactly with the others at their bounds; a free
// one past a bound joins it, a bound one whose gradient points into the box
// is freed. It stops when the sets repeat, at exact complementarity.
inline std::vector<double> solve(const Band& p, const std::vector<double>& q) {
    const int n = p.n;
    std::vector<signed char> at(static_cast<std::size_t>(n), 0);  // -1, +1: at that bound; 0: free
    for (int round = 0; round < 200; ++round) {
        Band m = p;
        std::vector<double> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = -q[static_cast<std::size_t>(i)];
        for (int i = 0; i < n; ++i)
            for (int k = 1; k <= std::min(p.w, i); ++k) {
                const int j = i - k;
                const signed char si = at[static_cast<std::size_t>(i)], sj = at[static_cast<std::size_t>(j)];
                if (sj && !si) x[static_cast<std::size_t>(i)] -= p.at(i, k) * sj;
                if (si && !sj) x[static_cast<std::size_t>(j)] -= p.at(i, k) * si;
                if (si || sj) m.at(i, k) = 0.0;
            }
        for (int i = 0; i < n; ++i)
            if (at[static_cast<std::size_t>(i)]) {
                m.at(i, 0) = 1.0;
                x[static_cast<std::size_t>(i)] = at[static_cast<std::size_t>(i)];
            }
        choleskySolve(std::move(m), x);
        std::vector<double> g = times(p, x);
        for (int i = 0; i < n; ++i) g[static_cast<std::size_t>(i)] += q[static_cast<std::size_t>(i)];
        bool moved = false;
        for (int i = 0; i < n; ++i) {
            signed char& s = at[static_cast<std::size_t>(i)];
            const double xi = x[static_cast<std::size_t>(i)], gi = g[static_cast<std::size_t>(i)];
            const signed char next = s == 0 ? (xi > 1.0 ? 1 : xi < -1.0 ? -1 : 0) : (s * gi > 0.0 ? 0 : s);
            moved |= next != s;
            s = next;
        }
        if (!moved) {
            if (kktResidual(x, g) > 1e-9) throw std::runtime_error("box QP reference: stopped off the optimum");
            return x;
        }
    }
    throw std::runtime_error("box QP reference: the active set did not settle");
}

}  // namespace boxqp
