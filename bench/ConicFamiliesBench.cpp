// The dense conic and least-squares families and the box QP, solved by the
// library under test ("after") and a reference build ("before") side by
// side in one process, each solve interleaved (before, after, before, ...)
// and every figure the median of the runs:
//  - socp_N: the dense SOCP of tests/support/ConicModels.h (K = ceil(sqrt(N))
//    cones of about sqrt(N) rows over a dense N-vector) at N = 400, 1600,
//    3200 (6400 with --large), at default options; judged by the objective
//    error against the optimum it was built around and the largest cone
//    violation (conic::socpAccuracy); with --seeds=S, S instances of each
//    size (socp_N is the first, socp_N_sK the K-th) and a line per size
//    summing them, since one instance's iteration count swings by a third
//    from seed to seed;
//  - lasso_MxN: sum((M x - y)^2) + lambda sum(|x|), M dense (conic::makeLasso),
//    tall (2000 x 500), square (2000 x 2000) and wide (M = N / 2);
//    the objective error is the duality gap of x and the dual point scaled
//    from its residual (a certified bound on f(x) - f*), the KKT residual
//    max_j |x_j - soft(x_j - g_j, lambda)| / lambda, g = 2 M'(M x - y);
//  - nnls_MxN: sum((A x - b)^2), x >= 0 (the nonneg attribute), A dense,
//    built around a chosen optimum x* (columns of its support orthogonal to
//    the residual r = A x* - b, the others with a'r > 0), judged by the
//    objective against |r|^2, the most negative entry of x and the KKT
//    residual max_j |x_j - max(0, x_j - g_j)| / max(1, |2 A'b|_inf);
//  - boxqp_N: 0.5 x'Px + q'x, -1 <= x <= 1, P = G'G banded (BoxQpReference.h),
//    at N = 1e3, 1e4, 1e5, at default options and with the termination
//    thresholds (absolute, relative, primal-dual gap) at 1e-4 and at most
//    10000 iterations ("tol1e-4"); judged by the objective against the exact
//    optimum, the box violation and the KKT residual / max(1, |q|_inf);
//    boxqp_active_N the same with q 700 / 30 times larger, so that about
//    half of the optimum's coordinates sit on a bound.
// A solve passes when each of its measures is at most 1e-4.
//
//   bench_ConicFamiliesBench [--library=PATH] [--reference=PATH] [--only=SUBSTRING]
//                            [--runs=N] [--seeds=S] [--set=OPTION=VALUE ...] [--large] [--list] [--verbose]
//
// --library    the library under test (default: the libadmm.so of this build tree)
// --reference  a second build to run beside it, e.g. main's
// --only       the cases whose name or setting contains SUBSTRING
// --runs       solves per library and case (at least 3, the default)
// --seeds      SOCP instances per size (default 1)
// --set        an option for the library under test only (again for more)
// --large      adds socp_6400
// One thread: ZQ_THREADPOOL_THREADS, OPENBLAS_NUM_THREADS and OMP_NUM_THREADS
// are set to 1 before a library is loaded. Times are admm_optimize's wall
// time (analysis, set-up and iterations; the model's build is outside).
// Beside each solve the same model is solved once more stopped after one
// iteration: that time is the set-up's, and (time - set-up) / (iterations
// - 1) the cost of an iteration, so that a change in time reads as a change
// in iterations, in set-up or in the iteration's cost.
//
// The model builders of tests/support call admm_* directly; this program
// links none of the library and defines those functions itself, forwarding
// each call to the library that runs at that moment.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoxQpReference.h"
#include "OptionOverrides.h"
#include "admm.h"
#include "support/ConicModels.h"

namespace {

// ---- the libraries, behind tables of function pointers ----------------------

#define CONIC_BENCH_API(X)                                                                                  \
    X(explain_err) X(create) X(destroy) X(add_dense) X(add_sparse) X(add_var) X(add_constr)               \
    X(set_objective) X(add_expr_trans) X(add_expr_add) X(add_expr_sub) X(add_expr_mul) X(add_expr_matmul) \
    X(add_unary_fun) X(add_binary_fun) X(optimize) X(get_var_solution) X(get_int_attr) X(set_int_opt)     \
    X(set_double_opt)

struct Library {
    std::string path, label;
    bool underTest = false;  // --set applies to this one
    void* handle = nullptr;
#define CONIC_BENCH_FIELD(f) decltype(&::admm_##f) f = nullptr;
    CONIC_BENCH_API(CONIC_BENCH_FIELD)
#undef CONIC_BENCH_FIELD
};

// Each copy binds its own symbols first, so two builds (and their static
// state) live side by side, and neither sees this program's forwarders.
bool load(Library& lib, std::string& error) {
    lib.handle = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!lib.handle) {
        error = dlerror();
        return false;
    }
#define CONIC_BENCH_SYMBOL(f)                                                      \
    lib.f = reinterpret_cast<decltype(lib.f)>(dlsym(lib.handle, "admm_" #f));     \
    if (!lib.f) {                                                                  \
        error = "no symbol admm_" #f " in " + lib.path;                            \
        return false;                                                              \
    }
    CONIC_BENCH_API(CONIC_BENCH_SYMBOL)
#undef CONIC_BENCH_SYMBOL
    return true;
}

const Library* gCurrent = nullptr;  // the library the admm_* calls go to

}  // namespace

// The functions the model builders call, forwarded to the current library.
extern "C" {
int admm_add_dense(SdkModel* h, int ndim, const int* dims, const double* values, int* outIndex) {
    return gCurrent->add_dense(h, ndim, dims, values, outIndex);
}
int admm_add_sparse(SdkModel* h, int ndim, const int* dims, int nnz, const int64_t* flatIndices, const double* values,
                    int* outIndex) {
    return gCurrent->add_sparse(h, ndim, dims, nnz, flatIndices, values, outIndex);
}
int admm_add_var(SdkModel* h, int ndim, const int* dims, const char* name, int attrMask, int* outIndex) {
    return gCurrent->add_var(h, ndim, dims, name, attrMask, outIndex);
}
int admm_add_constr(SdkModel* h, int lhsIndex, int lhsKind, int sense, int rhsIndex, int rhsKind, int* outIndex) {
    return gCurrent->add_constr(h, lhsIndex, lhsKind, sense, rhsIndex, rhsKind, outIndex);
}
int admm_set_objective(SdkModel* h, int expr) { return gCurrent->set_objective(h, expr); }
int admm_add_expr_trans(SdkModel* h, int argIndex, int argKind, int* outIndex) {
    return gCurrent->add_expr_trans(h, argIndex, argKind, outIndex);
}
int admm_add_expr_add(SdkModel* h, int index1, int kind1, int index2, int kind2, int* outIndex) {
    return gCurrent->add_expr_add(h, index1, kind1, index2, kind2, outIndex);
}
int admm_add_expr_sub(SdkModel* h, int index1, int kind1, int index2, int kind2, int* outIndex) {
    return gCurrent->add_expr_sub(h, index1, kind1, index2, kind2, outIndex);
}
int admm_add_expr_mul(SdkModel* h, int index1, int kind1, int index2, int kind2, int* outIndex) {
    return gCurrent->add_expr_mul(h, index1, kind1, index2, kind2, outIndex);
}
int admm_add_expr_matmul(SdkModel* h, int index1, int kind1, int index2, int kind2, int* outIndex) {
    return gCurrent->add_expr_matmul(h, index1, kind1, index2, kind2, outIndex);
}
int admm_add_unary_fun(SdkModel* h, int funCode, int argIndex, int argKind, int* outIndex) {
    return gCurrent->add_unary_fun(h, funCode, argIndex, argKind, outIndex);
}
int admm_add_binary_fun(SdkModel* h, int funCode, int index1, int kind1, int index2, int kind2, int* outIndex) {
    return gCurrent->add_binary_fun(h, funCode, index1, kind1, index2, kind2, outIndex);
}
}

namespace {

using Vec = std::vector<double>;
constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D, S = ADMM_KIND_S;

// What a solve's x is judged by; NaN where a family has no such measure.
struct Judgement {
    double objErr = INFINITY, violation = NAN, kkt = NAN;
};

// A model with its data: how to build it (through admm_*) and how to judge x.
struct Prepared {
    int n = 0;
    std::function<bool(SdkModel*, int*)> build;
    std::function<Judgement(const Vec&)> judge;
};

// ---- NNLS built around its optimum ---------------------------------------------

struct NnlsData {
    int m = 0, n = 0;
    Vec A, b;  // A row-major m x n
    double optimum = 0.0, gradScale = 1.0;
};

// A 30% support of x* in [0.5, 2]; r random. Support columns lose their
// component along r (a'r = 0), the others get a'r = t > 0, so the gradient
// 2 A'r vanishes on the support and is positive off it: x* is optimal.
NnlsData makeNnls(int m, int n, unsigned seed) {
    NnlsData d;
    d.m = m;
    d.n = n;
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    d.A.resize(static_cast<std::size_t>(m) * n);
    const double scale = 1.0 / std::sqrt(static_cast<double>(m));
    for (double& v : d.A) v = normal(gen) * scale;
    Vec xs(static_cast<std::size_t>(n), 0.0), r(static_cast<std::size_t>(m));
    for (double& v : xs)
        if (unit(gen) < 0.3) v = 0.5 + 1.5 * unit(gen);
    for (double& v : r) v = 0.1 * normal(gen);
    long double rr = 0.0L;
    for (double v : r) rr += static_cast<long double>(v) * v;
    const double rnorm = std::sqrt(static_cast<double>(rr));
    std::vector<long double> h(static_cast<std::size_t>(n), 0.0L);  // A'r
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) h[static_cast<std::size_t>(j)] += static_cast<long double>(d.A[static_cast<std::size_t>(i) * n + j]) * r[static_cast<std::size_t>(i)];
    Vec shift(static_cast<std::size_t>(n));  // a_j += shift_j r
    for (int j = 0; j < n; ++j) {
        const double target = xs[static_cast<std::size_t>(j)] > 0.0 ? 0.0 : (0.5 + unit(gen)) * rnorm * scale;
        shift[static_cast<std::size_t>(j)] = static_cast<double>((target - h[static_cast<std::size_t>(j)]) / rr);
    }
    d.b.resize(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        long double ax = 0.0L;
        for (int j = 0; j < n; ++j) {
            double& a = d.A[static_cast<std::size_t>(i) * n + j];
            a += shift[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i)];
            ax += static_cast<long double>(a) * xs[static_cast<std::size_t>(j)];
        }
        d.b[static_cast<std::size_t>(i)] = static_cast<double>(ax - r[static_cast<std::size_t>(i)]);
    }
    // f* from the stored data, so that the rounding of b is in it.
    long double f = 0.0L, atb = 0.0L;
    for (int i = 0; i < m; ++i) {
        long double v = -static_cast<long double>(d.b[static_cast<std::size_t>(i)]);
        for (int j = 0; j < n; ++j) v += static_cast<long double>(d.A[static_cast<std::size_t>(i) * n + j]) * xs[static_cast<std::size_t>(j)];
        f += v * v;
    }
    d.optimum = static_cast<double>(f);
    for (int j = 0; j < n; ++j) {
        atb = 0.0L;
        for (int i = 0; i < m; ++i) atb += static_cast<long double>(d.A[static_cast<std::size_t>(i) * n + j]) * d.b[static_cast<std::size_t>(i)];
        d.gradScale = std::max(d.gradScale, std::fabs(2.0 * static_cast<double>(atb)));
    }
    return d;
}

// M x - v for a row-major m x n M.
Vec residual(const Vec& M, int m, int n, const Vec& x, const Vec& v) {
    Vec r(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        long double s = -static_cast<long double>(v[static_cast<std::size_t>(i)]);
        for (int j = 0; j < n; ++j) s += static_cast<long double>(M[static_cast<std::size_t>(i) * n + j]) * x[static_cast<std::size_t>(j)];
        r[static_cast<std::size_t>(i)] = static_cast<double>(s);
    }
    return r;
}

// 2 M'r.
Vec gradient(const Vec& M, int m, int n, const Vec& r) {
    std::vector<long double> g(static_cast<std::size_t>(n), 0.0L);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) g[static_cast<std::size_t>(j)] += static_cast<long double>(M[static_cast<std::size_t>(i) * n + j]) * r[static_cast<std::size_t>(i)];
    Vec out(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) out[static_cast<std::size_t>(j)] = 2.0 * static_cast<double>(g[static_cast<std::size_t>(j)]);
    return out;
}

long double squaredNorm(const Vec& v) {
    long double s = 0.0L;
    for (double e : v) s += static_cast<long double>(e) * e;
    return s;
}

bool finite(const Vec& x) {
    return std::all_of(x.begin(), x.end(), [](double e) { return std::isfinite(e); });
}

Prepared nnls(int m, int n) {
    auto d = std::make_shared<NnlsData>(makeNnls(m, n, 5));
    Prepared p;
    p.n = n;
    p.build = [d](SdkModel* h, int* x) {
        conic::CBuilder B{h};
        const int dims[1] = {d->n};
        const int made = admm_add_var(h, 1, dims, "x", ADMM_ATTR_NONNEG, x);
        *x = B.made(made, *x);
        const int A = B.dense({d->m, d->n}, d->A), b = B.dense({d->m}, d->b);
        const int r = B.op(admm_add_expr_sub, B.op(admm_add_expr_matmul, A, D, *x, V), E, b, D);
        B.made(admm_set_objective(h, B.fun(111, B.fun(109, r, E), E)), 0);
        return !B.failed;
    };
    p.judge = [d](const Vec& x) {
        Judgement j;
        if (!finite(x)) return j;
        const Vec r = residual(d->A, d->m, d->n, x, d->b), g = gradient(d->A, d->m, d->n, r);
        j.objErr = std::fabs(static_cast<double>(squaredNorm(r)) - d->optimum) / std::max(1.0, d->optimum);
        j.violation = 0.0;
        double k = 0.0;
        for (int i = 0; i < d->n; ++i) {
            const double xi = x[static_cast<std::size_t>(i)], gi = g[static_cast<std::size_t>(i)];
            j.violation = std::max(j.violation, -xi);
            k = std::max(k, std::fabs(xi - std::max(0.0, xi - gi)));
        }
        j.kkt = k / d->gradScale;
        return j;
    };
    return p;
}

// ---- the lasso ------------------------------------------------------------------

Prepared lasso(int m, int n) {
    auto d = std::make_shared<conic::LassoData>(conic::makeLasso(m, n, 3));
    Prepared p;
    p.n = n;
    p.build = [d](SdkModel* h, int* x) { return conic::buildLasso(h, *d, x); };
    p.judge = [d](const Vec& x) {
        Judgement j;
        if (!finite(x)) return j;
        const Vec r = residual(d->M, d->m, d->n, x, d->y), g = gradient(d->M, d->m, d->n, r);
        const double lambda = d->lambda;
        long double l1 = 0.0L, ry = 0.0L;
        double gmax = 0.0, k = 0.0;
        for (int i = 0; i < d->n; ++i) {
            const double xi = x[static_cast<std::size_t>(i)], gi = g[static_cast<std::size_t>(i)];
            l1 += std::fabs(xi);
            gmax = std::max(gmax, std::fabs(gi));
            const double z = xi - gi;
            const double soft = std::copysign(std::max(0.0, std::fabs(z) - lambda), z);
            k = std::max(k, std::fabs(xi - soft));
        }
        for (int i = 0; i < d->m; ++i) ry += static_cast<long double>(r[static_cast<std::size_t>(i)]) * d->y[static_cast<std::size_t>(i)];
        // Dual point nu = 2 s r, s making |M'nu|_inf <= lambda: the dual
        // value -|nu|^2/4 - nu'y is at most f*, so the gap bounds f(x) - f*.
        const long double rr = squaredNorm(r);
        const long double primal = rr + lambda * l1;
        const long double s = gmax > lambda ? lambda / gmax : 1.0;
        const long double dual = -s * s * rr - 2.0L * s * ry;
        j.objErr = static_cast<double>((primal - dual) / std::max(1.0L, std::fabs(primal)));
        j.kkt = k / lambda;
        return j;
    };
    return p;
}

// ---- the SOCP -------------------------------------------------------------------

Prepared socp(int n, unsigned seed = 1) {
    auto d = std::make_shared<conic::SocpData>(conic::makeSocp(n, seed));
    Prepared p;
    p.n = n;
    p.build = [d](SdkModel* h, int* x) { return conic::buildSocp(h, *d, x); };
    p.judge = [d](const Vec& x) {
        Judgement j;
        if (!finite(x)) return j;
        const conic::SocpAccuracy a = conic::socpAccuracy(*d, x);
        j.objErr = a.objectiveError;
        j.violation = std::max(0.0, a.violation);
        return j;
    };
    return p;
}

// ---- the box QP -----------------------------------------------------------------

struct BoxData {
    boxqp::Band p;
    Vec q;
    double optimum = 0.0, qScale = 1.0;
};

// q = qScale sin(0.1 i): at 30 (the sparse families' data) the optimum lies
// inside the box, at 700 about half of its coordinates are on a bound.
Prepared boxQp(int n, double qScale) {
    auto d = std::make_shared<BoxData>();
    d->p = boxqp::gram(n);
    d->q.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) d->q[static_cast<std::size_t>(i)] = qScale * std::sin(0.1 * i);
    for (double v : d->q) d->qScale = std::max(d->qScale, std::fabs(v));
    const Vec xs = boxqp::solve(d->p, d->q), pxs = boxqp::times(d->p, xs);
    long double f = 0.0L;
    for (int i = 0; i < n; ++i)
        f += (0.5L * pxs[static_cast<std::size_t>(i)] + d->q[static_cast<std::size_t>(i)]) * xs[static_cast<std::size_t>(i)];
    d->optimum = static_cast<double>(f);
    Prepared p;
    p.n = n;
    p.build = [d](SdkModel* h, int* x) {
        conic::CBuilder B{h};
        const int n = d->p.n, w = d->p.w;
        // P by rows, its band in ascending flat order.
        std::vector<int64_t> flat;
        Vec values;
        for (int i = 0; i < n; ++i)
            for (int j = std::max(0, i - w); j <= std::min(n - 1, i + w); ++j) {
                const double v = i >= j ? d->p.at(i, i - j) : d->p.at(j, j - i);
                if (v == 0.0) continue;
                flat.push_back(static_cast<int64_t>(i) * n + j);
                values.push_back(v);
            }
        const int dims[2] = {n, n};
        int P = -1, xt = -1;
        const int sparseMade = admm_add_sparse(h, 2, dims, static_cast<int>(flat.size()), flat.data(), values.data(), &P);
        P = B.made(sparseMade, P);
        *x = B.var(n, "x");
        const int transMade = admm_add_expr_trans(h, *x, V, &xt);
        xt = B.made(transMade, xt);
        const int xPx = B.op(admm_add_expr_matmul, B.op(admm_add_expr_matmul, xt, E, P, S), E, *x, V);
        const int quad = B.op(admm_add_expr_mul, B.dense({}, {0.5}), D, xPx, E);
        const int lin = B.op(admm_add_expr_matmul, B.dense({n}, d->q), D, *x, V);
        B.made(admm_set_objective(h, B.op(admm_add_expr_add, quad, E, lin, E)), 0);
        int row = -1;
        B.made(admm_add_constr(h, *x, V, ADMM_LE, B.dense({n}, Vec(static_cast<std::size_t>(n), 1.0)), D, &row), row);
        B.made(admm_add_constr(h, *x, V, ADMM_GE, B.dense({n}, Vec(static_cast<std::size_t>(n), -1.0)), D, &row), row);
        return !B.failed;
    };
    p.judge = [d](const Vec& x) {
        Judgement j;
        if (!finite(x)) return j;
        Vec g = boxqp::times(d->p, x);
        long double f = 0.0L;
        j.violation = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            f += (0.5L * g[i] + d->q[i]) * x[i];
            g[i] += d->q[i];
            j.violation = std::max(j.violation, std::fabs(x[i]) - 1.0);
        }
        j.objErr = std::fabs(static_cast<double>(f) - d->optimum) / std::max(1.0, std::fabs(d->optimum));
        j.kkt = boxqp::kktResidual(x, g) / d->qScale;
        return j;
    };
    return p;
}

// ---- cases, settings, runs ------------------------------------------------------

struct Setting {
    const char* name;
    int maxIter;       // 0: the library's default
    double threshold;  // the three termination thresholds; 0: defaults
};
constexpr Setting kDefault{"default", 0, 0.0}, kTol4{"tol1e-4", 10000, 1e-4};

struct Case {
    std::string name;
    std::vector<Setting> settings;
    std::function<Prepared()> make;
};

std::vector<Case> cases(bool large, int seeds) {
    std::vector<Case> c;
    std::vector<int> socpSizes{400, 1600, 3200};
    if (large) socpSizes.push_back(6400);
    for (int n : socpSizes)
        for (int k = 1; k <= seeds; ++k)
            c.push_back({"socp_" + std::to_string(n) + (k > 1 ? "_s" + std::to_string(k) : ""), {kDefault},
                         [n, k] { return socp(n, static_cast<unsigned>(k)); }});
    for (auto [m, n] : {std::pair{2000, 500}, {2000, 2000}, {500, 1000}, {1250, 2500}, {2500, 5000}})
        c.push_back({"lasso_" + std::to_string(m) + "x" + std::to_string(n), {kDefault}, [m, n] { return lasso(m, n); }});
    for (auto [m, n] : {std::pair{1000, 500}, {4000, 2000}, {2500, 5000}})
        c.push_back({"nnls_" + std::to_string(m) + "x" + std::to_string(n), {kDefault}, [m, n] { return nnls(m, n); }});
    for (int n : {1000, 10000, 100000}) c.push_back({"boxqp_" + std::to_string(n), {kDefault, kTol4}, [n] { return boxQp(n, 30.0); }});
    for (int n : {1000, 10000, 100000})
        c.push_back({"boxqp_active_" + std::to_string(n), {kDefault, kTol4}, [n] { return boxQp(n, 700.0); }});
    return c;
}

bool verbose = false;

struct Outcome {
    std::string error;
    int status = -1, iterations = -1;
    double seconds = NAN, setupSeconds = NAN;  // the latter: the same solve stopped after one iteration
    Judgement judged;
    bool pass = false;
};

// One solve: build through the forwarders, optimise, judge x. A positive
// `cap` overrides the setting's iteration limit.
Outcome solveOnce(const Library& lib, const Prepared& p, const Setting& s, const std::string& name, int cap = 0) {
    Outcome o;
    gCurrent = &lib;
    SdkModel* h = nullptr;
    int code = lib.create(&h, name.c_str(), nullptr, nullptr);
    auto fail = [&](const char* what, int c) {
        o.error = std::string(what) + ": " + lib.explain_err(c);
        return o;
    };
    if (code != ADMM_OKAY) return fail("admm_create", code);
    int x = -1;
    if (!p.build(h, &x)) o.error = "the model's build failed";
    if (o.error.empty() && !verbose && (code = lib.set_int_opt(h, "solver_verbosity_level", 3)) != ADMM_OKAY)
        fail("admm_set_int_opt", code);
    const int maxIter = cap > 0 ? cap : s.maxIter;
    if (o.error.empty() && maxIter && (code = lib.set_int_opt(h, "admm_max_iteration", maxIter)) != ADMM_OKAY)
        fail("admm_set_int_opt", code);
    if (o.error.empty() && s.threshold > 0)
        for (const char* opt : {"termination_absolute_error_threshold", "termination_relative_error_threshold",
                                "termination_relative_primal_dual_gap"})
            if ((code = lib.set_double_opt(h, opt, s.threshold)) != ADMM_OKAY) fail("admm_set_double_opt", code);
    if (o.error.empty() && lib.underTest && (code = bench::applyOptionOverrides(lib, h)) != ADMM_OKAY)
        fail("--set", code);
    if (o.error.empty()) {
        const char* msg = nullptr;
        // What the solver prints goes to standard error, beside the table.
        std::fflush(stdout);
        const int saved = dup(1);
        if (saved >= 0) dup2(2, 1);
        const auto t0 = std::chrono::steady_clock::now();
        code = lib.optimize(h, nullptr, nullptr, nullptr, &msg);
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
        if (code != ADMM_OKAY && verbose)
            std::fprintf(stderr, "%s: admm_optimize: %s %s\n", name.c_str(), lib.explain_err(code), msg ? msg : "");
        if (lib.get_int_attr(h, "status", &o.status) != ADMM_OKAY) o.status = -1;
        if (lib.get_int_attr(h, "numiters", &o.iterations) != ADMM_OKAY) o.iterations = -1;
        Vec sol(static_cast<std::size_t>(p.n), NAN);
        if (lib.get_var_solution(h, x, sol.data()) == ADMM_OKAY) o.judged = p.judge(sol);
        const Judgement& j = o.judged;
        auto within = [](double v) { return std::isnan(v) || v <= 1e-4; };
        o.pass = j.objErr <= 1e-4 && within(j.violation) && within(j.kkt);
    }
    lib.destroy(h);
    gCurrent = nullptr;
    return o;
}

double median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double e) { return std::isnan(e); }), v.end());
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// The runs of one library on one case and setting, summarised.
struct Summary {
    std::string error;
    int status = -1;
    bool statusVaries = false, itersVary = false, pass = false;
    double iterations = NAN, seconds = NAN, setup = NAN, msPerIter = NAN, spread = NAN;
    Judgement judged;  // of the median-time run
};

Summary summarise(const std::vector<Outcome>& runs) {
    Summary s;
    std::vector<double> t, it, setup, per;
    for (const Outcome& o : runs) {
        if (!o.error.empty()) s.error = o.error;
        t.push_back(o.seconds);
        it.push_back(o.iterations);
        setup.push_back(o.setupSeconds);
        // Where the set-up is nearly all of the time, noise can put the
        // shortened solve above the whole one: no cost is read off then.
        per.push_back(o.iterations > 1 && o.seconds > o.setupSeconds ? 1e3 * (o.seconds - o.setupSeconds) / (o.iterations - 1)
                                                                     : NAN);
        s.statusVaries |= o.status != runs.front().status;
        s.itersVary |= o.iterations != runs.front().iterations;
    }
    s.status = runs.front().status;
    s.seconds = median(t);
    s.iterations = median(it);
    s.setup = median(setup);
    s.msPerIter = median(per);
    const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    s.spread = (*hi - *lo) / s.seconds;
    // The judged figures of the run nearest the median time (they agree
    // when the runs are repeatable).
    const Outcome* mid = &runs.front();
    for (const Outcome& o : runs)
        if (std::fabs(o.seconds - s.seconds) < std::fabs(mid->seconds - s.seconds)) mid = &o;
    s.judged = mid->judged;
    s.pass = std::all_of(runs.begin(), runs.end(), [](const Outcome& o) { return o.pass; });
    return s;
}

std::string sci(double v) {
    if (std::isnan(v)) return "-";
    if (std::isinf(v)) return "inf";
    char b[16];
    std::snprintf(b, sizeof b, "%.1e", v);
    return b;
}

std::string ratio(double after, double before) {
    if (!(before > 0) || std::isnan(after)) return "-";
    char b[16];
    std::snprintf(b, sizeof b, "%.2f", after / before);
    return b;
}

constexpr const char* kCellHead = " | %2s %6s %8s %4s %7s %7s %7s %7s %7s %4s";

void printCell(const Summary& s) {
    char st[8], it[16], sec[16], spr[8], setup[16], per[16];
    std::snprintf(st, sizeof st, "%d%s", s.status, s.statusVaries ? "*" : "");
    std::snprintf(it, sizeof it, "%.0f%s", s.iterations, s.itersVary ? "*" : "");
    std::snprintf(sec, sizeof sec, "%.3f", s.seconds);
    std::snprintf(spr, sizeof spr, "%.0f%%", 100.0 * s.spread);
    std::snprintf(setup, sizeof setup, "%.3f", s.setup);
    std::snprintf(per, sizeof per, std::isnan(s.msPerIter) ? "-" : "%.3f", s.msPerIter);
    std::printf(kCellHead, st, it, sec, spr, setup, per, sci(s.judged.objErr).c_str(), sci(s.judged.violation).c_str(),
                sci(s.judged.kkt).c_str(), s.error.empty() ? (s.pass ? "pass" : "FAIL") : "ERR");
}

}  // namespace

int main(int argc, char** argv) {
    std::string library, reference, only;
    int runs = 3, seeds = 1;
    bool large = false, list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* key) -> const char* {
            const std::size_t k = std::strlen(key);
            return a.compare(0, k, key) == 0 ? argv[i] + k : nullptr;
        };
        if (const char* v = value("--library=")) library = v;
        else if (const char* v = value("--reference=")) reference = v;
        else if (const char* v = value("--only=")) only = v;
        else if (const char* v = value("--set="); v && bench::addOptionOverride(v)) continue;
        else if (const char* v = value("--runs=")) runs = std::max(3, std::atoi(v));
        else if (const char* v = value("--seeds=")) seeds = std::max(1, std::atoi(v));
        else if (a == "--large") large = true;
        else if (a == "--list") list = true;
        else if (a == "--verbose") verbose = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--library=PATH] [--reference=PATH] [--only=SUBSTRING] [--runs=N] [--seeds=S] [--set=OPTION=VALUE ...] [--large] [--list] "
                         "[--verbose]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::vector<Case> table = cases(large, seeds);
    if (list) {
        for (const Case& c : table)
            for (const Setting& s : c.settings) std::printf("%s %s\n", c.name.c_str(), s.name);
        return 0;
    }
    if (library.empty()) {
#ifdef CONIC_BENCH_LIBRARY
        library = CONIC_BENCH_LIBRARY;
#endif
        if (library.empty() || access(library.c_str(), R_OK) != 0) {
            char self[4096];
            const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
            std::string dir = len > 0 ? std::string(self, static_cast<std::size_t>(len)) : std::string(argv[0]);
            dir = dir.substr(0, dir.find_last_of('/'));
            library = dir + "/../libadmm.so";
        }
    }
    // One thread, read by the pools and OpenBLAS when a library loads.
    for (const char* var : {"ZQ_THREADPOOL_THREADS", "OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"}) setenv(var, "1", 1);
    std::vector<Library> libs;
    if (!reference.empty()) libs.push_back({reference, "before"});
    libs.push_back({library, reference.empty() ? "library" : "after"});
    libs.back().underTest = true;
    for (Library& l : libs) {
        std::string error;
        if (!load(l, error)) {
            std::fprintf(stderr, "cannot load %s: %s\n", l.path.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s: %s\n", l.label.c_str(), l.path.c_str());
    }
    // An untimed solve in each library first: the first call of a freshly
    // loaded copy pays for its lazy set-up (pools, tables), not the model.
    {
        const Prepared warm[] = {socp(100), lasso(50, 100), boxQp(100, 30.0)};
        for (const Library& l : libs)
            for (const Prepared& p : warm) solveOnce(l, p, kDefault, "warm-up");
    }
    std::printf("%d runs per library, interleaved; medians; one thread. default = the options as they come; "
                "tol1e-4 = the three termination thresholds at 1e-4, admm_max_iteration 10000\n",
                runs);
    std::printf("columns: status (* varies over runs), iterations, admm_optimize wall s, spread (max - min) / median, "
                "set-up s (the same solve stopped after one iteration), ms per further iteration ((time - set-up) / (iterations - 1); - where the set-up is all of it), "
                "objective error, violation, kkt residual, pass (all measures <= 1e-4 in every run)\n\n");
    std::printf("%-19s %-8s", "", "");
    for (const Library& l : libs) std::printf(" | %-75s", l.label.c_str());
    if (libs.size() == 2) std::printf(" | after / before");
    std::printf("\n%-19s %-8s", "case", "setting");
    for (std::size_t i = 0; i < libs.size(); ++i)
        std::printf(kCellHead, "st", "iters", "time s", "spr", "setup s", "ms/iter", "obj err", "viol", "kkt", "pass");
    if (libs.size() == 2) std::printf(" | %6s %6s %7s %7s", "time", "iters", "setup", "ms/iter");
    std::printf("\n");
    struct Row {
        std::string name, setting;
        std::vector<Summary> s;
    };
    std::vector<Row> rows;
    for (const Case& c : table) {
        std::vector<Setting> wanted;
        for (const Setting& s : c.settings)
            if (only.empty() || c.name.find(only) != std::string::npos || std::string(s.name).find(only) != std::string::npos)
                wanted.push_back(s);
        if (wanted.empty()) continue;
        Prepared p;
        try {
            p = c.make();
        } catch (const std::exception& e) {
            std::printf("%-19s cannot be made: %s\n", c.name.c_str(), e.what());
            continue;
        }
        for (const Setting& s : wanted) {
            std::printf("%-19s %-8s", c.name.c_str(), s.name);
            std::fflush(stdout);
            std::vector<std::vector<Outcome>> out(libs.size());
            for (int r = 0; r < runs; ++r)
                for (std::size_t li = 0; li < libs.size(); ++li) {
                    out[li].push_back(solveOnce(libs[li], p, s, c.name));
                    out[li].back().setupSeconds = solveOnce(libs[li], p, s, c.name, 1).seconds;
                }
            Row row{c.name, s.name, {}};
            for (std::size_t li = 0; li < libs.size(); ++li) {
                row.s.push_back(summarise(out[li]));
                printCell(row.s.back());
                if (!row.s.back().error.empty()) std::fprintf(stderr, "%s %s: %s\n", c.name.c_str(), libs[li].label.c_str(), row.s.back().error.c_str());
            }
            if (libs.size() == 2) {
                const Summary &b = row.s[0], &a = row.s[1];
                std::printf(" | %6s %6s %7s %7s", ratio(a.seconds, b.seconds).c_str(), ratio(a.iterations, b.iterations).c_str(),
                            ratio(a.setup, b.setup).c_str(), ratio(a.msPerIter, b.msPerIter).c_str());
            }
            std::printf("\n");
            std::fflush(stdout);
            rows.push_back(std::move(row));
        }
    }
    // The SOCP instances of one size together: sums of the medians.
    if (libs.size() == 2 && seeds > 1) {
        std::printf("\nSOCP instances of one size (sums of the medians; after / before):\n");
        std::vector<std::string> sizes;
        for (const Row& r : rows) {
            if (r.name.rfind("socp_", 0) != 0) continue;
            const std::string size = r.name.substr(0, r.name.find('_', 5));
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        }
        for (const std::string& size : sizes) {
            double itA = 0, itB = 0, tA = 0, tB = 0;
            int count = 0, faster = 0, passA = 0, passB = 0;
            for (const Row& r : rows) {
                if (r.name != size && r.name.rfind(size + "_s", 0) != 0) continue;
                const Summary &b = r.s[0], &a = r.s[1];
                itA += a.iterations, itB += b.iterations, tA += a.seconds, tB += b.seconds;
                ++count, faster += a.seconds < b.seconds, passA += a.pass, passB += b.pass;
            }
            std::printf("  %-10s %d instances: iterations %.0f / %.0f = %s, time %.3f / %.3f s = %s, faster on %d, "
                        "pass %d / %d\n",
                        size.c_str(), count, itA, itB, ratio(itA, itB).c_str(), tA, tB, ratio(tA, tB).c_str(), faster, passA,
                        passB);
        }
    }
    // The targets of the block solver's rework, read off the rows.
    std::printf("\ntargets (library under test):\n");
    for (const Row& r : rows) {
        const Summary& a = r.s.back();
        if (r.name == "socp_3200" && r.setting == std::string("default"))
            std::printf("  socp_3200 stops on its own within 1e-4 in fewer than 375 iterations (the conic peer's): status %d, "
                        "%.0f iterations, %s\n",
                        a.status, a.iterations, a.status == 1 && a.pass && a.iterations < 375 ? "met" : "NOT met");
        if (r.name.rfind("boxqp_", 0) == 0 && r.name.find("active") == std::string::npos && r.setting == std::string("tol1e-4"))
            std::printf("  %s within 50 iterations to 1e-4: status %d, %.0f iterations, %s\n", r.name.c_str(), a.status,
                        a.iterations, a.pass && a.iterations <= 50 ? "met" : "NOT met");
    }
    return 0;
}
