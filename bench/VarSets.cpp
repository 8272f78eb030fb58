// Set-up costs of variable sets: adding N element views of one variable to a
// set, asking set questions over N parts, and laying N parts out in an
// auxiliary variable. Every case should scale as N log N.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
