// Read-back to raw model of n unnamed scalar variables joined by one
// constraint sum(vstack(x_1, ..., x_n)) == 1 with the objective
// sum(square(vstack(...))), the model built through the C interface; the
// time should grow about linearly in n. After the runs the growth of the
// time per doubling of n is printed next to the 2.5x bound.
#include <benchmark/benchmark.h>

#include <vector>

#include "DoublingReporter.h"
#include "admm.h"
#include "sdk/OptimizeRun.h"

namespace {

SdkModel* buildModel(int n) {
    SdkModel* h = nullptr;
    admm_create(&h, "bench", nullptr, nullptr);
    std::vector<int> idx(static_cast<std::size_t>(n)), kinds(static_cast<std::size_t>(n), ADMM_KIND_V);
    int one[] = {1};
    for (int i = 0; i < n; ++i) admm_add_var(h, 1, one, nullptr, 0, &idx[static_cast<std::size_t>(i)]);
    int st = -1, s = -1, sq = -1, obj = -1, rhs = -1, c = -1;
    admm_add_variadic_fun(h, 901, n, idx.data(), kinds.data(), &st);
    admm_add_unary_fun(h, 111, st, ADMM_KIND_E, &s);
    const double v = 1.0;
    admm_add_dense(h, 0, one, &v, &rhs);
    admm_add_constr(h, s, ADMM_KIND_E, 1, rhs, ADMM_KIND_D, &c);
    admm_add_unary_fun(h, 109, st, ADMM_KIND_E, &sq);
    admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &obj);
    admm_set_objective(h, obj);
    return h;
}

void BM_ReadBackToRawModel(benchmark::State& state) {
    SdkModel* h = buildModel(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(zq::translateModel(h));
    state.SetComplexityN(state.range(0));
    admm_destroy(h);
}

}  // namespace

// Three timed runs per size; the growth per doubling is what matters.
BENCHMARK(BM_ReadBackToRawModel)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->Complexity();

int main(int argc, char** argv) {
    benchutil::DoublingReporter reporter({"BM_ReadBackToRawModel"});
    return benchutil::runInterleaved(argc, argv, reporter);
}
