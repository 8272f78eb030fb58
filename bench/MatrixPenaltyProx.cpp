// Vapnik, Schatten and compound log-det proxes beside the plain dense work
// they are built on, in one run:
//  - the Vapnik loss (whole matrix) and the Schatten penalties (n = 100, 400)
//    beside an Eigen thin SVD and rebuild U * diag * V^T;
//  - the compound log-det and entropy penalties (n = 100, 400) beside an
//    Eigen symmetric eigendecomposition and rebuild V * diag(mu) * V^T;
//  - the l2,1 prox of the rows of a 4000 x 4000 array beside the one of its
//    columns.
// Every timed iteration starts from a fresh copy of the input, on both sides.
// The spectral operators should stay within 1.2x of their references, the
// row prox within 1.5x of the column prox.
#include <benchmark/benchmark.h>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "prox/matrix/MixedNorms.h"
#include "prox/matrix/SpectralPenalties.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {

zq::Var matrixVar(int rows, int cols) {
    zq::Memory m("X", rows * cols);
    return zq::Var(m, zq::RangeList{{0, static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols)}}, rows,
                   cols);
}

std::vector<double> randomData(int rows, int cols, bool symmetric, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 1);
    std::vector<double> x(static_cast<std::size_t>(rows) * cols);
    for (auto& v : x) v = g(rng);
    if (symmetric) {
        for (int j = 0; j < cols; ++j)
            for (int i = j + 1; i < rows; ++i) x[i + j * rows] = x[j + i * rows];
    }
    return x;
}

const std::vector<double>& symmetricInput(int n) {
    static std::vector<double> v100 = randomData(100, 100, true, 11), v400 = randomData(400, 400, true, 12);
    return n == 100 ? v100 : v400;
}

const std::vector<double>& squareInput(int n) {
    static std::vector<double> v100 = randomData(100, 100, false, 13), v400 = randomData(400, 400, false, 14);
    return n == 100 ? v100 : v400;
}

void runProx(benchmark::State& state, const zq::DVecProxFun& prox, const std::vector<double>& input, double step) {
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        prox(step, x.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

// Thin SVD, a map of the singular values, rebuild.
void svdRebuild(benchmark::State& state, const std::function<double(double)>& map) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double>& input = squareInput(n);
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        Eigen::Map<Eigen::MatrixXd> X(x.data(), n, n);
        Eigen::BDCSVD<Eigen::MatrixXd> svd(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const Eigen::VectorXd s = svd.singularValues().unaryExpr(map);
        X = (svd.matrixU() * s.asDiagonal()) * svd.matrixV().transpose();
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

// Symmetric eigendecomposition, a map of the eigenvalues, rebuild.
void eigenRebuild(benchmark::State& state, const std::function<double(double)>& map) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double>& input = symmetricInput(n);
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        Eigen::Map<Eigen::MatrixXd> X(x.data(), n, n);
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(X);
        const Eigen::VectorXd mu = es.eigenvalues().unaryExpr(map);
        X = (es.eigenvectors() * mu.asDiagonal()) * es.eigenvectors().transpose();
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

// ---- singular-value operators ---------------------------------------------------

void BM_VapnikProx(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Epsilon below the spectral level: the clip at tau.
    zq::Vapnik f(1.0, matrixVar(n, n), 1.0, -1);
    runProx(state, f.getDVecProxFun(), squareInput(n), 5.0);
}

void BM_Schatten3Prox(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::Schatten3Penalty f(1.0, matrixVar(n, n), 0.5);
    runProx(state, f.getDVecProxFun(), squareInput(n), 1.0);
}

void BM_Schatten4Prox(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::Schatten4Penalty f(1.0, matrixVar(n, n), 0.5);
    runProx(state, f.getDVecProxFun(), squareInput(n), 1.0);
}

void BM_SvdRebuildReference(benchmark::State& state) {
    svdRebuild(state, [](double s) { return std::max(s - 1.0, 0.0) * 0.5; });
}

// ---- eigenvalue operators ---------------------------------------------------------

void BM_NuclearLogDetProx(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::NuclearLogDet f(1.0, matrixVar(n, n), 0.5);
    runProx(state, f.getDVecProxFun(), symmetricInput(n), 0.5);
}

void BM_SchattenPenaltyLogDetProx(benchmark::State& state) {
    // 0 < d < 1 with a large coefficient: the non-convex road.
    const int n = static_cast<int>(state.range(0));
    zq::SchattenPenaltyLogDet f(1.0, matrixVar(n, n), 10.0, 0.5);
    runProx(state, f.getDVecProxFun(), symmetricInput(n), 0.5);
}

void BM_InvPenaltyLogDetProx(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::InvPenaltyLogDet f(1.0, matrixVar(n, n), 0.5, 1.0);
    runProx(state, f.getDVecProxFun(), symmetricInput(n), 0.5);
}

void BM_NeumannEntropyProx(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::NeumannEntropy f(1.0, matrixVar(n, n));
    runProx(state, f.getDVecProxFun(), symmetricInput(n), 0.5);
}

void BM_EigenRebuildReference(benchmark::State& state) {
    eigenRebuild(state, [](double l) { return 0.5 * (l + std::sqrt(l * l + 2.0)); });
}

// ---- l2,1 norms ---------------------------------------------------------------------

constexpr int kL21 = 4000;

const std::vector<double>& l21Input() {
    static std::vector<double> v = randomData(kL21, kL21, false, 15);
    return v;
}

void BM_L21rowsProx(benchmark::State& state) {
    zq::L21rows f(1.0, matrixVar(kL21, kL21));
    runProx(state, f.getDVecProxFun(), l21Input(), 40.0);
}

void BM_L21columnsProx(benchmark::State& state) {
    zq::L21columns f(1.0, matrixVar(kL21, kL21));
    runProx(state, f.getDVecProxFun(), l21Input(), 40.0);
}

}  // namespace

BENCHMARK(BM_VapnikProx)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Schatten3Prox)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Schatten4Prox)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvdRebuildReference)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NuclearLogDetProx)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchattenPenaltyLogDetProx)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvPenaltyLogDetProx)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeumannEntropyProx)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenRebuildReference)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_L21rowsProx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_L21columnsProx)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
