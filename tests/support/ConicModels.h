// Dense second-order-cone programs and lassos with their data, built through
// the C interface, for the end-to-end tests and the scaling benchmark.
//
// The SOCP is  minimise f'x  subject to  |A_i x + b_i|_2 <= c_i'x + d_i,
// i < K, with x of n elements and K = ceil(sqrt(n)) cones of k = ceil(n / K)
// rows each. The data are made from a chosen optimum x* and multipliers
// (z_i, w_i) of the self-dual cone: every cone is active at x* along a unit
// direction e_i (A_i x* + b_i = t_i e_i, t_i = c_i'x* + d_i), z_i = -w_i e_i
// and f = sum_i (A_i' z_i + w_i c_i), so x* satisfies the optimality
// conditions and f'x* is the optimal value.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "admm.h"

namespace conic {

struct SocpData {
    int n = 0, K = 0, k = 0;
    std::vector<std::vector<double>> A;  // K matrices k x n, row-major
    std::vector<std::vector<double>> b;  // K vectors of k
    std::vector<std::vector<double>> c;  // K vectors of n
    std::vector<double> d;               // K
    std::vector<double> f;               // n
    std::vector<double> xStar;
    double optimum = 0.0;
};

// `dataScale` scales the entries of A_i and c_i (0: 1 / sqrt(n), rows of
// about unit norm).
inline SocpData makeSocp(int n, unsigned seed, double dataScale = 0.0) {
    SocpData s;
    s.n = n;
    s.K = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    s.k = (n + s.K - 1) / s.K;
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.5, 1.5);
    const double scale = dataScale > 0.0 ? dataScale : 1.0 / std::sqrt(static_cast<double>(n));
    s.xStar.resize(static_cast<std::size_t>(n));
    for (double& v : s.xStar) v = normal(gen);
    s.f.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < s.K; ++i) {
        std::vector<double> A(static_cast<std::size_t>(s.k) * n), c(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(s.k));
        for (double& v : A) v = normal(gen) * scale;
        for (double& v : c) v = normal(gen) * scale;
        double norm = 0.0;
        for (double& v : e) {
            v = normal(gen);
            norm += v * v;
        }
        norm = std::sqrt(norm);
        for (double& v : e) v /= norm;
        const double t = uniform(gen), w = uniform(gen);
        double cx = 0.0;
        for (int j = 0; j < n; ++j) cx += c[static_cast<std::size_t>(j)] * s.xStar[static_cast<std::size_t>(j)];
        std::vector<double> b(static_cast<std::size_t>(s.k));
        for (int r = 0; r < s.k; ++r) {
            double ax = 0.0;
            for (int j = 0; j < n; ++j) ax += A[static_cast<std::size_t>(r) * n + j] * s.xStar[static_cast<std::size_t>(j)];
            b[static_cast<std::size_t>(r)] = t * e[static_cast<std::size_t>(r)] - ax;
        }
        for (int j = 0; j < n; ++j) {
            double atz = 0.0;
            for (int r = 0; r < s.k; ++r) atz -= A[static_cast<std::size_t>(r) * n + j] * w * e[static_cast<std::size_t>(r)];
            s.f[static_cast<std::size_t>(j)] += atz + w * c[static_cast<std::size_t>(j)];
        }
        s.A.push_back(std::move(A));
        s.b.push_back(std::move(b));
        s.c.push_back(std::move(c));
        s.d.push_back(t - cx);
    }
    for (int j = 0; j < n; ++j) s.optimum += s.f[static_cast<std::size_t>(j)] * s.xStar[static_cast<std::size_t>(j)];
    return s;
}

// Relative objective error and the largest cone violation of a point, each
// cone's relative to the size of its argument (at least 1).
struct SocpAccuracy {
    double objectiveError = 0.0, violation = 0.0;
};

inline SocpAccuracy socpAccuracy(const SocpData& s, const std::vector<double>& x) {
    SocpAccuracy a;
    double obj = 0.0;
    for (int j = 0; j < s.n; ++j) obj += s.f[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    a.objectiveError = std::fabs(obj - s.optimum) / std::max(1.0, std::fabs(s.optimum));
    for (int i = 0; i < s.K; ++i) {
        const auto& A = s.A[static_cast<std::size_t>(i)];
        double norm = 0.0, t = s.d[static_cast<std::size_t>(i)];
        for (int r = 0; r < s.k; ++r) {
            double v = s.b[static_cast<std::size_t>(i)][static_cast<std::size_t>(r)];
            for (int j = 0; j < s.n; ++j) v += A[static_cast<std::size_t>(r) * s.n + j] * x[static_cast<std::size_t>(j)];
            norm += v * v;
        }
        for (int j = 0; j < s.n; ++j) t += s.c[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
        a.violation = std::max(a.violation, (std::sqrt(norm) - t) / std::max(1.0, std::sqrt(norm)));
    }
    return a;
}

// The lasso  minimise sum((M x - y)^2) + lambda sum(|x|)  with a dense m x n
// matrix M (row-major).
struct LassoData {
    int m = 0, n = 0;
    std::vector<double> M, y;
    double lambda = 0.0;
};

inline LassoData makeLasso(int m, int n, unsigned seed) {
    LassoData l;
    l.m = m;
    l.n = n;
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    l.M.resize(static_cast<std::size_t>(m) * n);
    const double scale = 1.0 / std::sqrt(static_cast<double>(m));
    for (double& v : l.M) v = normal(gen) * scale;
    // y from a sparse x0 plus noise.
    std::vector<double> x0(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; j += 10) x0[static_cast<std::size_t>(j)] = normal(gen);
    l.y.assign(static_cast<std::size_t>(m), 0.0);
    for (int i = 0; i < m; ++i) {
        double v = 0.01 * normal(gen);
        for (int j = 0; j < n; ++j) v += l.M[static_cast<std::size_t>(i) * n + j] * x0[static_cast<std::size_t>(j)];
        l.y[static_cast<std::size_t>(i)] = v;
    }
    double amax = 0.0;
    for (int j = 0; j < n; ++j) {
        double g = 0.0;
        for (int i = 0; i < m; ++i) g += l.M[static_cast<std::size_t>(i) * n + j] * l.y[static_cast<std::size_t>(i)];
        amax = std::max(amax, std::fabs(2.0 * g));
    }
    l.lambda = 0.1 * amax;
    return l;
}

// Builders on a model handle; each returns the index it made, or -1 when
// its call failed (then `failed` is set).
struct CBuilder {
    SdkModel* h = nullptr;
    bool failed = false;

    // The index an add call wrote, or -1 when it failed.
    int made(int rc, int index) {
        if (rc != ADMM_OKAY) failed = true;
        return rc == ADMM_OKAY ? index : -1;
    }
    int dense(const std::vector<int>& dims, const std::vector<double>& v) {
        int i = -1;
        const int rc = admm_add_dense(h, static_cast<int>(dims.size()), dims.data(), v.data(), &i);
        return made(rc, i);
    }
    int var(int n, const char* name) {
        int i = -1;
        const int rc = admm_add_var(h, 1, &n, name, 0, &i);
        return made(rc, i);
    }
    int op(int (*f)(SdkModel*, int, int, int, int, int*), int a, int ka, int b, int kb) {
        int i = -1;
        const int rc = f(h, a, ka, b, kb, &i);
        return made(rc, i);
    }
    int fun(int code, int a, int ka) {
        int i = -1;
        const int rc = admm_add_unary_fun(h, code, a, ka, &i);
        return made(rc, i);
    }
};

// The SOCP's model; *x receives the variable's index. False when a call failed.
inline bool buildSocp(SdkModel* h, const SocpData& s, int* x) {
    CBuilder B{h};
    const int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D;
    *x = B.var(s.n, "x");
    for (int i = 0; i < s.K; ++i) {
        const int A = B.dense({s.k, s.n}, s.A[static_cast<std::size_t>(i)]);
        const int b = B.dense({s.k}, s.b[static_cast<std::size_t>(i)]);
        const int c = B.dense({s.n}, s.c[static_cast<std::size_t>(i)]);
        const int d = B.dense({}, {s.d[static_cast<std::size_t>(i)]});
        const int u = B.op(admm_add_expr_add, B.op(admm_add_expr_matmul, A, D, *x, V), E, b, D);
        const int t = B.op(admm_add_expr_add, B.op(admm_add_expr_matmul, c, D, *x, V), E, d, D);
        int row = -1;
        const int norm = B.fun(104, u, E);
        B.made(admm_add_constr(h, norm, E, ADMM_LE, t, E, &row), row);
    }
    const int f = B.dense({s.n}, s.f);
    const int objective = B.op(admm_add_expr_matmul, f, D, *x, V);
    B.made(admm_set_objective(h, objective), 0);
    return !B.failed;
}

inline bool buildLasso(SdkModel* h, const LassoData& l, int* x) {
    CBuilder B{h};
    const int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D;
    *x = B.var(l.n, "x");
    const int M = B.dense({l.m, l.n}, l.M);
    const int y = B.dense({l.m}, l.y);
    const int r = B.op(admm_add_expr_sub, B.op(admm_add_expr_matmul, M, D, *x, V), E, y, D);
    const int fit = B.fun(111, B.fun(109, r, E), E);
    const int l1 = B.op(admm_add_expr_mul, B.dense({}, {l.lambda}), D, B.fun(111, B.fun(101, *x, V), E), E);
    const int objective = B.op(admm_add_expr_add, fit, E, l1, E);
    B.made(admm_set_objective(h, objective), 0);
    return !B.failed;
}

// Denoising  minimise 1/2 sum((X - Y)^2) + lambda tv2d(X, 1)  over an R x C
// image X; Y is a few flat patches plus noise (row-major).
struct TvData {
    int R = 0, C = 0;
    std::vector<double> Y;
    double lambda = 0.0;
};

inline TvData makeTv(int R, int C, unsigned seed) {
    TvData t;
    t.R = R;
    t.C = C;
    t.lambda = 0.5;
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    t.Y.resize(static_cast<std::size_t>(R) * C);
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j)
            t.Y[static_cast<std::size_t>(i) * C + j] = ((i * 4 / R + j * 4 / C) % 3) + noise(gen);
    return t;
}

inline bool buildTv(SdkModel* h, const TvData& t, int* X) {
    CBuilder B{h};
    const int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D;
    const int dims[2] = {t.R, t.C};
    int i = -1;
    const int rc = admm_add_var(h, 2, dims, "X", 0, &i);
    *X = B.made(rc, i);
    const int Y = B.dense({t.R, t.C}, t.Y);
    const int sq = B.fun(111, B.fun(109, B.op(admm_add_expr_sub, *X, V, Y, D), E), E);
    const int fit = B.op(admm_add_expr_mul, B.dense({}, {0.5}), D, sq, E);
    int tv = -1;
    const int one = B.dense({}, {1.0});
    B.made(admm_add_binary_fun(h, 223, *X, V, one, D, &tv), 0);
    const int pen = B.op(admm_add_expr_mul, B.dense({}, {t.lambda}), D, tv, E);
    const int objective = B.op(admm_add_expr_add, fit, E, pen, E);
    B.made(admm_set_objective(h, objective), 0);
    return !B.failed;
}

}  // namespace conic
