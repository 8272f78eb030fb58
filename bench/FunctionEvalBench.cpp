// Built-in function evaluation beside plain references, in one run:
// - conv2d 'full' of a 256 x 256 matrix with 3 x 3 and 31 x 31 kernels on the
//   path the library chooses, forced direct summation and forced FFT;
// - exp and huber (delta 1) over 1e6 elements against a plain loop that also
//   allocates its result.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "admm.h"
#include "sdk/Convolution.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkTensor.h"

namespace {

std::vector<double> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-2, 2);
    std::vector<double> v(n);
    for (double& x : v) x = u(gen);
    return v;
}

SdkTensor denseTensor(std::vector<int> dims, const std::vector<double>& v) {
    SdkTensor t;
    t.makeDense(SdkShape(std::move(dims)), v.data(), true);
    return t;
}

void conv2d(benchmark::State& state, conv::Path path) {
    const int n = 256, k = static_cast<int>(state.range(0));
    SdkTensor x = denseTensor({n, n}, randomValues(std::size_t(n) * n, 1));
    SdkTensor w = denseTensor({k, k}, randomValues(std::size_t(k) * k, 2));
    for (auto _ : state) {
        SdkTensor out;
        conv::convolveFull2d(x, w, out, path);
        benchmark::DoNotOptimize(out.denseEntries()->values);
    }
}

void warmUp(benchmark::State& s) { conv2d(s, conv::Path::Direct); }
void convChosen(benchmark::State& s) { conv2d(s, conv::Path::Automatic); }
void convDirect(benchmark::State& s) { conv2d(s, conv::Path::Direct); }
void convFourier(benchmark::State& s) { conv2d(s, conv::Path::Fourier); }

constexpr std::size_t kElements = 1000000;

void libraryExp(benchmark::State& state) {
    SdkTensor x = denseTensor({int(kElements)}, randomValues(kElements, 3));
    std::vector<SdkTensor*> args{&x};
    for (auto _ : state) {
        SdkTensor out;
        evaluateFunction(102, args, out);
        benchmark::DoNotOptimize(out.denseEntries()->values);
    }
}

void plainExp(benchmark::State& state) {
    const std::vector<double> x = randomValues(kElements, 3);
    for (auto _ : state) {
        std::vector<double> out(kElements);
        for (std::size_t i = 0; i < kElements; ++i) out[i] = std::exp(x[i]);
        benchmark::DoNotOptimize(out.data());
    }
}

void libraryHuber(benchmark::State& state) {
    SdkTensor x = denseTensor({int(kElements)}, randomValues(kElements, 4));
    SdkTensor delta = denseTensor({}, {1.0});
    std::vector<SdkTensor*> args{&x, &delta};
    for (auto _ : state) {
        SdkTensor out;
        evaluateFunction(205, args, out);
        benchmark::DoNotOptimize(out.denseEntries()->values);
    }
}

void plainHuber(benchmark::State& state) {
    const std::vector<double> x = randomValues(kElements, 4);
    const double d = 1.0;
    for (auto _ : state) {
        std::vector<double> out(kElements);
        for (std::size_t i = 0; i < kElements; ++i) {
            const double a = std::fabs(x[i]);
            out[i] = a <= d ? 0.5 * x[i] * x[i] : d * a - 0.5 * d * d;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

// Whatever runs first in the process measures slow here (fresh heap pages);
// a throwaway run takes that place.
BENCHMARK(warmUp)->Arg(3)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(convChosen)->Arg(3)->Arg(31)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond);
BENCHMARK(convDirect)->Arg(3)->Arg(31)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond);
BENCHMARK(convFourier)->Arg(3)->Arg(31)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryExp)->Unit(benchmark::kMillisecond);
BENCHMARK(plainExp)->Unit(benchmark::kMillisecond);
BENCHMARK(libraryHuber)->Unit(benchmark::kMillisecond);
BENCHMARK(plainHuber)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
