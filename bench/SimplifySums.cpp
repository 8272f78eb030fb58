// Simplifying long sums c_i .* x_i: all variables distinct, and every
// variable in two terms (so the coefficient rule merges pairs). The time
// per term should stay about flat as the sum doubles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ENodeTransRules.h"
#include "tree/ENode.h"

namespace {

// Builds (sum of c_i .* x_i) >= 0 with coefficients cycling through 1 to 7, so none is zero. The
// variable index wraps around: with 1000 terms over 500 variables, x0 gets coefficients 1 (i = 0)
// and 4 (i = 500), which merge to 5.
zq::ENode* buildSum(zq::ENodeManager& m, const std::vector<zq::ENode*>& vars, int terms) {
    std::vector<zq::ENode*> list;
    list.reserve(terms);
    for (int i = 0; i < terms; ++i)
        list.push_back(m.newDotProd(m.newConstant(1.0 + i % 7), vars[static_cast<std::size_t>(i) % vars.size()]));
    return m.newGeZero(m.newSumOf(list));
}

void run(benchmark::State& state, bool twice) {
    zq::installENodeTransRules();
    const int terms = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh manager and tree per iteration, built off the clock, so simplify() starts from
        // an unsimplified sum each time.
        auto m = std::make_unique<zq::ENodeManager>();
        std::vector<zq::ENode*> vars;
        int nv = twice ? terms / 2 : terms;
        for (int i = 0; i < nv; ++i) {
            std::string name = "x" + std::to_string(i);
            // The header takes its own copy of name, so moving h leaves name valid for the Memory
            // in the same call.
            zq::ENodeHeader h{-1, zq::Variable, zq::NONE, name, {}};
            vars.push_back(m->newVarNode(std::move(h), zq::Var(zq::Memory(name, 1))));
        }
        zq::ENode* root = buildSum(*m, vars, terms);
        state.ResumeTiming();
        root->simplify();
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        // Destroyed with the clock stopped, so freeing the nodes is not timed; root must not be
        // used after this.
        m.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(terms);
}

// Reference: one canonical sort of the same tree, the least work any pass does.
void BM_CanonicalizeReference(benchmark::State& state) {
    const int terms = static_cast<int>(state.range(0));
    auto m = std::make_unique<zq::ENodeManager>();
    std::vector<zq::ENode*> vars;
    for (int i = 0; i < terms; ++i) {
        std::string name = "x" + std::to_string(i);
        zq::ENodeHeader h{-1, zq::Variable, zq::NONE, name, {}};
        vars.push_back(m->newVarNode(std::move(h), zq::Var(zq::Memory(name, 1))));
    }
    zq::ENode* root = buildSum(*m, vars, terms);
    for (auto _ : state) {
        // The tree is reused, so the sum's terms are reversed each time to give the sort work to
        // do again. The reversal itself is timed.
        std::reverse(root->children[0]->children.begin(), root->children[0]->children.end());
        root->canonicalize();
        benchmark::DoNotOptimize(root);
    }
}

void BM_SimplifyDistinctTerms(benchmark::State& state) { run(state, false); }
void BM_SimplifyMergingTerms(benchmark::State& state) { run(state, true); }

// Sizes double from step to step, so flat time per term shows as time that about doubles.
BENCHMARK(BM_CanonicalizeReference)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimplifyDistinctTerms)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimplifyMergingTerms)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
