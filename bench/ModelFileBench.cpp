// Writing and reading model text files with n dense values (plain and gzip).
// Time per value (the items rate) should stay flat from 1e5 to 1e6 values.
// The reference beside them is the bare cost of the same numbers as text:
// printf "%.17g" one value a line, and strtod over such a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "admm.h"

namespace {

// Times saving and loading a model whose bulk is one dense constant of n seeded values, next to
// plain stdio on the same numbers. The files go into one temporary directory per process, under a
// separate name for each benchmark, so none depends on another having run first. Models and the
// input files for reading are prepared before the timed loop, and each loop reports n items per
// iteration.
std::string scratchPath(const char* name) {
    // The initialiser runs once, on first use. mkdtemp replaces the trailing X characters in
    // place, so it needs the string's writable buffer, and the process aborts if no directory can
    // be made.
    static std::string dir = [] {
        std::string t = "/tmp/admm_bench_modelfile_XXXXXX";
        if (!mkdtemp(t.data())) std::abort();
        return t;
    }();
    return dir + "/" + name;
}

std::vector<double> values(int n) {
    // The fixed seed gives the same sequence on every call, so model files and reference files
    // hold identical numbers.
    std::mt19937_64 gen(7);
    std::normal_distribution<double> dist(0, 1e3);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v) x = dist(gen);
    return v;
}

// minimise sum(c .* x) with x >= 0, c holding n values.
SdkModel* denseModel(int n) {
    SdkModel* h = nullptr;
    admm_create(&h, "bench", nullptr, nullptr);
    const std::vector<double> v = values(n);
    const int dims[] = {n};
    const double zero[] = {0};
    // Each add call writes the index of its new item through the last pointer. Later calls pass
    // that index together with a kind, D for data, V for variables and E for expressions.
    int c, x, z, e0, e1, k;
    admm_add_dense(h, 1, dims, v.data(), &c);
    // Zero dimensions with a null shape make a scalar, the right-hand side of x >= 0.
    admm_add_dense(h, 0, nullptr, zero, &z);
    admm_add_var(h, 1, dims, "x", 0, &x);
    admm_add_expr_mul(h, c, ADMM_KIND_D, x, ADMM_KIND_V, &e0);
    admm_add_unary_fun(h, 111, e0, ADMM_KIND_E, &e1);
    admm_set_objective(h, e1);
    admm_add_constr(h, x, ADMM_KIND_V, ADMM_GE, z, ADMM_KIND_D, &k);
    return h;
}

void writeModel(benchmark::State& state, const char* name) {
    const int n = static_cast<int>(state.range(0));
    SdkModel* h = denseModel(n);
    const std::string path = scratchPath(name);
    for (auto _ : state)
        if (admm_model_write(h, path.c_str()) != ADMM_OKAY) state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations() * n);
    admm_destroy(h);
}

void readModel(benchmark::State& state, const char* name) {
    const int n = static_cast<int>(state.range(0));
    SdkModel* h = denseModel(n);
    const std::string path = scratchPath(name);
    admm_model_write(h, path.c_str());
    // The source model is released first, so the loop works from the file alone.
    admm_destroy(h);
    for (auto _ : state) {
        SdkModel* back = nullptr;
        // With a path, admm_create loads the model from that file; denseModel passes null there
        // and fills the model itself. Destroying the loaded model is part of the measured time.
        if (admm_create(&back, nullptr, path.c_str(), nullptr) != ADMM_OKAY) state.SkipWithError("read failed");
        admm_destroy(back);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_WriteModelPlain(benchmark::State& state) { writeModel(state, "m.txt"); }
void BM_ReadModelPlain(benchmark::State& state) { readModel(state, "r.txt"); }
// Plain and gzip runs differ in nothing but the file name, so the .gz ending is what asks for
// compression.
void BM_WriteModelGzip(benchmark::State& state) { writeModel(state, "m.gz"); }
void BM_ReadModelGzip(benchmark::State& state) { readModel(state, "r.gz"); }

void BM_ReferencePrintf(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> v = values(n);
    const std::string path = scratchPath("ref.txt");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "w");
        // Seventeen significant digits are enough for any finite double to be read back exactly.
        for (double d : v) std::fprintf(f, "%.17g\n", d);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ReferenceStrtod(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> v = values(n);
    const std::string path = scratchPath("ref_read.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    for (double d : v) std::fprintf(f, "%.17g\n", d);
    std::fclose(f);
    for (auto _ : state) {
        FILE* in = std::fopen(path.c_str(), "r");
        // The longest %.17g text has 24 characters, so with newline and terminator a line fits and
        // each fgets call takes one whole value.
        char line[64];
        double sum = 0;
        while (std::fgets(line, sizeof line, in)) sum += std::strtod(line, nullptr);
        std::fclose(in);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Expands to the calls chained onto BENCHMARK(...), so every benchmark gets the same two sizes.
// The count is pinned at 2 iterations instead of being chosen by the library.
#define MODEL_FILE_ARGS ->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2)
BENCHMARK(BM_WriteModelPlain) MODEL_FILE_ARGS;
BENCHMARK(BM_ReferencePrintf) MODEL_FILE_ARGS;
BENCHMARK(BM_ReadModelPlain) MODEL_FILE_ARGS;
BENCHMARK(BM_ReferenceStrtod) MODEL_FILE_ARGS;
BENCHMARK(BM_WriteModelGzip) MODEL_FILE_ARGS;
BENCHMARK(BM_ReadModelGzip) MODEL_FILE_ARGS;

BENCHMARK_MAIN();
