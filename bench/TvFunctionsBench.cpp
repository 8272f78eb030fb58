// The proximal steps of the TV1D and TV2D terms side by side with the bare
// solver calls they wrap: the TV1D p = 1 prox over 1e6 elements against
// tv1d_l1_prox (the float object also converts its input and result), and the
// TV2D p = 1 prox of a 512 x 512 image against Kolmogorov2_TV with the same
// stop. The iteration counts of Kolmogorov2_TV with and without its stop are
// reported as counters.
#include "kernel/tv/Tv2D.h"
#include "prox/tv/TvFunctions.h"
#include "kernel/tv/TvL1.h"
#include "vars/Memory.h"
#include "vars/Var.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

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

constexpr int kSignal = 1000000;
constexpr double kLambda = 1.0;

// Both sides start every iteration from the same input: the prox works in
// place, so it gets a fresh copy, and the bare call is charged the same copy.
void BM_BareTvL1(benchmark::State& state) {
    const auto y = noisySteps(kSignal, 1);
    std::vector<double> in(y.size()), x(y.size());
    for (auto _ : state) {
        in = y;
        tv1d_l1_prox(in.data(), kSignal, x.data(), kLambda);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareTvL1)->Unit(benchmark::kMillisecond);

void BM_TV1DProxDouble(benchmark::State& state) {
    const auto y = noisySteps(kSignal, 1);
    const zq::TV1D f(1.0, zq::Var(zq::Memory("x", kSignal)));
    const auto prox = f.getDVecProxFun();
    std::vector<double> v(y.size());
    for (auto _ : state) {
        v = y;
        prox(kLambda, v.data());
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TV1DProxDouble)->Unit(benchmark::kMillisecond);

void BM_TV1DProxFloat(benchmark::State& state) {
    const auto y = noisySteps(kSignal, 1);
    const std::vector<float> yf(y.begin(), y.end());
    const zq::TV1D f(1.0, zq::Var(zq::Memory("x", kSignal)));
    const auto prox = f.getSVecProxFun();
    std::vector<float> v(yf.size());
    for (auto _ : state) {
        v = yf;
        prox(static_cast<float>(kLambda), v.data());
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TV1DProxFloat)->Unit(benchmark::kMillisecond);

constexpr int kSide = 512;

zq::Var image(int R, int C) {
    return zq::Var(zq::Memory("X", R * C), zq::RangeList{{0, static_cast<std::uint64_t>(R) * C}}, R, C);
}

void BM_BareKolmogorov(benchmark::State& state) {
    const auto y = noisySteps(static_cast<size_t>(kSide) * kSide, 2);
    std::vector<double> in(y.size()), x(y.size());
    tv_info info{0, 0, 0};
    for (auto _ : state) {
        in = y;
        Kolmogorov2_TV(kSide, kSide, in.data(), x.data(), zq::TV2D::kL1MaxIters, &info, kLambda,
                       zq::TV2D::kL1ChangeTol);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.counters["iterations_with_stop"] = info.iterations;
}
BENCHMARK(BM_BareKolmogorov)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TV2DProxL1(benchmark::State& state) {
    const auto y = noisySteps(static_cast<size_t>(kSide) * kSide, 2);
    const zq::TV2D f(1.0, image(kSide, kSide), 1);
    const auto prox = f.getDVecProxFun();
    std::vector<double> v(y.size());
    for (auto _ : state) {
        v = y;
        prox(kLambda, v.data());
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TV2DProxL1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The routine as it was: no stop short of its cap (one run, about ten seconds).
void BM_BareKolmogorovNoStop(benchmark::State& state) {
    const auto y = noisySteps(static_cast<size_t>(kSide) * kSide, 2);
    std::vector<double> x(y.size());
    tv_info info{0, 0, 0};
    for (auto _ : state) {
        Kolmogorov2_TV(kSide, kSide, y.data(), x.data(), zq::TV2D::kL1MaxIters, &info, kLambda);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["iterations_without_stop"] = info.iterations;
}
BENCHMARK(BM_BareKolmogorovNoStop)->Unit(benchmark::kMillisecond)->Iterations(1);

// The isotropic p = 2 prox of the same image, for scale.
void BM_TV2DProxIsotropic(benchmark::State& state) {
    const auto y = noisySteps(static_cast<size_t>(kSide) * kSide, 2);
    const zq::TV2D f(1.0, image(kSide, kSide), 2);
    const auto prox = f.getDVecProxFun();
    std::vector<double> v(y.size());
    for (auto _ : state) {
        v = y;
        prox(kLambda, v.data());
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TV2DProxIsotropic)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
