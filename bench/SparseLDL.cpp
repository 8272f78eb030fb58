// Factorising and solving sparse SPD systems with the sparse direct solver of
// the quadratic sub-problems (AMD ordering + L*D*L^T) and with Eigen's
// SimplicialLDLT (AMD ordering as well), on the same matrices:
//  - Laplace: the 5-point 2-D Laplacian on a 316 x 316 grid (99,856 unknowns);
//  - Random: a random symmetric pattern of 6,000 unknowns with two
//    off-diagonal entries per column, made diagonally dominant (random graphs
//    fill in heavily: this size already gives L a million entries).
// "Analyse" is ordering + symbolic factorisation, "FactorSolve" a numeric
// refactorisation followed by one solve (what a penalty change costs).
#include <benchmark/benchmark.h>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <memory>
#include <random>

#include "matrix/CSC.h"
#include "matrix/solver/DirectSolver.h"
#include "util/AdmmSettings.h"

namespace {

struct Problem {
    Eigen::SparseMatrix<double> H;  // full symmetric
    std::shared_ptr<brask::sparse::VecCSC<double>> P;
    Eigen::VectorXd b;
};

Problem makeProblem(int which) {
    std::vector<Eigen::Triplet<double>> t;
    int n = 0;
    if (which == 0) {
        const int g = 316;
        n = g * g;
        for (int i = 0; i < g; ++i)
            for (int j = 0; j < g; ++j) {
                const int k = i * g + j;
                t.emplace_back(k, k, 4.0);
                if (i > 0) t.emplace_back(k, k - g, -1.0);
                if (i + 1 < g) t.emplace_back(k, k + g, -1.0);
                if (j > 0) t.emplace_back(k, k - 1, -1.0);
                if (j + 1 < g) t.emplace_back(k, k + 1, -1.0);
            }
    } else {
        n = 6000;
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> row(0, n - 1);
        std::uniform_real_distribution<double> val(0.1, 1.0);
        std::vector<double> diag(size_t(n), 1.0);
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < 2; ++k) {
                const int i = row(gen);
                if (i == j) continue;
                const double v = -val(gen);
                t.emplace_back(i, j, v);
                t.emplace_back(j, i, v);
                diag[size_t(i)] += -v;
                diag[size_t(j)] += -v;
            }
        for (int j = 0; j < n; ++j) t.emplace_back(j, j, diag[size_t(j)]);
    }
    Problem p;
    p.H.resize(n, n);
    p.H.setFromTriplets(t.begin(), t.end());
    p.H.makeCompressed();
    const Eigen::SparseMatrix<double> upper = p.H.triangularView<Eigen::Upper>();
    p.P = std::make_shared<brask::sparse::VecCSC<double>>();
    p.P->setFromCSCArrays(std::vector<int>(upper.outerIndexPtr(), upper.outerIndexPtr() + n + 1),
                          std::vector<int>(upper.innerIndexPtr(), upper.innerIndexPtr() + upper.nonZeros()),
                          std::vector<double>(upper.valuePtr(), upper.valuePtr() + upper.nonZeros()));
    p.b = Eigen::VectorXd::Ones(n);
    return p;
}

Problem& problem(int which) {
    static std::unique_ptr<Problem> cache[2];
    if (!cache[which]) cache[which] = std::make_unique<Problem>(makeProblem(which));
    return *cache[which];
}

// Our solver sees H = P/rho + sigma*I with no constraint blocks.
std::unique_ptr<QP::SparseDirectSolver> ourSolver(const Problem& p) {
    return std::make_unique<QP::SparseDirectSolver>(p.P, nullptr, true, std::vector<QP::MatrixPtr>{});
}

void OursAnalyse(benchmark::State& state) {
    Problem& p = problem(int(state.range(0)));
    for (auto _ : state) {
        auto s = ourSolver(p);
        benchmark::DoNotOptimize(s->Li.data());
    }
    state.counters["n"] = double(p.H.rows());
}

void EigenAnalyse(benchmark::State& state) {
    Problem& p = problem(int(state.range(0)));
    for (auto _ : state) {
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Upper, Eigen::AMDOrdering<int>> ldlt;
        ldlt.analyzePattern(p.H);
        benchmark::ClobberMemory();
    }
}

void OursFactorSolve(benchmark::State& state) {
    Problem& p = problem(int(state.range(0)));
    auto s = ourSolver(p);
    AdmmSettings settings;
    std::vector<double> x(size_t(p.H.rows()));
    double rho = 1.0;
    for (auto _ : state) {
        rho = rho == 1.0 ? 1.0 + 1e-9 : 1.0;  // a new penalty: refactorise
        if (!s->solve(rho, settings, nullptr, nullptr, x.data())) state.SkipWithError("factorisation failed");
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["nnzL"] = double(s->Li.size());
}

void EigenFactorSolve(benchmark::State& state) {
    Problem& p = problem(int(state.range(0)));
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Upper, Eigen::AMDOrdering<int>> ldlt;
    ldlt.analyzePattern(p.H);
    Eigen::VectorXd x;
    for (auto _ : state) {
        ldlt.factorize(p.H);
        x = ldlt.solve(p.b);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["nnzL"] = double(ldlt.matrixL().nestedExpression().nonZeros());
}

#define LDL_BENCH(fn) BENCHMARK(fn)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)

LDL_BENCH(OursAnalyse);
LDL_BENCH(EigenAnalyse);
LDL_BENCH(OursFactorSolve);
LDL_BENCH(EigenFactorSolve);

}  // namespace

BENCHMARK_MAIN();
