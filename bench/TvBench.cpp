// Timing of the total-variation prox solvers: the 1-D TV-L1 prox over signal
// lengths 1e3 .. 1e7 (nanoseconds per element should stay flat), and the 2-D
// solver on a 1000 x 1000 image with one thread and with all of them.
#include "kernel/tv/Tv2D.h"
#include "kernel/tv/TvL1.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>
#include <vector>

namespace {

// Piecewise-constant levels with Gaussian noise, the usual denoising input.
std::vector<double> noisySteps(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.5);
    std::uniform_real_distribution<double> level(-3, 3);
    std::uniform_int_distribution<int> run(5, 200);
    std::vector<double> y(n);
    double v = level(rng);
    int left = run(rng);
    for (double& s : y) {
        if (left-- == 0) {
            v = level(rng);
            left = run(rng);
        }
        s = v + noise(rng);
    }
    return y;
}

void nsPerElement(benchmark::State& state, double elementsPerIteration) {
    // Inverted rate of elements per second: seconds per element, printed
    // with an SI prefix ("16.2ns").
    state.counters["time_per_elem"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * elementsPerIteration,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TvL1Prox(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double lambda = state.range(1) / 10.0;
    // Short signals cycle through a pool of distinct ones (4e6 samples in all)
    // so that neither the caches nor the branch history hold the input.
    const int count = n >= 4000000 ? 1 : 4000000 / n;
    std::vector<double> pool;
    if (state.range(2)) {
        pool = noisySteps(static_cast<size_t>(n) * count, 1);
    } else {
        std::mt19937 rng(2);
        std::normal_distribution<double> g(0, 1);
        pool.resize(static_cast<size_t>(n) * count);
        for (double& s : pool) s = g(rng);
    }
    std::vector<double> x(n);
    int next = 0;
    for (auto _ : state) {
        tv1d_l1_prox(pool.data() + static_cast<size_t>(next) * n, n, x.data(), lambda);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
        if (++next == count) next = 0;
    }
    nsPerElement(state, n);
    state.SetLabel(state.range(2) ? "noisy steps" : "white noise");
}
// Arguments: length, lambda * 10, signal kind (1 noisy steps, 0 white noise).
BENCHMARK(BM_TvL1Prox)
    ->ArgsProduct({{1000, 10000, 100000, 1000000, 10000000}, {10}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

void BM_PD2TV(benchmark::State& state) {
    const int M = 1000, N = 1000;
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    const double p = state.range(1) / 10.0;
    const auto y = noisySteps(static_cast<size_t>(M) * N, 3);
    std::vector<double> x(y.size());
    const double lambdas[2] = {1.0, 1.0}, norms[2] = {p, p}, dims[2] = {1.0, 2.0};
    const int ns[2] = {M, N};
    tv_info info{0, 0, 0};
    for (auto _ : state) {
        PD2_TV(y.data(), lambdas, norms, dims, x.data(), &info, ns, 2, 2, threads, 0);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["threads"] = threads;
    state.counters["iterations"] = info.iterations;
    nsPerElement(state, static_cast<double>(M) * N);
}
// Arguments: threads (0 = all processors), p * 10.
BENCHMARK(BM_PD2TV)->ArgsProduct({{1, 0}, {10, 20}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Kolmogorov2TV(benchmark::State& state) {
    const int M = 1000, N = 1000, iterations = 10;
    const auto y = noisySteps(static_cast<size_t>(M) * N, 4);
    std::vector<double> x(y.size());
    for (auto _ : state) {
        Kolmogorov2_TV(M, N, y.data(), x.data(), iterations, nullptr, 1.0);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["iterations"] = iterations;
    nsPerElement(state, static_cast<double>(M) * N * iterations);
}
BENCHMARK(BM_Kolmogorov2TV)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
