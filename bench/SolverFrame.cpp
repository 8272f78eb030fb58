// Cost of the solver frame: one million iterations of a no-op ADMM solver
// (three one-member stages whose steps do nothing, a log of four columns
// printed every 1000 iterations into a discarding sink) against a plain loop
// that runs and times the same stages. The counters report the log entries the
// run kept and the growth of the resident set, which stay flat.
#include <benchmark/benchmark.h>

#include <string_view>

#include "admm/SolverRunner.h"
#include "rawmodel/RawModel.h"
#include "util/Log.h"
#include "util/OptionTable.h"
#include "util/ProcessInfo.h"

namespace {

constexpr int kIterations = 1000000;

zq::StepStatus noOpStep(void*, int32_t) {
    return zq::StepStatus::Done;
}

class NoOpSolver : public zq::ADMM {
public:
    int32_t setup() override {
        stages.clear();
        for (int s = 0; s < 3; ++s) addSubSolver(s, 0, &noOpStep);
        resetHistory();
        primalResidual = dualResidual = 1.0;  // never converges
        return 0;
    }
    void computeResiduals() override {}
    double primalResidualScale() const override { return 1.0; }
    double dualResidualScale() const override { return 1.0; }
    void rescaleDual(double, double) override {}
};

AdmmSettings frameSettings() {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.iter_num_limit = kIterations;
    s.iter_time_limit = 1e9;
    s.iter_print_iter_gap = 1000;
    s.verbose_level = 2;
    return s;
}

const std::vector<IterationColumnSpec>& columns() {
    static const auto specs = makeIterationColumnSpecs({"PRIMAL_OBJ", "ALM_OBJ", "PRIMAL_INF", "DUAL_INF"});
    return specs;
}

void BM_SolverFrame(benchmark::State& state) {
    const util::LogSink previous = util::setLogSink([](util::LogLevel, std::string_view) {});
    size_t kept = 0;
    double growthMB = 0;
    for (auto _ : state) {
        NoOpSolver solver;
        zq::RawModel model;
        AdmmSettings settings = frameSettings();
        const double before = util::residentMemoryMB();
        const zq::SolveRun run = zq::runAutoBGSolver(model, solver, settings, columns());
        growthMB = util::residentMemoryMB() - before;
        kept = run.log.step_seconds.size();
        benchmark::DoNotOptimize(run.status);
    }
    util::setLogSink(previous);
    state.counters["log_entries"] = static_cast<double>(kept);
    state.counters["rss_growth_MB"] = growthMB;
}

void BM_PlainStageLoop(benchmark::State& state) {
    for (auto _ : state) {
        NoOpSolver solver;
        solver.settings = frameSettings();
        solver.setup();
        double total = 0;
        for (int k = 0; k < kIterations; ++k) {
            const double start = util::secondsSinceFirstCall();
            for (auto& stage : solver.stages)
                for (auto& sub : stage)
                    if (sub->run() != zq::StepStatus::Done) break;
            total += util::secondsSinceFirstCall() - start;
        }
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_SolverFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainStageLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
