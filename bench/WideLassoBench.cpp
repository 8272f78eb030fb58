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
//
// With --reference=PATH a second build of the library (libadmm.so, loaded
// with dlopen beside the linked one, its own symbols bound first) solves the
// same models in the same run: its columns are "before", the linked
// library's "after". The reference runs the dense form only where its n x n
// arrays fit (as above). --runs=N changes the solves per case.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "admm.h"
#include "matrix/solver/RowSpaceSolver.h"
#include "support/ConicModels.h"
#include "util/PhaseTimes.h"

namespace {

// The calls a lasso needs, from the linked library or a loaded copy.
#define WIDE_LASSO_API(X)                                                                     \
    X(create) X(destroy) X(set_int_opt) X(add_var) X(add_dense) X(add_expr_sub)               \
    X(add_expr_matmul) X(add_expr_mul) X(add_expr_add) X(add_unary_fun) X(set_objective)      \
    X(optimize) X(get_int_attr) X(get_double_attr)

struct Api {
    bool linked = true;
#define WIDE_LASSO_FIELD(f) decltype(&admm_##f) f = &admm_##f;
    WIDE_LASSO_API(WIDE_LASSO_FIELD)
#undef WIDE_LASSO_FIELD
};

Api loadReference(const std::string& path) {
    Api api;
    api.linked = false;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!handle) throw std::runtime_error(dlerror());
#define WIDE_LASSO_SYMBOL(f)                                                       \
    api.f = reinterpret_cast<decltype(api.f)>(dlsym(handle, "admm_" #f));         \
    if (!api.f) throw std::runtime_error("no symbol admm_" #f " in " + path);
    WIDE_LASSO_API(WIDE_LASSO_SYMBOL)
#undef WIDE_LASSO_SYMBOL
    return api;
}

// conic::buildLasso's model through an Api: sum(square(M x - y)) + lambda sum(abs(x)).
bool buildLasso(const Api& api, SdkModel* h, const conic::LassoData& l, int* x) {
    bool ok = true;
    auto made = [&](int rc, int i) {
        if (rc != ADMM_OKAY && ok) std::fprintf(stderr, "the lasso could not be built: error %d\n", rc);
        ok = ok && rc == ADMM_OKAY;
        return i;
    };
    auto dense = [&](std::vector<int> dims, const std::vector<double>& v) {
        int i = -1;
        const int rc = api.add_dense(h, int(dims.size()), dims.data(), v.data(), &i);
        return made(rc, i);
    };
    auto op = [&](decltype(&admm_add_expr_add) f, int a, int ka, int b, int kb) {
        int i = -1;
        const int rc = f(h, a, ka, b, kb, &i);
        return made(rc, i);
    };
    auto fun = [&](int code, int a, int ka) {
        int i = -1;
        const int rc = api.add_unary_fun(h, code, a, ka, &i);
        return made(rc, i);
    };
    const int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D;
    int n = l.n, var = -1;
    const int rc = api.add_var(h, 1, &n, "x", 0, &var);
    *x = made(rc, var);
    const int M = dense({l.m, l.n}, l.M), y = dense({l.m}, l.y);
    const int r = op(api.add_expr_sub, op(api.add_expr_matmul, M, D, *x, V), E, y, D);
    const int fit = fun(111, fun(109, r, E), E);
    const int l1 = op(api.add_expr_mul, dense({}, {l.lambda}), D, fun(111, fun(101, *x, V), E), E);
    made(api.set_objective(h, op(api.add_expr_add, fit, E, l1, E)), 0);
    return ok;
}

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

Result solve(const Api& api, const conic::LassoData& d, bool rowSpace) {
    if (api.linked) QP::setRowSpaceChoice(rowSpace);
    SdkModel* h = nullptr;
    api.create(&h, "lasso", nullptr, nullptr);
    api.set_int_opt(h, "admm_max_iteration", 300);
    api.set_int_opt(h, "solver_verbosity_level", 3);
    int x = -1;
    Result res;
    if (!buildLasso(api, h, d, &x)) {
        api.destroy(h);
        return res;
    }
    resetPeakResident();
    const auto t0 = std::chrono::steady_clock::now();
    res.code = api.optimize(h, nullptr, nullptr, nullptr, nullptr);
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    res.peakKB = peakResidentKB();
    // The phases are the linked library's counters; a loaded copy keeps its own.
    if (api.linked) {
        res.setUp = util::phaseSeconds(util::kSetUp);
        res.iterations = util::phaseSeconds(util::kIterations);
        res.factorisations = util::phaseSeconds(util::kFactorisations);
    }
    api.get_int_attr(h, "status", &res.status);
    api.get_int_attr(h, "numiters", &res.iters);
    api.get_double_attr(h, "objval", &res.objective);
    api.destroy(h);
    if (api.linked) QP::setRowSpaceChoice(true);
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
int gRuns = 3;
Api gLinked, gReference;

void run(benchmark::State& state, const Api& api, int m, int n, bool rowSpace,
         const std::string& name) {
    const conic::LassoData d = makeData(m, n);
    std::vector<Result> runs;
    for (auto _ : state)
        for (int k = 0; k < gRuns; ++k) runs.push_back(solve(api, d, rowSpace));
    std::sort(runs.begin(), runs.end(),
              [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    const Result& r = runs[runs.size() / 2];
    report(state, r);
    gResults[name] = r;
}

void registerCase(int m, int n, bool rowSpace, bool reference = false) {
    const std::string name = std::string("Lasso/") + std::to_string(m) + "x" + std::to_string(n) +
                             (reference ? "/before" : rowSpace ? "/chosen" : "/dense_form");
    benchmark::RegisterBenchmark(
        name.c_str(),
        [m, n, rowSpace, reference, name](benchmark::State& state) {
            run(state, reference ? gReference : gLinked, m, n, rowSpace, name);
        })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
    std::string reference;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--reference=", 12) == 0) reference = argv[i] + 12;
        else if (std::strncmp(argv[i], "--runs=", 7) == 0) gRuns = std::max(1, std::atoi(argv[i] + 7));
        else argv[kept++] = argv[i];
    }
    argc = kept;
    if (!reference.empty()) {
        try {
            gReference = loadReference(reference);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the reference could not be loaded: %s\n", e.what());
            return 2;
        }
    }
    // The dense form needs 16 n^2 bytes: run it beside the row space where
    // that is at most 2 GB.
    auto fits = [](int n) { return 16.0 * n * n <= 2e9; };
    for (int m : {3, 30, 300})
        for (int n : {10000, 100000}) {
            if (!reference.empty() && fits(n)) registerCase(m, n, true, true);
            registerCase(m, n, true);
            if (fits(n)) registerCase(m, n, false);
        }
    for (const auto& [m, n] : {std::pair<int, int>{2000, 1000}, {500, 1000}}) {
        if (!reference.empty()) registerCase(m, n, true, true);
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
        if (!reference.empty()) {
            const auto before = gResults.find(base + "/before");
            if (before != gResults.end())
                std::printf("   | before %8.2f s %8.0f MB  obj %.9g status %d  (after/before x%.2f time, "
                            "x%.2f memory)",
                            before->second.seconds, before->second.peakKB / 1024.0,
                            before->second.objective, before->second.status,
                            r.seconds / before->second.seconds,
                            double(r.peakKB) / double(before->second.peakKB));
            else
                std::printf("   | before not run");
        }
        std::printf("\n");
    }
    return 0;
}
