// Iterations of the automatic block solver against a plain hand-written ADMM
// loop on the same data in the same run: a sparse lasso (one quadratic block
// over a cached factorisation, one l1 block) and a model of 1e5 scalar rows
// x_i - z_i = 0 (1e5 square and 1e5 l1 blocks). Only the iterations are
// timed; the counter allocs_per_iter counts heap allocations inside them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "admm/AutoBGSolver.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/StructuredMatrix.h"
#include "matrix/solver/DirectSolver.h"
#include "matrix/solver/LinSolver.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "rawmodel/RawModel.h"
#include "prox/QuadraticForm.h"
#include "util/OptionTable.h"
#include "linear/Constraint.h"

namespace {
// Counts calls of the replaced operator new from any thread. The solver benchmarks read it before
// and after their timed loops and divide the difference by the iterations. Relaxed order is enough
// because only the total matters. Direct malloc calls and the aligned forms of new do not pass
// through it.
std::atomic<long long> gAllocations{0};
}

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would read as out of memory here, so an empty request takes
    // one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both delete forms are replaced together with new, because memory from malloc must go back
// through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zq;

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

// An equality is a row with the same value on both sides of its body.
Constraint eq(std::vector<LinTerm> terms, double rhs) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(num(rhs), std::move(body), num(rhs));
}

AdmmSettings benchSettings() {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    s.adjust_constr_penalty_para = false;
    // The benchmark library decides how many iterations run, so the limit is set far out of reach,
    // at 1073741824.
    s.iter_num_limit = 1 << 30;
    return s;
}

// Soft threshold, the minimiser of t|z| + 1/2 (z - v)^2 for t >= 0. With t = 0.1, 0.5 gives 0.4,
// -0.5 gives -0.4 and 0.05 gives 0.
double shrink(double v, double t) { return v > t ? v - t : (v < -t ? v + t : 0.0); }

constexpr double kLam = 0.1;

// ---- sparse lasso: 1/2 |M x - b|^2 + lam |z|_1, x = z -------------------------------

struct LassoData {
    int n = 2000, m = 4000;
    brask::MatrixPtr Q;
    std::vector<double> c;
    // Expands 1/2 |M x - b|^2 into 1/2 x'Qx + c'x with Q = M'M and c = -M'b; the constant 1/2
    // |b|^2 is dropped since it does not move the optimum. The fixed seed and the order of the
    // draws determine the data, so reordering them changes the problem.
    LassoData() {
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> col(0, n - 1);
        std::normal_distribution<double> val(0.0, 1.0);
        std::vector<int> r, cc;
        std::vector<double> v;
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < 4; ++k) {
                r.push_back(i);
                cc.push_back(col(gen));
                v.push_back(val(gen));
            }
        const auto M = brask::fromTriplets(r, cc, v, m, n);
        std::vector<double> b(static_cast<size_t>(m));
        for (double& e : b) e = val(gen);
        Q = M->gramAtA(brask::FULL);
        c.assign(static_cast<size_t>(n), 0.0);
        M->gemvT(b.data(), c.data(), false, -1.0, 0.0);
    }
};

const LassoData& lasso() {
    // Built on the first call and shared afterwards. Both lasso benchmarks reach it before their
    // timed loops, so its cost is not measured.
    static const LassoData d;
    return d;
}

// The lasso as a model in decomposed form.
void buildLasso(RawModel& model) {
    const LassoData& d = lasso();
    const Var x(Memory("x", d.n)), z(Memory("z", d.n));
    model.addProximalFunction(std::make_shared<QuadPFun>(d.Q, brask::fromTriplets({}, {}, {}, 1, d.n), std::vector<Var>{x}, 1.0));
    // back() is the quadratic only until the l1 term is added, so the linear part has to be filled
    // in before that. BM_LassoHandLoop likewise relies on the quadratic being the first objective
    // term.
    auto q = std::static_pointer_cast<QuadPFun>(model.objTerms.back());
    std::vector<int> rr, cc;
    for (int i = 0; i < d.n; ++i) {
        rr.push_back(0);
        cc.push_back(i);
    }
    q->lin = brask::fromTriplets(rr, cc, d.c, 1, d.n);
    auto l1 = std::make_shared<BasicPFun>(PFUN_ABS, z);
    l1->setCoef(kLam);
    model.addProximalFunction(l1);
    model.setVarIndex(x.memory(), 1);
    model.setVarIndex(z.memory(), 0);
    model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
}

void BM_LassoSolver(benchmark::State& state) {
    RawModel model;
    buildLasso(model);
    AutoBGSolver solver;
    solver.model = &model;
    solver.settings = benchSettings();
    solver.presolve();
    solver.iterate();  // the first solve factorises
    // Read after presolve and the first iteration, so that set-up and factorisation do not count
    // as allocations per iteration.
    const long long before = gAllocations.load();
    long long iterations = 0;
    for (auto _ : state) {
        solver.iterate();
        ++iterations;
    }
    state.counters["allocs_per_iter"] = double(gAllocations.load() - before) / double(iterations);
}
BENCHMARK(BM_LassoSolver)->Unit(benchmark::kMicrosecond);

void BM_LassoHandLoop(benchmark::State& state) {
    const LassoData& d = lasso();
    const size_t n = static_cast<size_t>(d.n);
    // The quadratic term exactly as the solver's block sees it.
    RawModel model;
    buildLasso(model);
    QuadraticForm form = buildQuadraticForm(model.objTerms.front());
    QuadraticForm::dropZeroLinearTerm(form);
    std::vector<QP::MatrixPtr> blocks{std::make_shared<brask::ScaleMatrix>(d.n, 1.0)};
    // The single block is the identity, the coefficient of x in x - z = 0. The solver gets a raw
    // pointer into form.c, or null if that is empty; form lives in this scope and so outlasts
    // every solve.
    auto lin = QP::makeLinSolver(0, form.Q, form.c.empty() ? nullptr : form.c.data(), true, std::move(blocks));
    const AdmmSettings s = benchSettings();
    std::vector<double> x(n, 0.0), z(n, 0.0), u(n, 0.0), w(n, 0.0);
    const double rho = 1.0;
    lin->solve(rho, s, w.data(), x.data(), x.data());  // the first solve factorises
    for (auto _ : state) {
        // The x step minimises the quadratic plus rho/2 |x - z + u|^2, with u the scaled dual, so
        // u - z is the part of the row that x does not control.
        for (size_t i = 0; i < n; ++i) w[i] = u[i] - z[i];
        lin->solve(rho, s, w.data(), x.data(), x.data());
        for (size_t i = 0; i < n; ++i) {
            // z must be updated before u, which adds the new residual. From u = 0 and x = 0.5, z
            // becomes 0.4 and u becomes 0.1.
            z[i] = shrink(x[i] + u[i], kLam / rho);
            u[i] += x[i] - z[i];
        }
        benchmark::DoNotOptimize(u.data());
    }
}
BENCHMARK(BM_LassoHandLoop)->Unit(benchmark::kMicrosecond);

// ---- 1e5 scalar rows -------------------------------------------------------------------

constexpr int kRows = 100000;

// The fixed seed gives the solver and the hand loop the same targets.
std::vector<double> targets() {
    std::vector<double> a(kRows);
    std::mt19937 gen(3);
    std::normal_distribution<double> val(0.0, 1.0);
    for (double& e : a) e = val(gen);
    return a;
}

void BM_ScalarRowsSolver(benchmark::State& state) {
    const std::vector<double> a = targets();
    RawModel model;
    for (int i = 0; i < kRows; ++i) {
        const Var x(Memory("x", 1)), z(Memory("z", 1));
        model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(a[static_cast<size_t>(i)]), x));
        auto l1 = std::make_shared<BasicPFun>(PFUN_ABS, z);
        l1->setCoef(kLam);
        model.addProximalFunction(l1);
        model.setVarIndex(x.memory(), 1);
        model.setVarIndex(z.memory(), 0);
        model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
    }
    AutoBGSolver solver;
    solver.model = &model;
    solver.settings = benchSettings();
    solver.presolve();
    // No iteration runs before this reading, unlike in the lasso, so what the first one allocates
    // is part of the figure.
    const long long before = gAllocations.load();
    long long iterations = 0;
    for (auto _ : state) {
        solver.iterate();
        ++iterations;
    }
    state.counters["allocs_per_iter"] = double(gAllocations.load() - before) / double(iterations);
}
BENCHMARK(BM_ScalarRowsSolver)->Unit(benchmark::kMillisecond);

void BM_ScalarRowsHandLoop(benchmark::State& state) {
    const std::vector<double> a = targets();
    std::vector<double> x(kRows, 0.0), z(kRows, 0.0), u(kRows, 0.0);
    const double rho = 1.0;
    for (auto _ : state) {
        // Closed-form minimiser of 1/2 (x - a)^2 + rho/2 (x - z + u)^2. With a = 1, rho = 1 and z
        // = u = 0 it gives 0.5; z then becomes 0.4 and u 0.1.
        for (int i = 0; i < kRows; ++i) x[i] = (a[i] + rho * (z[i] - u[i])) / (1.0 + rho);
        for (int i = 0; i < kRows; ++i) z[i] = shrink(x[i] + u[i], kLam / rho);
        for (int i = 0; i < kRows; ++i) u[i] += x[i] - z[i];
        // Makes the result count as used, so the compiler cannot drop the loops.
        benchmark::DoNotOptimize(u.data());
    }
}
BENCHMARK(BM_ScalarRowsHandLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
