// Whole solves through the C interface, timed per phase of the run (tree,
// analysis, translation, passes, set-up, iterations):
//  - Phases: the dense SOCP family (K = ceil(sqrt(n)) cones of about sqrt(n)
//    rows over a dense n-vector) at n = 400, 1600, 6400 and a lasso with a
//    dense 2500 x 5000 matrix, at default options. Next to each solve, in the
//    same run, the products one iteration must make are timed alone (one
//    A x, one A' y over every row of the coupling A and the two triangular
//    solves of the x step's factor, on
//    as many threads as the solve) and given as ref_ms (median of short runs)
//    and ref_mean_ms (the mean over as many runs as the solve iterated, at
//    most 200); iter_over_ref and iter_over_ref_mean are one iteration
//    against them (an iteration that factorises again after a new penalty
//    counts without that factorisation, reported as factorisations_s). A
//    solve runs three times (five when under two seconds), each beside its
//    own references, and every figure is the median of the runs; the
//    model-side phases of the first run are also given (first_*_s): on a
//    virtual machine whose host takes freed memory back, the first run of a
//    large model pays for touching fresh memory, which later runs reuse.
//    maxabs_s times Linear::maxAbsCoefficient on the model's constraint forms
//    alone, the share of the passes that read every
//    coefficient through a coefficient table.
//  - Threads: the same families (SOCP at 1600 and 6400 capped at 200
//    iterations, the lasso, TV2D denoising of 100 x 100 pixels capped at 30
//    iterations and of 300 x 300 capped at 4) at 1, 2, 4 and 8 threads,
//    interleaved, two rounds; the
//    spread between the rounds is the run's noise. A hash of the solution's
//    bits shows that every thread count gives the same result.
// After the runs a summary prints growth per doubling of the data's entries
// and the speed-ups.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "kernel/DenseSplit.h"
#include "support/ConicModels.h"
#include "util/ParallelFor.h"
#include "util/PhaseTimes.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Family {
    std::string name;
    int n = 0;
    // Dense coupling of the model: rows x cols, for the reference products.
    int rows = 0, cols = 0;
    std::function<bool(SdkModel*, int*)> build;
    int size = 0;  // entries of the solved variable
    double entries = 0.0;  // data entries of the model
    // Column-major copies of the coupling matrices, for maxAbsCoefficient.
    std::function<std::vector<zq::Linear>()> forms;
};

struct Result {
    double phases[util::kPhaseCount] = {};
    double total = 0.0;
    int status = -1, iterations = 0;
    std::uint64_t hash = 0;
};

std::map<std::string, Result> gResults;

std::uint64_t hashOf(const std::vector<double>& x) {
    std::uint64_t h = 1469598103934665603ull;
    for (double v : x) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// Writes and reads a buffer twice the size of the last-level cache, so a
// solve starts with none of its data cached: a small model whose data the
// build left in the cache would otherwise copy it faster than a large one
// can, and the growth of the phases would read the cache's size.
void evictCaches() {
    static std::vector<double> junk(std::size_t(8) << 20);  // 64 MB
    double sum = 0.0;
    for (std::size_t i = 0; i < junk.size(); ++i) {
        junk[i] += 1.0;
        sum += junk[i];
    }
    benchmark::DoNotOptimize(sum);
}

Result solveOnce(const Family& f, int threads, int maxIterations) {
    threadpool::setSolverThreadCount(threads);
    SdkModel* h = nullptr;
    admm_create(&h, f.name.c_str(), nullptr, nullptr);
    Result r;
    int x = -1;
    if (!f.build(h, &x)) {
        admm_destroy(h);
        return r;
    }
    admm_set_int_opt(h, "solver_verbosity_level", 3);
    if (maxIterations > 0) admm_set_int_opt(h, "admm_max_iteration", maxIterations);
    evictCaches();
    const auto t0 = Clock::now();
    admm_optimize(h, nullptr, nullptr, nullptr, nullptr);
    r.total = secondsSince(t0);
    for (int p = 0; p < util::kPhaseCount; ++p) r.phases[p] = util::phaseSeconds(static_cast<util::Phase>(p));
    admm_get_int_attr(h, "status", &r.status);
    admm_get_int_attr(h, "numiters", &r.iterations);
    std::vector<double> xv(static_cast<std::size_t>(f.size));
    admm_get_var_solution(h, x, xv.data());
    r.hash = hashOf(xv);
    admm_destroy(h);
    return r;
}

void reportPhases(benchmark::State& state, const Result& r) {
    for (int p = 0; p < util::kPhaseCount; ++p)
        state.counters[std::string(util::phaseName(static_cast<util::Phase>(p))) + "_s"] = r.phases[p];
    state.counters["model_side_s"] =
        r.phases[util::kTree] + r.phases[util::kAnalysis] + r.phases[util::kTranslation] + r.phases[util::kPasses];
    state.counters["total_s"] = r.total;
    state.counters["status"] = r.status;
    state.counters["iters"] = r.iterations;
    state.counters["hash_low"] = static_cast<double>(r.hash % 1000000007ull);
}

// One iteration's products alone: A x, A' y and the two triangular solves of
// an order-cols Cholesky factor, on `lanes` threads; milliseconds, median of 7
// repetitions, or with `meanOf` > 0 the mean of that many back to back (the
// statistic of ms_per_iter, open to the same interruptions on a shared machine).
double referenceIterationMs(int rows, int cols, int lanes, int meanOf = 0) {
    // BLAS on one thread per piece, as the solver runs it: OpenBLAS's own
    // threads would also go on spinning into the solve timed next.
    brask::SingleThreadedBlas single;
    std::vector<double> A(static_cast<std::size_t>(rows) * cols), U(static_cast<std::size_t>(cols) * cols, 0.0);
    for (std::size_t i = 0; i < A.size(); ++i) A[i] = std::sin(0.7 * static_cast<double>(i)) / std::sqrt(double(rows));
    for (int i = 0; i < cols; ++i) U[static_cast<std::size_t>(i) * cols + i] = 1.0;
    brask::splitGramUpper(A.data(), rows, rows, cols, 1.0, U.data(), lanes);
    brask::splitCholeskyFactor(U.data(), cols, lanes);
    std::vector<double> x(static_cast<std::size_t>(cols), 0.5), y(static_cast<std::size_t>(rows), 0.25);
    auto once = [&] {
        brask::splitGemv(A.data(), rows, rows, cols, 1.0, x.data(), 0.0, y.data(), lanes);
        brask::splitGemvT(A.data(), rows, rows, cols, 1.0, y.data(), 0.0, x.data(), lanes);
        brask::splitCholeskySolve(U.data(), cols, x.data(), lanes);
        benchmark::DoNotOptimize(x.data());
    };
    if (meanOf > 0) {
        once();
        const auto t0 = Clock::now();
        for (int rep = 0; rep < meanOf; ++rep) once();
        return 1e3 * secondsSince(t0) / meanOf;
    }
    std::vector<double> ms;
    for (int rep = 0; rep < 7; ++rep) {
        const auto t0 = Clock::now();
        once();
        ms.push_back(1e3 * secondsSince(t0));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Seconds of maxAbsCoefficient over the forms.
double maxAbsSeconds(const std::vector<zq::Linear>& forms) {
    const auto t0 = Clock::now();
    double m = 0.0;
    for (const zq::Linear& f : forms) m = std::max(m, f.maxAbsCoefficient());
    benchmark::DoNotOptimize(m);
    return secondsSince(t0);
}

// w - (A x + b) over dense A, as a tied cone argument or fit residual reads.
zq::Linear tieForm(const std::vector<double>& rowMajor, int rows, int cols, const zq::Var& x, const zq::Var& w) {
    std::vector<double> colMajor(rowMajor.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            colMajor[static_cast<std::size_t>(j) * rows + i] = rowMajor[static_cast<std::size_t>(i) * cols + j];
    zq::Linear f;
    f.terms.emplace_back(zq::ValuePtr(brask::makeDenseMat(rows, cols, colMajor)), x, -1.0);
    f.terms.emplace_back(w, 1.0);
    return f;
}

Family socpFamily(int n) {
    auto data = std::make_shared<conic::SocpData>(conic::makeSocp(n, 1));
    Family f;
    f.name = "socp";
    f.n = n;
    // Every row of the coupling: the k rows of A_i x and the row c_i'x of each cone.
    f.rows = data->K * (data->k + 1);
    f.cols = n;
    f.size = n;
    f.entries = static_cast<double>(data->K) * (data->k + 1) * n;
    f.build = [data](SdkModel* h, int* x) { return conic::buildSocp(h, *data, x); };
    f.forms = [data] {
        const zq::Var x(zq::Memory("x", data->n));
        std::vector<zq::Linear> out;
        for (int i = 0; i < data->K; ++i) {
            const zq::Var w(zq::Memory("w", data->k));
            out.push_back(tieForm(data->A[static_cast<std::size_t>(i)], data->k, data->n, x, w));
        }
        return out;
    };
    return f;
}

Family lassoFamily(int n) {
    auto data = std::make_shared<conic::LassoData>(conic::makeLasso(n / 2, n, 1));
    Family f;
    f.name = "lasso";
    f.n = n;
    f.rows = data->m;
    f.cols = n;
    f.size = n;
    f.entries = static_cast<double>(data->m) * n;
    f.build = [data](SdkModel* h, int* x) { return conic::buildLasso(h, *data, x); };
    f.forms = [data] {
        const zq::Var x(zq::Memory("x", data->n)), r(zq::Memory("r", data->m));
        return std::vector<zq::Linear>{tieForm(data->M, data->m, data->n, x, r)};
    };
    return f;
}

Family tvFamily(int side) {
    auto data = std::make_shared<conic::TvData>(conic::makeTv(side, side, 1));
    Family f;
    f.name = "tv2d";
    f.n = side * side;
    f.size = side * side;
    f.entries = side * side;
    f.build = [data](SdkModel* h, int* x) { return conic::buildTv(h, *data, x); };
    return f;
}

std::string key(const Family& f, int threads, int round) {
    return f.name + "/" + std::to_string(f.n) + "/t" + std::to_string(threads) + "/r" + std::to_string(round);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// A solve of under two seconds runs this many times, a longer one
// kLongSolveRuns, each with its own references next to it; the figures are
// the medians (of the phases, one by one), so neither one interruption of a
// shared machine nor the first touch of fresh memory decides a ratio.
constexpr int kShortSolveRuns = 5;
constexpr int kLongSolveRuns = 3;

void registerPhases(const Family& f) {
    benchmark::RegisterBenchmark(("Phases/" + f.name + "/" + std::to_string(f.n)).c_str(),
                                 [f](benchmark::State& state) {
                                     std::vector<double> perIter, refs, means, phases[util::kPhaseCount], totals;
                                     Result r, first;
                                     for (auto _ : state) {
                                         for (int run = 0; run < kShortSolveRuns; ++run) {
                                             // The reference before and after the solve, on the machine
                                             // as it was around the solve.
                                             const double before =
                                                 f.rows > 0 ? referenceIterationMs(f.rows, f.cols, 1) : 0.0;
                                             r = solveOnce(f, 1, 0);
                                             refs.push_back(0.5 * (before + (f.rows > 0 ? referenceIterationMs(
                                                                                             f.rows, f.cols, 1)
                                                                                       : 0.0)));
                                             // A new penalty factorises again: not a part of one iteration.
                                             perIter.push_back(1e3 *
                                                               (r.phases[util::kIterations] -
                                                                r.phases[util::kFactorisations]) /
                                                               std::max(1, r.iterations));
                                             // The same products as many times as the solve iterated (at
                                             // most 200), their mean: the iterations' own statistic.
                                             if (f.rows > 0)
                                                 means.push_back(referenceIterationMs(
                                                     f.rows, f.cols, 1, std::clamp(r.iterations, 1, 200)));
                                             for (int p = 0; p < util::kPhaseCount; ++p) phases[p].push_back(r.phases[p]);
                                             totals.push_back(r.total);
                                             if (run == 0) first = r;
                                             if (r.total > 2.0 && run + 1 >= kLongSolveRuns) break;
                                         }
                                     }
                                     for (int p = 0; p < util::kPhaseCount; ++p) r.phases[p] = median(phases[p]);
                                     r.total = median(totals);
                                     reportPhases(state, r);
                                     for (int p = util::kTree; p <= util::kPasses; ++p)
                                         state.counters[std::string("first_") +
                                                        util::phaseName(static_cast<util::Phase>(p)) + "_s"] =
                                             first.phases[p];
                                     const double iter = median(perIter), ref = median(refs);
                                     state.counters["runs"] = static_cast<double>(perIter.size());
                                     state.counters["ms_per_iter"] = iter;
                                     state.counters["ref_ms"] = ref;
                                     state.counters["iter_over_ref"] = iter / ref;
                                     if (!means.empty()) {
                                         const double mean = median(means);
                                         state.counters["ref_mean_ms"] = mean;
                                         state.counters["iter_over_ref_mean"] = iter / mean;
                                     }
                                     state.counters["entries"] = f.entries;
                                     if (f.forms) state.counters["maxabs_s"] = maxAbsSeconds(f.forms());
                                     gResults[key(f, 0, 0)] = r;
                                     gResults[key(f, 0, 1)] = first;
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

void registerThreads(const Family& f, int threads, int round, int maxIterations) {
    benchmark::RegisterBenchmark(("Threads/" + f.name + "/" + std::to_string(f.n) + "/threads:" +
                                  std::to_string(threads) + "/round:" + std::to_string(round))
                                     .c_str(),
                                 [f, threads, round, maxIterations](benchmark::State& state) {
                                     Result r;
                                     for (auto _ : state) r = solveOnce(f, threads, maxIterations);
                                     reportPhases(state, r);
                                     gResults[key(f, threads, round)] = r;
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

void printSummary(const std::vector<Family>& scaling, const std::vector<std::pair<Family, int>>& threaded) {
    std::printf("\nGrowth per doubling of the data's entries (SOCP; medians, then first runs):\n");
    for (std::size_t i = 1; i < scaling.size(); ++i) {
        const Family &a = scaling[i - 1], &b = scaling[i];
        if (a.name != b.name) continue;
        const double doublings = std::log2(b.entries / a.entries);
        for (int statistic = 0; statistic < 2; ++statistic) {
            const auto ia = gResults.find(key(a, 0, statistic)), ib = gResults.find(key(b, 0, statistic));
            if (ia == gResults.end() || ib == gResults.end()) continue;
            std::printf("  n %d -> %d (%.1f doublings, %s):", a.n, b.n, doublings, statistic == 0 ? "medians" : "first runs");
            const int last = statistic == 0 ? util::kIterations : util::kPasses;
            for (int p = util::kTree; p <= last; ++p) {
                const double ta = ia->second.phases[p], tb = ib->second.phases[p];
                std::printf(" %s %.2fx", util::phaseName(static_cast<util::Phase>(p)),
                            ta > 0 ? std::pow(tb / ta, 1.0 / doublings) : 0.0);
            }
            std::printf("\n");
        }
    }
    std::printf("\nThreads (total seconds, rounds 0 / 1; speed-up of the round means against 1 thread):\n");
    for (const auto& [f, cap] : threaded) {
        std::printf("  %s/%d:", f.name.c_str(), f.n);
        double one = 0.0;
        bool same = true;
        std::uint64_t h1 = 0;
        for (int t : {1, 2, 4, 8}) {
            const auto r0 = gResults.find(key(f, t, 0)), r1 = gResults.find(key(f, t, 1));
            if (r0 == gResults.end() || r1 == gResults.end()) continue;
            const double mean = 0.5 * (r0->second.total + r1->second.total);
            if (t == 1) {
                one = mean;
                h1 = r0->second.hash;
            }
            same = same && r0->second.hash == h1 && r1->second.hash == h1;
            std::printf("  t%d %.2f/%.2f (x%.2f)", t, r0->second.total, r1->second.total, one / mean);
        }
        std::printf("  bits %s\n", same ? "identical" : "DIFFER");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Family socp1600 = socpFamily(1600), socp6400 = socpFamily(6400), lasso = lassoFamily(5000);
    const std::vector<Family> scaling = {socpFamily(400), socp1600, socp6400, lasso};
    for (const Family& f : scaling) registerPhases(f);
    const std::vector<std::pair<Family, int>> threaded = {
        {socp1600, 200}, {socp6400, 200}, {lasso, 0}, {tvFamily(100), 30}, {tvFamily(300), 4}};
    for (int round = 0; round < 2; ++round)
        for (const auto& [f, cap] : threaded)
            for (int t : {1, 2, 4, 8}) registerThreads(f, t, round, cap);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary(scaling, threaded);
    return 0;
}
