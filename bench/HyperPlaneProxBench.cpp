// The hyperplane block of the automatic block solver on n scalar variables
// joined by sum z = 1 (square terms on copies x_i, x_i - z_i = 0):
// - HyperPlaneProxSetupSolve (and HyperPlaneProxPart, the halves apart): the
//   block sub-solver's set-up and one solve, which should grow linearly in n;
// - BlockSolverSetupIteration: the solver's whole set-up (decomposition
//   included) and one iteration, for scale.
// Then, for reference, the C interface model
// of n unnamed scalars with sum(vstack(x)) == 1 and the objective
// sum(square(vstack(x))): its set-up and one iteration, whose decomposed form
// holds a hyperplane over n + 1 variables of n rows each.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "admm.h"
#include "admm/ADMMProx.h"
#include "admm/AutoBGSolver.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "prox/BasicPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "rawmodel/RawModel.h"
#include "util/AdmmSettings.h"
#include "util/OptionTable.h"
#include "linear/Constraint.h"

namespace {

using namespace zq;

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

RawModel projectionModel(int n) {
    RawModel model;
    std::vector<HyperPlaneIndicator::Term> terms;
    for (int i = 0; i < n; ++i) {
        const Var x(Memory("x" + std::to_string(i), 1)), z(Memory("z" + std::to_string(i), 1));
        model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(0.5 + 1e-3 * (i % 7)), x));
        model.setVarIndex(x.memory(), 0);
        model.setVarIndex(z.memory(), 1);
        Linear body;
        body.terms = {LinTerm(x, 1.0), LinTerm(z, -1.0)};
        model.addConstraint(Constraint(num(0.0), std::move(body), num(0.0)));
        terms.emplace_back(1.0, z);
    }
    model.addProximalFunction(std::make_shared<HyperPlaneIndicator>(terms, 0, Linear(num(1.0))));
    return model;
}

AdmmSettings quiet() {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    s.iter_sub_solve_method = 0;
    return s;
}

struct Prepared {
    RawModel model;
    AutoBGSolver solver;
    explicit Prepared(int n) : model(projectionModel(n)) {
        solver.passes.clear();
        solver.model = &model;
        solver.settings = quiet();
        solver.iteration = 0;
    }
};

HyperPlaneIndicatorProx* hyperplane(AutoBGSolver& s) {
    for (auto* side : {&s.xSolvers(), &s.zSolvers()})
        for (auto& p : *side)
            if (auto* h = dynamic_cast<HyperPlaneIndicatorProx*>(p.get())) return h;
    return nullptr;
}

void BM_HyperPlaneProxSetupSolve(benchmark::State& state) {
    Prepared p(static_cast<int>(state.range(0)));
    if (p.solver.presolve() != 0) state.SkipWithError("set-up failed");
    HyperPlaneIndicatorProx* h = hyperplane(p.solver);
    if (!h) state.SkipWithError("no hyperplane block");
    for (auto _ : state) {
        h->setupSolver();
        h->solve();
        benchmark::DoNotOptimize(h->values[0]);
    }
    state.SetComplexityN(state.range(0));
}

// The two halves apart: the set-up alone and one solve alone.
void BM_HyperPlaneProxPart(benchmark::State& state) {
    Prepared p(static_cast<int>(state.range(0)));
    if (p.solver.presolve() != 0) state.SkipWithError("set-up failed");
    HyperPlaneIndicatorProx* h = hyperplane(p.solver);
    if (!h) state.SkipWithError("no hyperplane block");
    const bool setup = state.range(1) == 0;
    state.SetLabel(setup ? "setupSolver" : "solve");
    for (auto _ : state) {
        if (setup)
            h->setupSolver();
        else
            h->solve();
        benchmark::DoNotOptimize(h->values[0]);
    }
}

void BM_BlockSolverSetupIteration(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<Prepared>(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(p->solver.presolve());
        benchmark::DoNotOptimize(p->solver.iterate());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

SdkModel* stackedModel(int n) {
    SdkModel* h = nullptr;
    admm_create(&h, "bench", nullptr, nullptr);
    std::vector<int> idx(static_cast<std::size_t>(n)), kinds(static_cast<std::size_t>(n), ADMM_KIND_V);
    int one[] = {1};
    for (int i = 0; i < n; ++i) admm_add_var(h, 1, one, nullptr, 0, &idx[static_cast<std::size_t>(i)]);
    int st = -1, s = -1, sq = -1, obj = -1, rhs = -1, c = -1;
    admm_add_variadic_fun(h, 901, n, idx.data(), kinds.data(), &st);
    admm_add_unary_fun(h, 111, st, ADMM_KIND_E, &s);
    const double v = 1.0;
    admm_add_dense(h, 0, one, &v, &rhs);
    admm_add_constr(h, s, ADMM_KIND_E, 1, rhs, ADMM_KIND_D, &c);
    admm_add_unary_fun(h, 109, st, ADMM_KIND_E, &sq);
    admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &obj);
    admm_set_objective(h, obj);
    admm_set_int_opt(h, "admm_max_iteration", 1);
    admm_set_int_opt(h, "solver_verbosity_level", 3);
    return h;
}

void BM_StackedScalarsOneIteration(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        SdkModel* h = stackedModel(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        const char* message = nullptr;
        benchmark::DoNotOptimize(admm_optimize(h, nullptr, nullptr, nullptr, &message));
        state.PauseTiming();
        admm_destroy(h);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_HyperPlaneProxSetupSolve)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_HyperPlaneProxPart)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockSolverSetupIteration)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->Complexity();
BENCHMARK(BM_StackedScalarsOneIteration)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Complexity();

BENCHMARK_MAIN();
