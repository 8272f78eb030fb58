// Building large models through the C interface: n unnamed variables, and n
// small dense constants of which many are permutations or repeats of each
// other, or blocks of one repeated value. Time per item should stay flat as n
// grows.
//
// Beside them, the same deduplication of the same blocks over a plain vector
// store, once with the model's order-sensitive hash and once with an XOR of
// the values' bit patterns (the reference: permutations collide, and every
// block [v, v, v, v] hashes to 0, so the lookups degrade to a scan).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "admm.h"
#include "sdk/DataDedupIndex.h"

namespace {

constexpr int kBlock = 4;

// n blocks of 4 values: a quarter all-equal blocks (distinct values), the
// rest permutations of 1000 base blocks, so many blocks repeat.
const std::vector<double>& blocks(int n) {
    static std::map<int, std::vector<double>> cache;
    auto& v = cache[n];
    if (!v.empty()) return v;
    std::mt19937 gen(11);
    v.resize(static_cast<std::size_t>(n) * kBlock);
    for (int b = 0; b < n; ++b) {
        double* out = &v[static_cast<std::size_t>(b) * kBlock];
        if (b % 4 == 0) {
            std::fill(out, out + kBlock, 1.0 + b);
        } else {
            const int base = static_cast<int>(gen() % 1000);
            for (int k = 0; k < kBlock; ++k) out[k] = base * 10.0 + k;
            std::shuffle(out, out + kBlock, gen);
        }
    }
    return v;
}

void BM_AddVariables(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int dims[] = {3};
    for (auto _ : state) {
        SdkModel* h = nullptr;
        admm_create(&h, nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) admm_add_var(h, 1, dims, nullptr, 0, nullptr);
        admm_destroy(h);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AddDenseBlocks(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double>& v = blocks(n);
    const int dims[] = {2, 2};
    for (auto _ : state) {
        SdkModel* h = nullptr;
        admm_create(&h, nullptr, nullptr, nullptr);
        for (int b = 0; b < n; ++b) admm_add_dense(h, 2, dims, &v[static_cast<std::size_t>(b) * kBlock], nullptr);
        const double* first = nullptr;
        admm_get_dense_ref(h, 0, &first);
        benchmark::DoNotOptimize(first);
        admm_destroy(h);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

uint64_t xorHash(int64_t count, const double* values) {
    uint64_t h = 0;
    for (int64_t i = 0; i < count; ++i) {
        uint64_t b;
        std::memcpy(&b, &values[i], sizeof b);
        h ^= b;
    }
    return h;
}

// Deduplicates the blocks into a vector store with the given hash.
template <uint64_t (*Hash)(int64_t, const double*)>
void BM_DedupStandalone(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double>& v = blocks(n);
    std::size_t distinct = 0;
    for (auto _ : state) {
        std::vector<double> data;
        std::multimap<uint64_t, std::size_t> index;
        for (int b = 0; b < n; ++b) {
            const double* block = &v[static_cast<std::size_t>(b) * kBlock];
            const uint64_t h = Hash(kBlock, block);
            bool found = false;
            for (auto it = index.lower_bound(h); it != index.end() && it->first == h; ++it)
                if (std::memcmp(&data[it->second], block, kBlock * sizeof(double)) == 0) {
                    found = true;
                    break;
                }
            if (!found) {
                index.emplace(h, data.size());
                data.insert(data.end(), block, block + kBlock);
            }
        }
        distinct = data.size() / kBlock;
    }
    state.counters["distinct"] = static_cast<double>(distinct);
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_AddVariables)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddDenseBlocks)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DedupStandalone, DataDedupIndex::denseHash)
    ->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The reference grows quadratically; 1e5 blocks take seconds.
BENCHMARK_TEMPLATE(BM_DedupStandalone, xorHash)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
