// Bound propagation on the chain x[0] = 1, x[i+1] - x[i] = 0 (every fixing
// makes the next constraint a single-term equality) at 1e4 and 1e5 rows, and
// unused-element removal over 1e3 and 1e4 partly used variables. Both should
// grow near-linearly; the copy of the same model, timed beside them, is the
// linear reference. Freeing the models is left out of every timing.
#include <benchmark/benchmark.h>

#include <memory>

#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "transfer/PresolvePasses.h"
#include "util/AdmmSettings.h"

namespace {

using namespace zq;

RawModel chainModel(int n) {
    RawModel m;
    const Var x(Memory("x", n));
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
    m.constraints.reserve(static_cast<std::size_t>(n));
    m.constraints.push_back(Constraint({LinTerm(x.getAt(0, 0))}, 0, 1.0));
    for (int i = 0; i + 1 < n; ++i)
        m.constraints.push_back(Constraint({LinTerm(x.getAt(i + 1, 0)), LinTerm(x.getAt(i, 0), -1.0)}, 0, 0.0));
    return m;
}

// Variables of four elements used at elements 0 and 2 only.
RawModel partlyUsedModel(int n) {
    RawModel m;
    for (int k = 0; k < n; ++k) {
        const Var x(Memory("x" + std::to_string(k), 4));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x.getAt(0, 0)));
        m.constraints.push_back(Constraint({LinTerm(x.getAt(0, 0)), LinTerm(x.getAt(2, 0))}, 1, 1.0));
    }
    m.syncVarIndexMap();
    return m;
}

void BM_PropagateChain(benchmark::State& state) {
    const AdmmSettings settings;
    const RawModel source = chainModel(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<RawModel>(source);
        auto pass = std::make_unique<PropagateTrans>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(pass->apply(*m, settings));
        state.PauseTiming();  // freeing the model and the table is not the pass's work
        if (!m->constraints.empty()) state.SkipWithError("chain not fully fixed");
        m.reset();
        pass.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropagateChain)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_CopyChainReference(benchmark::State& state) {
    const RawModel source = chainModel(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto m = std::make_unique<RawModel>(source);
        benchmark::DoNotOptimize(m->constraints.data());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyChainReference)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_RemoveUnusedVars(benchmark::State& state) {
    const AdmmSettings settings;
    const RawModel source = partlyUsedModel(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<RawModel>(source);
        auto pass = std::make_unique<RemoveUnUsedVarTrans>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(pass->apply(*m, settings));
        state.PauseTiming();
        if (pass->subVars.size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("not every variable shrunk");
        m.reset();
        pass.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RemoveUnusedVars)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_CopyPartlyUsedReference(benchmark::State& state) {
    const RawModel source = partlyUsedModel(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto m = std::make_unique<RawModel>(source);
        benchmark::DoNotOptimize(m->constraints.data());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyPartlyUsedReference)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
