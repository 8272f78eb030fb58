// Cost of growing value expressions one operand at a time, and of reading a
// slice's storage ranges.
#include <benchmark/benchmark.h>

#include "expr/Param.h"
#include "vars/SliceRange.h"
#include "matrix/ValueAlgebra.h"

namespace {

// sum = sum + c_k for N constant columns: should grow linearly in N.
void BM_GrowingConstantSum(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        zq::ValuePtr sum = std::make_shared<zq::OneColMatrixValue>(std::vector<double>{1, 2, 3});
        for (int k = 1; k < n; ++k)
            sum = zq::plus(sum, zq::ValuePtr(std::make_shared<zq::OneColMatrixValue>(std::vector<double>{1, 0, 1})));
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_GrowingConstantSum)->RangeMultiplier(4)->Range(64, 16384)->Complexity();

// The same with parameter terms (no folding is possible).
void BM_GrowingParamSum(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        zq::ValuePtr sum = std::make_shared<zq::OneColMatrixParam>("p", 3);
        for (int k = 1; k < n; ++k)
            sum = zq::plus(sum, zq::ValuePtr(std::make_shared<zq::OneColMatrixParam>("q", 3)));
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_GrowingParamSum)->RangeMultiplier(4)->Range(64, 16384)->Complexity();

// Storage ranges of every other column of an n x n matrix.
void BM_SliceRanges(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::SliceRange s;
    s.push(0, n, 1, 1);
    s.push(0, n, 2, 1);
    for (auto _ : state) benchmark::DoNotOptimize(zq::sliceIndexRanges({n, n}, s));
    state.SetComplexityN(n);
}
BENCHMARK(BM_SliceRanges)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
