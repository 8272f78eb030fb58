// Building an N-term linear form one operation at a time, each operation
// ending in the form's normalisation, against adding the terms and
// normalising once. Arguments: the number of terms. The time per term should
// not grow with N.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "linear/LinCoefTable.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"

namespace {

std::vector<zq::Var> scalarVars(int n) {
    std::vector<zq::Var> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.emplace_back(zq::Memory("v", 1));
    return out;
}

// f += a_i * v_i with a fresh variable each time.
void BM_SumOfDistinctVariables(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<zq::Var> vars = scalarVars(n);
    for (auto _ : state) {
        zq::Linear f;
        for (int i = 0; i < n; ++i) {
            zq::Linear t;
            t.addVar(vars[static_cast<std::size_t>(i)], 1.0 + i);
            f += t;
        }
        benchmark::DoNotOptimize(f.terms.data());
    }
    state.counters["per_term_ns"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SumOfDistinctVariables)->RangeMultiplier(4)->Range(256, 16384)->Unit(benchmark::kMillisecond);

// f += x_i over the elements of one vector variable, plus a constant each time.
void BM_SumOfElements(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const zq::Memory m("x", n);
    for (auto _ : state) {
        zq::Linear f;
        for (int i = 0; i < n; ++i) {
            zq::Linear t(zq::Var(m, std::pair<long, long>(i, i + 1)));
            t.constant = 0.5;
            f += t;
        }
        benchmark::DoNotOptimize(f.terms.data());
    }
    state.counters["per_term_ns"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SumOfElements)->RangeMultiplier(4)->Range(256, 16384)->Unit(benchmark::kMillisecond);

// The same sum with the terms added first and one normalisation at the end.
void BM_SumBatched(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<zq::Var> vars = scalarVars(n);
    for (auto _ : state) {
        zq::Linear f;
        for (int i = 0; i < n; ++i) f.addVar(vars[static_cast<std::size_t>(i)], 1.0 + i);
        f.simplify();
        benchmark::DoNotOptimize(f.terms.data());
    }
    state.counters["per_term_ns"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SumBatched)->RangeMultiplier(4)->Range(256, 16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
