// Sparse matrix-vector products of the compressed-column kind against Eigen's
// SparseMatrix product on the same matrix, in double and float. Eigen reads the
// very arrays our matrix stores (a Map), so both kernels stream the same
// memory. Both run on one thread (Eigen's transposed product would otherwise
// use OpenMP).
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "matrix/CSC.h"

namespace {

// Square matrices with ten entries per column at random rows.
constexpr int kPerColumn = 10;

// The Eigen map borrows the arrays owned by ours, so ours must outlive it and must not be
// restructured once the map exists. x and y serve the plain product, xt and yt the transposed one.
template <typename T>
struct Problem {
    brask::sparse::VecCSC<T> ours;
    std::unique_ptr<Eigen::Map<const Eigen::SparseMatrix<T>>> eigen;
    Eigen::Matrix<T, Eigen::Dynamic, 1> x, xt, y, yt;

    int rows, cols;

    // The matrix is square with nnz / 10 rows, so 100000 entries give 10000 x 10000. nnz must be
    // at least kPerColumn, or the index distributions would get an upper bound of -1.
    explicit Problem(int nnz) : rows(nnz / kPerColumn), cols(nnz / kPerColumn) {
        const int kRows = rows, kCols = cols;
        std::mt19937 gen(12345);
        std::uniform_int_distribution<int> row(0, kRows - 1), col(0, kCols - 1);
        std::uniform_real_distribution<double> val(-1.0, 1.0);
        std::vector<Eigen::Triplet<T>> t;
        t.reserve(size_t(nnz));
        // Columns are drawn at random too, so ten entries per column is an average and a column
        // may be empty.
        for (int k = 0; k < nnz; ++k) t.emplace_back(row(gen), col(gen), T(val(gen)));
        Eigen::SparseMatrix<T> built(kRows, kCols);
        // Triplets that hit the same position are summed into one entry, so the stored count can
        // end up below nnz.
        built.setFromTriplets(t.begin(), t.end());
        built.makeCompressed();
        // The values pass through double for either T; widening a float is exact, so no precision
        // is lost here.
        ours.setFromCSCArrays(
            std::vector<int>(built.outerIndexPtr(), built.outerIndexPtr() + kCols + 1),
            std::vector<int>(built.innerIndexPtr(), built.innerIndexPtr() + built.nonZeros()),
            std::vector<double>(built.valuePtr(), built.valuePtr() + built.nonZeros()));
        // This has to precede the map below, which captures the array pointers and the entry count
        // as they stand.
        ours.expandRows(kRows);  // a last row without entries gets its stored zero
        eigen = std::make_unique<Eigen::Map<const Eigen::SparseMatrix<T>>>(
            ours.rows, ours.cols, ours.nonZeroCount(), ours.colPtr, ours.rowIdx, ours.values);
        x = Eigen::Matrix<T, Eigen::Dynamic, 1>::Random(kCols);
        xt = Eigen::Matrix<T, Eigen::Dynamic, 1>::Random(kRows);
        // The outputs are sized here because product() writes through raw pointers and cannot
        // resize them.
        y.setZero(kRows);
        yt.setZero(kCols);
    }
    // y := op(A)*x through the matrix interface (sgemv for float data).
    void product(bool transposed, const T* x, T* y) const {
        // The branch must be resolved at compile time: the double and float calls take different
        // pointer types, and the discarded one is not instantiated.
        if constexpr (std::is_same_v<T, double>) {
            if (transposed) ours.gemvT(x, y, false, 1.0, 0.0);
            else ours.gemv(x, y, false, 1.0, 0.0);
        } else {
            if (transposed) ours.sgemvT(x, y, false, 1.0f, 0.0f);
            else ours.sgemv(x, y, false, 1.0f, 0.0f);
        }
    }
};

// Each T has its own cache, keyed by nnz. The unique_ptr keeps a Problem at a fixed address when
// the vector grows, so references returned earlier stay valid.
template <typename T>
Problem<T>& problem(int nnz) {
    static std::vector<std::pair<int, std::unique_ptr<Problem<T>>>> cache;
    for (auto& [n, p] : cache)
        if (n == nnz) return *p;
    cache.emplace_back(nnz, std::make_unique<Problem<T>>(nnz));
    return *cache.back().second;
}

// The rate counts stored entries, after duplicates are merged, rather than the requested nnz.
template <typename T>
void setCounters(benchmark::State& state, const Problem<T>& p) {
    state.counters["nnz"] = double(p.eigen->nonZeros());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.eigen->nonZeros()));
}

template <typename T>
void OursAx(benchmark::State& state) {
    auto& p = problem<T>(int(state.range(0)));
    for (auto _ : state) {
        p.product(false, p.x.data(), p.y.data());
        benchmark::DoNotOptimize(p.y.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, p);
}

template <typename T>
void EigenAx(benchmark::State& state) {
    auto& p = problem<T>(int(state.range(0)));
    for (auto _ : state) {
        // noalias() lets Eigen write straight into y; otherwise the product would go through a
        // temporary and its cost would be timed too.
        p.y.noalias() = *p.eigen * p.x;
        benchmark::DoNotOptimize(p.y.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, p);
}

template <typename T>
void OursAtx(benchmark::State& state) {
    auto& p = problem<T>(int(state.range(0)));
    for (auto _ : state) {
        p.product(true, p.xt.data(), p.yt.data());
        benchmark::DoNotOptimize(p.yt.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, p);
}

template <typename T>
void EigenAtx(benchmark::State& state) {
    auto& p = problem<T>(int(state.range(0)));
    for (auto _ : state) {
        // transpose() is a view that builds no second matrix, so this product still walks the
        // shared column arrays.
        p.yt.noalias() = p.eigen->transpose() * p.xt;
        benchmark::DoNotOptimize(p.yt.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, p);
}

#define SPMV_BENCH(fn, T) \
    BENCHMARK_TEMPLATE(fn, T)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMicrosecond)

SPMV_BENCH(OursAx, double);
SPMV_BENCH(EigenAx, double);
SPMV_BENCH(OursAtx, double);
SPMV_BENCH(EigenAtx, double);
SPMV_BENCH(OursAx, float);
SPMV_BENCH(EigenAx, float);
SPMV_BENCH(OursAtx, float);
SPMV_BENCH(EigenAtx, float);

}  // namespace

int main(int argc, char** argv) {
    // The limit must be set before any benchmark runs, hence a hand-written main.
    Eigen::setNbThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
