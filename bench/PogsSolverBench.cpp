// The graph-form solver against the automatic block solver on one dense lasso
// and one dense LP, in one run.
//
// Problems (seeded, each built around a chosen optimum and its multipliers):
//   lasso  min sum 1/2 (y_i - b_i)^2 + lam sum |x_j|  s.t. y - A x = 0   (1000 x 500)
//   lp     min c^T x                                   s.t. A x = b, x >= 0 (300 x 800)
// Pass --small for a quick run on 200 x 100 and 60 x 160, --iters=N for
// another iteration limit than 10000, --verbose for the solvers' own output.
// On a shared machine OPENBLAS_NUM_THREADS=1 keeps the timings steady.
//
// BM_Solve/<problem>/<solver>/<-log10 tol> solves once through solveModel and
// reports as counters: iterations, status, solve seconds, the objective's
// relative error |f - f*| / max(1, |f*|), the largest constraint violation and
// the largest deviation from the chosen optimum relative to max(1, |x*|).
// The graph-form solver reads the model of scalar variables its path needs;
// the block solver the same problem over two vector variables and a matrix
// term. Solvers: 0 block (automatic block solver), 1 graph double, 2 graph float,
// 3 graph double with check interval 1, 4 graph float with check interval 1
// (the dual update and the rho rule run on check iterations only, so the
// interval changes the algorithm, not just its bookkeeping).
//
// BM_GraphStep/<problem>/<precision> times one graph-form step (proximal
// steps, projection, exact residuals, then the dual update and rho rule) on
// the set-up solver; BM_GraphStepBlas/<problem>/<precision> times the BLAS
// calls that step makes (the projector's gemv pair and two triangular solves,
// plus the two residual gemv) on the same matrix in the same storage order.
// BM_GraphStep also times both in alternating batches and reports step_us,
// blas_us and their ratio.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "admm/ObjLAModelBuilder.h"
#include "admm/SolveModel.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "pogs/ADMMObjLAModel.h"
#include "pogs/Pogs.h"
#include "pogs/ScalarProximalSolver.h"
#include "pogs/ScalarSolverInstall.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "util/OptionTable.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace {

using namespace zq;

bool gSmall = false;
int gVerbose = 3;
constexpr double kLam = 0.7;
int gIterLimit = 10000;

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

Constraint between(std::vector<LinTerm> terms, double lo, double up) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(num(lo), std::move(body), num(up));
}

std::vector<Var> scalars(const std::string& name, size_t n) {
    std::vector<Var> v;
    for (size_t i = 0; i < n; ++i) v.emplace_back(Memory(name + std::to_string(i), 1));
    return v;
}

// Solves the symmetric positive definite system G v = r (row-major, n x n).
std::vector<double> solveSpd(std::vector<double> G, std::vector<double> r) {
    const size_t n = r.size();
    for (size_t j = 0; j < n; ++j) {
        double d = G[j * n + j];
        for (size_t k = 0; k < j; ++k) d -= G[j * n + k] * G[j * n + k];
        d = std::sqrt(d);
        G[j * n + j] = d;
        for (size_t i = j + 1; i < n; ++i) {
            double s = G[i * n + j];
            for (size_t k = 0; k < j; ++k) s -= G[i * n + k] * G[j * n + k];
            G[i * n + j] = s / d;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        double s = r[i];
        for (size_t k = 0; k < i; ++k) s -= G[i * n + k] * r[k];
        r[i] = s / G[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        double s = r[i];
        for (size_t k = i + 1; k < n; ++k) s -= G[k * n + i] * r[k];
        r[i] = s / G[i * n + i];
    }
    return r;
}

struct Problem {
    bool lasso = true;
    size_t m = 0, n = 0;
    std::vector<double> A;  // row-major m x n
    std::vector<double> b, c;
    std::vector<double> xStar, yStar;
    double fStar = 0.0;
    // One scalar variable per entry, as the graph-form path needs.
    RawModel model;
    std::vector<Var> xs, ys;
    std::unique_ptr<ModelVarMap> map;
    // The same problem over two vector variables and a matrix term, the form
    // the block solver is built for (on the scalar form it needs minutes).
    RawModel vectorModel;
    Var xv, yv;
    std::unique_ptr<ModelVarMap> vectorMap;

    std::shared_ptr<brask::DenseMat<double>> matrix(double scale) const {
        std::vector<double> cm(m * n);
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < n; ++j) cm[j * m + i] = scale * A[i * n + j];
        return brask::makeDenseMat(int(m), int(n), cm);
    }

    double objective(const std::vector<double>& x, const std::vector<double>& y) const {
        double f = 0.0;
        if (lasso) {
            for (size_t i = 0; i < m; ++i) f += 0.5 * (y[i] - b[i]) * (y[i] - b[i]);
            for (size_t j = 0; j < n; ++j) f += kLam * std::fabs(x[j]);
        } else {
            for (size_t j = 0; j < n; ++j) f += c[j] * x[j];
        }
        return f;
    }
    // Largest violation of y = A x (lasso) or of A x = b and x >= 0 (LP).
    double violation(const std::vector<double>& x, const std::vector<double>& y) const {
        double v = 0.0;
        for (size_t i = 0; i < m; ++i) {
            double ax = 0.0;
            for (size_t j = 0; j < n; ++j) ax += A[i * n + j] * x[j];
            v = std::max(v, std::fabs((lasso ? y[i] : b[i]) - ax));
        }
        if (!lasso)
            for (size_t j = 0; j < n; ++j) v = std::max(v, -x[j]);
        return v;
    }
};

void randomMatrix(Problem& p, std::mt19937& gen) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    p.A.resize(p.m * p.n);
    for (double& a : p.A) a = u(gen);
}

// b = A x* + nu with A^T nu = lam sign(x*) on the support of x* (two thirds of
// the columns) and |A^T nu| <= lam / 2 off it: nu = A (A^T A)^-1 s.
void buildLasso(Problem& p, size_t m, size_t n) {
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    p.lasso = true;
    p.m = m;
    p.n = n;
    randomMatrix(p, gen);
    p.xStar.assign(n, 0.0);
    std::vector<double> sub(n);
    for (size_t j = 0; j < n; ++j) {
        if (j % 3 == 2) {
            sub[j] = 0.5 * kLam * u(gen);
        } else {
            p.xStar[j] = (j % 2 ? -1.0 : 1.0) * (0.5 + std::fabs(u(gen)));
            sub[j] = kLam * (p.xStar[j] > 0 ? 1.0 : -1.0);
        }
    }
    std::vector<double> G(n * n, 0.0);
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, int(n), int(n), int(m), 1.0, p.A.data(), int(n),
                p.A.data(), int(n), 0.0, G.data(), int(n));
    const std::vector<double> t = solveSpd(G, sub);
    std::vector<double> nu(m, 0.0);
    cblas_dgemv(CblasRowMajor, CblasNoTrans, int(m), int(n), 1.0, p.A.data(), int(n), t.data(), 1, 0.0, nu.data(), 1);
    p.yStar.assign(m, 0.0);
    cblas_dgemv(CblasRowMajor, CblasNoTrans, int(m), int(n), 1.0, p.A.data(), int(n), p.xStar.data(), 1, 0.0,
                p.yStar.data(), 1);
    p.b.resize(m);
    for (size_t i = 0; i < m; ++i) p.b[i] = p.yStar[i] + nu[i];
    p.xs = scalars("x", n);
    p.ys = scalars("y", m);
    for (size_t i = 0; i < m; ++i) {
        p.model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(p.b[i]), p.ys[i]));
        std::vector<LinTerm> row{LinTerm(p.ys[i], 1.0)};
        for (size_t j = 0; j < n; ++j) row.emplace_back(p.xs[j], -p.A[i * n + j]);
        p.model.addConstraint(between(std::move(row), 0.0, 0.0));
    }
    for (size_t j = 0; j < n; ++j) {
        auto t1 = std::make_shared<BasicPFun>(PFUN_ABS, p.xs[j]);
        t1->setCoef(kLam);
        p.model.addProximalFunction(t1);
    }
    p.xv = Var(Memory("x", n));
    p.yv = Var(Memory("y", m));
    p.vectorModel.addProximalFunction(
        std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), std::make_shared<OneColMatrixValue>(p.b), p.yv));
    auto l1 = std::make_shared<BasicPFun>(PFUN_ABS, p.xv);
    l1->setCoef(kLam);
    p.vectorModel.addProximalFunction(l1);
    p.vectorModel.addConstraint(between({LinTerm(p.yv, 1.0), LinTerm(p.matrix(-1.0), p.xv)}, 0.0, 0.0));
    p.fStar = p.objective(p.xStar, p.yStar);
}

// A vertex x* on the first m columns, multiplier nu, reduced costs 0 on the
// support and in [0.3, 1.3] off it: c = A^T nu + s.
void buildLP(Problem& p, size_t m, size_t n) {
    std::mt19937 gen(4242);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    p.lasso = false;
    p.m = m;
    p.n = n;
    randomMatrix(p, gen);
    std::vector<double> nu(m);
    for (double& v : nu) v = u(gen);
    p.xStar.assign(n, 0.0);
    p.c.assign(n, 0.0);
    cblas_dgemv(CblasRowMajor, CblasTrans, int(m), int(n), 1.0, p.A.data(), int(n), nu.data(), 1, 0.0, p.c.data(), 1);
    for (size_t j = 0; j < n; ++j) {
        if (j < m)
            p.xStar[j] = 0.5 + std::fabs(u(gen));
        else
            p.c[j] += 0.3 + std::fabs(u(gen));
    }
    p.b.assign(m, 0.0);
    cblas_dgemv(CblasRowMajor, CblasNoTrans, int(m), int(n), 1.0, p.A.data(), int(n), p.xStar.data(), 1, 0.0,
                p.b.data(), 1);
    p.xs = scalars("x", n);
    for (size_t i = 0; i < m; ++i) {
        std::vector<LinTerm> row;
        for (size_t j = 0; j < n; ++j) row.emplace_back(p.xs[j], p.A[i * n + j]);
        p.model.addConstraint(between(std::move(row), p.b[i], p.b[i]));
    }
    for (size_t j = 0; j < n; ++j) {
        auto t = std::make_shared<BasicPFun>(PFUN_IDENTITY, p.xs[j]);
        t->setCoef(p.c[j]);
        p.model.addProximalFunction(t);
        p.model.addConstraint(between({LinTerm(p.xs[j], 1.0)}, 0.0, std::numeric_limits<double>::infinity()));
    }
    p.xv = Var(Memory("x", n));
    auto cost = std::make_shared<BasicPFun>(PFUN_IDENTITY, p.xv);
    cost->setCoef(std::make_shared<OneColMatrixValue>(p.c));
    p.vectorModel.addProximalFunction(cost);
    Linear body;
    body.terms = {LinTerm(p.matrix(1.0), p.xv)};
    p.vectorModel.addConstraint(
        Constraint(std::make_shared<OneColMatrixValue>(p.b), std::move(body), std::make_shared<OneColMatrixValue>(p.b)));
    p.vectorModel.addConstraint(between({LinTerm(p.xv, 1.0)}, 0.0, std::numeric_limits<double>::infinity()));
    p.fStar = p.objective(p.xStar, p.yStar);
}

Problem& problem(int which) {
    static Problem* lasso = nullptr;
    static Problem* lp = nullptr;
    Problem*& p = which == 0 ? lasso : lp;
    if (!p) {
        p = new Problem;
        if (which == 0)
            buildLasso(*p, gSmall ? 200 : 1000, gSmall ? 100 : 500);
        else
            buildLP(*p, gSmall ? 60 : 300, gSmall ? 160 : 800);
        p->map = std::make_unique<ModelVarMap>(p->model);
        p->vectorMap = std::make_unique<ModelVarMap>(p->vectorModel);
    }
    return *p;
}

AdmmSettings settingsFor(int solver, double tol) {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = gVerbose;
    s.abs_epsilon = tol;
    s.rel_epsilon = tol;
    s.iter_num_limit = gIterLimit;
    s.solve_method = solver == 0 ? 0 : 1;
    s.solve_use_base_type = (solver == 2 || solver == 4) ? 0 : 1;
    if (solver >= 3) s.statistics_info_collect_iter_gap = 1;
    return s;
}

const char* solverName(int solver) {
    static const char* names[] = {"block", "graph double", "graph float", "graph double, check 1",
                                  "graph float, check 1"};
    return names[solver];
}

double valueOf(const ZQSolution& s, const Var& v) {
    const auto it = s.scalarValues.find(v.memory());
    return it == s.scalarValues.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
}

std::vector<double> valuesOf(const ZQSolution& s, const Var& v, size_t count) {
    const auto it = s.vectorValues.find(v.memory());
    if (it == s.vectorValues.end() || it->second.size() != count)
        return std::vector<double>(count, std::numeric_limits<double>::quiet_NaN());
    return it->second;
}

void BM_Solve(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const int solver = static_cast<int>(state.range(1));
    const double tol = std::pow(10.0, -static_cast<double>(state.range(2)));
    Problem& p = problem(which);
    pogs::installScalarSolver();
    const AdmmSettings s = settingsFor(solver, tol);
    const bool block = solver == 0;
    ZQSolution r;
    for (auto _ : state) {
        r = solveModel(block ? *p.vectorMap : *p.map, s);
        benchmark::DoNotOptimize(r.status);
    }
    std::vector<double> x(p.n), y(p.m, 0.0);
    if (block) {
        x = valuesOf(r, p.xv, p.n);
        if (p.lasso) y = valuesOf(r, p.yv, p.m);
    } else {
        for (size_t j = 0; j < p.n; ++j) x[j] = valueOf(r, p.xs[j]);
        if (p.lasso)
            for (size_t i = 0; i < p.m; ++i) y[i] = valueOf(r, p.ys[i]);
    }
    double dev = 0.0, scale = 1.0;
    for (size_t j = 0; j < p.n; ++j) {
        dev = std::max(dev, std::fabs(x[j] - p.xStar[j]));
        scale = std::max(scale, std::fabs(p.xStar[j]));
    }
    const double f = p.objective(x, y);
    state.counters["iters"] = r.iterations;
    state.counters["status"] = r.status;
    state.counters["obj_err"] = std::fabs(f - p.fStar) / std::max(1.0, std::fabs(p.fStar));
    state.counters["viol"] = p.violation(x, y);
    state.counters["x_err"] = dev / scale;
    state.counters["solve_s"] = r.solveTime;
    state.SetLabel(std::string(p.lasso ? "lasso " : "lp ") + std::to_string(p.m) + "x" + std::to_string(p.n) + ", " +
                   solverName(solver) + ", " + solveStatusName(static_cast<uint32_t>(r.status)));
}

// One set-up graph-form solver over a problem's rewritten model.
template <typename T>
struct GraphRig {
    using PogsT = pogs::Pogs<T, pogs::MatrixDense<T>, pogs::ProjectorDirect<T, pogs::MatrixDense<T>>>;
    ObjLAModelData data;
    std::unique_ptr<ADMMObjLAModel> model;
    ScalarProximalSolver solver;
    PogsT* pogs = nullptr;

    explicit GraphRig(Problem& p) {
        data = buildObjLAModelData(*p.map);
        model = std::make_unique<ADMMObjLAModel>(data);
        solver.model = model.get();
        solver.settings = settingsFor(sizeof(T) == 8 ? 1 : 2, 1e-6);
        if (solver.presolve() == 0) pogs = dynamic_cast<PogsT*>(solver.pogsSolver.get());
        // Away from the zero start, as in a run.
        if (pogs)
            for (int k = 0; k < 20; ++k) step();
    }
    void step() {
        pogs->iterate();
        pogs->computeResiduals();
        ++pogs->iteration;
    }
};

template <typename T>
GraphRig<T>& rig(int which) {
    static GraphRig<T>* rigs[2] = {nullptr, nullptr};
    if (!rigs[which]) rigs[which] = new GraphRig<T>(problem(which));
    return *rigs[which];
}

void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, double alpha, const double* a, int lda, const double* x,
          double beta, double* y) {
    cblas_dgemv(o, t, m, n, alpha, a, lda, x, 1, beta, y, 1);
}
void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, float alpha, const float* a, int lda, const float* x,
          float beta, float* y) {
    cblas_sgemv(o, t, m, n, alpha, a, lda, x, 1, beta, y, 1);
}
void trsv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int n, const double* a, double* x) {
    cblas_dtrsv(o, CblasLower, t, CblasNonUnit, n, a, n, x, 1);
}
void trsv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int n, const float* a, float* x) {
    cblas_strsv(o, CblasLower, t, CblasNonUnit, n, a, n, x, 1);
}
void axpy(int n, double a, const double* x, double* y) { cblas_daxpy(n, a, x, 1, y, 1); }
void axpy(int n, float a, const float* x, float* y) { cblas_saxpy(n, a, x, 1, y, 1); }

// The BLAS calls of one graph-form step, on the solver's equilibrated matrix
// in its storage order: the projector's gemv pair and two triangular solves
// (with the axpy of the wide case), then the two residual gemv.
template <typename T>
struct BlasReference {
    CBLAS_ORDER o;
    int m, n, k, lda;
    const T* a;
    std::vector<T> L, x, y, x0, y0, rx, ry;

    explicit BlasReference(const GraphRig<T>& g) {
        const auto& A = g.pogs->pogsModel->matrix;
        m = static_cast<int>(A.RowCount());
        n = static_cast<int>(A.ColumnCount());
        k = std::min(m, n);
        o = A.StorageOrder() == pogs::kRowMajor ? CblasRowMajor : CblasColMajor;
        lda = o == CblasRowMajor ? n : m;
        a = A.Values();
        // Any well-conditioned lower triangle costs what the factor costs.
        L.assign(size_t(k) * size_t(k), T(1e-3));
        for (int i = 0; i < k; ++i) L[size_t(i) * size_t(k) + size_t(i)] = T(4);
        x0.assign(g.pogs->z.begin(), g.pogs->z.begin() + n);
        y0.assign(g.pogs->z.begin() + n, g.pogs->z.end());
        x = rx = x0;
        y = ry = y0;
    }
    void run() {
        const T one = T(1);
        std::memcpy(x.data(), x0.data(), sizeof(T) * size_t(n));
        std::memcpy(y.data(), y0.data(), sizeof(T) * size_t(m));
        if (n < m) {
            gemv(o, CblasTrans, m, n, one, a, lda, y.data(), one, x.data());
            trsv(o, CblasNoTrans, k, L.data(), x.data());
            trsv(o, CblasTrans, k, L.data(), x.data());
            gemv(o, CblasNoTrans, m, n, one, a, lda, x.data(), T(0), y.data());
        } else {
            gemv(o, CblasNoTrans, m, n, one, a, lda, x.data(), -one, y.data());
            trsv(o, CblasNoTrans, k, L.data(), y.data());
            trsv(o, CblasTrans, k, L.data(), y.data());
            gemv(o, CblasTrans, m, n, -one, a, lda, y.data(), one, x.data());
            axpy(m, one, y0.data(), y.data());
        }
        std::memcpy(rx.data(), x0.data(), sizeof(T) * size_t(n));
        std::memcpy(ry.data(), y0.data(), sizeof(T) * size_t(m));
        gemv(o, CblasNoTrans, m, n, one, a, lda, x.data(), -one, ry.data());
        gemv(o, CblasTrans, m, n, one, a, lda, ry.data(), one, rx.data());
        benchmark::DoNotOptimize(rx.data());
        benchmark::DoNotOptimize(y.data());
    }
};

template <typename T>
std::string shapeLabel(const GraphRig<T>& g) {
    return std::string(sizeof(T) == 8 ? "double " : "float ") + std::to_string(g.pogs->m) + "x" +
           std::to_string(g.pogs->n);
}

// Seconds per call of f, the best of `rounds` batches of `reps`.
template <typename F>
double bestSeconds(F&& f, int rounds, int reps) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) f();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count() / reps);
    }
    return best;
}

// Times the step; the counters step_us, blas_us and ratio come from batches
// of steps and of the BLAS calls taken in turn, so both see the same load.
template <typename T>
void graphStep(benchmark::State& state) {
    GraphRig<T>& g = rig<T>(static_cast<int>(state.range(0)));
    if (!g.pogs) {
        state.SkipWithError("graph-form set-up failed");
        return;
    }
    for (auto _ : state) {
        g.step();
        benchmark::DoNotOptimize(g.pogs->z.data());
    }
    BlasReference<T> ref(g);
    double step = std::numeric_limits<double>::infinity(), blas = step;
    for (int round = 0; round < 10; ++round) {
        step = std::min(step, bestSeconds([&] { g.step(); }, 1, 10));
        blas = std::min(blas, bestSeconds([&] { ref.run(); }, 1, 10));
    }
    state.counters["step_us"] = step * 1e6;
    state.counters["blas_us"] = blas * 1e6;
    state.counters["ratio"] = step / blas;
    state.SetLabel(shapeLabel(g));
}

template <typename T>
void graphStepBlas(benchmark::State& state) {
    GraphRig<T>& g = rig<T>(static_cast<int>(state.range(0)));
    if (!g.pogs) {
        state.SkipWithError("graph-form set-up failed");
        return;
    }
    BlasReference<T> ref(g);
    for (auto _ : state) ref.run();
    state.SetLabel(shapeLabel(g));
}

void BM_GraphStep(benchmark::State& state) {
    if (state.range(1) == 1)
        graphStep<double>(state);
    else
        graphStep<float>(state);
}

void BM_GraphStepBlas(benchmark::State& state) {
    if (state.range(1) == 1)
        graphStepBlas<double>(state);
    else
        graphStepBlas<float>(state);
}

void solveArgs(benchmark::internal::Benchmark* b) {
    for (int which : {0, 1})
        for (int solver : {0, 1, 2, 3, 4})
            for (int tol : {4, 6}) b->Args({which, solver, tol});
}

void stepArgs(benchmark::internal::Benchmark* b) {
    for (int which : {0, 1})
        for (int precision : {1, 0}) b->Args({which, precision});
}

BENCHMARK(BM_Solve)->Apply(solveArgs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphStep)->Apply(stepArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GraphStepBlas)->Apply(stepArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0)
            gSmall = true;
        else if (std::strncmp(argv[i], "--iters=", 8) == 0)
            gIterLimit = std::atoi(argv[i] + 8);
        else if (std::strcmp(argv[i], "--verbose") == 0)
            gVerbose = 1;
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
