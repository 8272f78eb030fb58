// Ball, cone and user-function projections beside the plain work they do, in
// one run:
//  - the L2 ball (axis -1) and the second-order cone on a vector of 1e6
//    elements beside a plain norm-and-scale loop (should be within 1.2x);
//  - the nuclear-norm ball (n = 100, 400) beside an Eigen thin SVD, a shift
//    of the singular values and the rebuild U * diag * V^T (within 1.2x);
//  - the proximal operator of a user function over 1e6 elements (a vector, a
//    1000 x 1000 and a 500 x 2000 matrix) beside one direct call of the same
//    callback on a row-major copy of the input (within 1.5x).
// Every timed iteration starts from a fresh copy of the input, on both sides.
// On a busy machine run with OMP_NUM_THREADS=1: Eigen's parallel products
// inside the decompositions otherwise dominate and scatter the figures.
#include <benchmark/benchmark.h>

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "expr/ArrayLayout.h"
#include "prox/scalar/NormBalls.h"
#include "prox/scalar/SecondOrderCone.h"
#include "prox/scalar/UDFProxFun.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {

constexpr int kVectorLength = 1000000;

zq::Var matrixVar(const char* name, int rows, int cols) {
    zq::Memory m(name, rows * cols);
    return zq::Var(m, zq::RangeList{{0, static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols)}}, rows,
                   cols);
}

std::vector<double> randomData(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 1);
    std::vector<double> x(n);
    for (auto& v : x) v = g(rng);
    return x;
}

const std::vector<double>& longVector() {
    static const std::vector<double> v = randomData(kVectorLength + 1, 11);
    return v;
}

void runProx(benchmark::State& state, const zq::DVecProxFun& prox, const std::vector<double>& input) {
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        prox(1.0, x.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

// ---- Euclidean ball and cone on a long vector -------------------------------------

void BM_L2BallVector(benchmark::State& state) {
    zq::L2Ball ball(matrixVar("x", kVectorLength, 1), 10.0);
    runProx(state, ball.getDVecProxFun(), longVector());
}

void BM_SOCVector(benchmark::State& state) {
    zq::SOC cone(matrixVar("x", kVectorLength, 1), matrixVar("t", 1, 1), 1.0);
    runProx(state, cone.getDVecProxFun(), longVector());
}

// x scaled onto the sphere of radius 10 (and t set, for the cone's twin).
void BM_NormAndScaleLoop(benchmark::State& state) {
    const auto& input = longVector();
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        double s = 0.0;
        for (int i = 0; i < kVectorLength; ++i) s += x[i] * x[i];
        s = std::sqrt(s);
        if (s > 10.0) {
            const double f = 10.0 / s;
            for (int i = 0; i < kVectorLength; ++i) x[i] *= f;
        }
        x[kVectorLength] = 10.0;
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

// ---- nuclear-norm ball --------------------------------------------------------------

const std::vector<double>& squareInput(int n) {
    static const std::vector<double> v100 = randomData(100 * 100, 3), v400 = randomData(400 * 400, 4);
    return n == 100 ? v100 : v400;
}

// Radius half the input's nuclear norm, so every call projects.
double halfNuclearNorm(int n) {
    const auto& x = squareInput(n);
    return 0.5 * Eigen::Map<const Eigen::MatrixXd>(x.data(), n, n).bdcSvd().singularValues().sum();
}

void BM_NuclearNormBall(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zq::NuclearNormBall ball(matrixVar("X", n, n), halfNuclearNorm(n));
    runProx(state, ball.getDVecProxFun(), squareInput(n));
}

void BM_SvdShiftRebuild(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const double r = halfNuclearNorm(n);
    const auto& input = squareInput(n);
    std::vector<double> x(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        Eigen::Map<Eigen::MatrixXd> X(x.data(), n, n);
        Eigen::BDCSVD<Eigen::MatrixXd> svd(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const Eigen::VectorXd s = (svd.singularValues().array() - r / n).max(0.0).matrix();
        X = (svd.matrixU() * s.asDiagonal()) * svd.matrixV().transpose();
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

// ---- user function -------------------------------------------------------------------

// The prox of lambda * ||z||_1 over every element the dims describe.
int softThreshold(void*, double lambda, int nargs, int* ranks, int* dims, double* x) {
    long n = 1;
    for (int d = 0; d < ranks[0]; ++d) n *= dims[d];
    for (long i = 0; i < n; ++i) {
        const double m = std::fabs(x[i]) - lambda;
        x[i] = m > 0.0 ? std::copysign(m, x[i]) : 0.0;
    }
    return 0;
}

int sumAbs(void*, int nargs, int* ranks, int* dims, double* x, double* out) {
    long n = 1;
    for (int d = 0; d < ranks[0]; ++d) n *= dims[d];
    double s = 0.0;
    for (long i = 0; i < n; ++i) s += std::fabs(x[i]);
    *out = s;
    return 0;
}

// 0: a vector; 1: a square matrix; 2: a wide one.
void udfShape(benchmark::State& state, int& rows, int& cols) {
    rows = state.range(0) == 0 ? kVectorLength : state.range(0) == 1 ? 1000 : 500;
    cols = kVectorLength / rows;
}

void BM_UdfProx(benchmark::State& state) {
    int rows, cols;
    udfShape(state, rows, cols);
    zq::UDFProxFun f("l1", nullptr, {matrixVar("X", rows, cols)}, {2}, {rows, cols}, sumAbs, softThreshold, nullptr);
    const auto& input = longVector();
    runProx(state, f.getDVecProxFun(), std::vector<double>(input.begin(), input.begin() + kVectorLength));
}

void BM_DirectCallbackOnRowMajorCopy(benchmark::State& state) {
    int rows, cols;
    udfShape(state, rows, cols);
    const auto& all = longVector();
    const std::vector<double> input(all.begin(), all.begin() + kVectorLength);
    std::vector<double> x(input.size()), rowMajor(input.size());
    int ranks[] = {2}, dims[] = {rows, cols};
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), x.begin());
        if (rows == 1 || cols == 1) {
            std::memcpy(rowMajor.data(), x.data(), x.size() * sizeof(double));
        } else {
            zq::colMajorToRowMajor(rowMajor.data(), x.data(), rows, cols);
        }
        softThreshold(nullptr, 1.0, 1, ranks, dims, rowMajor.data());
        benchmark::DoNotOptimize(rowMajor.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_L2BallVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SOCVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormAndScaleLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NuclearNormBall)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvdShiftRebuild)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdfProx)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectCallbackOnRowMajorCopy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
