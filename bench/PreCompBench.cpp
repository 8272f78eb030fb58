// Cost of the precomposition wrappers over 1e6 elements, beside a reference in
// the same run: the bare function's operator plus a plain t * x + b loop (and,
// for the proximal step, the plain loop back). Target: the wrapper within 1.2x
// of its reference. Inner functions: Huber (separable) and the entrywise l1
// norm. items_per_second is elements per second; allocs_per_call counts the
// heap allocations of one call.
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
// Running total for the whole process. The benches read it before and after a call and add up the
// differences, so what they allocate between two such windows stays out of the figure.
std::atomic<long> gAllocations{0};
}

// Replacing the global operator new also counts what the library code allocates inside a call; the
// default new[] forwards here as well. malloc(0) may return null, so a zero size asks for one byte
// and null then means a real failure.
void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both delete forms must pair with the malloc above. The compiler may pick the sized one, so it
// needs replacing too.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kN = 1'000'000;
constexpr double kScale = -2.0;
constexpr double kLambda = 0.35;

// Filled on the first call and then shared by reference; the fixed seed gives the reference and
// the wrapper identical data.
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

const std::vector<double>& shift() {
    static const std::vector<double> v = [] {
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> u(-1, 1);
        std::vector<double> out(kN);
        for (auto& e : out) e = u(rng);
        return out;
    }();
    return v;
}

zq::Var column() { return zq::Var(zq::Memory("x", kN)); }

// With wrap set, the object takes the scale and shift itself. Without it the bare function knows
// neither, so the caller has to apply the map.
std::shared_ptr<zq::ProximalFunction> make(bool huber, bool wrap) {
    if (huber) {
        if (wrap)
            return std::make_shared<zq::PreBathScalarComp<zq::Huber, double, zq::Var>>(
                kScale, shift(), 1.0, column());
        return std::make_shared<zq::Huber>(1.0, column());
    }
    if (wrap)
        return std::make_shared<zq::PreComp<zq::L1Norm, double, zq::Var>>(kScale, shift(), 1.0,
                                                                          column());
    return std::make_shared<zq::L1Norm>(1.0, column());
}

// Kept out of line so that the loop stays a call of its own and does not merge with the code
// around it.
__attribute__((noinline)) void plainForward(int n, double t, const double* b, const double* x,
                                            double* y) {
    for (int i = 0; i < n; ++i) y[i] = t * x[i] + b[i];
}
// Undoes plainForward, so t must not be zero. With t = -2 and b = 0.5, x = 3 maps to -5.5 and
// (-5.5 - 0.5) / -2 gives 3 again.
__attribute__((noinline)) void plainBack(int n, double t, const double* b, const double* y,
                                         double* x) {
    for (int i = 0; i < n; ++i) x[i] = (y[i] - b[i]) / t;
}

void finish(benchmark::State& state, long allocs) {
    state.SetItemsProcessed(state.iterations() * kN);
    // A mean over the iterations: 5 allocations in 1,000 iterations show as 0.005, so a small
    // fraction points to one-time work rather than a cost per call.
    state.counters["allocs_per_call"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

// ---- value ------------------------------------------------------------------------

void valueBench(benchmark::State& state, bool huber, bool wrap) {
    const auto f = make(huber, wrap);
    const zq::DVecFun value = f->getDVecFun();
    const std::vector<double>& x = input();
    // Allocated ahead of the loop so that the reference is not charged for its scratch buffer.
    std::vector<double> y(kN);
    long allocs = 0;
    for (auto _ : state) {
        const long before = gAllocations.load();
        double r;
        if (wrap) {
            r = value(x.data());
        } else {  // the reference: the plain map, then the bare function
            plainForward(kN, kScale, shift().data(), x.data(), y.data());
            r = value(y.data());
        }
        // Keeps the compiler from dropping the evaluation as unused.
        benchmark::DoNotOptimize(r);
        allocs += gAllocations.load() - before;
    }
    finish(state, allocs);
}

void BM_HuberValueReference(benchmark::State& s) { valueBench(s, true, false); }
void BM_HuberValueWrapped(benchmark::State& s) { valueBench(s, true, true); }
void BM_L1NormValueReference(benchmark::State& s) { valueBench(s, false, false); }
void BM_L1NormValueWrapped(benchmark::State& s) { valueBench(s, false, true); }

// ---- proximal step -------------------------------------------------------------------

void proxBench(benchmark::State& state, bool huber, bool wrap) {
    const auto f = make(huber, wrap);
    const zq::DVecProxFun prox = f->getDVecProxFun();
    std::vector<double> v(kN), y(kN);
    long allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The step overwrites v, so each iteration needs the input again; otherwise it would start
        // from the previous result. The copy runs with the clock stopped.
        std::memcpy(v.data(), input().data(), sizeof(double) * kN);
        const long before = gAllocations.load();
        state.ResumeTiming();
        if (wrap) {
            prox(kLambda, v.data());
        } else {  // the reference: map, bare step with t^2 * lambda, map back
            plainForward(kN, kScale, shift().data(), v.data(), y.data());
            // With u = t * x + b, the squared distance in x is the one in u divided by t^2, so the
            // step on u grows by t^2: 4 * 0.35 = 1.4. The sign of t drops out.
            prox(kScale * kScale * kLambda, y.data());
            plainBack(kN, kScale, shift().data(), y.data(), v.data());
        }
        benchmark::DoNotOptimize(v.data());
        // Forces the writes to v to count as visible, so the map back cannot be optimized away.
        benchmark::ClobberMemory();
        allocs += gAllocations.load() - before;
    }
    finish(state, allocs);
}

void BM_HuberProxReference(benchmark::State& s) { proxBench(s, true, false); }
void BM_HuberProxWrapped(benchmark::State& s) { proxBench(s, true, true); }
void BM_L1NormProxReference(benchmark::State& s) { proxBench(s, false, false); }
void BM_L1NormProxWrapped(benchmark::State& s) { proxBench(s, false, true); }

}  // namespace

BENCHMARK(BM_HuberValueReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuberValueWrapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_L1NormValueReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_L1NormValueWrapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuberProxReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuberProxWrapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_L1NormProxReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_L1NormProxWrapped)->Unit(benchmark::kMicrosecond);

// Defines main, and the operator new above may be replaced only once per program, so this
// benchmark has to be linked as its own executable.
BENCHMARK_MAIN();
