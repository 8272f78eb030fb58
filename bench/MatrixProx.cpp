// Matrix proximal operators beside the plain dense work they are built on, in
// one run:
//  - PSD projection and log-det prox (n = 100, 400) beside an Eigen
//    symmetric eigendecomposition and rebuild V * diag(mu) * V^T;
//  - nuclear-norm prox beside an Eigen thin SVD and rebuild U * diag * V^T;
//  - the matrix 1-norm prox of a 2000 x 2000 array beside sorting the
//    magnitudes of its columns with std::sort.
// Every timed iteration starts from a fresh copy of the input, on both sides.
// The operators should stay within 1.2x (spectral) and 2x (matrix 1-norm) of
// their references.
#include <benchmark/benchmark.h>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {

// Library operators and hand-written dense references run over the same seeded Gaussian matrices,
// so their times can be compared directly. The inputs are built once in function-local statics and
// handed out by const reference; each benchmark works on its own scratch vector. Operators go
// through runProx as a callable taking a step and a raw pointer, while the spectral references
// decompose, map and rebuild with Eigen. Steps and thresholds are written by hand on both sides of
// a pair, so changing one means changing the other.
zq::Var matrixVar(int rows, int cols) {
    zq::Memory m("X", rows * cols);
    return zq::Var(m, zq::RangeList{{0, static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols)}}, rows,
                   cols);
}

std::vector<double> randomData(int rows, int cols, bool symmetric, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 1);
    // The cast comes before the multiplication, so the element count is computed in size_t rather
    // than int.
    std::vector<double> x(static_cast<std::size_t>(rows) * cols);
    for (auto& v : x) v = g(rng);
    if (symmetric) {
        // Storage is column-major, entry (i, j) at i + j * rows, and the strict lower triangle is
        // overwritten from the upper one. With rows = 100, entry (2, 1) at index 102 takes the
        // value at index 201. The mirrored index needs rows == cols.
        for (int j = 0; j < cols; ++j)
            for (int i = j + 1; i < rows; ++i) x[i + j * rows] = x[j + i * rows];
    }
    return x;
}

const std::vector<double>& symmetricInput(int n) {
    static std::vector<double> v100 = randomData(100, 100, true, 1), v400 = randomData(400, 400, true, 2);
    // Data exists for 100 and 400 only. Any other n gets the 400 x 400 array, so a new Arg needs
    // its own matrix here.
    return n == 100 ? v100 : v400;
}

const std::vector<double>& squareInput(int n) {
    static std::vector<double> v100 = randomData(100, 100, false, 3), v400 = randomData(400, 400, false, 4);
    return n == 100 ? v100 : v400;
}

void runProx(benchmark::State& state, const zq::DVecProxFun& prox, const std::vector<double>& input, double step) {
    std::vector<double> x(input.size());
    for (auto _ : state) {
        // The prox overwrites x, so without this copy the second pass would time an already
        // processed matrix.
        std::copy(input.begin(), input.end(), x.begin());
        prox(step, x.data());
        // These two calls make the result count as observed, which keeps the compiler from
        // dropping the work.
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

// The reference of the eigenvalue operators: decompose, map, rebuild.
void eigenRebuild(benchmark::State& state, const std::vector<double>& input,
                  const std::function<double(double)>& map) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        // The map is a view of x in Eigen's default column-major order, so assigning to X below
        // writes the result into x without another copy.
        Eigen::Map<Eigen::MatrixXd> X(x.data(), n, n);
        // This solver reads just the lower triangle, so the input has to be symmetric for the
        // rebuild to match it.
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(X);
        Eigen::VectorXd mu = es.eigenvalues().unaryExpr(map);
        // Scaling the eigenvector columns first costs about n * n multiplications and leaves a
        // single dense matrix product.
        X = (es.eigenvectors() * mu.asDiagonal()) * es.eigenvectors().transpose();
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

void BM_PsdProjection(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::ProjectionToSM f(true, matrixVar(n, n));
    // A projection does not depend on the step length, so the 1.0 has no counterpart in the
    // reference.
    runProx(state, f.getDVecProxFun(), symmetricInput(n), 1.0);
}

// Negative eigenvalues go to zero and the rest stay: -3 becomes 0, 2 stays 2.
void BM_PsdProjectionReference(benchmark::State& state) {
    eigenRebuild(state, symmetricInput(static_cast<int>(state.range(0))), [](double l) { return std::max(l, 0.0); });
}

void BM_LogDetProx(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::LogDet f(1.0, matrixVar(n, n));
    runProx(state, f.getDVecProxFun(), symmetricInput(n), 0.5);
}

// The map is the positive root of mu - l - 0.5 / mu = 0, where 0.5 is the step given to
// BM_LogDetProx and the 2.0 under the root is 4 * 0.5. For l = 1 it gives about 1.366, and 0.5 /
// 1.366 is again 0.366. The result is positive even for negative l.
void BM_LogDetProxReference(benchmark::State& state) {
    eigenRebuild(state, symmetricInput(static_cast<int>(state.range(0))),
                 [](double l) { return 0.5 * (l + std::sqrt(l * l + 2.0)); });
}

void BM_NuclearNormProx(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::NuclearNorm f(1.0, matrixVar(n, n));
    runProx(state, f.getDVecProxFun(), squareInput(n), 2.0);
}

void BM_NuclearNormProxReference(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double>& input = squareInput(n);
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        Eigen::Map<Eigen::MatrixXd> X(x.data(), n, n);
        Eigen::BDCSVD<Eigen::MatrixXd> svd(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
        // Soft threshold with the same 2.0 as the operator's step: 5 becomes 3, 1.5 becomes 0.
        // Singular values are never negative, so no sign handling is needed.
        Eigen::VectorXd s = (svd.singularValues().array() - 2.0).cwiseMax(0.0);
        X = (svd.matrixU() * s.asDiagonal()) * svd.matrixV().transpose();
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

constexpr int kL1 = 2000;

const std::vector<double>& l1Input() {
    static std::vector<double> v = randomData(kL1, kL1, false, 5);
    return v;
}

// The dual norm here is the sum over columns of the largest magnitude. Among 2000 normal draws
// that is roughly 3.5, so the sum is near 7000 against a step of 2000.
void BM_MatrixOneNormProx(benchmark::State& state) {
    // About a third of the dual norm: every column is shrunk.
    runProx(state, zq::getL1NormMatProx<double>(1.0, kL1, kL1), l1Input(), 2000.0);
}

void BM_SortColumnsReference(benchmark::State& state) {
    const std::vector<double>& input = l1Input();
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        for (int j = 0; j < kL1; ++j) {
            double* c = x.data() + static_cast<std::size_t>(j) * kL1;
            for (int i = 0; i < kL1; ++i) c[i] = std::fabs(c[i]);
            // Descending order with a strict comparison, as std::sort requires; >= would break its
            // contract on equal magnitudes.
            std::sort(c, c + kL1, [](double a, double b) { return a > b; });
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_PsdProjection)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdProjectionReference)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogDetProx)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogDetProxReference)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NuclearNormProx)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NuclearNormProxReference)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
// The size is fixed by kL1, so there is no Arg and the function must not read state.range(0).
BENCHMARK(BM_MatrixOneNormProx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortColumnsReference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
