// Read-back to raw model of n unnamed scalar variables joined by one
// constraint sum(vstack(x_1, ..., x_n)) == 1 with the objective
// sum(square(vstack(...))), the model built through the C interface; the
// time should grow about linearly in n. After the runs the growth of the
// time per doubling of n is printed next to the 2.5x bound.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "admm.h"
#include "pipeline/OptimizeRun.h"

namespace {

SdkModel* buildModel(int n) {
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
    return h;
}

void BM_ReadBackToRawModel(benchmark::State& state) {
    SdkModel* h = buildModel(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(zq::translateModel(h));
    state.SetComplexityN(state.range(0));
    admm_destroy(h);
}

// The console output, then the ratio of the times of successive sizes.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                best_[r.complexity_n].add(r.GetAdjustedRealTime(), r.GetAdjustedCPUTime());
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const Best* previous = nullptr;
        long long previousN = 0;
        for (const auto& [n, best] : best_) {
            if (previous && n == 2 * previousN)
                std::printf("n %lld -> %lld: real %.0f -> %.0f ms x%.2f, cpu %.0f -> %.0f ms x%.2f per doubling "
                            "(bound 2.50)\n",
                            previousN, n, previous->real(), best.real(), best.real() / previous->real(),
                            previous->cpu(), best.cpu(), best.cpu() / previous->cpu());
            previous = &best;
            previousN = n;
        }
    }

private:
    // The fastest of the repetitions: on a shared machine the slower ones
    // measure the other load.
    struct Best {
        double realBest = 0.0, cpuBest = 0.0;
        int count = 0;
        void add(double r, double c) {
            realBest = count ? std::min(realBest, r) : r;
            cpuBest = count ? std::min(cpuBest, c) : c;
            ++count;
        }
        double real() const { return realBest; }
        double cpu() const { return cpuBest; }
    };
    std::map<long long, Best> best_;
};

}  // namespace

// Three timed runs per size; the growth per doubling is what matters.
BENCHMARK(BM_ReadBackToRawModel)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->Complexity();

int main(int argc, char** argv) {
    // The repetitions of the sizes interleaved, so a burst of other load on a
    // shared machine does not land on one size alone; a flag given on the
    // command line still decides.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
