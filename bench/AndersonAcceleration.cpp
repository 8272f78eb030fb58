// Anderson acceleration against the plain fixed-point iteration on a linear
// contraction G(x) = D x + b whose spectral radius is 0.95 (eigenvalues spread
// over [0, 0.95]). Each benchmark runs the iteration until ||G(x) - x|| <= 1e-10
// and reports the iteration count as the counter "iterations"; the time is that
// of one whole run. Arguments: state length, then (accelerated runs only) the
// mode: 0 type I, 1 type II by normal equations, 2 type II by QR.
//
// BM_BlockSolver runs the block solver on feasible, bounded programs (LPs and
// QPs in standard form) with and without the engine (memory 5, interval 10),
// counters: status and iterations to the default tolerances.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "SolverLps.h"
#include "admm/AndersonAcceleration.h"
#include "admm/AutoBGSolver.h"
#include "admm/SolverRunner.h"
#include "util/OptionTable.h"

namespace {

constexpr double kTolerance = 1e-10;
constexpr int kLimit = 100000;
constexpr int kMemory = 10;

struct Contraction {
    explicit Contraction(int n) : d(static_cast<size_t>(n)), b(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) {
            d[static_cast<size_t>(i)] = 0.95 * (0.5 + 0.5 * std::cos(M_PI * i / (n - 1)));
            b[static_cast<size_t>(i)] = std::sin(1.0 + i);
        }
    }
    std::vector<double> d, b;
};

double step(const Contraction& map, const std::vector<double>& x, std::vector<double>& g) {
    double residual2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        g[i] = map.d[i] * x[i] + map.b[i];
        residual2 += (g[i] - x[i]) * (g[i] - x[i]);
    }
    return std::sqrt(residual2);
}

int run(const Contraction& map, zq::AndersonAcceleration* aa) {
    std::vector<double> x(map.d.size(), 0.0), g(map.d.size());
    for (int it = 1; it <= kLimit; ++it) {
        double residual = step(map, x, g);
        if (aa != nullptr && aa->safeguard(g.data(), x.data()) != 0) residual = step(map, x, g);
        if (residual <= kTolerance) return it;
        if (aa != nullptr) aa->accelerate(g.data(), x.data());
        x.swap(g);
    }
    return kLimit + 1;
}

void BM_PlainIteration(benchmark::State& state) {
    const Contraction map(static_cast<int>(state.range(0)));
    int iterations = 0;
    for (auto _ : state) {
        iterations = run(map, nullptr);
        benchmark::DoNotOptimize(iterations);
    }
    state.counters["iterations"] = iterations;
}

void BM_Anderson(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const bool type1 = mode == 0;
    const Contraction map(n);
    int iterations = 0;
    for (auto _ : state) {
        zq::AndersonAcceleration aa(n, kMemory, type1, 0, mode == 2,
                                    zq::AndersonAcceleration::effectiveRegularization(1e-8, type1), 1.0, 2.0, 1e10);
        iterations = run(map, &aa);
        benchmark::DoNotOptimize(iterations);
    }
    state.counters["iterations"] = iterations;
    state.SetLabel(mode == 0 ? "type I" : mode == 1 ? "type II normal equations" : "type II QR");
}

// A warm-up round first: the long runs take two or three iterations, and the
// first would otherwise run into fresh pages.
BENCHMARK(BM_PlainIteration)->Arg(200)->Arg(100000)->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anderson)
    ->ArgsProduct({{200, 100000}, {0, 1, 2}})
    ->MinWarmUpTime(0.2)
    ->Unit(benchmark::kMillisecond);

// The feasible, bounded programs of BM_BlockSolver: size, and whether the
// objective adds a sum of squares (a QP) to the LP's cost.
struct SolverModel {
    int n;
    bool squares;
};
constexpr SolverModel kSolverModels[] = {{30, false}, {50, false}, {80, false}, {100, false}, {50, true}, {200, true}};

// Arguments: model (index into kSolverModels), then memory (0: no engine).
void BM_BlockSolver(benchmark::State& state) {
    const SolverModel model = kSolverModels[state.range(0)];
    const zq::RawModel lp = benchlp::boundedLp(model.n, model.squares);
    int status = 0, iterations = 0;
    for (auto _ : state) {
        zq::RawModel copy(lp);
        zq::AutoBGSolver solver;
        defineAdmmOptions();
        AdmmSettings settings = AdmmSettings::fromGlobalOptions();
        settings.verbose_level = 3;
        settings.iter_num_limit = 20000;
        settings.anderson_acceleration_lookback = static_cast<int>(state.range(1));
        const zq::SolveRun run = zq::runAutoBGSolver(copy, solver, settings, {});
        status = run.status;
        iterations = solver.iteration;
    }
    state.counters["status"] = status;
    state.counters["iterations"] = iterations;
    state.SetLabel(std::string(model.squares ? "QP" : "LP") + " n=" + std::to_string(model.n));
}
BENCHMARK(BM_BlockSolver)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 5}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
