// Growth of the bipartite colouring and splitting and of the computability
// copies at 1e4 and 1e5 objective terms (or constraints); each should grow
// near-linearly. The colouring runs on a chain (bipartite: one traversal
// settles it) and on a random sparse graph (odd cycles: full trial phases,
// improvement and splits). BM_ColouringReference is the unbounded trial
// count, about 0.1 n + 2 breadth-first traversals per phase, at 1e3 and 1e4
// nodes beside the bounded colouring: it grows as n * (n + e). Between 1e4
// and 1e5 the model outgrows the caches (hash tables and scattered term and
// constraint objects), which adds to the ratio; the chain at 3e5 shows the
// growth past that point.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "linear/LinTerm.h"
#include "prox/BasicPFun.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/RawModel.h"
#include "transfer/BipartiteTrans.h"
#include "transfer/ComputableTrans.h"
#include "util/AdmmSettings.h"

namespace {

using namespace zq;

// Edges of a chain (kind 0) or of a random sparse graph with 2n edges (kind 1).
std::vector<std::pair<int, int>> edges(int n, int kind) {
    std::vector<std::pair<int, int>> out;
    if (kind == 0) {
        for (int i = 0; i + 1 < n; ++i) out.emplace_back(i, i + 1);
        return out;
    }
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> d(0, n - 1);
    for (int k = 0; k < 2 * n; ++k) {
        int a = d(gen), b = d(gen);
        if (a == b) b = (b + 1) % n;
        out.emplace_back(std::min(a, b), std::max(a, b));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

NodeGraph graphOf(int n, int kind) {
    std::vector<int> lo, hi;
    for (const auto& [a, b] : edges(n, kind)) {
        lo.push_back(a);
        hi.push_back(b);
    }
    return NodeGraph(lo, hi);
}

void BM_Colouring(benchmark::State& state) {
    const NodeGraph g = graphOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int conflicts = 0;
    for (auto _ : state) {
        const auto colour = colourNodeGraph(g);
        conflicts = g.countConflicts(colour);
        benchmark::DoNotOptimize(colour.data());
    }
    state.counters["conflicts"] = conflicts;
}
BENCHMARK(BM_Colouring)->ArgsProduct({{10'000, 100'000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_ColouringReference(benchmark::State& state) {
    const NodeGraph g = graphOf(static_cast<int>(state.range(0)), 1);
    const int n = g.nodeCount;
    for (auto _ : state) {
        SideRandom rng(17);
        std::vector<int> colour;
        int best = -1;
        for (int i = 0; i < 0.1 * n + 2.0; ++i) {
            const int c = g.bfsColour(rng.next() % n, colour, rng);
            if (best < 0 || c < best) best = c;
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_ColouringReference)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// n scalar objective terms linked by two-term equalities along the graph.
RawModel linkedModel(int n, int kind) {
    RawModel m;
    std::vector<Var> xs;
    xs.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        xs.emplace_back(Memory("x" + std::to_string(i), 1));
        m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ABS, xs.back()));
    }
    for (const auto& [a, b] : edges(n, kind))
        m.constraints.emplace_back(std::vector<LinTerm>{LinTerm(xs[a], 1.0), LinTerm(xs[b], -1.0)}, 0, 0.0);
    return m;
}

void BM_BipartiteSplit(benchmark::State& state) {
    const RawModel base = linkedModel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    AdmmSettings settings;
    size_t constraints = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RawModel m = base;
        BipartiteTrans pass;
        state.ResumeTiming();
        pass.apply(m, settings);
        constraints = m.constraints.size();
    }
    state.counters["constraints_after"] = static_cast<double>(constraints);
}
BENCHMARK(BM_BipartiteSplit)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->Args({300'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// n vector variables under norms, each in two constraints (a chain of
// equalities): every variable needs a copy.
void BM_ComputableQuadCopies(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    RawModel base;
    std::vector<Var> xs;
    for (int i = 0; i < n; ++i) {
        xs.emplace_back(Memory("v" + std::to_string(i), 2));
        base.objTerms.push_back(std::make_shared<VecVarL2Norm>(xs.back()));
    }
    for (int i = 0; i + 1 < n; ++i)
        base.constraints.emplace_back(std::vector<LinTerm>{LinTerm(xs[i], 1.0), LinTerm(xs[i + 1], -1.0)}, 0, 0.0);
    AdmmSettings settings;
    size_t copies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RawModel m = base;
        ComputableQuadObjTrans pass;
        state.ResumeTiming();
        pass.run(m, settings);
        copies = pass.copies.size();
    }
    state.counters["copies"] = static_cast<double>(copies);
}
BENCHMARK(BM_ComputableQuadCopies)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
