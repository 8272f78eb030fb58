// Throughput of the separable function's proximal operators over 1e7
// elements, in double and float, one step for all elements and one step per
// element, beside a plain loop that computes the same closed form with the
// same parameters. items_per_second is elements per second; the operator
// should stay within 1.3x of its plain loop, and the float box projection
// within 1.3x of the double one (BM_BoxFloatOverDouble).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "expr/Value.h"
#include "prox/BasicPFun.h"
#include "prox/ProxKernels.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {

constexpr int kN = 10'000'000;
// Parameters as a program would hold them: numbers known only at run time.
struct Params {
    double a = 1.5, b = 0.25, c = 2.0, w = 1.0, lambda = 0.7;
};
const Params& params() {
    static volatile double seed = 1.0;  // keeps the compiler from folding them
    static const Params p{1.5 * seed, 0.25 * seed, 2.0 * seed, 1.0 * seed, 0.7 * seed};
    return p;
}

template <class T>
const std::vector<T>& input() {
    static const std::vector<T> v = [] {
        std::mt19937 rng(1);
        std::normal_distribution<double> g(0, 2);
        std::vector<T> out(kN);
        for (auto& e : out) e = static_cast<T>(g(rng));
        return out;
    }();
    return v;
}

template <class T>
const std::vector<T>& steps() {
    static const std::vector<T> v = [] {
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> u(0.2, 1.2);
        std::vector<T> out(kN);
        for (auto& e : out) e = static_cast<T>(u(rng));
        return out;
    }();
    return v;
}

std::shared_ptr<zq::BasicPFun> function(int kind) {
    static const zq::Memory m("x", kN);
    auto f = std::make_shared<zq::BasicPFun>(kind, zq::Var(m));
    const Params& p = params();
    f->setScale(p.a);
    f->setShift(p.b);
    f->setCoef(p.c);
    f->weight = p.w;
    return f;
}

// Runs body(v) on a fresh copy of the input each iteration (the copy is not
// timed) and reports elements per second.
template <class T, class Body>
void run(benchmark::State& state, Body&& body) {
    std::vector<T> v(kN);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(v.data(), input<T>().data(), sizeof(T) * kN);
        state.ResumeTiming();
        body(v.data());
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kN));
}

// ---- the library's operators -------------------------------------------------

template <int K, class T>
void BM_Operator(benchmark::State& state) {
    auto f = function(K);
    if constexpr (std::is_same_v<T, double>) {
        auto prox = f->getDVecProxFun();
        run<T>(state, [&](T* v) { prox(params().lambda, v); });
    } else {
        auto prox = f->getSVecProxFun();
        run<T>(state, [&](T* v) { prox(static_cast<float>(params().lambda), v); });
    }
}

template <int K, class T>
void BM_ElementOperator(benchmark::State& state) {
    auto f = function(K);
    const T* lambda = steps<T>().data();
    if constexpr (std::is_same_v<T, double>) {
        auto prox = f->getDMLamVecProxFun();
        run<T>(state, [&](T* v) { prox(lambda, v); });
    } else {
        auto prox = f->getSMLamVecProxFun();
        run<T>(state, [&](T* v) { prox(lambda, v); });
    }
}

// ---- plain loops of the same closed forms ---------------------------------------

// The loops take the element count and the parameters at run time, as the
// operators do, and are kept out of line like a kernel in its own source.
template <int K, class T>
__attribute__((noinline)) void plainLoop(int n, T lambda, const Params& p, T* v) {
    const double a = p.a, b = p.b;
    if constexpr (std::is_same_v<T, double>) {
        const double sigma = lambda * p.w * (a * (p.c * a));
        for (int i = 0; i < n; ++i) v[i] = (zq::pfun::closedForm<K, double>(a * v[i] - b, sigma) + b) / a;
    } else {
        const float sigma = lambda * static_cast<float>(p.w) * static_cast<float>(a * (p.c * a));
        for (int i = 0; i < n; ++i) {
            const float t = static_cast<float>(a * static_cast<double>(v[i]) - b);
            v[i] = static_cast<float>((static_cast<double>(zq::pfun::closedForm<K, float>(t, sigma)) + b) / a);
        }
    }
}

template <int K, class T>
__attribute__((noinline)) void plainElementLoop(int n, const T* lambda, const Params& p, T* v) {
    const double a = p.a, b = p.b, sw = static_cast<double>(static_cast<T>(a * (p.c * a))) * p.w;
    for (int i = 0; i < n; ++i) {
        const T sigma = static_cast<T>(sw * static_cast<double>(lambda[i]));
        const T t = static_cast<T>(a * static_cast<double>(v[i]) - b);
        v[i] = static_cast<T>((static_cast<double>(zq::pfun::closedForm<K, T>(t, sigma)) + b) / a);
    }
}

template <int K, class T>
void BM_PlainLoop(benchmark::State& state) {
    const Params p = params();
    const int n = static_cast<int>(input<T>().size());
    run<T>(state, [&](T* v) { plainLoop<K, T>(n, static_cast<T>(p.lambda), p, v); });
}

template <int K, class T>
void BM_PlainElementLoop(benchmark::State& state) {
    const Params p = params();
    const int n = static_cast<int>(input<T>().size());
    const T* lambda = steps<T>().data();
    run<T>(state, [&](T* v) { plainElementLoop<K, T>(n, lambda, p, v); });
}

// The box projection in float and double on the same random data, timed
// alternately in one iteration: float_over_double is the ratio of the time
// per element (each side's input is restored untimed before it runs).
void BM_BoxFloatOverDouble(benchmark::State& state) {
    auto fd = function(zq::PFUN_IND_BOX01);
    auto fs = function(zq::PFUN_IND_BOX01);
    auto proxD = fd->getDVecProxFun();
    auto proxS = fs->getSVecProxFun();
    std::vector<double> vd(kN);
    std::vector<float> vs(kN);
    const double lambda = params().lambda;
    double td = 0, ts = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::memcpy(vd.data(), input<double>().data(), sizeof(double) * kN);
        auto t0 = Clock::now();
        proxD(lambda, vd.data());
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        std::memcpy(vs.data(), input<float>().data(), sizeof(float) * kN);
        auto t2 = Clock::now();
        proxS(static_cast<float>(lambda), vs.data());
        benchmark::ClobberMemory();
        auto t3 = Clock::now();
        td += std::chrono::duration<double>(t1 - t0).count();
        ts += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count());
    }
    state.counters["double_ns_per_elem"] = td * 1e9 / (double(kN) * double(state.iterations()));
    state.counters["float_ns_per_elem"] = ts * 1e9 / (double(kN) * double(state.iterations()));
    state.counters["float_over_double"] = ts / td;
}
BENCHMARK(BM_BoxFloatOverDouble)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// abs, square, indBox01, logistic and exp: cheap, rational, projection,
// iterative and Wright-omega closed forms.
#define PROX_BENCH(K)                                                                      \
    BENCHMARK(BM_Operator<K, double>)->Unit(benchmark::kMillisecond);                     \
    BENCHMARK(BM_PlainLoop<K, double>)->Unit(benchmark::kMillisecond);                    \
    BENCHMARK(BM_Operator<K, float>)->Unit(benchmark::kMillisecond);                      \
    BENCHMARK(BM_PlainLoop<K, float>)->Unit(benchmark::kMillisecond);                     \
    BENCHMARK(BM_ElementOperator<K, double>)->Unit(benchmark::kMillisecond);              \
    BENCHMARK(BM_PlainElementLoop<K, double>)->Unit(benchmark::kMillisecond);             \
    BENCHMARK(BM_ElementOperator<K, float>)->Unit(benchmark::kMillisecond);               \
    BENCHMARK(BM_PlainElementLoop<K, float>)->Unit(benchmark::kMillisecond);

PROX_BENCH(zq::PFUN_ABS)
PROX_BENCH(zq::PFUN_SQUARE)
PROX_BENCH(zq::PFUN_IND_BOX01)
PROX_BENCH(zq::PFUN_LOGISTIC)
PROX_BENCH(zq::PFUN_EXP)

}  // namespace

BENCHMARK_MAIN();
