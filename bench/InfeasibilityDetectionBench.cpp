// Detection of infeasibility and unboundedness by the block solver's
// certificate checks: iterations to detection for random infeasible LPs
// (built from a Farkas vector) and unbounded LPs (built from a recession
// direction) at three sizes, and what the checks cost against the solver's
// own iterations in the same run. A feasible, bounded LP of each size runs
// the checks for its whole solve without their ever firing.
//
// The detection runs take a second argument: the solver options (0 none, 1
// Anderson acceleration, 2 over-relaxation).
//
// Counters: status and iterations of the last run; check_share = seconds in
// the certificate checks / seconds in the iterations of the same runs (the
// checks run at the terminal checks, every 50 iterations by default).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "SolverLps.h"
#include "admm/AutoBGSolver.h"
#include "admm/SolverRunner.h"
#include "util/OptionTable.h"

namespace {

using namespace zq;
using lptest::Mat;
using lptest::Vec;

using benchlp::boundedLp;
using benchlp::standardLp;

// The solver options a caller may switch on: 0 none, 1 Anderson acceleration
// (memory 5), 2 over-relaxation.
AdmmSettings runSettings(int options = 0) {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    s.iter_num_limit = 5000;
    if (options == 1) s.anderson_acceleration_lookback = 5;
    if (options == 2) s.using_over_relaxation = true;
    return s;
}

const char* optionsLabel(int options) {
    return options == 1 ? "Anderson" : options == 2 ? "over-relaxation" : "plain";
}

void solveRepeatedly(benchmark::State& state, const RawModel& model, int options = 0) {
    double checks = 0, iterations = 0;
    int status = 0, count = 0;
    for (auto _ : state) {
        RawModel copy(model);
        AutoBGSolver solver;
        AdmmSettings settings = runSettings(options);
        const SolveRun run = runAutoBGSolver(copy, solver, settings, {});
        status = run.status;
        count = solver.iteration;
        checks += solver.certificateSeconds();
        for (double t : run.log.step_seconds) iterations += t;
    }
    state.counters["status"] = status;
    state.counters["iterations"] = count;
    state.counters["check_share"] = iterations > 0 ? checks / iterations : 0.0;
    state.SetLabel(optionsLabel(options));
}

// Arguments: size, options.
void BM_DetectInfeasibleLp(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const lptest::FarkasLp p = lptest::farkasLp(static_cast<unsigned>(7 * n), n);
    solveRepeatedly(state, standardLp(p.A, p.b, p.c), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_DetectInfeasibleLp)->ArgsProduct({{50, 200, 800}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

void BM_DetectUnboundedLp(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const lptest::RayLp p = lptest::rayLp(static_cast<unsigned>(11 * n), n);
    solveRepeatedly(state, standardLp(p.A, p.b, p.c), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_DetectUnboundedLp)->ArgsProduct({{50, 200, 800}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

void BM_ChecksOnABoundedLp(benchmark::State& state) {
    solveRepeatedly(state, boundedLp(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ChecksOnABoundedLp)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
