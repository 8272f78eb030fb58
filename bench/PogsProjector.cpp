// Graph projection with a cached factor against the bare BLAS calls it makes.
//
// BM_ProjectCached times ProjectorDirect::Project (s = 1, factor already held)
// on a tall 2000 x 1000 matrix. BM_PlainBlas times the same work done directly:
// gemv with Aᵀ, two triangular solves with the factor, gemv with A. The two
// should be within a few percent of each other.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>
#include <vector>

#include "pogs/ProjectorDirect.h"

namespace {

constexpr int kRows = 2000;
constexpr int kCols = 1000;

template <typename T>
struct Problem {
    explicit Problem(char order) : entries(std::size_t(kRows) * kCols), x0(kCols), y0(kRows) {
        std::mt19937 gen(42);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (T& v : entries) v = T(u(gen));
        for (T& v : x0) v = T(u(gen));
        for (T& v : y0) v = T(u(gen));
        A = std::make_unique<pogs::MatrixDense<T>>(order, kRows, kCols, entries.data());
        A->Init();
        P = std::make_unique<pogs::ProjectorDirect<T, pogs::MatrixDense<T>>>(*A);
        P->Init();
    }
    std::vector<T> entries, x0, y0;
    std::unique_ptr<pogs::MatrixDense<T>> A;
    std::unique_ptr<pogs::ProjectorDirect<T, pogs::MatrixDense<T>>> P;
};

template <typename T>
Problem<T>& problem(char order) {
    static Problem<T> row('r'), col('c');
    return order == 'r' ? row : col;
}

void BM_ProjectCached(benchmark::State& state) {
    const char order = state.range(0) == 0 ? 'r' : 'c';
    Problem<double>& p = problem<double>(order);
    std::vector<double> x(kCols), y(kRows);
    p.P->Project(p.x0.data(), p.y0.data(), x.data(), y.data(), 1.0, 0.0);  // factor once
    for (auto _ : state) {
        p.P->Project(p.x0.data(), p.y0.data(), x.data(), y.data(), 1.0, 0.0);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetLabel(order == 'r' ? "row-major" : "column-major");
}

void BM_PlainBlas(benchmark::State& state) {
    const char order = state.range(0) == 0 ? 'r' : 'c';
    const CBLAS_ORDER o = order == 'r' ? CblasRowMajor : CblasColMajor;
    Problem<double>& p = problem<double>(order);
    const int lda = order == 'r' ? kCols : kRows;
    // A factor to solve with: any well-conditioned lower triangle will do.
    std::vector<double> L(std::size_t(kCols) * kCols, 1e-3);
    for (int i = 0; i < kCols; ++i) L[std::size_t(i) * kCols + i] = 4.0;
    std::vector<double> x(p.x0), y(p.y0);
    for (auto _ : state) {
        cblas_dgemv(o, CblasTrans, kRows, kCols, 1.0, p.A->Values(), lda, y.data(), 1, 1.0,
                    x.data(), 1);
        cblas_dtrsv(o, CblasLower, CblasNoTrans, CblasNonUnit, kCols, L.data(), kCols, x.data(), 1);
        cblas_dtrsv(o, CblasLower, CblasTrans, CblasNonUnit, kCols, L.data(), kCols, x.data(), 1);
        cblas_dgemv(o, CblasNoTrans, kRows, kCols, 1.0, p.A->Values(), lda, x.data(), 1, 0.0,
                    y.data(), 1);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetLabel(order == 'r' ? "row-major" : "column-major");
}

BENCHMARK(BM_ProjectCached)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainBlas)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Setting up: Gram matrix (syrk) and one blocked factorisation.
void BM_InitAndFactor(benchmark::State& state) {
    const char order = state.range(0) == 0 ? 'r' : 'c';
    Problem<double>& p = problem<double>(order);
    std::vector<double> x(kCols), y(kRows);
    for (auto _ : state) {
        pogs::ProjectorDirect<double, pogs::MatrixDense<double>> P(*p.A);
        P.Init();
        P.Project(p.x0.data(), p.y0.data(), x.data(), y.data(), 1.0, 0.0);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetLabel(order == 'r' ? "row-major" : "column-major");
}
BENCHMARK(BM_InitAndFactor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
