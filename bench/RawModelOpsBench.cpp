// The hyperplane indicator's projection over 1e6 rows of three variables
// beside a plain loop doing the same arithmetic on the same arrays, in the
// same run (the projection should stay within 1.2x of it, with no allocation
// per call: the "allocs" counter). And two model-wide operations at 1e4 and
// 1e5 constraints, which should grow near-linearly: the simple-coefficient
// test and the removal of isolated constraints (one hash-map pass each).
// Between the two sizes the model outgrows the caches, which adds to the
// ratio; past that point (add Arg(300'000)) the time grows in proportion.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "linear/Linear.h"
#include "prox/BasicPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/RawModel.h"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zq;

constexpr int kRows = 1'000'000;
constexpr int kVars = 3;
const double kCoefs[kVars] = {1.0, -2.0, 0.5};

std::vector<double> startPoint() {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> d(-2.0, 2.0);
    std::vector<double> x(static_cast<std::size_t>(kRows) * kVars);
    for (auto& v : x) v = d(gen);
    return x;
}

void BM_HyperPlaneProjection(benchmark::State& state) {
    std::vector<HyperPlaneIndicator::Term> terms;
    for (int k = 0; k < kVars; ++k) terms.emplace_back(kCoefs[k], Var(Memory("v" + std::to_string(k), kRows)));
    Linear lo, hi;
    lo.constant = -0.5;
    hi.constant = 0.5;
    const HyperPlaneIndicator h(lo, terms, hi);
    const auto prox = h.getDVecProxFun();
    const std::vector<double> start = startPoint();
    std::vector<double> x(start.size());
    long allocations = 0;
    for (auto _ : state) {
        std::memcpy(x.data(), start.data(), start.size() * sizeof(double));
        const long before = gAllocations.load();
        prox(1.0, x.data());
        allocations += gAllocations.load() - before;
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HyperPlaneProjection)->Unit(benchmark::kMillisecond);

// The same projection written out over plain arrays.
void BM_HyperPlanePlainLoop(benchmark::State& state) {
    const std::vector<double> lo(kRows, -0.5), hi(kRows, 0.5);
    const std::vector<double> start = startPoint();
    std::vector<double> x(start.size());
    const std::size_t n = kRows;
    for (auto _ : state) {
        std::memcpy(x.data(), start.data(), start.size() * sizeof(double));
        double q = 0;
        for (int k = 0; k < kVars; ++k) q += kCoefs[k] * kCoefs[k];
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0;
            for (int k = 0; k < kVars; ++k) s += kCoefs[k] * x[i + n * k];
            double bound;
            if (s < lo[i])
                bound = lo[i];
            else if (s > hi[i])
                bound = hi[i];
            else
                continue;
            const double f = (s - bound) / q;
            for (int k = 0; k < kVars; ++k) x[i + n * k] -= kCoefs[k] * f;
        }
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_HyperPlanePlainLoop)->Unit(benchmark::kMillisecond);

// n two-element variables, each in a norm term and in one constraint 3 v == 1.
RawModel normModel(int n) {
    RawModel m;
    for (int i = 0; i < n; ++i) {
        const Var v(Memory("v" + std::to_string(i), 2));
        m.addProximalFunction(std::make_shared<VecVarL2Norm>(v));
        m.addConstraint(std::vector<LinTerm>{LinTerm(v, 3.0)}, kSenseEqual, 1.0);
    }
    return m;
}

void BM_HasSimpleCoefficients(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const RawModel m = normModel(n);
    for (auto _ : state) benchmark::DoNotOptimize(m.hasSimpleCoefficients());
    state.SetComplexityN(n);
}
BENCHMARK(BM_HasSimpleCoefficients)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

// n constraints over scalar variables outside the objective: every other
// one shares its variable with the next and stays.
RawModel isolatedModel(int n) {
    RawModel m;
    const Var o(Memory("o", 1));
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, o));
    Var shared;
    for (int i = 0; i < n; ++i) {
        const Var v(Memory("u" + std::to_string(i), 1));
        if (i % 2 == 0) {
            shared = v;
            m.addConstraint(std::vector<LinTerm>{LinTerm(v, 1.0)}, 0.0, 1.0);
        } else {
            m.addConstraint(std::vector<LinTerm>{LinTerm(shared, 1.0), LinTerm(v, 1.0)}, 0.0, 2.0);
        }
    }
    for (int i = 0; i < n; ++i) {
        const Var v(Memory("w" + std::to_string(i), 1));
        m.addConstraint(std::vector<LinTerm>{LinTerm(v, 2.0)}, kSenseLess, 1.0);
    }
    return m;
}

void BM_RemoveIsolatedConstraints(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)) / 2;
    const RawModel source = isolatedModel(n);
    for (auto _ : state) {
        state.PauseTiming();
        RawModel m = source;
        state.ResumeTiming();
        m.removeIsolatedVarConstraints();
        benchmark::DoNotOptimize(m.constraints.size());
        state.PauseTiming();
        m = RawModel();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemoveIsolatedConstraints)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
