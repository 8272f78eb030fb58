// Building an N-term linear form one operation at a time, each operation
// ending in the form's normalisation, against adding the terms and
// normalising once. Arguments: the number of terms. The time per term should
// not grow with N; BM_PerTermFlatness compares 256 and 16,384 terms side by
// side (cases: distinct variables, elements, batched).
#include <benchmark/benchmark.h>

#include <chrono>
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

// ---- flatness: 256 against 16,384 terms in one run -------------------------------

// One sum of n terms in the way `which` names (the three cases above).
void buildSum(int which, const std::vector<zq::Var>& vars, const zq::Memory& m, int n) {
    zq::Linear f;
    for (int i = 0; i < n; ++i) {
        if (which == 0) {
            zq::Linear t;
            t.addVar(vars[static_cast<std::size_t>(i)], 1.0 + i);
            f += t;
        } else if (which == 1) {
            zq::Linear t(zq::Var(m, std::pair<long, long>(i, i + 1)));
            t.constant = 0.5;
            f += t;
        } else {
            f.addVar(vars[static_cast<std::size_t>(i)], 1.0 + i);
        }
    }
    if (which == 2) f.simplify();
    benchmark::DoNotOptimize(f.terms.data());
}

// 256 and 16,384 terms timed alternately in every iteration (the small sum
// 64 times, so both take about as long), so load on the machine hits both
// alike. per_term_ratio is the time per term at 16,384 over that at 256; it
// should stay below 1.5.
void BM_PerTermFlatness(benchmark::State& state) {
    constexpr int small = 256, large = 16384, smallRuns = large / small;
    const int which = static_cast<int>(state.range(0));
    const std::vector<zq::Var> vars = scalarVars(large);
    const zq::Memory m("x", large);
    buildSum(which, vars, m, small);  // warm both, untimed
    buildSum(which, vars, m, large);
    using Clock = std::chrono::steady_clock;
    double ts = 0, tl = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < smallRuns; ++k) buildSum(which, vars, m, small);
        const auto t1 = Clock::now();
        buildSum(which, vars, m, large);
        const auto t2 = Clock::now();
        ts += std::chrono::duration<double>(t1 - t0).count();
        tl += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double iters = static_cast<double>(state.iterations());
    state.counters["small_ns_per_term"] = ts * 1e9 / (iters * smallRuns * small);
    state.counters["large_ns_per_term"] = tl * 1e9 / (iters * large);
    state.counters["per_term_ratio"] = tl / ts;
}
BENCHMARK(BM_PerTermFlatness)
    ->ArgName("case")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
