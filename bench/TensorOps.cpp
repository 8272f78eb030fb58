// Tensor arithmetic through the C interface beside the same Eigen
// expression: broadcast dense ADD and MUL of a (1000, 1000) matrix with a
// (1000) vector, sparse + sparse over 1e8 elements at growing entry counts
// (the cost should follow the entries), and a dense 300 x 300 matrix product.
// Both sides allocate their result on every iteration.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <random>
#include <vector>

#include "admm.h"

namespace {

// Times each operation as a pair fed with the same numbers: a tensor version that goes through
// create, binary op and destroy calls, and an Eigen version. Equal seeds passed to the value
// generator give both sides identical operands. The broadcast pair carries its result into the
// next iteration, while the sparse and matrix product cases start each round from a fresh copy of
// the left operand. The sparse case has no Eigen counterpart.
constexpr int kN = 1000;

// The generator is seeded by the caller, so equal n and seed reproduce the same values within a
// build. Values lie in [0.5, 1.5), so none is zero.
std::vector<double> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    std::vector<double> v(n);
    for (double& x : v) x = u(gen);
    return v;
}

// The operation updates a in place, so each round works on the previous round's result, and setup
// and destruction stay outside the timed loop.
void tensorBroadcast(benchmark::State& state, int op) {
    const int dm[] = {kN, kN}, dv[] = {kN};
    const std::vector<double> m = randomValues(std::size_t(kN) * kN, 1), v = randomValues(kN, 2);
    SdkTensor *a = nullptr, *b = nullptr;
    admm_create_dense(&a, 2, dm, m.data());
    admm_create_dense(&b, 1, dv, v.data());
    for (auto _ : state) {
        // ADD grows the values by about 1 per round, MUL keeps them near 1.
        admm_tensor_binary_op(a, b, op);
        benchmark::ClobberMemory();
    }
    admm_destroy_tensor(a);
    admm_destroy_tensor(b);
}

using RowArray = Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void eigenBroadcast(benchmark::State& state, int op) {
    const std::vector<double> m = randomValues(std::size_t(kN) * kN, 1), v = randomValues(kN, 2);
    RowArray a = Eigen::Map<const RowArray>(m.data(), kN, kN);
    // rowwise() needs a row vector on its right, hence the transpose of the mapped column. Element
    // j of v then meets column j of every row.
    const Eigen::Array<double, 1, Eigen::Dynamic> row = Eigen::Map<const Eigen::ArrayXd>(v.data(), kN).transpose();
    for (auto _ : state) {
        // The sum and the product are different Eigen expression types, so each branch is wrapped
        // in RowArray to give the conditional one common type.
        RowArray c = op == ADMM_OP_ADD ? RowArray(a.rowwise() + row) : RowArray(a.rowwise() * row);
        // Swapping exchanges storage without copying elements, and makes this result the next
        // round's input, as on the tensor side.
        a.swap(c);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}

void BM_TensorAddBroadcast(benchmark::State& s) { tensorBroadcast(s, ADMM_OP_ADD); }
void BM_EigenAddBroadcast(benchmark::State& s) { eigenBroadcast(s, ADMM_OP_ADD); }
void BM_TensorMulBroadcast(benchmark::State& s) { tensorBroadcast(s, ADMM_OP_MUL); }
void BM_EigenMulBroadcast(benchmark::State& s) { eigenBroadcast(s, ADMM_OP_MUL); }
BENCHMARK(BM_TensorAddBroadcast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenAddBroadcast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TensorMulBroadcast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenMulBroadcast)->Unit(benchmark::kMillisecond);

// Two sparse (10000, 10000) tensors with state.range(0) entries each.
void BM_TensorSparseAdd(benchmark::State& state) {
    const int dims[] = {10000, 10000};
    const auto nnz = static_cast<std::size_t>(state.range(0));
    std::mt19937_64 gen(7);
    // Positions are linear indices into 10000 * 10000 = 1e8 elements, and the upper bound is
    // inclusive, hence the -1. Draws are independent, so positions can repeat: 100000 draws give
    // about 1e5 * 1e5 / 2 / 1e8 = 50 coinciding pairs.
    std::uniform_int_distribution<int64_t> pos(0, int64_t{100000000} - 1);
    std::vector<int64_t> ia(nnz), ib(nnz);
    for (auto& i : ia) i = pos(gen);
    for (auto& i : ib) i = pos(gen);
    const std::vector<double> va = randomValues(nnz, 3), vb = randomValues(nnz, 4);
    SdkTensor *a = nullptr, *b = nullptr;
    admm_create_sparse(&a, 2, dims, int64_t(nnz), ia.data(), va.data());
    admm_create_sparse(&b, 2, dims, int64_t(nnz), ib.data(), vb.data());
    // Reading the entries back sorts them, so the copies below start in order.
    admm_tensor_get_sparse(a, nullptr, ia.data(), nullptr);
    for (auto _ : state) {
        SdkTensor* c = nullptr;
        // The operation writes into its first operand, so a copy keeps a at its original entries
        // for every round. The copy and its destruction are part of the measured time.
        admm_tensor_copy(&c, a);
        admm_tensor_binary_op(c, b, ADMM_OP_ADD);
        admm_destroy_tensor(c);
    }
    state.counters["entries"] = double(nnz);
    admm_destroy_tensor(a);
    admm_destroy_tensor(b);
}
BENCHMARK(BM_TensorSparseAdd)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

constexpr int kM = 300;
using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void BM_TensorMatmul(benchmark::State& state) {
    const int d[] = {kM, kM};
    const std::vector<double> x = randomValues(std::size_t(kM) * kM, 5), y = randomValues(std::size_t(kM) * kM, 6);
    SdkTensor *a = nullptr, *b = nullptr;
    admm_create_dense(&a, 2, d, x.data());
    admm_create_dense(&b, 2, d, y.data());
    for (auto _ : state) {
        SdkTensor* c = nullptr;
        admm_tensor_copy(&c, a);
        admm_tensor_binary_op(c, b, ADMM_OP_MML);
        admm_destroy_tensor(c);
    }
    admm_destroy_tensor(a);
    admm_destroy_tensor(b);
}

void BM_EigenMatmul(benchmark::State& state) {
    const std::vector<double> x = randomValues(std::size_t(kM) * kM, 5), y = randomValues(std::size_t(kM) * kM, 6);
    const RowMat a = Eigen::Map<const RowMat>(x.data(), kM, kM), b = Eigen::Map<const RowMat>(y.data(), kM, kM);
    for (auto _ : state) {
        // This copy isn't needed for the product; it matches the tensor side, which must copy a
        // before multiplying in place.
        RowMat c = a;
        RowMat p = c * b;
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(BM_TensorMatmul)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenMatmul)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
