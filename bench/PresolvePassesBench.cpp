// Growth of the presolve passes and of the raw-model operations they lean on,
// at 1e4, 1e5 and (where it runs in seconds) 1e6 rows or variables:
//   - bound propagation on the chain x[0] = 1, x[i+1] - x[i] = 0 (every fixing
//     makes the next constraint a single-term equality);
//   - unused-element removal over partly used variables;
//   - constraint stacking and inequality elimination;
//   - RawModel::propagateBounds (substitution of n fixed elements into the
//     constraints that use them), the collection of unconstrained parts, the
//     coefficient test and the removal of isolated constraints (also with n
//     bounds on the elements of one storage).
// Each should grow near-linearly. The linear references run in the same
// program at the same sizes: the copy of the model (allocation and memory
// traffic of the same objects) and a sweep that reads every term's view once
// (the cost of touching each scattered term). Between 1e4 and 1e5 the models
// outgrow the caches, which adds to every ratio, the references' included;
// compare a pass's ratio with its reference's. Freeing the models is left out
// of every timing. The 1e6 sizes take a few seconds each; skip them with
// --benchmark_filter=-/1000000$.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "prox/BasicPFun.h"
#include "prox/vector/VecVarNorms.h"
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

// n three-element variables under norms, each in one constraint 2 v_k + w_k = 0
// over a variable w_k of its own, and an isolated bound u_k <= 1 on a third
// when k is even; the odd half of the v_k is left out of every constraint.
RawModel normModel(int n) {
    RawModel m;
    for (int k = 0; k < n; ++k) {
        const Var v(Memory("v" + std::to_string(k), 3));
        const Var w(Memory("w" + std::to_string(k), 3));
        const Var u(Memory("u" + std::to_string(k), 3));
        m.addProximalFunction(std::make_shared<VecVarL2Norm>(v));
        if (k % 2 == 0) {
            m.constraints.push_back(Constraint({LinTerm(v, 2.0), LinTerm(w, 1.0)}, 0, 0.0));
            m.constraints.push_back(Constraint({LinTerm(u)}, 1, 1.0));
        }
    }
    return m;
}

// Runs `work` on a fresh copy of `source` per iteration; the copy and its
// freeing are not timed.
template <class Work>
void onCopies(benchmark::State& state, const RawModel& source, Work work) {
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<RawModel>(source);
        state.ResumeTiming();
        work(*m);
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void copyReference(benchmark::State& state, const RawModel& source) {
    for (auto _ : state) {
        auto m = std::make_unique<RawModel>(source);
        benchmark::DoNotOptimize(m->constraints.data());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Visits every term's view once (its first element), allocating nothing.
void sweepReference(benchmark::State& state, const RawModel& source) {
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const Constraint& c : source.constraints)
            for (const LinTerm& t : c.body.terms)
                if (t.x.hasView()) sum += t.x.view->firstIndex() + t.x.memory().keyWord();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

#define SIZES ->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
#define SIZES_SMALL ->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)

// ---- bound propagation on a chain --------------------------------------------------

void BM_PropagateChain(benchmark::State& state) {
    const AdmmSettings settings;
    const RawModel source = chainModel(static_cast<int>(state.range(0)));
    std::size_t left = 0;
    onCopies(state, source, [&](RawModel& m) {
        auto pass = std::make_unique<PropagateTrans>();
        benchmark::DoNotOptimize(pass->apply(m, settings));
        state.PauseTiming();  // freeing the table is not the pass's work
        left = m.constraints.size();
        pass.reset();
        state.ResumeTiming();
    });
    if (left != 0) state.SkipWithError("chain not fully fixed");
}
BENCHMARK(BM_PropagateChain) SIZES;

void BM_CopyChainReference(benchmark::State& state) {
    copyReference(state, chainModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CopyChainReference) SIZES;

void BM_SweepChainReference(benchmark::State& state) {
    sweepReference(state, chainModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SweepChainReference) SIZES;

// RawModel::propagateBounds with every element of the chain fixed: each
// constraint is substituted once and then drops out.
void BM_RawPropagateBounds(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const RawModel source = chainModel(n);
    FixedVarMap fixed;
    const Var x = source.constraints.front().body.terms.front().x;
    for (int i = 0; i < n; ++i) fixed.emplace(Var(x.memory(), RangeList{IndexRange(i, i + 1)}, 1, 1), 1.0);
    std::size_t left = 0;
    onCopies(state, source, [&](RawModel& m) {
        benchmark::DoNotOptimize(m.propagateBounds(fixed));
        left = m.constraints.size();
    });
    if (left != 0) state.SkipWithError("constraints left");
}
BENCHMARK(BM_RawPropagateBounds) SIZES;

// ---- unused elements ------------------------------------------------------------------

void BM_RemoveUnusedVars(benchmark::State& state) {
    const AdmmSettings settings;
    const RawModel source = partlyUsedModel(static_cast<int>(state.range(0)));
    std::size_t shrunk = 0;
    onCopies(state, source, [&](RawModel& m) {
        auto pass = std::make_unique<RemoveUnUsedVarTrans>();
        benchmark::DoNotOptimize(pass->apply(m, settings));
        state.PauseTiming();
        shrunk = pass->subVars.size();
        pass.reset();
        state.ResumeTiming();
    });
    if (shrunk != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not every variable shrunk");
}
BENCHMARK(BM_RemoveUnusedVars) SIZES;

void BM_CopyPartlyUsedReference(benchmark::State& state) {
    copyReference(state, partlyUsedModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CopyPartlyUsedReference) SIZES;

void BM_SweepPartlyUsedReference(benchmark::State& state) {
    sweepReference(state, partlyUsedModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SweepPartlyUsedReference) SIZES;

// ---- constraint merging and inequality elimination -------------------------------------

// Per k: two inequalities over x_k[0], x_k[2] (stacked into one) and an
// equality over x_k[1], x_k[3] (left alone).
RawModel mergeableModel(int n) {
    RawModel m;
    for (int k = 0; k < n; ++k) {
        const Var x(Memory("x" + std::to_string(k), 4));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        m.constraints.push_back(Constraint({LinTerm(x.getAt(0, 0)), LinTerm(x.getAt(2, 0))}, 1, 1.0));
        m.constraints.push_back(Constraint({LinTerm(x.getAt(0, 0), 2.0), LinTerm(x.getAt(2, 0))}, 1, 3.0));
        m.constraints.push_back(Constraint({LinTerm(x.getAt(1, 0)), LinTerm(x.getAt(3, 0), -1.0)}, 0, 0.0));
    }
    return m;
}

void BM_MergeMultiConstr(benchmark::State& state) {
    const AdmmSettings settings;
    const RawModel source = mergeableModel(static_cast<int>(state.range(0)));
    std::size_t left = 0;
    onCopies(state, source, [&](RawModel& m) {
        MergeMultiConstrTrans pass;
        benchmark::DoNotOptimize(pass.apply(m, settings));
        left = m.constraints.size();
    });
    if (left != static_cast<std::size_t>(2 * state.range(0))) state.SkipWithError("groups not stacked");
}
BENCHMARK(BM_MergeMultiConstr) SIZES_SMALL;

void BM_EliminateIeq(benchmark::State& state) {
    const AdmmSettings settings;
    const RawModel source = mergeableModel(static_cast<int>(state.range(0)));
    std::size_t left = 0;
    onCopies(state, source, [&](RawModel& m) {
        EliminateIeqTrans pass;
        benchmark::DoNotOptimize(pass.apply(m, settings));
        left = m.constraints.size();
    });
    if (left != static_cast<std::size_t>(3 * state.range(0))) state.SkipWithError("inequalities left");
}
BENCHMARK(BM_EliminateIeq) SIZES_SMALL;

void BM_CopyMergeableReference(benchmark::State& state) {
    copyReference(state, mergeableModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CopyMergeableReference) SIZES_SMALL;

// ---- queries and the isolated-constraint removal ---------------------------------------

void BM_UnconstrainedVarParts(benchmark::State& state) {
    const RawModel source = normModel(static_cast<int>(state.range(0)));
    std::size_t parts = 0;
    for (auto _ : state) {
        parts = source.unconstrainedVarParts().size();
        benchmark::DoNotOptimize(parts);
    }
    if (parts != static_cast<std::size_t>(state.range(0) / 2)) state.SkipWithError("wrong part count");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnconstrainedVarParts) SIZES;

void BM_HasSimpleCoefficients(benchmark::State& state) {
    const RawModel source = normModel(static_cast<int>(state.range(0)));
    bool simple = false;
    for (auto _ : state) {
        simple = source.hasSimpleCoefficients();
        benchmark::DoNotOptimize(simple);
    }
    if (!simple) state.SkipWithError("model expected simple");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HasSimpleCoefficients) SIZES;

void BM_RemoveIsolatedConstraints(benchmark::State& state) {
    const RawModel source = normModel(static_cast<int>(state.range(0)));
    std::size_t left = 0;
    onCopies(state, source, [&](RawModel& m) {
        m.removeIsolatedVarConstraints();
        left = m.constraints.size();
    });
    if (left != static_cast<std::size_t>((state.range(0) + 1) / 2)) state.SkipWithError("isolated bounds left");
}
BENCHMARK(BM_RemoveIsolatedConstraints) SIZES;

// n bounds x[i] <= 1 on the elements of one storage that no objective term
// uses, next to a constraint pair on y: every bound is isolated, and each
// is asked about against the n - 1 others on the same storage.
RawModel sharedStorageModel(int n) {
    RawModel m;
    const Var x(Memory("x", n));
    const Var y(Memory("y", 2));
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, y));
    m.constraints.push_back(Constraint({LinTerm(y.getAt(0, 0)), LinTerm(y.getAt(1, 0), -1.0)}, 0, 0.0));
    for (int i = 0; i < n; ++i) m.constraints.push_back(Constraint({LinTerm(x.getAt(i, 0))}, 1, 1.0));
    return m;
}

void BM_RemoveIsolatedSharedStorage(benchmark::State& state) {
    const RawModel source = sharedStorageModel(static_cast<int>(state.range(0)));
    std::size_t left = 0;
    onCopies(state, source, [&](RawModel& m) {
        m.removeIsolatedVarConstraints();
        left = m.constraints.size();
    });
    if (left != 1) state.SkipWithError("isolated bounds left");
}
BENCHMARK(BM_RemoveIsolatedSharedStorage) SIZES;

void BM_CopySharedStorageReference(benchmark::State& state) {
    copyReference(state, sharedStorageModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CopySharedStorageReference) SIZES;

void BM_CopyNormModelReference(benchmark::State& state) {
    copyReference(state, normModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CopyNormModelReference) SIZES;

void BM_SweepNormModelReference(benchmark::State& state) {
    sweepReference(state, normModel(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SweepNormModelReference) SIZES;

}  // namespace

BENCHMARK_MAIN();
