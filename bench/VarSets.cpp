// Set-up costs of variable sets: adding N element views of one variable to a
// set, asking set questions over N parts, and laying N parts out in an
// auxiliary variable. Every case should scale as N log N; BM_GrowthVsNLogN
// times 4,096 and 65,536 parts side by side (cases in the order above:
// add, overlap, distinct, contain, layout).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "vars/AuxLayout.h"
#include "vars/VarIndexMap.h"

namespace {

using namespace zq;

// N single elements of one storage, every other element, in a scattered order
// so no two neighbours in the list touch.
std::vector<Var> scatteredElements(const Memory& m, std::int64_t n) {
    std::vector<Var> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t slot = (k * 7919) % n;  // 7919 is prime: a permutation for these n
        const auto i = static_cast<std::uint64_t>(2 * slot);
        out.emplace_back(m, RangeList{{i, i + 1}});
    }
    return out;
}

void BM_VarIndexMapAdd(benchmark::State& state) {
    const Memory m("x", static_cast<std::int32_t>(2 * state.range(0)));
    const std::vector<Var> vars = scatteredElements(m, state.range(0));
    for (auto _ : state) {
        VarIndexMap map;
        for (const auto& v : vars) map.add(v);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_VarIndexMapAdd)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

void BM_HasOverlappingVars(benchmark::State& state) {
    const Memory m("x", static_cast<std::int32_t>(2 * state.range(0)));
    const std::vector<Var> vars = scatteredElements(m, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(hasOverlappingVars(vars));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HasOverlappingVars)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

void BM_AllElementsDistinct(benchmark::State& state) {
    const Memory m("x", static_cast<std::int32_t>(2 * state.range(0)));
    const std::vector<Var> vars = scatteredElements(m, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(allElementsDistinct(vars));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AllElementsDistinct)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

void BM_ContainOverManyParts(benchmark::State& state) {
    const Memory m("x", static_cast<std::int32_t>(2 * state.range(0)));
    const std::vector<Var> vars = scatteredElements(m, state.range(0));
    // Every element the parts hold, as one Var of N ranges.
    RangeList all;
    for (std::int64_t k = 0; k < state.range(0); ++k)
        all.emplace_back(static_cast<std::uint64_t>(2 * k), static_cast<std::uint64_t>(2 * k + 1));
    const Var v(m, all);
    for (auto _ : state) benchmark::DoNotOptimize(contain(vars, v));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ContainOverManyParts)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

void BM_BuildAuxLayoutAndMapBack(benchmark::State& state) {
    const Memory m("x", static_cast<std::int32_t>(2 * state.range(0)));
    const std::vector<Var> vars = scatteredElements(m, state.range(0));
    for (auto _ : state) {
        const AuxLayout layout = buildAuxLayout(vars);
        benchmark::DoNotOptimize(layout.toAuxVar(vars.back()));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildAuxLayoutAndMapBack)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

// ---- growth from 4,096 to 65,536 parts, against N log N ------------------------

// Everything one case needs at one size, built before timing.
struct Data {
    Memory memory;
    std::vector<Var> vars;
    Var all;  // every element the parts hold
    explicit Data(std::int64_t n)
        : memory("x", static_cast<std::int32_t>(2 * n)), vars(scatteredElements(memory, n)) {
        RangeList list;
        for (std::int64_t k = 0; k < n; ++k)
            list.emplace_back(static_cast<std::uint64_t>(2 * k), static_cast<std::uint64_t>(2 * k + 1));
        all = Var(memory, list);
    }
};

void runCase(int which, const Data& d) {
    switch (which) {
        case 0: {
            VarIndexMap map;
            for (const auto& v : d.vars) map.add(v);
            benchmark::DoNotOptimize(map.size());
            break;
        }
        case 1: benchmark::DoNotOptimize(hasOverlappingVars(d.vars)); break;
        case 2: benchmark::DoNotOptimize(allElementsDistinct(d.vars)); break;
        case 3: benchmark::DoNotOptimize(contain(d.vars, d.all)); break;
        default: {
            const AuxLayout layout = buildAuxLayout(d.vars);
            benchmark::DoNotOptimize(layout.toAuxVar(d.vars.back()));
        }
    }
}

// The small and the large size timed alternately in every iteration (the
// small one 16 times, so both take about as long), so load on the machine
// hits both alike. growth_vs_nlogn is the measured growth over the N log N
// growth (65536 * 16 / (4096 * 12) = 21.3); it should stay below 1.5.
void BM_GrowthVsNLogN(benchmark::State& state) {
    constexpr std::int64_t small = 4096, large = 65536;
    constexpr int smallRuns = 16;
    const int which = static_cast<int>(state.range(0));
    const Data ds(small), dl(large);
    runCase(which, ds);  // first touch of both, untimed
    runCase(which, dl);
    using Clock = std::chrono::steady_clock;
    double ts = 0, tl = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < smallRuns; ++k) runCase(which, ds);
        const auto t1 = Clock::now();
        runCase(which, dl);
        const auto t2 = Clock::now();
        ts += std::chrono::duration<double>(t1 - t0).count() / smallRuns;
        tl += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double nlogn = (65536.0 * 16.0) / (4096.0 * 12.0);
    state.counters["growth"] = tl / ts;
    state.counters["growth_vs_nlogn"] = tl / ts / nlogn;
}
BENCHMARK(BM_GrowthVsNLogN)
    ->ArgName("case")
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
