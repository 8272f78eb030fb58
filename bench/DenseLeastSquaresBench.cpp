// Dense least-squares families from the admm_add_* calls to the solution:
// lasso 0.5 sum(square(A x - b)) + lambda norm1(x) and nonnegative least
// squares 0.5 sum(square(A x - b)), x >= 0, with A dense m x n. Only the C
// interface is used, so the same file measures an older build side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "admm.h"

namespace {

constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D;

int num(SdkModel* h, double x) {
    int one[1] = {1}, idx = -1;
    admm_add_dense(h, 0, one, &x, &idx);
    return idx;
}

int expr2(int (*f)(SdkModel*, int, int, int, int, int*), SdkModel* h, int a, int ka, int b, int kb) {
    int i = -1;
    f(h, a, ka, b, kb, &i);
    return i;
}

int fun1(SdkModel* h, int code, int a, int ka) {
    int i = -1;
    admm_add_unary_fun(h, code, a, ka, &i);
    return i;
}

// Builds and solves one model; lasso when lambda > 0, else NNLS.
void solveDense(int m, int n, double lambda) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> a(static_cast<std::size_t>(m) * n), b(static_cast<std::size_t>(m));
    for (double& v : a) v = g(rng);
    for (double& v : b) v = g(rng);
    SdkModel* h = nullptr;
    admm_create(&h, "dense", nullptr, nullptr);
    admm_set_int_opt(h, "admm_max_iteration", 200);
    int dims[2] = {m, n}, bd[1] = {m}, xd[1] = {n}, ai = -1, bi = -1, x = -1;
    admm_add_dense(h, 2, dims, a.data(), &ai);
    admm_add_dense(h, 1, bd, b.data(), &bi);
    admm_add_var(h, 1, xd, "x", lambda > 0 ? 0 : ADMM_ATTR_NONNEG, &x);
    const int r = expr2(admm_add_expr_sub, h, expr2(admm_add_expr_matmul, h, ai, D, x, V), E, bi, D);
    int obj = expr2(admm_add_expr_mul, h, num(h, 0.5), D, fun1(h, 111, fun1(h, 109, r, E), E), E);
    if (lambda > 0) obj = expr2(admm_add_expr_add, h, obj, E, expr2(admm_add_expr_mul, h, num(h, lambda), D, fun1(h, 103, x, V), E), E);
    admm_set_objective(h, obj);
    const char* msg = nullptr;
    admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    admm_destroy(h);
}

void BM_Lasso(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = 2 * m;
    for (auto _ : state) solveDense(m, n, 0.1);
}

void BM_Nnls(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), m = 2 * n;
    for (auto _ : state) solveDense(m, n, 0.0);
}

BENCHMARK(BM_Lasso)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_Nnls)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
