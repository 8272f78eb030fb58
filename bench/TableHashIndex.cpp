// Inserting and looking up 1e6 rows through a table's Int32 hash index, beside
// std::unordered_map doing the same work (key -> row, then a lookup per key).
// Argument 0: keys 0..n-1 in order; argument 1: distinct keys in random order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "table/HashIndex.h"
#include "table/Table.h"

using namespace Varnel::DB;

namespace {

constexpr int32_t kRows = 1000000;

const std::vector<int32_t>& keys(bool shuffled) {
    static const std::vector<int32_t> ordered = [] {
        std::vector<int32_t> k(kRows);
        for (int32_t i = 0; i < kRows; ++i) k[i] = i;
        return k;
    }();
    static const std::vector<int32_t> random = [] {
        std::mt19937 gen(42);
        std::vector<int32_t> k(kRows);
        // Distinct keys spread over the whole int range.
        for (int32_t i = 0; i < kRows; ++i) k[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u);
        std::shuffle(k.begin(), k.end(), gen);
        return k;
    }();
    return shuffled ? random : ordered;
}

// Lookups go in another order than the inserts.
const std::vector<int32_t>& probes(bool shuffled) {
    static std::vector<int32_t> p[2];
    if (p[shuffled].empty()) {
        p[shuffled] = keys(shuffled);
        std::mt19937 gen(7);
        std::shuffle(p[shuffled].begin(), p[shuffled].end(), gen);
    }
    return p[shuffled];
}

void BM_TableHashIndex(benchmark::State& state) {
    const auto& k = keys(state.range(0) != 0);
    const auto& q = probes(state.range(0) != 0);
    const ColumnSpec cols[] = {ColumnSpec(0, "key")};
    for (auto _ : state) {
        Table table(cols, 1, "bench");
        HashID* index = table.addIntHashIndex(0);
        for (int32_t key : k) {
            unsigned char* cells = nullptr;
            table.appendRow(&cells);
            table.column(0).writeInt32(cells, key);
            table.commitRow(Table::CommitIndex);
        }
        int64_t sum = 0;
        for (int32_t key : q) sum += index->find(key);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_UnorderedMap(benchmark::State& state) {
    const auto& k = keys(state.range(0) != 0);
    const auto& q = probes(state.range(0) != 0);
    for (auto _ : state) {
        std::unordered_map<int32_t, int32_t> map;
        int32_t row = 0;
        for (int32_t key : k) map.emplace(key, row++);
        int64_t sum = 0;
        for (int32_t key : q) {
            auto it = map.find(key);
            sum += it == map.end() ? -1 : it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// A warm-up round first: each side then builds into memory the allocator has
// handed out before, rather than the first one paying for fresh pages (the
// shuffled map takes one iteration at the default time).
BENCHMARK(BM_TableHashIndex)->Arg(0)->Arg(1)->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap)->Arg(0)->Arg(1)->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
