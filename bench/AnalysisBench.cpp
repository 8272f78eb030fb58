// Problem analysis at scale.
// - removeRedundantConstraints on A x + 1 >= 0, A sparse n x n with 10
//   entries per row and x in [0, 1] (the constraint is redundant), at n = 1e4
//   and 1e5 (1e5 and 1e6 entries). Counters: the peak of heap bytes the pass
//   allocates, per matrix entry; beside it, the copy of the matrix's own
//   entries as the reference of memory in proportion to the entries.
// - checkPairwiseInfeasible over 1e3, 2e3 and 4e3 scalar inequalities, in two
//   families: a chain x_i - x_(i+1) + 1 >= 0 over distinct variables, and
//   opposed bounds on one shared expression, x + y - c_k >= 0 and
//   d_k - x - y >= 0 (every pair sums to a constant). Each should grow
//   near-linearly: at most 2.5x per doubling.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "admm.h"
#include "analysis/ASTProblem.h"
#include "analysis/ENodeTransRules.h"
#include "pipeline/ModelEntityTables.h"
#include "tree/ENode.h"

// ---- heap accounting: every operator new of the process ----

namespace {
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void noteAlloc(void* p) {
    const std::size_t live = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    noteAlloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    gLive.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace zq;

// A model handle, its mirror and a node manager, as the solve run has them.
struct TreeSpace {
    SdkModel* handle = nullptr;
    ModelEntityTables tables;
    std::unique_ptr<ENodeManager> mgr;
    TreeSpace() {
        admm_create(&handle, "bench", nullptr, nullptr);
        mgr = std::make_unique<ENodeManager>(&tables, handle);
        installENodeTransRules();
    }
    ~TreeSpace() {
        mgr.reset();
        tables.releaseTensors();
        admm_destroy(handle);
    }
    ENode* var(const std::string& name, std::vector<int> shape) {
        int size = 1;
        for (int d : shape) size *= d;
        ENodeHeader h{-1, Variable, NONE, name, shape};
        return mgr->newVarNode(std::move(h), Var(Memory(name, size)));
    }
    ENode* sparse(std::vector<std::int64_t>& idx, std::vector<double>& vals, std::vector<int> shape) {
        const int rank = static_cast<int>(shape.size());
        int index = -1;
        admm_add_sparse(handle, rank, shape.data(), static_cast<int>(idx.size()), idx.data(), vals.data(), &index);
        SdkTensor* t = nullptr;
        admm_create_sparse(&t, rank, shape.data(), static_cast<std::int64_t>(idx.size()), idx.data(), vals.data());
        EntityEntry e;
        e.tag = index;
        e.kind = SparseTensor;
        e.shape = shape;
        e.tensor = t;
        e.created = true;
        tables.sparseEntries[index] = e;
        ENodeHeader h{-1, SparseTensor, NONE, "", shape};
        ENode* n = mgr->newLeaf(std::move(h), t);
        n->entityId = index;
        return n;
    }
};

constexpr int kPerRow = 10;

// Row i holds columns i, i + n/10, i + 2n/10, ... (mod n), values 1..2.
void sparseEntries(int n, std::vector<std::int64_t>& idx, std::vector<double>& vals) {
    idx.clear();
    vals.clear();
    idx.reserve(static_cast<std::size_t>(n) * kPerRow);
    vals.reserve(idx.capacity());
    const int step = std::max(1, n / kPerRow);
    for (int i = 0; i < n; ++i) {
        std::vector<std::int64_t> cols;
        for (int k = 0; k < kPerRow; ++k) cols.push_back((i + static_cast<std::int64_t>(k) * step) % n);
        std::sort(cols.begin(), cols.end());
        for (std::int64_t c : cols) {
            idx.push_back(static_cast<std::int64_t>(i) * n + c);
            vals.push_back(1.0 + static_cast<double>((i + c) % 7) / 7.0);
        }
    }
}

void BM_RemoveRedundantSparse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    TreeSpace space;
    std::vector<std::int64_t> idx;
    std::vector<double> vals;
    sparseEntries(n, idx, vals);
    ENode* A = space.sparse(idx, vals, {n, n});
    ENode* x = space.var("x", {n});
    ENode* c = space.mgr->newGeZero(space.mgr->newSumOf({space.mgr->newOperator(MatProduct, {A, x}), space.mgr->newConstant(1.0)}));
    ASTProblem p;
    p.manager = space.mgr.get();
    p.objective = space.mgr->newSumOfElements(x);
    p.constraints = {c};
    p.collectVariables();
    VarBounds& b = p.varBounds.at(x->var()->memory());
    std::fill(b.lower.begin(), b.lower.end(), 0.0);
    std::fill(b.upper.begin(), b.upper.end(), 1.0);
    std::size_t worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.constraints = {c};
        const std::size_t base = gLive.load();
        gPeak.store(base);
        state.ResumeTiming();
        p.removeRedundantConstraints();
        state.PauseTiming();
        worst = std::max(worst, gPeak.load() - base);
        if (!p.constraints.empty()) state.SkipWithError("A x + 1 >= 0 over x in [0, 1] was not found redundant");
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(idx.size());
    state.counters["peak_MB"] = static_cast<double>(worst) / (1 << 20);
    state.counters["bytes_per_entry"] = static_cast<double>(worst) / static_cast<double>(idx.size());
}
BENCHMARK(BM_RemoveRedundantSparse)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Reference: reading the matrix's entries once, 16 bytes per entry.
void BM_ReadSparseEntriesReference(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    TreeSpace space;
    std::vector<std::int64_t> idx;
    std::vector<double> vals;
    sparseEntries(n, idx, vals);
    ENode* A = space.sparse(idx, vals, {n, n});
    std::size_t worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t base = gLive.load();
        gPeak.store(base);
        state.ResumeTiming();
        std::int64_t nnz = 0;
        admm_tensor_get_sparse(A->tensorHandle(), &nnz, nullptr, nullptr);
        std::vector<std::int64_t> i(static_cast<std::size_t>(nnz));
        std::vector<double> v(static_cast<std::size_t>(nnz));
        admm_tensor_get_sparse(A->tensorHandle(), &nnz, i.data(), v.data());
        benchmark::DoNotOptimize(v.data());
        state.PauseTiming();
        worst = std::max(worst, gPeak.load() - base);
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(idx.size());
    state.counters["peak_MB"] = static_cast<double>(worst) / (1 << 20);
    state.counters["bytes_per_entry"] = static_cast<double>(worst) / static_cast<double>(idx.size());
}
BENCHMARK(BM_ReadSparseEntriesReference)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Scalar inequalities, simplified as the pipeline leaves them.
void pairwise(benchmark::State& state, bool shared) {
    const int n = static_cast<int>(state.range(0));
    TreeSpace space;
    ENodeManager& m = *space.mgr;
    ASTProblem p;
    p.manager = &m;
    std::vector<ENode*> vars;
    for (int i = 0; i <= n; ++i) vars.push_back(space.var("x" + std::to_string(i), {}));
    if (shared) {
        ENode* s = m.newSumOf({vars[0], vars[1]});
        for (int k = 0; k < n / 2; ++k) {
            p.constraints.push_back(m.newGeZero(m.newSub(s, m.newConstant(k % 10 * 0.1))));
            p.constraints.push_back(m.newGeZero(m.newSub(m.newConstant(2 + k % 10 * 0.1), s)));
        }
    } else {
        for (int i = 0; i < n; ++i)
            p.constraints.push_back(m.newGeZero(m.newSumOf({m.newSub(vars[i], vars[i + 1]), m.newConstant(1.0)})));
    }
    p.simplifyAll();
    for (auto _ : state) {
        p.checkPairwiseInfeasible();
        if (p.infeasible) state.SkipWithError("feasible inequalities found infeasible");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_PairwiseChain(benchmark::State& state) { pairwise(state, false); }
void BM_PairwiseSharedExpression(benchmark::State& state) { pairwise(state, true); }
BENCHMARK(BM_PairwiseChain)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairwiseSharedExpression)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
