// Lassos  minimise |A x - y|^2 + lambda |x|_1  with a dense m x n matrix A,
// through the C interface, one solve each, its time and the peak resident
// memory it reached (the process's high-water mark, reset before the solve):
//  - wide: m = 3, 30, 300 rows and n = 1e4, 1e5 columns, where the x step is
//    solved in the row space of A; beside each, in the same run, the dense
//    form the library used before (setRowSpaceChoice(false)) where its two
//    n x n arrays fit in memory (n = 1e4: 1.6 GB; n = 1e5 would need 160 GB
//    and is reported, not run);
//  - tall and square: 2000 x 1000 and the 500 x 1000 of
//    DenseLeastSquaresBench, where the dense form is kept: the two columns
//    show that nothing changed there.
// Every solve stops after at most 300 iterations (the two forms make the
// same iterates up to rounding), so the times compare the same work; set-up,
// iterations and factorisations are reported apart (seconds), and the
// solution's objective beside the other form's shows the same iterates.
// Each case solves three times; the figures are the median run's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "admm.h"
#include "matrix/solver/RowSpaceSolver.h"
#include "support/ConicModels.h"
#include "util/PhaseTimes.h"

namespace {

// The resident high-water mark (kB), and its reset.
long peakResidentKB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Rows of unit length, y from two columns plus noise, lambda half the largest
// |2 a_j'y|.
conic::LassoData makeData(int m, int n) {
    conic::LassoData d;
    d.m = m;
    d.n = n;
    std::mt19937_64 gen(7);
    std::normal_distribution<double> g(0.0, 1.0);
    d.M.resize(static_cast<std::size_t>(m) * n);
    for (double& v : d.M) v = g(gen) / std::sqrt(double(n));
    d.y.resize(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i)
        d.y[i] = std::sqrt(double(n)) *
                     (2.0 * d.M[std::size_t(i) * n + 3] - d.M[std::size_t(i) * n + n / 2]) +
                 0.01 * g(gen);
    double top = 0.0;
    for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int i = 0; i < m; ++i) s += d.M[std::size_t(i) * n + j] * d.y[i];
        top = std::max(top, std::fabs(2.0 * s));
    }
    d.lambda = 0.5 * top;
    return d;
}

struct Result {
    double seconds = 0.0, setUp = 0.0, iterations = 0.0, factorisations = 0.0, objective = 0.0;
    long peakKB = 0;
    int status = -1, iters = 0, code = -1;
};

Result solve(const conic::LassoData& d, bool rowSpace) {
    QP::setRowSpaceChoice(rowSpace);
    SdkModel* h = nullptr;
    admm_create(&h, "lasso", nullptr, nullptr);
    admm_set_int_opt(h, "admm_max_iteration", 300);
    admm_set_int_opt(h, "solver_verbosity_level", 3);
    int x = -1;
    conic::buildLasso(h, d, &x);
    resetPeakResident();
    const auto t0 = std::chrono::steady_clock::now();
    Result res;
    res.code = admm_optimize(h, nullptr, nullptr, nullptr, nullptr);
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    res.peakKB = peakResidentKB();
    res.setUp = util::phaseSeconds(util::kSetUp);
    res.iterations = util::phaseSeconds(util::kIterations);
    res.factorisations = util::phaseSeconds(util::kFactorisations);
    admm_get_int_attr(h, "status", &res.status);
    admm_get_int_attr(h, "numiters", &res.iters);
    admm_get_double_attr(h, "objval", &res.objective);
    admm_destroy(h);
    QP::setRowSpaceChoice(true);
    return res;
}

std::map<std::string, Result> gResults;

void report(benchmark::State& state, const Result& r) {
    state.counters["total_s"] = r.seconds;
    state.counters["setup_s"] = r.setUp;
    state.counters["iterations_s"] = r.iterations;
    state.counters["factorisations_s"] = r.factorisations;
    state.counters["peak_MB"] = double(r.peakKB) / 1024.0;
    state.counters["iters"] = r.iters;
    state.counters["status"] = r.status;
    state.counters["objective"] = r.objective;
}

// Three solves; the figures are those of the median time (the machine is
// shared, and a first solve touches fresh memory).
constexpr int kRuns = 3;

void run(benchmark::State& state, int m, int n, bool rowSpace, const std::string& name) {
    const conic::LassoData d = makeData(m, n);
    std::vector<Result> runs;
    for (auto _ : state)
        for (int k = 0; k < kRuns; ++k) runs.push_back(solve(d, rowSpace));
    std::sort(runs.begin(), runs.end(),
              [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    const Result& r = runs[runs.size() / 2];
    report(state, r);
    gResults[name] = r;
}

void registerCase(int m, int n, bool rowSpace) {
    const std::string name = std::string("Lasso/") + std::to_string(m) + "x" + std::to_string(n) +
                             (rowSpace ? "/chosen" : "/dense_form");
    benchmark::RegisterBenchmark(
        name.c_str(),
        [m, n, rowSpace, name](benchmark::State& state) { run(state, m, n, rowSpace, name); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
    // The dense form needs 16 n^2 bytes: run it beside the row space where
    // that is at most 2 GB.
    for (int m : {3, 30, 300})
        for (int n : {10000, 100000}) {
            registerCase(m, n, true);
            if (16.0 * n * n <= 2e9) registerCase(m, n, false);
        }
    for (const auto& [m, n] : {std::pair<int, int>{2000, 1000}, {500, 1000}}) {
        registerCase(m, n, true);
        registerCase(m, n, false);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "\nRow space against the dense form (total seconds, peak MB; objective after 300 "
        "iterations):\n");
    for (const auto& [name, r] : gResults) {
        if (name.size() < 7 || name.compare(name.size() - 7, 7, "/chosen") != 0) continue;
        const std::string base = name.substr(0, name.size() - 7);
        const auto other = gResults.find(base + "/dense_form");
        std::printf("  %-22s %8.2f s %8.0f MB  obj %.9g", base.c_str(), r.seconds,
                    r.peakKB / 1024.0, r.objective);
        if (other != gResults.end())
            std::printf("   | dense form %8.2f s %8.0f MB  obj %.9g  (x%.1f time, x%.1f memory)",
                        other->second.seconds, other->second.peakKB / 1024.0,
                        other->second.objective, other->second.seconds / r.seconds,
                        double(other->second.peakKB) / double(r.peakKB));
        else
            std::printf("   | dense form not run: %.0f GB",
                        16.0 * std::stod(base.substr(base.find('x') + 1)) *
                            std::stod(base.substr(base.find('x') + 1)) / 1e9);
        std::printf("\n");
    }
    return 0;
}
