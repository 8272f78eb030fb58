// Three sparse families solved from the admm_add_* calls to the solution at
// n = 1e3, 1e4, 1e5: a banded box QP 0.5 sum(square(G x)) + q'x with
// -1 <= x <= 1 (about 20 entries a row), a sparse LP S x == b, x >= 0 (about
// 10 entries a column) and the identity model sum(square(S x - 1)) with S the
// identity stored sparse. Each run reports the time of every phase of the
// run and the peak resident memory of a child process that does only that
// run (so one run's peak does not hide the next one's), and the growth of
// every phase per doubling of the nonzeros, from each size to the next and
// between n = 1e3, 1e4 and 1e5. Each row is the median of three runs
// (ADMM_BENCH_RUNS). Beside them, in the same run, the
// sparse products and triangular solves one iteration makes, timed alone.
//
//   bench_SparseFamiliesBench                 all families and sizes
//   bench_SparseFamiliesBench FAMILY N [IT]   one run in this process
//   bench_SparseFamiliesBench floor FAMILY N  the floors of one family
//   bench_SparseFamiliesBench iteration FAMILY N [RUNS]
//                                            one iteration against its products
//                                            and solves alone: the median of RUNS
//                                            runs (20) in this process
// FAMILY: boxqp, boxqpP (the box QP as 0.5 x'Px + q'x), lp (rows of a column
// near its place), lpspread (rows anywhere), identity.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "admm.h"
#ifdef ADMM_BENCH_CHOLMOD
#include <cblas.h>
#include <cholmod.h>
#endif
#include "matrix/CSC.h"
#include "kernel/CscKernels.h"
#include "matrix/MatrixSum.h"
#include "matrix/StructuredMatrix.h"
#include "matrix/solver/DirectSolver.h"
#include "util/AdmmSettings.h"
#include "util/PhaseTimes.h"

namespace {

constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D, S = ADMM_KIND_S;

struct Sparse {
    int rows = 0, cols = 0;
    std::vector<int64_t> flat;  // row-major flat indices, ascending
    std::vector<double> values;
};

// Entries of G for the box QP: a band of 2*half+1 diagonals, diagonally
// dominant so that G'G is well conditioned.
Sparse banded(int n, int half) {
    Sparse s{n, n, {}, {}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - half); j <= std::min(n - 1, i + half); ++j) {
            s.flat.push_back(static_cast<int64_t>(i) * n + j);
            s.values.push_back(i == j ? 2.0 * half + 2.0 : u(rng));
        }
    return s;
}

// m x n with `perColumn` entries in every column, plus one entry in every
// row at its place, so that no row is empty. Banded: the rows of a column lie
// within 25 rows of j*m/n. Spread: they are drawn over the whole range, which
// makes the normal matrix S'S an expander graph whose factor is dense under
// any ordering (and the quasi-definite KKT form's too, only later).
Sparse randomColumns(int m, int n, int perColumn, bool spread = false) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> offset(-25, 25), anyRow(0, m - 1);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    std::vector<std::pair<int64_t, double>> e;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < perColumn; ++k) {
            const int row = spread ? anyRow(rng)
                                   : std::clamp(static_cast<int>(static_cast<long long>(j) * m / n) + offset(rng), 0, m - 1);
            e.emplace_back(static_cast<int64_t>(row) * n + j, u(rng));
        }
    for (int i = 0; i < m; ++i)
        e.emplace_back(static_cast<int64_t>(i) * n + std::min<long long>(n - 1, static_cast<long long>(i) * n / m), u(rng));
    std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Sparse s{m, n, {}, {}};
    for (auto& [f, v] : e) {
        if (!s.flat.empty() && s.flat.back() == f) continue;
        s.flat.push_back(f);
        s.values.push_back(v);
    }
    return s;
}

int addSparse(SdkModel* h, const Sparse& s) {
    int dims[2] = {s.rows, s.cols}, idx = -1;
    admm_add_sparse(h, 2, dims, static_cast<int>(s.flat.size()), s.flat.data(), s.values.data(), &idx);
    return idx;
}

int addDense(SdkModel* h, const std::vector<double>& v) {
    int dims[1] = {static_cast<int>(v.size())}, idx = -1;
    admm_add_dense(h, 1, dims, v.data(), &idx);
    return idx;
}

int num(SdkModel* h, double x) {
    int one[1] = {1}, idx = -1;
    admm_add_dense(h, 0, one, &x, &idx);
    return idx;
}

int bin(int (*f)(SdkModel*, int, int, int, int, int*), SdkModel* h, int a, int ka, int b, int kb) {
    int i = -1;
    f(h, a, ka, b, kb, &i);
    return i;
}

int un(SdkModel* h, int code, int a, int ka) {
    int i = -1;
    admm_add_unary_fun(h, code, a, ka, &i);
    return i;
}

void constr(SdkModel* h, int a, int ka, int sense, int b, int kb) {
    int i = -1;
    admm_add_constr(h, a, ka, sense, b, kb, &i);
}

struct Family {
    const char* name;
    long long (*build)(SdkModel*, int n, int& x);  // returns the stored entries
};

// 0.5 sum(square(G x)) + q'x, -1 <= x <= 1.
long long boxQp(SdkModel* h, int n, int& x) {
    const Sparse g = banded(n, 10);
    int dims[1] = {n};
    admm_add_var(h, 1, dims, "x", 0, &x);
    std::vector<double> q(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) q[static_cast<std::size_t>(i)] = std::sin(0.1 * i) * 30.0;
    const int gx = bin(admm_add_expr_matmul, h, addSparse(h, g), S, x, V);
    const int quad = bin(admm_add_expr_mul, h, num(h, 0.5), D, un(h, 111, un(h, 109, gx, E), E), E);
    const int lin = un(h, 111, bin(admm_add_expr_mul, h, addDense(h, q), D, x, V), E);
    admm_set_objective(h, bin(admm_add_expr_add, h, quad, E, lin, E));
    constr(h, x, V, ADMM_LE, addDense(h, std::vector<double>(static_cast<std::size_t>(n), 1.0)), D);
    constr(h, x, V, ADMM_GE, addDense(h, std::vector<double>(static_cast<std::size_t>(n), -1.0)), D);
    return static_cast<long long>(g.flat.size());
}

std::shared_ptr<brask::sparse::VecCSC<double>> matrixOf(const Sparse& s);

// The same box QP written 0.5 x'Px + q'x with P = G'G stored sparse.
long long boxQpP(SdkModel* h, int n, int& x) {
    const auto g = matrixOf(banded(n, 10));
    std::vector<int> cp, ri;
    std::vector<double> v;
    g->gramAtA(0)->toCSCArrays(cp, ri, v, 0);
    std::vector<std::pair<int64_t, double>> e;
    for (int j = 0; j < n; ++j)
        for (int k = cp[static_cast<std::size_t>(j)]; k < cp[static_cast<std::size_t>(j) + 1]; ++k)
            e.emplace_back(static_cast<int64_t>(ri[static_cast<std::size_t>(k)]) * n + j, v[static_cast<std::size_t>(k)]);
    std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Sparse p{n, n, {}, {}};
    for (auto& [f, val] : e) {
        p.flat.push_back(f);
        p.values.push_back(val);
    }
    int dims[1] = {n};
    admm_add_var(h, 1, dims, "x", 0, &x);
    std::vector<double> q(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) q[static_cast<std::size_t>(i)] = std::sin(0.1 * i) * 30.0;
    int xt = -1;
    admm_add_expr_trans(h, x, V, &xt);
    const int xtp = bin(admm_add_expr_matmul, h, xt, E, addSparse(h, p), S);
    const int quad = bin(admm_add_expr_mul, h, num(h, 0.5), D, bin(admm_add_expr_matmul, h, xtp, E, x, V), E);
    const int lin = un(h, 111, bin(admm_add_expr_mul, h, addDense(h, q), D, x, V), E);
    admm_set_objective(h, bin(admm_add_expr_add, h, quad, E, lin, E));
    constr(h, x, V, ADMM_LE, addDense(h, std::vector<double>(static_cast<std::size_t>(n), 1.0)), D);
    constr(h, x, V, ADMM_GE, addDense(h, std::vector<double>(static_cast<std::size_t>(n), -1.0)), D);
    return static_cast<long long>(p.flat.size());
}

// min c'x, S x == b, x >= 0, S of n/2 x n, b = S*1.
long long sparseLpOf(SdkModel* h, int n, int& x, bool spread) {
    const int m = n / 2;
    const Sparse s = randomColumns(m, n, 10, spread);
    int dims[1] = {n};
    admm_add_var(h, 1, dims, "x", ADMM_ATTR_NONNEG, &x);
    std::vector<double> b(static_cast<std::size_t>(m), 0.0), c(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < s.flat.size(); ++k) b[static_cast<std::size_t>(s.flat[k] / n)] += s.values[k];
    for (int j = 0; j < n; ++j) c[static_cast<std::size_t>(j)] = 1.0 + 0.5 * std::cos(0.3 * j);
    const int sx = bin(admm_add_expr_matmul, h, addSparse(h, s), S, x, V);
    constr(h, sx, E, ADMM_EQ, addDense(h, b), D);
    admm_set_objective(h, un(h, 111, bin(admm_add_expr_mul, h, addDense(h, c), D, x, V), E));
    return static_cast<long long>(s.flat.size());
}

long long sparseLp(SdkModel* h, int n, int& x) { return sparseLpOf(h, n, x, false); }
long long spreadLp(SdkModel* h, int n, int& x) { return sparseLpOf(h, n, x, true); }

// sum(square(S x - 1)), S the n x n identity stored sparse.
long long identity(SdkModel* h, int n, int& x) {
    Sparse s{n, n, {}, {}};
    for (int i = 0; i < n; ++i) {
        s.flat.push_back(static_cast<int64_t>(i) * n + i);
        s.values.push_back(1.0);
    }
    int dims[1] = {n};
    admm_add_var(h, 1, dims, "x", 0, &x);
    const int sx = bin(admm_add_expr_matmul, h, addSparse(h, s), S, x, V);
    const int r = bin(admm_add_expr_sub, h, sx, E, num(h, 1.0), D);
    admm_set_objective(h, un(h, 111, un(h, 109, r, E), E));
    return n;
}

const Family kFamilies[] = {{"boxqp", boxQp},   {"boxqpP", boxQpP},     {"lp", sparseLp},
                            {"lpspread", spreadLp}, {"identity", identity}};

long peakRssKb() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Phase times in seconds: build, then the run's own record.
struct RunFigures {
    double build = 0, phases[util::kPhaseCount] = {}, total = 0;
    long peakKb = 0, nnz = 0;
    int iterations = 0, status = 0, code = 0;
};

RunFigures runOnce(const Family& f, int n, int maxIter) {
    RunFigures r;
    SdkModel* h = nullptr;
    admm_create(&h, "bench", nullptr, nullptr);
    admm_set_int_opt(h, "admm_max_iteration", maxIter);
    const auto t0 = std::chrono::steady_clock::now();
    int x = -1;
    r.nnz = f.build(h, n, x);
    r.build = secondsSince(t0);
    const char* msg = nullptr;
    util::resetPhaseTimes();
    r.code = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    if (r.code != ADMM_OKAY) std::fprintf(stderr, "%s n=%d: %s %s\n", f.name, n, admm_explain_err(r.code), msg ? msg : "");
    for (int p = 0; p < util::kPhaseCount; ++p) r.phases[p] = util::phaseSeconds(static_cast<util::Phase>(p));
    admm_get_int_attr(h, "numiters", &r.iterations);
    admm_get_int_attr(h, "status", &r.status);
    r.total = secondsSince(t0);
    admm_destroy(h);
    r.peakKb = peakRssKb();
    return r;
}

// fn() in a child process, its plain result back through a pipe.
template <typename T, typename F>
bool inChild(F&& fn, T& out) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const T r = fn();
        const ssize_t w = write(fd[1], &r, sizeof r);
        _exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fd[1]);
    const ssize_t got = read(fd[0], &out, sizeof out);
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return got == static_cast<ssize_t>(sizeof out) && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool runInChild(const Family& f, int n, int maxIter, RunFigures& out) {
    return inChild([&] { return runOnce(f, n, maxIter); }, out);
}

// `runs` runs, each in its own child: every phase and the total are the
// medians of the runs, the peak their largest (a shared machine interrupts
// single runs; the memory bound must hold for each).
bool runMedianInChildren(const Family& f, int n, int maxIter, int runs, RunFigures& out) {
    std::vector<RunFigures> all;
    for (int r = 0; r < runs; ++r) {
        RunFigures one;
        if (!runInChild(f, n, maxIter, one)) return false;
        all.push_back(one);
    }
    auto median = [&](auto field) {
        std::vector<double> v;
        for (const RunFigures& r : all) v.push_back(field(r));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    out = all.front();
    out.build = median([](const RunFigures& r) { return r.build; });
    out.total = median([](const RunFigures& r) { return r.total; });
    for (int p = 0; p < util::kPhaseCount; ++p)
        out.phases[p] = median([p](const RunFigures& r) { return r.phases[p]; });
    for (const RunFigures& r : all) out.peakKb = std::max(out.peakKb, r.peakKb);
    return true;
}

void printHeader() {
    std::printf("%-9s %7s %8s %5s %4s %8s", "family", "n", "nnz", "iter", "st", "build");
    for (int p = 0; p < util::kPhaseCount; ++p) std::printf(" %11s", util::phaseName(static_cast<util::Phase>(p)));
    std::printf(" %9s %9s\n", "total s", "peak MB");
}

void printRow(const char* name, int n, const RunFigures& r) {
    std::printf("%-9s %7d %8ld %5d %4d %8.3f", name, n, r.nnz, r.iterations, r.status, r.build);
    for (double s : r.phases) std::printf(" %11.4f", s);
    std::printf(" %9.3f %9.1f\n", r.total, r.peakKb / 1024.0);
    std::fflush(stdout);
}

// Growth of every phase and of the peak per doubling of the nonzeros from
// run a to run b: (t_b / t_a)^(log 2 / log(nnz_b / nnz_a)).
void printGrowth(const char* label, const RunFigures& a, const RunFigures& b) {
    const double d = std::log(2.0) / std::log(static_cast<double>(b.nnz) / static_cast<double>(a.nnz));
    std::printf("  per doubling of the nonzeros%s (%ld -> %ld):", label, a.nnz, b.nnz);
    for (int p = 0; p < util::kPhaseCount; ++p) {
        if (a.phases[p] < 2e-3) std::printf(" %s -", util::phaseName(static_cast<util::Phase>(p)));
        else std::printf(" %s x%.2f", util::phaseName(static_cast<util::Phase>(p)), std::pow(b.phases[p] / a.phases[p], d));
    }
    std::printf(" peak x%.2f (bound 2.50; phases under 2 ms not rated)\n",
                std::pow(static_cast<double>(b.peakKb) / static_cast<double>(a.peakKb), d));
}

// The family's constraint or data matrix as compressed columns.
std::shared_ptr<brask::sparse::VecCSC<double>> matrixOf(const Sparse& s) {
    std::vector<int> ri, ci;
    std::vector<double> v;
    for (std::size_t k = 0; k < s.flat.size(); ++k) {
        ri.push_back(static_cast<int>(s.flat[k] / s.cols));
        ci.push_back(static_cast<int>(s.flat[k] % s.cols));
        v.push_back(s.values[k]);
    }
    auto a = std::make_shared<brask::sparse::VecCSC<double>>();
    a->setFromTriplets(ri, ci, v);
    a->expandRows(s.rows);
    a->expandCols(s.cols);
    return a;
}

Sparse familyMatrix(const char* family, int n) {
    if (std::strncmp(family, "boxqp", 5) == 0) return banded(n, 10);
    if (std::strcmp(family, "lp") == 0) return randomColumns(n / 2, n, 10);
    if (std::strcmp(family, "lpspread") == 0) return randomColumns(n / 2, n, 10, true);
    Sparse s{n, n, {}, {}};
    for (int i = 0; i < n; ++i) {
        s.flat.push_back(static_cast<int64_t>(i) * n + i);
        s.values.push_back(1.0);
    }
    return s;
}

// What one iteration is held against, on the family's matrix A (n columns),
// timed alone: the x-step system H = A'A + (1 + 1e-6) I (the data or
// constraint block and the copy of x) set up by the library's solver, and by
// CHOLMOD (analysis and supernodal factorisation of the same H); and the
// products A x, A'y with one solve with the factor, as in one iteration.
struct Floor {
    // CHOLMOD at its default BLAS threads (the reference) and at one.
    double setUp = 0, cholmod = -1, cholmodOneThread = -1, productsAndSolve = 0;
    double cholmodEntries = 0;  // of CHOLMOD's factor
    int blasThreads = 0;        // CHOLMOD's default
};

Floor floorOf(const char* family, int n, int reps) {
    Floor f;
    const auto a = matrixOf(familyMatrix(family, n));
    const int cols = a->cols, rows = a->rows;
    auto identity = std::make_shared<brask::ScaleMatrix>(cols, 1.0);
    auto p = std::make_shared<brask::ZeroMat>(cols, cols);
    std::vector<std::shared_ptr<brask::Matrix>> blocks{a, identity};
    auto t0 = std::chrono::steady_clock::now();
    auto solver = QP::makeLinSolver(0, p, nullptr, true, std::move(blocks));
    std::vector<double> w(static_cast<std::size_t>(rows + cols), 0.5), out(static_cast<std::size_t>(cols));
    AdmmSettings settings;
    solver->solve(1.0, settings, w.data(), nullptr, out.data());
    f.setUp = secondsSince(t0);
#ifdef ADMM_BENCH_CHOLMOD
    {
        // The matrix the library factors: H itself, or, when it kept A as
        // rows (or factors nothing and iterates), the quasi-definite
        // [(1 + 1e-6) I, A'; A, -I] (positive definite H only for the
        // supernodal L*L^T; the other by a simplicial L*D*L^T, as the
        // library's).
        const auto* direct = dynamic_cast<const QP::SparseDirectSolver*>(solver.get());
        const bool expanded = !direct || direct->expandsBlocks();
        std::vector<int> cp, ri;
        std::vector<double> v;
        int order = cols;
        if (expanded) {
            std::vector<int> tp, ti;
            std::vector<double> tv;
            a->toCSCArrays(cp, ri, v, brask::FULL);
            brask::sparse::cscTranspose(brask::sparse::CscView<double>{rows, cols, cp.data(), ri.data(), v.data()}, tp,
                                        ti, tv);
            cp.assign(1, 0);
            ri.clear();
            v.clear();
            for (int j = 0; j < cols; ++j) {
                ri.push_back(j);
                v.push_back(1.0 + 1e-6);
                cp.push_back(static_cast<int>(v.size()));
            }
            for (int k = 0; k < rows; ++k) {
                for (int p = tp[static_cast<std::size_t>(k)]; p < tp[static_cast<std::size_t>(k) + 1]; ++p) {
                    ri.push_back(ti[static_cast<std::size_t>(p)]);
                    v.push_back(tv[static_cast<std::size_t>(p)]);
                }
                ri.push_back(cols + k);
                v.push_back(-1.0);
                cp.push_back(static_cast<int>(v.size()));
            }
            order = cols + rows;
        } else {
            auto h = brask::addScaled(a->gramAtA(brask::UPPER), std::make_shared<brask::ScaleMatrix>(cols, 1.0 + 1e-6),
                                      brask::UPPER, 1.0, 1.0);
            h->toCSCArrays(cp, ri, v, brask::UPPER);
        }
        cholmod_common c;
        cholmod_start(&c);
        c.supernodal = expanded ? CHOLMOD_SIMPLICIAL : CHOLMOD_SUPERNODAL;
        c.final_ll = 0;
        // The same ordering as the library's solver: AMD alone.
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_AMD;
        c.postorder = 1;
        cholmod_sparse* A = cholmod_allocate_sparse(order, order, v.size(), 1, 1, 1, CHOLMOD_REAL, &c);
        std::copy(cp.begin(), cp.end(), static_cast<int*>(A->p));
        std::copy(ri.begin(), ri.end(), static_cast<int*>(A->i));
        std::copy(v.begin(), v.end(), static_cast<double*>(A->x));
        // At the default BLAS threads, and at one as the library's
        // factorisation: both in the same run, so the gap the threads make
        // is stated beside the reference. The first pass is a warm-up (its
        // memory is fresh); then the faster of two at each count.
        const int blasThreads = openblas_get_num_threads();
        f.blasThreads = blasThreads;
        double analysed = 0;
        // A simplicial factorisation uses no BLAS, and a long one (beyond
        // 2 s) is timed once at each count: the warm-up would double it.
        const int counts[] = {blasThreads, blasThreads, 1, blasThreads, 1};
        bool once = false;
        for (size_t pass = 0; pass < std::size(counts) && !(once && pass > 2); ++pass) {
            if (pass == 1 && (expanded || f.cholmod > 2.0)) {
                if (expanded) break;
                once = true;
                pass = 2;
            }
            const int threads = counts[pass];
            openblas_set_num_threads(threads);
            t0 = std::chrono::steady_clock::now();
            cholmod_factor* L = cholmod_analyze(A, &c);
            analysed = secondsSince(t0);
            f.cholmodEntries = c.lnz;
            // A factor beyond 5e7 entries (600 MB) is not factored: no layout
            // of the library would factor it either.
            if (c.lnz > 5e7) {
                cholmod_free_factor(&L, &c);
                break;
            }
            cholmod_factorize(A, L, &c);
            const double took = secondsSince(t0);
            cholmod_free_factor(&L, &c);
            if (pass == 0) {
                f.cholmod = took;  // replaced by the timed passes, unless skipped
                continue;
            }
            if (pass == 1) f.cholmod = -1;  // the warm-up is not timed
            double& best = pass % 2 == 1 ? f.cholmod : f.cholmodOneThread;
            best = best < 0 ? took : std::min(best, took);
        }
        if (blasThreads == 1 || expanded) f.cholmodOneThread = f.cholmod;
        openblas_set_num_threads(blasThreads);
        if (std::getenv("ADMM_BENCH_VERBOSE"))
            std::fprintf(stderr,
                         "cholmod (%s): status %d, analysis %.4g s, nnz(L) %.0f, flops %.3g; library: %s, nnz(L) %lld\n",
                         expanded ? "quasi-definite" : "normal", c.status, analysed, c.lnz, c.fl,
                         !direct ? "matrix-free CG" : direct->expandsBlocks() ? "quasi-definite" : "normal",
                         direct ? direct->predictedFactorEntries() : -1LL);
        cholmod_free_sparse(&A, &c);
        cholmod_finish(&c);
    }
#endif
    std::vector<double> x(static_cast<std::size_t>(cols), 1.0), y(static_cast<std::size_t>(rows));
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
        a->gemv(x.data(), y.data(), false, 1.0, 0.0);
        a->gemvT(y.data(), x.data(), false, 1e-3, 0.0);
        solver->solve(1.0, settings, w.data(), nullptr, out.data());
    }
    f.productsAndSolve = secondsSince(t0) / reps;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "floor") == 0) {
        const Floor fl = floorOf(argv[2], std::atoi(argv[3]), 20);
        std::printf("%s %s: x-step solver set-up %.4g s, CHOLMOD %.4g s at %d BLAS threads, %.4g s at one, products and "
                    "solve %.4g s\n",
                    argv[2], argv[3], fl.setUp, fl.cholmod, fl.blasThreads, fl.cholmodOneThread, fl.productsAndSolve);
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "iteration") == 0) {
        const int n = std::atoi(argv[3]), runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
        for (const Family& f : kFamilies) {
            if (std::strcmp(f.name, argv[2]) != 0) continue;
            std::vector<double> perIter;
            int iterations = 0;
            for (int r = 0; r < runs; ++r) {
                const RunFigures fig = runOnce(f, n, 1000);
                iterations = fig.iterations;
                if (fig.iterations > 0) perIter.push_back(fig.phases[util::kIterations] / fig.iterations);
            }
            if (perIter.empty()) return 1;
            std::sort(perIter.begin(), perIter.end());
            const double median = perIter[perIter.size() / 2];
            const Floor fl = floorOf(f.name, n, 200);
            std::printf("%s %d: %d iterations; one iteration %.3g s (median of %d runs, fastest %.3g s), its products "
                        "and solve alone %.3g s: x%.2f (fastest x%.2f; bound 3)\n",
                        f.name, n, iterations, median, runs, perIter.front(), fl.productsAndSolve,
                        median / fl.productsAndSolve, perIter.front() / fl.productsAndSolve);
            return 0;
        }
        std::fprintf(stderr, "unknown family %s\n", argv[2]);
        return 2;
    }
    if (argc >= 3) {
        for (const Family& f : kFamilies)
            if (std::strcmp(f.name, argv[1]) == 0) {
                printHeader();
                printRow(f.name, std::atoi(argv[2]), runOnce(f, std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 1000));
                return 0;
            }
        std::fprintf(stderr, "unknown family %s\n", argv[1]);
        return 2;
    }
    const int sizes[] = {1000, 2000, 10000, 20000, 100000};
    const int maxIter = 200;
    const char* runsText = std::getenv("ADMM_BENCH_RUNS");
    const int runs = std::max(1, runsText ? std::atoi(runsText) : 3);
    std::printf("every row: the medians of %d runs (ADMM_BENCH_RUNS), the peak their largest\n", runs);
    printHeader();
    for (const Family& f : kFamilies) {
        RunFigures prev{}, atDecade{};
        int prevN = 0, decadeN = 0;
        for (int n : sizes) {
            RunFigures r;
            if (!runMedianInChildren(f, n, maxIter, runs, r)) {
                std::printf("%-9s %7d  run failed\n", f.name, n);
                continue;
            }
            printRow(f.name, n, r);
            if (prevN) printGrowth("", prev, r);
            // The sizes a decade apart, beside the steps above.
            if (n == 1000 || n == 10000 || n == 100000) {
                if (decadeN) {
                    const std::string label = " from n = " + std::to_string(decadeN) + " to " + std::to_string(n);
                    printGrowth(label.c_str(), atDecade, r);
                }
                atDecade = r;
                decadeN = n;
            }
            // In a child as well, so that this process stays small and the
            // next run's peak is its own.
            Floor fl;
            if (!inChild([&] { return floorOf(f.name, n, 20); }, fl)) std::printf("  floor run failed\n");
            const double perIter = r.iterations > 0 ? r.phases[util::kIterations] / r.iterations : 0.0;
            std::printf("  one iteration %.3g s, its products and solve alone %.3g s: x%.2f (bound 3); set-up %.3g s, "
                        "the x-step solver alone %.3g s, CHOLMOD analysis+factorisation %.3g s at its default %d BLAS "
                        "threads, %.3g s at one (factor %.3g entries%s): x%.2f (bound 3; x%.2f against one thread)\n",
                        perIter, fl.productsAndSolve, perIter / fl.productsAndSolve, r.phases[util::kSetUp], fl.setUp,
                        fl.cholmod, fl.blasThreads, fl.cholmodOneThread, fl.cholmodEntries, fl.cholmod < 0 ? ", not factored" : "",
                        fl.cholmod > 0 ? r.phases[util::kSetUp] / fl.cholmod : 0.0,
                        fl.cholmodOneThread > 0 ? r.phases[util::kSetUp] / fl.cholmodOneThread : 0.0);
            prev = r;
            prevN = n;
        }
    }
    return 0;
}
