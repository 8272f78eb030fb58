// A sparse quadratic program minimise x'Px + q'x over the box -1 <= x <= 1,
// P = R*R with R the symmetric tridiagonal matrix (2 on the diagonal, -0.5
// beside it), so P holds 5 entries per row.
//
// BM_QuadBuildAndTranslate: from the first admm_add_* call to the raw model
// (model building through the C interface, read-back, analysis, the
// quadratic conversion); the growth per doubling of n is printed after the
// runs next to the 2.5x bound.
//
// BM_QuadConversion: the quadratic path alone at n = 1e3, 1e4, 1e5, from the
// tree x'Px over a sparse leaf to the one quadratic function and its
// convexity test: it keeps P sparse.
//
// BM_QuadIterations and BM_SquareIterations: the solver's time per
// iteration (its own timer over a fixed number of iterations) for the model
// written as x'Px and as sum(square(R x)), side by side at each size; the
// ratio is printed after the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DoublingReporter.h"
#include "admm.h"
#include "pipeline/ModelEntityTables.h"
#include "sdk/OptimizeRun.h"
#include "pipeline/TermTable.h"
#include "prox/ProximalFunction.h"
#include "sdk/SdkTensor.h"
#include "tree/ENode.h"

namespace {

constexpr int kDense = ADMM_KIND_D, kSparse = ADMM_KIND_S, kVar = ADMM_KIND_V, kExpr = ADMM_KIND_E;

// The entries of a symmetric banded matrix with the given diagonals (offset
// 0, 1, ...); symmetric, so the order of the flat indices does not matter.
struct Banded {
    std::vector<std::int64_t> idx;
    std::vector<double> val;
    Banded(int n, const std::vector<double>& bands) {
        for (int i = 0; i < n; ++i)
            for (int k = -static_cast<int>(bands.size()) + 1; k < static_cast<int>(bands.size()); ++k) {
                const int j = i + k;
                if (j < 0 || j >= n) continue;
                idx.push_back(static_cast<std::int64_t>(i) * n + j);
                val.push_back(bands[static_cast<std::size_t>(k < 0 ? -k : k)]);
            }
    }
    int nnz() const { return static_cast<int>(idx.size()); }
};

const std::vector<double> kP{4.5, -2.0, 0.25}, kR{2.0, -0.5};

int addBanded(SdkModel* h, int n, const std::vector<double>& bands) {
    const Banded b(n, bands);
    int dims[] = {n, n};
    int out = -1;
    admm_add_sparse(h, 2, dims, b.nnz(), b.idx.data(), b.val.data(), &out);
    return out;
}

int binary(int (*f)(SdkModel*, int, int, int, int, int*), SdkModel* h, int a, int ka, int b, int kb) {
    int out = -1;
    f(h, a, ka, b, kb, &out);
    return out;
}

// The model; `squares` writes the quadratic as sum(square(R x)).
SdkModel* buildModel(int n, bool squares) {
    SdkModel* h = nullptr;
    admm_create(&h, "qp", nullptr, nullptr);
    int dims[] = {n};
    int x = -1;
    admm_add_var(h, 1, dims, "x", 0, &x);
    std::vector<double> q(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) q[static_cast<std::size_t>(i)] = (i % 7) - 3.0;
    int qi = -1, lo = -1, hi = -1;
    admm_add_dense(h, 1, dims, q.data(), &qi);
    std::vector<double> ones(static_cast<std::size_t>(n), 1.0), minus(static_cast<std::size_t>(n), -1.0);
    admm_add_dense(h, 1, dims, minus.data(), &lo);
    admm_add_dense(h, 1, dims, ones.data(), &hi);
    int xt = -1, qt = -1, quad = -1;
    admm_add_expr_trans(h, x, kVar, &xt);
    if (squares) {
        const int R = addBanded(h, n, kR);
        const int Rx = binary(admm_add_expr_matmul, h, R, kSparse, x, kVar);
        int sq = -1;
        admm_add_unary_fun(h, 109, Rx, kExpr, &sq);
        admm_add_unary_fun(h, 111, sq, kExpr, &quad);
    } else {
        const int P = addBanded(h, n, kP);
        quad = binary(admm_add_expr_matmul, h, binary(admm_add_expr_matmul, h, xt, kExpr, P, kSparse), kExpr, x,
                      kVar);
    }
    admm_add_expr_trans(h, qi, kDense, &qt);
    const int lin = binary(admm_add_expr_matmul, h, qt, kExpr, x, kVar);
    admm_set_objective(h, binary(admm_add_expr_add, h, quad, kExpr, lin, kExpr));
    int c = -1;
    admm_add_constr(h, x, kVar, ADMM_GE, lo, kDense, &c);
    admm_add_constr(h, x, kVar, ADMM_LE, hi, kDense, &c);
    return h;
}

void BM_QuadBuildAndTranslate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SdkModel* h = buildModel(n, false);
        benchmark::DoNotOptimize(zq::translateModel(h));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        admm_destroy(h);
    }
    state.SetComplexityN(state.range(0));
}

// The tree x'Px over a sparse data leaf, as the read-back builds it for a
// sparse entity, then the quadratic function of the objective and its
// convexity test.
void BM_QuadConversion(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SdkModel* h = nullptr;
        admm_create(&h, "qp", nullptr, nullptr);
        {
            zq::ModelEntityTables tables;
            zq::ENodeManager mgr(&tables, h);
            const Banded b(n, kP);
            std::vector<int> shape{n, n};
            int index = -1;
            admm_add_sparse(h, 2, shape.data(), b.nnz(), b.idx.data(), b.val.data(), &index);
            SdkTensor* t = nullptr;
            admm_create_sparse(&t, 2, shape.data(), b.nnz(), b.idx.data(), b.val.data());
            zq::EntityEntry e;
            e.tag = index;
            e.kind = zq::SparseTensor;
            e.shape = shape;
            e.tensor = t;
            e.created = true;
            tables.sparseEntries[index] = e;
            zq::ENode* P = mgr.newLeaf(zq::ENodeHeader{-1, zq::SparseTensor, zq::NONE, "", shape}, t);
            P->entityId = index;
            zq::Memory mem("x", n);
            zq::ENode* x = mgr.newVarNode(zq::ENodeHeader{-1, zq::Variable, zq::NONE, "x", {n}}, zq::Var(mem));
            auto op = [&](int code, std::vector<zq::ENode*> ch) {
                zq::ENode* m = mgr.newNode(zq::Operator);
                m->op = code;
                m->children = std::move(ch);
                m->refreshTree();
                return m;
            };
            zq::ENode* quad = op(zq::MatProduct, {op(zq::MatProduct, {op(zq::Transpose, {x}), P}), x});
            const zq::ProxTerms r = zq::quadraticToTerms(zq::QuadProductSum{quad->toQuadratic(), zq::Linear()}, 1.0);
            if (r.functions.size() != 1 || !r.functions[0]->isConvex()) state.SkipWithError("not one convex term");
            tables.releaseTensors();
        }
        admm_destroy(h);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetComplexityN(state.range(0));
}

constexpr int kIterations = 100;

// The solver's own time per iteration over a fixed number of iterations.
void solverIterations(benchmark::State& state, bool squares) {
    const int n = static_cast<int>(state.range(0));
    SdkModel* h = buildModel(n, squares);
    admm_set_int_opt(h, "admm_max_iteration", kIterations);
    admm_set_int_opt(h, "solver_verbosity_level", 3);
    admm_set_double_opt(h, "termination_absolute_error_threshold", 0.0);
    admm_set_double_opt(h, "termination_relative_error_threshold", 0.0);
    for (auto _ : state) {
        const char* msg = nullptr;
        if (admm_optimize(h, nullptr, nullptr, nullptr, &msg) != ADMM_OKAY) {
            state.SkipWithError(msg ? msg : "solve failed");
            break;
        }
        double seconds = 0;
        int iterations = 0;
        admm_get_double_attr(h, "solvertime", &seconds);
        admm_get_int_attr(h, "numiters", &iterations);
        state.SetIterationTime(seconds / (iterations > 0 ? iterations : 1));
        state.counters["iterations"] = iterations;
    }
    state.SetComplexityN(state.range(0));
    admm_destroy(h);
}

void BM_QuadIterations(benchmark::State& state) { solverIterations(state, false); }
void BM_SquareIterations(benchmark::State& state) { solverIterations(state, true); }

// The doubling table of the build-and-translate runs, then the per-iteration
// time of the x'Px form over the sum-of-squares form at each size.
class Reporter : public benchutil::DoublingReporter {
public:
    Reporter() : DoublingReporter({"BM_QuadBuildAndTranslate", "BM_QuadConversion"}) {}

protected:
    void observe(const Run& r) override {
        const std::string name = r.benchmark_name();
        if (name.rfind("BM_QuadIterations", 0) == 0) quad_[r.complexity_n].add(r.GetAdjustedRealTime(), 0);
        if (name.rfind("BM_SquareIterations", 0) == 0) square_[r.complexity_n].add(r.GetAdjustedRealTime(), 0);
    }
    void finish() override {
        for (const auto& [n, q] : quad_) {
            auto it = square_.find(n);
            if (it == square_.end()) continue;
            std::printf("n %lld: per iteration x'Px %.3f ms, sum(square(R x)) %.3f ms, ratio %.2f\n", n, q.real(),
                        it->second.real(), q.real() / it->second.real());
        }
    }

private:
    std::map<long long, Best> quad_, square_;
};

}  // namespace

// Three timed runs per size; the fastest counts.
static void timed(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
}

BENCHMARK(BM_QuadBuildAndTranslate)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Apply(timed);
BENCHMARK(BM_QuadConversion)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->Apply(timed);
BENCHMARK(BM_QuadIterations)->Arg(1000)->Arg(10000)->Arg(100000)->Apply(timed);
BENCHMARK(BM_SquareIterations)->Arg(1000)->Arg(10000)->Arg(100000)->Apply(timed);

int main(int argc, char** argv) {
    Reporter reporter;
    return benchutil::runInterleaved(argc, argv, reporter);
}
