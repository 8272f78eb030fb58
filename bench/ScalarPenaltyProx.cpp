// Throughput of the separable penalties' proximal operators over 1e6
// elements (pairs for Kullback), each beside a plain reference loop in the
// same run: Huber and Bathtub beside their closed-form loops (target 1.3x),
// Power (p = 2.5) and NegativeRoot (p = 2) beside a per-element scalar Newton
// loop (1.3x), Kullback beside a per-pair Newton loop (2x).
// items_per_second is elements (pairs) per second; allocs_per_call counts the
// heap allocations one call of the operator makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "prox/scalar/Kullback.h"
#include "prox/scalar/ScalarPenalties.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {
// Running count of heap allocations in the whole process, whatever thread makes them. run() takes
// the difference across one call, so just the count matters and relaxed ordering is enough.
std::atomic<long> gAllocations{0};
}

// Replaces the global operator new, so allocations made inside the library and by std::vector are
// counted too; direct malloc calls are not. A request for 0 bytes asks for 1, because malloc(0)
// may return null, which the next test would take for exhausted memory.
void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both forms of delete must go to free, since the memory above comes from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kN = 1'000'000;

struct Params {
    // The operators get lambda per call and w at construction, while the plain loops take the
    // product t = lambda * w, 0.7 here. Both sides must use the same values or the comparison
    // means nothing.
    double lambda = 0.7, w = 1.0, delta = 1.0, d = 1.0;
};
const Params& params() {
    static volatile double seed = 1.0;  // keeps the compiler from folding them
    static const Params p{0.7 * seed, 1.0 * seed, 1.0 * seed, 1.0 * seed};
    return p;
}

const std::vector<double>& input() {
    static const std::vector<double> v = [] {
        std::mt19937 rng(1);
        std::normal_distribution<double> g(0, 2);
        std::vector<double> out(kN);
        for (auto& e : out) e = g(rng);
        return out;
    }();
    return v;
}

// kN / 2 pairs (x block, then y block) with positive and negative entries.
const std::vector<double>& pairInput() {
    static const std::vector<double> v = [] {
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> u(-1.0, 4.0);
        std::vector<double> out(kN);
        for (auto& e : out) e = u(rng);
        return out;
    }();
    return v;
}

template <class Body>
void run(benchmark::State& state, const std::vector<double>& in, long items, Body&& body) {
    // Allocated before the loop, so the buffer does not show up in allocs_per_call.
    std::vector<double> v(in.size());
    long allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The body overwrites its input, so each iteration restores it with the clock stopped;
        // otherwise later iterations would work on values already shrunk by earlier ones.
        std::memcpy(v.data(), in.data(), sizeof(double) * in.size());
        const long before = gAllocations.load();
        state.ResumeTiming();
        body(v.data());
        // Makes the compiler assume the results are read, so it cannot drop the stores of the
        // plain loops.
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
        allocs += gAllocations.load() - before;
    }
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

const zq::Memory& memory(int n) {
    static const zq::Memory m("x", kN);
    static const zq::Memory half("x", kN / 2);
    // Any n other than kN gets the half-size block, so callers must pass kN or kN / 2.
    return n == kN ? m : half;
}

void operatorBench(benchmark::State& state, const std::shared_ptr<zq::ProximalFunction>& f) {
    // Fetched before run(), so building the operator is in neither the time nor the allocation
    // count. The caller's shared_ptr keeps f alive for the whole run.
    const zq::DVecProxFun prox = f->getDVecProxFun();
    const double lambda = params().lambda;
    run(state, input(), kN, [&](double* v) { prox(lambda, v); });
}

// ---- closed forms ------------------------------------------------------------

void BM_Huber(benchmark::State& state) {
    operatorBench(state, std::make_shared<zq::Huber>(params().w, zq::Var(memory(kN)), params().delta));
}
void BM_Bathtub(benchmark::State& state) {
    operatorBench(state, std::make_shared<zq::Bathtub>(params().w, zq::Var(memory(kN)), params().d));
}

__attribute__((noinline)) void plainHuber(int n, double t, double delta, double* v) {
    for (int i = 0; i < n; ++i) {
        const double x = v[i];
        // Minimises t * h(u) + (u - x)^2 / 2, where h is u^2 / 2 up to delta and linear beyond.
        // With t = 0.7 and delta = 1 the branches meet at |x| = 1.7, where both give 1; x = 2
        // gives 1.3.
        v[i] = std::fabs(x) <= delta * (1.0 + t) ? x / (1.0 + t) : x - t * delta * (x > 0.0 ? 1.0 : -1.0);
    }
}
__attribute__((noinline)) void plainBathtub(int n, double t, double d, double* v) {
    for (int i = 0; i < n; ++i) {
        const double x = v[i], a = std::fabs(x), s = x > 0.0 ? 1.0 : -1.0;
        // Three zones, for t = 0.7 and d = 1: 0.5 stays 0.5, 1.4 lands on the edge at 1, and 2
        // moves by t to 1.3.
        v[i] = a < d ? x : (a > d + t ? x - t * s : d * s);
    }
}
void BM_PlainHuber(benchmark::State& state) {
    const Params p = params();
    run(state, input(), kN, [&](double* v) { plainHuber(kN, p.lambda * p.w, p.delta, v); });
}
void BM_PlainBathtub(benchmark::State& state) {
    const Params p = params();
    run(state, input(), kN, [&](double* v) { plainBathtub(kN, p.lambda * p.w, p.d, v); });
}

// ---- Newton searches -----------------------------------------------------------

void BM_Power25(benchmark::State& state) {
    operatorBench(state, std::make_shared<zq::Power>(params().w, zq::Var(memory(kN)), 2.5));
}
void BM_NegativeRoot2(benchmark::State& state) {
    operatorBench(state, std::make_shared<zq::NegativeRoot>(params().w, zq::Var(memory(kN)), 2.0));
}

// Newton per element on p t u^(p-1) + u - |v| from |v| / 2, kept at u >= 0.
__attribute__((noinline)) void plainPowerNewton(int n, double t, double p, double* v) {
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(v[i]);
        double u = 0.5 * a;
        for (int k = 0; k < 100; ++k) {
            // One pow serves both the value and the slope, as up * u is u^(p-1). For t = 0.7, p =
            // 2.5 and a = 2, the start u = 1 gives g = 0.75, d = 3.625 and a next u of about
            // 0.793.
            const double up = std::pow(u, p - 2.0);
            const double g = p * t * up * u + u - a, d = p * (p - 1.0) * t * up + 1.0;
            const double next = std::fmax(0.0, u - g / d);
            // The test needs <= rather than <: for v = 0 both sides are 0, and the loop must stop
            // at once instead of running all 100 steps.
            const bool done = std::fabs(next - u) <= 1e-12 * next;
            u = next;
            if (done) break;
        }
        // The search works on |v|, since the penalty is symmetric; the sign comes back here.
        v[i] = std::copysign(u, v[i]);
    }
}
// Newton per element on u - v - (t/p) u^(1/p - 1) from |v| + 1e-6, kept at
// u >= 1e-10.
__attribute__((noinline)) void plainRootNewton(int n, double t, double p, double* v) {
    // Constants of the value and slope, taken out of the loop: for t = 0.7 and p = 2 they are q =
    // 0.5, k = 0.35 and c = 0.175.
    const double q = 1.0 / p, k = t / p, c = k * (1.0 - q);
    for (int i = 0; i < n; ++i) {
        const double x = v[i];
        double u = std::fabs(x) + 1e-6;
        for (int j = 0; j < 100; ++j) {
            const double up = std::pow(u, q - 1.0);
            const double g = u - x - k * up, d = 1.0 + c * up / u;
            // A step from the right of the root can overshoot below zero, where the power is
            // undefined. For x = -2 the first step goes from about 2 to about -1.5, so the floor
            // applies and the search climbs back from 1e-10.
            const double next = std::fmax(1e-10, u - g / d);
            const bool done = std::fabs(next - u) <= 1e-12 * next;
            u = next;
            if (done) break;
        }
        v[i] = u;
    }
}
void BM_PlainPowerNewton(benchmark::State& state) {
    const Params p = params();
    run(state, input(), kN, [&](double* v) { plainPowerNewton(kN, p.lambda * p.w, 2.5, v); });
}
void BM_PlainRootNewton(benchmark::State& state) {
    const Params p = params();
    run(state, input(), kN, [&](double* v) { plainRootNewton(kN, p.lambda * p.w, 2.0, v); });
}

// ---- Kullback ------------------------------------------------------------------

void BM_Kullback(benchmark::State& state) {
    auto f = std::make_shared<zq::Kullback>(zq::Var(memory(kN / 2)), zq::Var(memory(kN / 2)), params().w);
    const zq::DVecProxFun prox = f->getDVecProxFun();
    const double lambda = params().lambda;
    run(state, pairInput(), kN / 2, [&](double* v) { prox(lambda, v); });
}

// Newton per pair on the ratio u = y / x, from max(exp(-a/t), tiny), kept
// at u >= exp(-1) times the start.
__attribute__((noinline)) void plainKullbackNewton(int n, double t, double* v) {
    constexpr double m = 2.2250738585072014e-308;
    for (int i = 0; i < n; ++i) {
        const double a = v[i], b = v[i + n];
        // Pairs failing this test have their minimum at the origin, where the ratio y / x does not
        // exist. With t = 0.7, a = b = -0.7 gives exp(-2) = 0.135 < 1, so the result is zero. For
        // b >= 0 the right side is not positive and the search runs.
        if (!(std::exp(a / t - 1.0) >= -b / t)) {
            v[i] = v[i + n] = 0.0;
            continue;
        }
        const double at = a / t, bt = b / t;
        // The floor keeps log(u) and 1 / u finite should exp(-a/t) underflow to 0.
        double u = std::fmax(std::exp(-at), m);
        const double lo = std::fmax(u * 0.36787944117144233, m);
        for (int k = 0; k < 100; ++k) {
            const double lu = std::log(u);
            // g is y = u * x divided by t, with x and y written in terms of u as in the two
            // assignments after the loop; d is its derivative.
            const double g = u * lu + u * (at - 1.0) - 1.0 / u - bt, d = lu + at + 1.0 / (u * u);
            const double next = std::fmin(std::fmax(u - g / (d + 1e-10), lo), 1e30);
            const bool done = std::fabs(next - u) <= 1e-12 * next;
            u = next;
            if (done) break;
        }
        // Recovers the pair from the ratio. With t = 0.7, a = 1.4 and b = 0 the root is u = 1,
        // giving x = y = 0.7.
        v[i] = t * std::log(u) + a - t;
        v[i + n] = b + t / u;
    }
}
void BM_PlainKullbackNewton(benchmark::State& state) {
    const Params p = params();
    run(state, pairInput(), kN / 2, [&](double* v) { plainKullbackNewton(kN / 2, p.lambda * p.w, v); });
}

// Each operator is registered right before its plain loop, so the two run one after the other
// under similar machine conditions.
BENCHMARK(BM_Huber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHuber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bathtub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBathtub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Power25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPowerNewton)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NegativeRoot2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRootNewton)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kullback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainKullbackNewton)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
