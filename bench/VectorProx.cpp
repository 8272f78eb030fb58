// The maximum prox over 1e6 elements beside std::sort of the same data (the
// prox sorts a copy and makes two linear passes, so it should stay within
// 1.5x of the sort), and the down-convolution value and prox at n = 4096
// beside one direct DFT with a tabled twiddle (both should stay within 4x of
// it). Times per call; the input copies are not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "prox/vector/L2DownConv.h"
#include "prox/vector/Maximum.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {

// Makes one variable of n entries and hands out its entries one by one, because the functions
// measured here take a list of scalar variables.
std::vector<zq::Var> scalars(int n) {
    zq::Var whole(zq::Memory("x", n));
    std::vector<zq::Var> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(whole.getAt(i, 0));
    return out;
}

// A fixed seed gives the same data on every run; each input has its own seed so that kernel,
// target and point differ.
std::vector<double> normals(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 2);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (auto& e : out) e = g(rng);
    return out;
}

constexpr int kMaxN = 1'000'000;

// Built on the first call and then shared, so the sort and the prox work on identical data. Both
// benchmarks make that first call while the timer is paused.
const std::vector<double>& maxInput() {
    static const std::vector<double> v = normals(kMaxN, 1);
    return v;
}

void BM_StdSort(benchmark::State& state) {
    std::vector<double> v(kMaxN);
    for (auto _ : state) {
        state.PauseTiming();
        // The sort leaves v ordered, so without a fresh copy later iterations would time sorted
        // input.
        std::memcpy(v.data(), maxInput().data(), sizeof(double) * kMaxN);
        state.ResumeTiming();
        std::sort(v.begin(), v.end(), std::greater<double>());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);

void BM_MaximumProx(benchmark::State& state) {
    zq::Maximum f(scalars(kMaxN));
    // Fetched once outside the loop, so only the evaluation is timed.
    const auto prox = f.getDVecProxFun();
    std::vector<double> v(kMaxN);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(v.data(), maxInput().data(), sizeof(double) * kMaxN);
        state.ResumeTiming();
        prox(50.0, v.data());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_MaximumProx)->Unit(benchmark::kMillisecond);

constexpr int kConvN = 4096;

void BM_DirectDftTabled(benchmark::State& state) {
    const int n = kConvN;
    std::vector<std::complex<double>> tw(n), x(n), out(n);
    // tw[m] is exp(-2 pi i m / n); at n = 4096, tw[1024] is -i.
    for (int m = 0; m < n; ++m) tw[m] = std::polar(1.0, -6.283185307179586 * m / n);
    const auto in = normals(n, 2);
    for (int i = 0; i < n; ++i) x[i] = in[i];
    for (auto _ : state) {
        for (int k = 0; k < n; ++k) {
            double re = 0, im = 0;
            int idx = 0;
            for (int i = 0; i < n; ++i) {
                re += x[i].real() * tw[idx].real() - x[i].imag() * tw[idx].imag();
                im += x[i].real() * tw[idx].imag() + x[i].imag() * tw[idx].real();
                // Keeps idx equal to i * k mod n without a multiplication. Both idx and k are
                // below n, so one subtraction is enough: with k = 3000 the indices run 0, 3000,
                // 1904, 808.
                idx += k;
                if (idx >= n) idx -= n;
            }
            out[k] = {re, im};
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DirectDftTabled)->Unit(benchmark::kMillisecond);

// With a factor of 2, the 4096 inputs face a target of 2048 entries, hence kConvN / 2.
zq::L2DownConv downConv() {
    return zq::L2DownConv(scalars(kConvN), normals(kConvN, 3), 2, normals(kConvN / 2, 4));
}

void BM_L2DownConvValue(benchmark::State& state) {
    // The object from downConv() dies at the end of this statement, so the function it returns
    // must not depend on it afterwards.
    const auto value = downConv().getDVecFun();
    const auto x = normals(kConvN, 5);
    for (auto _ : state) benchmark::DoNotOptimize(value(x.data()));
}
BENCHMARK(BM_L2DownConvValue)->Unit(benchmark::kMillisecond);

void BM_L2DownConvProx(benchmark::State& state) {
    const auto prox = downConv().getDVecProxFun();
    const auto v = normals(kConvN, 5);
    std::vector<double> x(kConvN);
    for (auto _ : state) {
        // Refilled each time so that every prox starts from the same point and not from the
        // previous result.
        std::memcpy(x.data(), v.data(), sizeof(double) * kConvN);
        prox(0.7, x.data());
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_L2DownConvProx)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
