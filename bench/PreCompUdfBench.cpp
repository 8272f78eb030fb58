// Cost of the user-defined function wrapper over 1e6 elements (t = 2, with an
// offset), beside the reference in the same run: the plain t * x + b loop and
// a direct call of the C callback (and, for the proximal step, the plain loop
// back). Target: the wrapper within 1.2x of its reference. items_per_second is
// elements per second; allocs_per_call counts the heap allocations of one call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "prox/precomp/PreCompInstances.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {
std::atomic<long> gAllocations{0};
}

// Counts each allocation in the program, those within library calls included. A zero size becomes
// one byte because malloc(0) may return null, which here stands for failure.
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
constexpr double kLambda = 0.35;

// f(u) = sum_i (u_i - 1)^2 / 2 and its proximal operator.
int value(void*, int, int*, int* dims, double* x, double* out) {
    double s = 0;
    // The length comes from dims[0] alone. For x = {3, 1} the sum is 0.5 * 4 + 0 = 2, handed back
    // through out.
    for (int i = 0; i < dims[0]; ++i) s += 0.5 * (x[i] - 1.0) * (x[i] - 1.0);
    *out = s;
    return 0;
}
// Minimizes lambda * (u - 1)^2 / 2 + (u - x)^2 / 2 per element, which gives u = (x + lambda) / (1
// + lambda), and overwrites x with it. For x = 3 and lambda = 1 the result is 2.
int prox(void*, double lambda, int, int*, int* dims, double* x) {
    const double k = 1.0 / (1.0 + lambda);
    for (int i = 0; i < dims[0]; ++i) x[i] = (x[i] + lambda) * k;
    return 0;
}

std::vector<double> randomVector(unsigned seed, double spread) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-spread, spread);
    std::vector<double> out(kN);
    for (auto& e : out) e = u(rng);
    return out;
}
const std::vector<double>& input() {
    static const std::vector<double> v = randomVector(1, 3.0);
    return v;
}
const std::vector<double>& shift() {
    static const std::vector<double> v = randomVector(2, 1.0);
    return v;
}

// The lists {1} and {kN} describe the same single vector of kN elements as ranks and dims in the
// benches, so the two must change together.
std::shared_ptr<zq::UdfPreComp> make() {
    return std::make_shared<zq::UdfPreComp>(kScale, shift(), std::string("sq"), nullptr,
                                            std::vector<zq::Var>{zq::Var(zq::Memory("x", kN))}, std::vector<int>{1},
                                            std::vector<int>{kN}, value, prox, nullptr);
}

__attribute__((noinline)) void plainForward(const double* x, double* y) {
    // Fetched once outside the loop, so the access to the function-local static is not repeated
    // per element.
    const double* b = shift().data();
    for (int i = 0; i < kN; ++i) y[i] = kScale * x[i] + b[i];
}
// Inverse of plainForward, applied after the callback has changed y; it relies on kScale being
// nonzero.
__attribute__((noinline)) void plainBack(const double* y, double* x) {
    const double* b = shift().data();
    for (int i = 0; i < kN; ++i) x[i] = (y[i] - b[i]) / kScale;
}

void finish(benchmark::State& state, long allocs) {
    state.SetItemsProcessed(state.iterations() * kN);
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

void valueBench(benchmark::State& state, bool wrap) {
    // Built for the reference too, although only the wrapped path calls it in the loop. make()
    // also fills shift(), so generating that data stays out of the timing.
    const auto f = make();
    const zq::DVecFun fn = f->getDVecFun();
    std::vector<double> y(kN);
    int ranks[] = {1};
    int dims[] = {kN};
    // This also builds input() before the clock starts, whichever path is measured.
    fn(input().data());  // first call sizes the function object's scratch
    long allocs = 0;
    for (auto _ : state) {
        const long before = gAllocations.load();
        // The callback writes its result through this pointer, whereas the wrapper returns it.
        double r = 0;
        if (wrap) {
            r = fn(input().data());
        } else {
            plainForward(input().data(), y.data());
            value(nullptr, 1, ranks, dims, y.data(), &r);
        }
        benchmark::DoNotOptimize(r);
        allocs += gAllocations.load() - before;
    }
    finish(state, allocs);
}

void proxBench(benchmark::State& state, bool wrap) {
    const auto f = make();
    const zq::DVecProxFun step = f->getDVecProxFun();
    std::vector<double> v(kN), y(kN);
    int ranks[] = {1};
    int dims[] = {kN};
    std::memcpy(v.data(), input().data(), sizeof(double) * kN);
    // Untimed warm-up, so that one-time work of the first call falls outside the loop. The changed
    // v does not matter, since every iteration refills it.
    step(kLambda, v.data());
    long allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(v.data(), input().data(), sizeof(double) * kN);
        // Read after the refill and before the clock restarts, so the window holds just the step.
        const long before = gAllocations.load();
        state.ResumeTiming();
        if (wrap) {
            step(kLambda, v.data());
        } else {
            plainForward(v.data(), y.data());
            // The step on the mapped vector is 2 * 2 * 0.35 = 1.4. For x = 1 and b = 0, y = 2
            // becomes 3.4 / 2.4, about 1.417, and maps back to about 0.708.
            prox(nullptr, kScale * kScale * kLambda, 1, ranks, dims, y.data());
            plainBack(y.data(), v.data());
        }
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
        allocs += gAllocations.load() - before;
    }
    finish(state, allocs);
}

void BM_UdfValueReference(benchmark::State& s) { valueBench(s, false); }
void BM_UdfValueWrapped(benchmark::State& s) { valueBench(s, true); }
void BM_UdfProxReference(benchmark::State& s) { proxBench(s, false); }
void BM_UdfProxWrapped(benchmark::State& s) { proxBench(s, true); }

}  // namespace

// Each reference is registered right before its wrapped twin, so the two times to compare stand
// next to each other in the output.
BENCHMARK(BM_UdfValueReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UdfValueWrapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UdfProxReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UdfProxWrapped)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
