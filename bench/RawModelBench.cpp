// Set-up costs of the raw model at 1e4 and 1e5 one-element variables joined
// by scalar rows: normalisation, and the two-block decomposition (index maps,
// sorts and prefix sums, so both grow near-linearly). Between the two sizes
// the model outgrows the caches, which adds to the ratio; past that point
// (add Arg(300'000)) the time grows in proportion. Beside them, the bound indicator's
// projection over 1e6 bounded elements and a plain clamp loop over the same
// bounds, in the same run: the projection should stay within 1.2x of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "prox/BasicPFun.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/DecomposedModel.h"
#include "rawmodel/RawModel.h"
#include "linear/Constraint.h"

namespace {

using namespace zq;

// n one-element variables, half labelled 0 and half 1, a square term on
// each, and the scalar rows x_i - 2 z_i == 1 joining them in pairs.
RawModel pairedModel(int n) {
    RawModel m;
    const int half = n / 2;
    std::vector<Var> xs, zs;
    xs.reserve(static_cast<std::size_t>(half));
    zs.reserve(static_cast<std::size_t>(half));
    for (int i = 0; i < half; ++i) {
        xs.emplace_back(Memory("x" + std::to_string(i), 1));
        zs.emplace_back(Memory("z" + std::to_string(i), 1));
    }
    for (int i = 0; i < half; ++i) {
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, xs[i]));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, zs[i]));
        m.setVarIndex(xs[i].memory(), 0);
        m.setVarIndex(zs[i].memory(), 1);
        m.addConstraint(std::vector<LinTerm>{LinTerm(xs[i], 1.0), LinTerm(zs[i], -2.0)}, kSenseEqual, 1.0);
    }
    return m;
}

void BM_Normalize(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const RawModel source = pairedModel(n);
    for (auto _ : state) {
        state.PauseTiming();
        RawModel m = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.normalize());
        state.PauseTiming();
        m = RawModel();  // destruction is not timed
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_Normalize)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_Decompose(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RawModel source = pairedModel(n);
    source.normalize();
    for (auto _ : state) {
        state.PauseTiming();
        RawModel copy = source;
        state.ResumeTiming();
        DecomposedModel d(std::move(copy));
        d.decompose();
        benchmark::DoNotOptimize(d.numConstraintRows());
        state.PauseTiming();
        d = DecomposedModel();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_Decompose)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

constexpr int kBounded = 1'000'000;

struct BoundData {
    std::vector<double> lower, upper, start;
};

const BoundData& boundData() {
    static const BoundData d = [] {
        BoundData b;
        std::mt19937 rng(3);
        std::normal_distribution<double> g(0, 1);
        for (int i = 0; i < kBounded; ++i) {
            const double c = g(rng);
            b.lower.push_back(c - 0.5);
            b.upper.push_back(c + 0.5);
            b.start.push_back(2.0 * g(rng));
        }
        return b;
    }();
    return d;
}

void BM_ClampLoop(benchmark::State& state) {
    const auto& d = boundData();
    std::vector<double> x = d.start;
    for (auto _ : state) {
        const double* lo = d.lower.data();
        const double* hi = d.upper.data();
        double* v = x.data();
        for (int i = 0; i < kBounded; ++i) {
            double e = v[i];
            if (lo[i] > e) e = lo[i];
            if (hi[i] < e) e = hi[i];
            v[i] = e;
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClampLoop)->Unit(benchmark::kMicrosecond);

void BM_BoundProjection(benchmark::State& state) {
    const auto& d = boundData();
    const VarBoundIndicator f(Var(Memory("x", kBounded)), d.lower, d.upper);
    const auto prox = f.getDVecProxFun();
    std::vector<double> x = d.start;
    for (auto _ : state) {
        prox(1.0, x.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BoundProjection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
