// Factorising and solving sparse SPD systems with the sparse direct solver of
// the quadratic sub-problems (AMD ordering + L*D*L^T) and with Eigen's
// SimplicialLDLT (AMD ordering as well), on the same matrices:
//  - Laplace: the 5-point 2-D Laplacian on a 316 x 316 grid (99,856 unknowns);
//  - Random: a random symmetric pattern of 6,000 unknowns with two
//    off-diagonal entries per column, made diagonally dominant (random graphs
//    fill in heavily: this size already gives L a million entries).
// Analysis is ordering + symbolic factorisation, a factorisation is numeric
// factorisation followed by one solve (what a penalty change costs). Both
// solvers run side by side in one iteration; the first factorisation after
// an analysis (into fresh memory) and the warm refactorisation are timed
// apart, and the process's first round (untouched pages) is reported apart.
#include <benchmark/benchmark.h>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <chrono>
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

using EigenLDLT = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Upper, Eigen::AMDOrdering<int>>;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times of one side-by-side round: analysis, then the first factorisation +
// solve after it, then a refactorisation + solve, for both solvers.
struct Round {
    double ourAnalyse = 0, eigenAnalyse = 0, ourFirst = 0, eigenFirst = 0, ourRefactor = 0, eigenRefactor = 0;
    Round& operator+=(const Round& r) {
        ourAnalyse += r.ourAnalyse;
        eigenAnalyse += r.eigenAnalyse;
        ourFirst += r.ourFirst;
        eigenFirst += r.eigenFirst;
        ourRefactor += r.ourRefactor;
        eigenRefactor += r.eigenRefactor;
        return *this;
    }
};

// Both solvers' rounds, in the given order (alternated between iterations,
// so neither always runs into the memory the other just gave back). Each
// solver stays alive until the round ends.
Round runRound(const Problem& p, std::vector<double>& x, Eigen::VectorXd& ex, bool& failed, bool oursFirst = true) {
    const AdmmSettings settings;
    Round r;
    std::unique_ptr<QP::SparseDirectSolver> s;
    EigenLDLT ldlt;
    auto ours = [&] {
        auto t0 = Clock::now();
        s = ourSolver(p);
        auto t1 = Clock::now();
        failed = failed || !s->solve(1.0, settings, nullptr, nullptr, x.data());
        auto t2 = Clock::now();
        failed = failed || !s->solve(1.0 + 1e-9, settings, nullptr, nullptr, x.data());  // a new penalty
        auto t3 = Clock::now();
        benchmark::DoNotOptimize(x.data());
        r.ourAnalyse = seconds(t0, t1);
        r.ourFirst = seconds(t1, t2);
        r.ourRefactor = seconds(t2, t3);
    };
    auto eigen = [&] {
        auto e0 = Clock::now();
        ldlt.analyzePattern(p.H);
        auto e1 = Clock::now();
        ldlt.factorize(p.H);
        ex = ldlt.solve(p.b);
        auto e2 = Clock::now();
        ldlt.factorize(p.H);
        ex = ldlt.solve(p.b);
        auto e3 = Clock::now();
        benchmark::DoNotOptimize(ex.data());
        r.eigenAnalyse = seconds(e0, e1);
        r.eigenFirst = seconds(e1, e2);
        r.eigenRefactor = seconds(e2, e3);
    };
    if (oursFirst) {
        ours();
        eigen();
    } else {
        eigen();
        ours();
    }
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Analysis alone, both solvers alternately in every iteration (order swapped
// each time), many rounds: analyse_ratio is the median of the per-round
// ratios of ours over Eigen's, which a loaded machine disturbs least.
void LDLAnalyseSideBySide(benchmark::State& state) {
    Problem& p = problem(int(state.range(0)));
    std::vector<double> ratios;
    double ours = 0, eigen = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        std::unique_ptr<QP::SparseDirectSolver> s;
        EigenLDLT ldlt;
        double to = 0, te = 0;
        auto runOurs = [&] {
            auto t0 = Clock::now();
            s = ourSolver(p);
            to = seconds(t0, Clock::now());
            benchmark::DoNotOptimize(s->Li.data());
        };
        auto runEigen = [&] {
            auto t0 = Clock::now();
            ldlt.analyzePattern(p.H);
            te = seconds(t0, Clock::now());
            benchmark::ClobberMemory();
        };
        if (oursFirst) {
            runOurs();
            runEigen();
        } else {
            runEigen();
            runOurs();
        }
        oursFirst = !oursFirst;
        ours += to;
        eigen += te;
        ratios.push_back(to / te);
        state.SetIterationTime(to + te);
    }
    const double it = double(state.iterations());
    state.counters["n"] = double(p.H.rows());
    state.counters["our_analyse_ms"] = ours * 1e3 / it;
    state.counters["eigen_analyse_ms"] = eigen * 1e3 / it;
    state.counters["analyse_ratio"] = median(ratios);
}

// Both solvers side by side in each iteration, each building everything it
// needs afresh: analysis, the first factorisation + solve (into memory the
// analysis just allocated), and a refactorisation + solve (warm). The first
// round of the process, on pages never touched before, is reported apart
// ("cold_" counters); the others give the warm figures. The ratios are ours
// over Eigen's.
void LDLSideBySide(benchmark::State& state) {
    Problem& p = problem(int(state.range(0)));
    std::vector<double> x(size_t(p.H.rows()));
    Eigen::VectorXd ex;
    bool failed = false;
    // The library runs this function more than once; the cold round is the
    // first one of the process and is kept for every report.
    static std::unique_ptr<Round> cold[2];
    if (!cold[state.range(0)]) cold[state.range(0)] = std::make_unique<Round>(runRound(p, x, ex, failed));
    const Round& c = *cold[state.range(0)];
    state.counters["cold_analyse_ratio"] = c.ourAnalyse / c.eigenAnalyse;
    state.counters["cold_first_factor_ratio"] = c.ourFirst / c.eigenFirst;
    state.counters["cold_our_analyse_ms"] = c.ourAnalyse * 1e3;
    state.counters["cold_eigen_analyse_ms"] = c.eigenAnalyse * 1e3;
    Round sum;
    bool oursFirst = true;
    for (auto _ : state) {
        const Round r = runRound(p, x, ex, failed, oursFirst);
        oursFirst = !oursFirst;
        sum += r;
        state.SetIterationTime(r.ourAnalyse + r.ourFirst + r.ourRefactor + r.eigenAnalyse + r.eigenFirst +
                               r.eigenRefactor);
    }
    if (failed) state.SkipWithError("factorisation failed");
    const double it = double(state.iterations());
    state.counters["n"] = double(p.H.rows());
    state.counters["our_analyse_ms"] = sum.ourAnalyse * 1e3 / it;
    state.counters["eigen_analyse_ms"] = sum.eigenAnalyse * 1e3 / it;
    state.counters["analyse_ratio"] = sum.ourAnalyse / sum.eigenAnalyse;
    state.counters["first_factor_ratio"] = sum.ourFirst / sum.eigenFirst;
    state.counters["refactor_ratio"] = sum.ourRefactor / sum.eigenRefactor;
    state.counters["our_refactor_ms"] = sum.ourRefactor * 1e3 / it;
    state.counters["eigen_refactor_ms"] = sum.eigenRefactor * 1e3 / it;
}

// Steady-state refactorisation + solve alone, one analysed solver each, many
// rounds (what every penalty change costs in a long run).
void LDLRefactorWarm(benchmark::State& state) {
    Problem& p = problem(int(state.range(0)));
    auto s = ourSolver(p);
    const AdmmSettings settings;
    std::vector<double> x(size_t(p.H.rows()));
    EigenLDLT ldlt;
    ldlt.analyzePattern(p.H);
    Eigen::VectorXd ex;
    bool failed = !s->solve(1.0, settings, nullptr, nullptr, x.data());
    ldlt.factorize(p.H);
    double rho = 1.0, ours = 0, eigen = 0;
    for (auto _ : state) {
        rho = rho == 1.0 ? 1.0 + 1e-9 : 1.0;  // a new penalty: refactorise
        auto t0 = Clock::now();
        failed = failed || !s->solve(rho, settings, nullptr, nullptr, x.data());
        auto t1 = Clock::now();
        ldlt.factorize(p.H);
        ex = ldlt.solve(p.b);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(ex.data());
        ours += seconds(t0, t1);
        eigen += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t2));
    }
    if (failed) state.SkipWithError("factorisation failed");
    state.counters["nnzL"] = double(s->Li.size());
    state.counters["eigen_nnzL"] = double(ldlt.matrixL().nestedExpression().nonZeros());
    state.counters["our_ms"] = ours * 1e3 / double(state.iterations());
    state.counters["eigen_ms"] = eigen * 1e3 / double(state.iterations());
    state.counters["refactor_ratio"] = ours / eigen;
}

BENCHMARK(LDLAnalyseSideBySide)->ArgName("random")->Arg(0)->Arg(1)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(LDLSideBySide)->ArgName("random")->Arg(0)->Arg(1)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(LDLRefactorWarm)->ArgName("random")->Arg(0)->Arg(1)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
