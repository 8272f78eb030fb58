// How closely the time limit bounds a run whose front end (tree building,
// analysis, translation) takes long: a dense LP, max sum(x) s.t. A x <= 10,
// x >= 0 with A n x n, n = 1000, through admm_optimize with a limit of 20,
// 100 and 300 ms, each shorter than the front end. Beside it, in the same
// run, the run with the limit off and one iteration (front end, solver
// set-up and that iteration).
//
// Counters: seconds (wall time of admm_optimize, mean), status, and for the
// limited runs overshoot = seconds - limit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "admm.h"

namespace {

constexpr int kN = 1000;

struct DenseLp {
    SdkModel* h = nullptr;
    DenseLp() {
        admm_create(&h, "late", nullptr, nullptr);
        const int n = kN;
        std::mt19937 g(7);
        std::uniform_real_distribution<double> entry(0.5, 1.5);
        std::vector<double> a(static_cast<size_t>(n) * n);
        for (double& e : a) e = entry(g);
        const int dims[2] = {n, n}, vdims[1] = {n};
        int x = -1, A = -1, ax = -1, b = -1, zero = -1, sum = -1, row = -1;
        admm_add_var(h, 1, vdims, "x", 0, &x);
        admm_add_dense(h, 2, dims, a.data(), &A);
        admm_add_expr_matmul(h, A, ADMM_KIND_D, x, ADMM_KIND_V, &ax);
        const std::vector<double> ten(static_cast<size_t>(n), 10.0);
        admm_add_dense(h, 1, vdims, ten.data(), &b);
        admm_add_constr(h, ax, ADMM_KIND_E, ADMM_LE, b, ADMM_KIND_D, &row);
        const double z = 0.0;
        admm_add_dense(h, 0, nullptr, &z, &zero);
        admm_add_constr(h, x, ADMM_KIND_V, ADMM_GE, zero, ADMM_KIND_D, &row);
        admm_add_unary_fun(h, 111, x, ADMM_KIND_V, &sum);
        admm_set_objective(h, sum);
        admm_set_int_opt(h, "admm_max_iteration", 1);
        admm_set_int_opt(h, "solver_verbosity_level", 3);
        admm_set_minsense(h, 0);
    }
    ~DenseLp() { admm_destroy(h); }
};

void run(benchmark::State& state, double limit) {
    DenseLp lp;
    if (limit > 0) admm_set_double_opt(lp.h, "solver_max_time_limit", limit);
    double total = 0;
    int status = -1, count = 0;
    for (auto _ : state) {
        const char* msg = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        admm_optimize(lp.h, nullptr, nullptr, nullptr, &msg);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++count;
        admm_get_int_attr(lp.h, "status", &status);
    }
    const double seconds = count ? total / count : 0.0;
    state.counters["seconds"] = seconds;
    state.counters["status"] = status;
    if (limit > 0) state.counters["overshoot"] = seconds - limit;
}

// Argument: the limit in milliseconds.
void BM_LimitedRun(benchmark::State& state) { run(state, static_cast<double>(state.range(0)) / 1000.0); }
BENCHMARK(BM_LimitedRun)->Arg(20)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WholeRunOneIteration(benchmark::State& state) { run(state, 0.0); }
BENCHMARK(BM_WholeRunOneIteration)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
