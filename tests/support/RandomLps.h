// Random linear programs that carry their own proof, for the tests and the
// benchmarks of infeasibility and unboundedness detection: an infeasible
// standard-form LP with its Farkas vector, an unbounded one with a feasible
// point and a recession direction. Dense, row by row.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace lptest {

using Vec = std::vector<double>;
using Mat = std::vector<Vec>;  // row by row

inline Vec times(const Mat& a, const Vec& x) {
    Vec y(a.size(), 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < x.size(); ++j) y[i] += a[i][j] * x[j];
    return y;
}
inline Vec timesT(const Mat& a, const Vec& y) {
    Vec x(a[0].size(), 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < x.size(); ++j) x[j] += a[i][j] * y[i];
    return x;
}
inline double dot(const Vec& a, const Vec& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}
inline Mat gaussianMatrix(std::mt19937& g, int rows, int cols) {
    std::normal_distribution<double> n;
    Mat a(static_cast<size_t>(rows), Vec(static_cast<size_t>(cols)));
    for (Vec& r : a)
        for (double& e : r) e = n(g);
    return a;
}
inline Vec uniformVector(std::mt19937& g, int n, double lo, double hi) {
    std::uniform_real_distribution<double> u(lo, hi);
    Vec v(static_cast<size_t>(n));
    for (double& e : v) e = u(g);
    return v;
}

// {A x = b, x >= 0} with no solution, with its Farkas vector y: A'y >= 0 and
// b'y < 0.
struct FarkasLp {
    Mat A;
    Vec b, c, y;
};
inline FarkasLp farkasLp(unsigned seed, int n) {
    std::mt19937 g(seed);
    const int m = n / 2;
    FarkasLp p;
    p.A = gaussianMatrix(g, m, n);
    std::normal_distribution<double> nd;
    p.y.resize(static_cast<size_t>(m));
    for (double& e : p.y) e = nd(g);
    const double yy = dot(p.y, p.y);
    // Each column gets a positive product with y.
    const Vec aty = timesT(p.A, p.y);
    const Vec want = uniformVector(g, n, 0.1, 1.0);
    for (size_t j = 0; j < static_cast<size_t>(n); ++j)
        for (size_t i = 0; i < static_cast<size_t>(m); ++i) p.A[i][j] += (want[j] - aty[j]) * p.y[i] / yy;
    const Vec x0 = uniformVector(g, n, 0.0, 1.0);
    p.b = times(p.A, x0);
    const double shift = (dot(p.b, p.y) + 1.0) / yy;
    for (int i = 0; i < m; ++i) p.b[static_cast<size_t>(i)] -= shift * p.y[static_cast<size_t>(i)];
    p.c = uniformVector(g, n, -1.0, 1.0);
    return p;
}

// {A x = b, x >= 0} holding x0, with d >= 0, A d = 0 and c'd < 0.
struct RayLp {
    Mat A;
    Vec b, c, x0, d;
};
inline RayLp rayLp(unsigned seed, int n) {
    std::mt19937 g(seed);
    const int m = n / 2;
    RayLp p;
    p.A = gaussianMatrix(g, m, n);
    p.d = uniformVector(g, n, 0.1, 1.0);
    const double dd = dot(p.d, p.d);
    for (Vec& row : p.A) {
        const double t = dot(row, p.d) / dd;
        for (int j = 0; j < n; ++j) row[static_cast<size_t>(j)] -= t * p.d[static_cast<size_t>(j)];
    }
    p.x0 = uniformVector(g, n, 0.0, 1.0);
    p.b = times(p.A, p.x0);
    p.c = uniformVector(g, n, -1.0, 1.0);
    const double t = (dot(p.c, p.d) + 1.0) / dd;
    for (int j = 0; j < n; ++j) p.c[static_cast<size_t>(j)] -= t * p.d[static_cast<size_t>(j)];
    return p;
}

inline double largest(const Vec& v) {
    double m = 0;
    for (double e : v) m = std::max(m, std::fabs(e));
    return m;
}

}  // namespace lptest
