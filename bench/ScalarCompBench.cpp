// Per-element proximal step of the scalar wrappers (Huber, and Power with
// p = 2.5) at t = 2 with an offset over 1e6 elements, beside a reference in
// the same run: the plain t * v + b loop, the bare function's per-element
// step with steps t^2 * s_i, and the plain loop back. Target: the wrapper
// within 1.2x of its reference, with no allocation per call.
// items_per_second is elements per second; allocs_per_call counts the heap
// allocations of one call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "prox/precomp/PreCompInstances.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kN = 1'000'000;
constexpr double kScale = 2.0;

std::vector<double> randomVector(unsigned seed, double lo, double hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> out(kN);
    for (auto& e : out) e = u(rng);
    return out;
}

const std::vector<double>& input() {
    static const std::vector<double> v = randomVector(1, -3, 3);
    return v;
}
const std::vector<double>& shift() {
    static const std::vector<double> v = randomVector(2, -1, 1);
    return v;
}
const std::vector<double>& steps() {
    static const std::vector<double> v = randomVector(3, 0.1, 1.0);
    return v;
}

zq::Var column() { return zq::Var(zq::Memory("x", kN)); }

std::shared_ptr<zq::BatchScalarProxFun> make(bool huber, bool wrap) {
    if (huber) {
        if (wrap)
            return std::make_shared<zq::PreBathScalarComp<zq::Huber, double, zq::Var>>(kScale, shift(), 1.0,
                                                                                      column());
        return std::make_shared<zq::Huber>(1.0, column());
    }
    if (wrap)
        return std::make_shared<zq::PreBathScalarComp<zq::Power, double, zq::Var, double>>(kScale, shift(), 1.0,
                                                                                          column(), 2.5);
    return std::make_shared<zq::Power>(1.0, column(), 2.5);
}

__attribute__((noinline)) void plainForward(int n, double t, const double* b, const double* x, double* y) {
    for (int i = 0; i < n; ++i) y[i] = t * x[i] + b[i];
}
__attribute__((noinline)) void plainSteps(int n, double t, const double* s, double* out) {
    for (int i = 0; i < n; ++i) out[i] = t * t * s[i];
}
__attribute__((noinline)) void plainBack(int n, double t, const double* b, const double* y, double* x) {
    for (int i = 0; i < n; ++i) x[i] = (y[i] - b[i]) / t;
}

void mlamBench(benchmark::State& state, bool huber, bool wrap) {
    const auto f = make(huber, wrap);
    const zq::DMLamVecProxFun prox = f->getDMLamVecProxFun();
    std::vector<double> v(kN), y(kN), s(kN);
    long allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(v.data(), input().data(), sizeof(double) * kN);
        const long before = gAllocations.load();
        state.ResumeTiming();
        if (wrap) {
            prox(steps().data(), v.data());
        } else {  // the reference: map, bare step with t^2 * s_i, map back
            plainForward(kN, kScale, shift().data(), v.data(), y.data());
            plainSteps(kN, kScale, steps().data(), s.data());
            prox(s.data(), y.data());
            plainBack(kN, kScale, shift().data(), y.data(), v.data());
        }
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
        allocs += gAllocations.load() - before;
    }
    state.SetItemsProcessed(state.iterations() * kN);
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

void BM_HuberMLamProxReference(benchmark::State& s) { mlamBench(s, true, false); }
void BM_HuberMLamProxWrapped(benchmark::State& s) { mlamBench(s, true, true); }
void BM_PowerMLamProxReference(benchmark::State& s) { mlamBench(s, false, false); }
void BM_PowerMLamProxWrapped(benchmark::State& s) { mlamBench(s, false, true); }

}  // namespace

BENCHMARK(BM_HuberMLamProxReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuberMLamProxWrapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PowerMLamProxReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PowerMLamProxWrapped)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
