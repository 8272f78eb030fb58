// The time around the iterations of a solve, per phase, for four families
// of models at 10, 100, 1,000 and 1e5 variables, and the peak memory of a
// dense SOCP, through the C interface on one thread:
//   lp     min c'x, S x == b, x >= 0, S sparse n/2 x n (10 entries a column)
//   boxqp  0.5 x'Px + q'x, -1 <= x <= 1, P banded (21 diagonals of G'G) stored sparse
//   lasso  sum((A x - y)^2) + lambda sum(|x|), A sparse n/2 x n
//   socp   f'x, |A_i x + b_i| <= c_i'x + d_i: up to n = 6400 ceil(sqrt(n))
//          cones over dense data (conic::makeSocp; socpdense at every n), beyond
//          that n / 10 cones of 10 rows, each over a slice of 10 elements of x,
//          stored sparse (socpsparse at every n)
// Each case runs in a child process of its own: a first solve of the case
// warms the process (not counted for n <= 1e4), then the median of a few
// solves. Beside the run's phases the child times the model's copy and
// what else admm_optimize spends outside the phases ("outside"), and the
// read-back after it (objval and the solution: "read-back"). "set-up" is
// given without its factorisations (set-up factorisations, "set-up fact.").
//
// Before and after in one run: build this same file against another tree's
// library (say main's) and give it as the reference; every case then runs in
// both, interleaved, and the table shows the two side by side with the bits
// of the solution and of the objective compared:
//
//   bench_RunOverheadBench [--reference=OTHER_BENCH] [--sizes=10,100,1000,100000]
//                          [--families=lp,boxqp,lasso,socp] [--memory] [--examples=DIR]
//   bench_RunOverheadBench child FAMILY N RUNS      one case, one line of figures
//   bench_RunOverheadBench write FAMILY N FILE      the case's model file
//   bench_RunOverheadBench solvefile FILE           a model file solved: status,
//                                                   objective and solution bits
//
// --memory adds the dense SOCP at n = 6400: one solve, peak resident memory
// of the child and its growth over the resident memory the built model held.
// --examples=DIR first solves every model file of DIR in both builds and
// compares status, objective and solution bits.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "admm.h"
#include "support/ConicModels.h"
#include "util/ParallelFor.h"
#include "util/PhaseTimes.h"

namespace {

constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D, S = ADMM_KIND_S;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Sparse {
    int rows = 0, cols = 0;
    std::vector<int64_t> flat;  // row-major flat indices, ascending
    std::vector<double> values;
};

Sparse fromEntries(int rows, int cols, std::vector<std::pair<int64_t, double>> e) {
    std::sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Sparse s{rows, cols, {}, {}};
    for (const auto& [f, v] : e) {
        if (!s.flat.empty() && s.flat.back() == f) {
            s.values.back() += v;
            continue;
        }
        s.flat.push_back(f);
        s.values.push_back(v);
    }
    return s;
}

// m x n, `perColumn` entries a column near its place (within 25 rows of
// j*m/n) and one in every row, so that no row is empty.
Sparse randomColumns(int m, int n, int perColumn, unsigned seed, double lo, double hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> offset(-25, 25);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<std::pair<int64_t, double>> e;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < perColumn; ++k) {
            const int row = std::clamp(static_cast<int>(static_cast<long long>(j) * m / n) + offset(rng), 0, m - 1);
            e.emplace_back(static_cast<int64_t>(row) * n + j, u(rng));
        }
    for (int i = 0; i < m; ++i)
        e.emplace_back(static_cast<int64_t>(i) * n + std::min<long long>(n - 1, static_cast<long long>(i) * n / m), u(rng));
    return fromEntries(m, n, std::move(e));
}

int addSparse(SdkModel* h, const Sparse& s, int rank = 2) {
    int dims[2] = {s.rows, s.cols}, idx = -1;
    if (rank == 1) dims[0] = s.cols;
    admm_add_sparse(h, rank, dims, static_cast<int>(s.flat.size()), s.flat.data(), s.values.data(), &idx);
    return idx;
}

int addDense(SdkModel* h, const std::vector<double>& v) {
    int dims[1] = {static_cast<int>(v.size())}, idx = -1;
    admm_add_dense(h, 1, dims, v.data(), &idx);
    return idx;
}

int num(SdkModel* h, double x) {
    int idx = -1;
    admm_add_dense(h, 0, nullptr, &x, &idx);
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

int vectorVar(SdkModel* h, int n, int attrs) {
    int x = -1;
    admm_add_var(h, 1, &n, "x", attrs, &x);
    return x;
}

int lp(SdkModel* h, int n) {
    const int m = std::max(1, n / 2);
    const Sparse s = randomColumns(m, n, 10, 11, 0.5, 1.5);
    const int x = vectorVar(h, n, ADMM_ATTR_NONNEG);
    std::vector<double> b(static_cast<std::size_t>(m), 0.0), c(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < s.flat.size(); ++k) b[static_cast<std::size_t>(s.flat[k] / n)] += s.values[k];
    for (int j = 0; j < n; ++j) c[static_cast<std::size_t>(j)] = 1.0 + 0.5 * std::cos(0.3 * j);
    constr(h, bin(admm_add_expr_matmul, h, addSparse(h, s), S, x, V), E, ADMM_EQ, addDense(h, b), D);
    admm_set_objective(h, un(h, 111, bin(admm_add_expr_mul, h, addDense(h, c), D, x, V), E));
    return x;
}

// P = G'G for G banded with 2 * 10 + 1 diagonals, diagonally dominant.
Sparse bandedGram(int n) {
    const int half = 10;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::map<int, double>> g(static_cast<std::size_t>(n));  // rows of G
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - half); j <= std::min(n - 1, i + half); ++j)
            g[static_cast<std::size_t>(i)][j] = i == j ? 2.0 * half + 2.0 : u(rng);
    // (G'G)_{jk} = sum_i G_ij G_ik over the rows i that touch both columns,
    // summed once for j <= k and mirrored: P is symmetric to the bit.
    std::vector<std::pair<int64_t, double>> e;
    for (int j = 0; j < n; ++j)
        for (int k = j; k <= std::min(n - 1, j + 2 * half); ++k) {
            double sum = 0.0;
            for (int i = std::max(0, k - half); i <= std::min(n - 1, j + half); ++i) {
                const auto& row = g[static_cast<std::size_t>(i)];
                const auto a = row.find(j), b = row.find(k);
                if (a != row.end() && b != row.end()) sum += a->second * b->second;
            }
            e.emplace_back(static_cast<int64_t>(j) * n + k, sum);
            if (k != j) e.emplace_back(static_cast<int64_t>(k) * n + j, sum);
        }
    return fromEntries(n, n, std::move(e));
}

int boxqp(SdkModel* h, int n) {
    const Sparse p = bandedGram(n);
    const int x = vectorVar(h, n, 0);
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
    return x;
}

int lasso(SdkModel* h, int n) {
    const int m = std::max(1, n / 2);
    const Sparse a = randomColumns(m, n, 10, 5, -1.0, 1.0);
    std::mt19937_64 gen(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x0(static_cast<std::size_t>(n), 0.0), y(static_cast<std::size_t>(m), 0.0);
    for (int j = 0; j < n; j += 10) x0[static_cast<std::size_t>(j)] = normal(gen);
    for (std::size_t k = 0; k < a.flat.size(); ++k)
        y[static_cast<std::size_t>(a.flat[k] / n)] += a.values[k] * x0[static_cast<std::size_t>(a.flat[k] % n)];
    for (double& v : y) v += 0.01 * normal(gen);
    std::vector<double> g(static_cast<std::size_t>(n), 0.0);
    for (std::size_t k = 0; k < a.flat.size(); ++k)
        g[static_cast<std::size_t>(a.flat[k] % n)] += 2.0 * a.values[k] * y[static_cast<std::size_t>(a.flat[k] / n)];
    double amax = 0.0;
    for (double v : g) amax = std::max(amax, std::fabs(v));
    const int x = vectorVar(h, n, 0);
    const int r = bin(admm_add_expr_sub, h, bin(admm_add_expr_matmul, h, addSparse(h, a), S, x, V), E, addDense(h, y), D);
    const int fit = un(h, 111, un(h, 109, r, E), E);
    const int l1 = bin(admm_add_expr_mul, h, num(h, 0.1 * amax), D, un(h, 111, un(h, 101, x, V), E), E);
    admm_set_objective(h, bin(admm_add_expr_add, h, fit, E, l1, E));
    return x;
}

// The SOCP of conic::makeSocp in cones of k rows (10 up to n = 1000, n / 100
// up to 1000 beyond), each over its own k elements of x (a slice) with about
// 10 entries a row, its data stored sparse: every cone is active at a chosen
// optimum. (Cones over the whole of x through k x n matrices hold n column
// pointers each, n / k times over; some other shapes, such as cones of 32
// rows, stop the sparse path at its first step: see the report of this bench.)
int socpSparse(SdkModel* h, int n) {
    // Cones of 10 rows up to n = 1000, n / 100 rows up to 1000 beyond.
    const int k = std::min(1000, std::max(10, n / 100));
    const int K = (n + k - 1) / k;
    std::mt19937_64 gen(1);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.5, 1.5);
    const double scale = 1.0 / std::sqrt(static_cast<double>(k));
    std::vector<double> xs(static_cast<std::size_t>(n)), f(static_cast<std::size_t>(n), 0.0);
    for (double& v : xs) v = normal(gen);
    const int x = vectorVar(h, n, 0);
    for (int i = 0; i < K; ++i) {
        const int lo = std::min(i * k, n - k);
        std::vector<std::pair<int64_t, double>> ae, ce;
        for (int r = 0; r < k; ++r)
            for (int j = 0; j < k; ++j)
                if (k <= 10 || j == r || (j * 7 + r * 3) % (k / 10) == 0) ae.emplace_back(static_cast<int64_t>(r) * k + j, normal(gen) * scale);
        for (int j = 0; j < k; ++j) ce.emplace_back(j, normal(gen) * scale);
        const Sparse A = fromEntries(k, k, std::move(ae)), c = fromEntries(1, k, std::move(ce));
        std::vector<double> e(static_cast<std::size_t>(k)), ax(static_cast<std::size_t>(k), 0.0);
        double norm = 0.0;
        for (double& v : e) {
            v = normal(gen);
            norm += v * v;
        }
        for (double& v : e) v /= std::sqrt(norm);
        const double tt = uniform(gen), w = uniform(gen);
        double cx = 0.0;
        for (std::size_t q = 0; q < c.flat.size(); ++q) {
            const auto j = static_cast<std::size_t>(lo + c.flat[q]);
            cx += c.values[q] * xs[j];
            f[j] += w * c.values[q];
        }
        for (std::size_t q = 0; q < A.flat.size(); ++q) {
            const auto r = static_cast<std::size_t>(A.flat[q] / k), j = static_cast<std::size_t>(lo + A.flat[q] % k);
            ax[r] += A.values[q] * xs[j];
            f[j] -= A.values[q] * w * e[r];
        }
        std::vector<double> b(static_cast<std::size_t>(k));
        for (int r = 0; r < k; ++r) b[static_cast<std::size_t>(r)] = tt * e[static_cast<std::size_t>(r)] - ax[static_cast<std::size_t>(r)];
        const int start[] = {lo}, stop[] = {lo + k}, step[] = {1};
        int xi = -1;
        admm_add_expr_slice(h, x, V, 1, start, stop, step, &xi);
        const int u = bin(admm_add_expr_add, h, bin(admm_add_expr_matmul, h, addSparse(h, A), S, xi, E), E, addDense(h, b), D);
        const int t = bin(admm_add_expr_add, h, bin(admm_add_expr_matmul, h, addSparse(h, c, 1), S, xi, E), E,
                          num(h, tt - cx), D);
        constr(h, un(h, 104, u, E), E, ADMM_LE, t, E);
    }
    admm_set_objective(h, bin(admm_add_expr_matmul, h, addDense(h, f), D, x, V));
    return x;
}

int socpDense(SdkModel* h, int n) {
    const conic::SocpData data = conic::makeSocp(n, 1);
    int x = -1;
    conic::buildSocp(h, data, &x);
    return x;
}

// The dense SOCP up to n = 6400, its sparse form of small cones beyond (a
// dense one of 1e5 variables would hold 1e10 entries).
int socp(SdkModel* h, int n) { return n <= 6400 ? socpDense(h, n) : socpSparse(h, n); }

struct FamilyDef {
    const char* name;
    int (*build)(SdkModel*, int n);
};

const FamilyDef kFamilies[] = {{"lp", lp}, {"boxqp", boxqp}, {"lasso", lasso}, {"socp", socp}, {"socpdense", socpDense},
                                {"socpsparse", socpSparse}};

const FamilyDef* familyOf(const std::string& name) {
    for (const FamilyDef& f : kFamilies)
        if (name == f.name) return &f;
    return nullptr;
}

long residentKb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKb() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::uint64_t mix(std::uint64_t h, double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return (h ^ b) * 1099511628211ull;
}

// Figures of one solve, by name; phases under the names the library gives them.
using Figures = std::map<std::string, double>;

Figures solveOnce(const FamilyDef& fam, int n, std::uint64_t& solutionHash, std::uint64_t& objectiveBits) {
    SdkModel* h = nullptr;
    admm_create(&h, fam.name, nullptr, nullptr);
    const int x = fam.build(h, n);
    admm_set_int_opt(h, "solver_verbosity_level", 3);
    // For profiles of the time around the iterations.
    if (const char* cap = std::getenv("ADMM_BENCH_MAX_ITERATIONS")) admm_set_int_opt(h, "admm_max_iteration", std::atoi(cap));
    Figures out;
    out["model_kb"] = static_cast<double>(residentKb());
    const auto t0 = Clock::now();
    const char* msg = nullptr;
    const int rc = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    const double optimize = secondsSince(t0);
    if (rc != ADMM_OKAY) std::fprintf(stderr, "%s n=%d: %s %s\n", fam.name, n, admm_explain_err(rc), msg ? msg : "");
    double phases = 0.0;
    for (int p = 0; p < util::kPhaseCount; ++p) {
        const auto ph = static_cast<util::Phase>(p);
        std::string name = util::phaseName(ph);
        std::replace(name.begin(), name.end(), ' ', '_');  // one word on the child's line
        out[name] = util::phaseSeconds(ph);
        // Phases that are a part of another one are not added again.
        if (p != util::kFactorisations && std::strstr(util::phaseName(ph), "factorisations") == nullptr)
            phases += util::phaseSeconds(ph);
    }
    int status = -1, iters = 0;
    admm_get_int_attr(h, "status", &status);
    admm_get_int_attr(h, "numiters", &iters);
    const auto t1 = Clock::now();
    double objval = 0.0;
    admm_get_double_attr(h, "objval", &objval);
    std::vector<double> xv(static_cast<std::size_t>(n));
    admm_get_var_solution(h, x, xv.data());
    const double readBack = secondsSince(t1);
    out["optimize"] = optimize;
    // What admm_optimize spent outside every phase it records: the copy of
    // the model, reading its entities, writing the solution back.
    out["outside"] = optimize - phases;
    out["read-back"] = readBack + (out.count("hand-back") ? out["hand-back"] : 0.0);
    out["run"] = optimize + readBack;
    out["status"] = status;
    out["iters"] = iters;
    // The derived figures of this run (their medians are taken apart): one
    // iteration without the factorisations a new penalty makes, the time
    // around the iterations without the set-up's factorisations, the
    // read-back's share.
    const double factorisations = out["factorisations"];
    const double setUpFactorisations =
        out.count("set-up_factorisations") ? out["set-up_factorisations"] : factorisations;
    const double perIter = (out["iterations"] - (factorisations - setUpFactorisations)) / std::max(1, iters);
    out["per_iteration"] = perIter;
    out["around"] = out["run"] - out["iterations"] - setUpFactorisations;
    out["around_over_25"] = out["around"] / std::max(1e-12, 25.0 * perIter);
    out["read_back_share"] = out["read-back"] / std::max(1e-12, out["run"]);
    std::uint64_t hsh = 1469598103934665603ull;
    for (double v : xv) hsh = mix(hsh, v);
    solutionHash = hsh;
    std::memcpy(&objectiveBits, &objval, sizeof objval);
    out["objval"] = objval;
    admm_destroy(h);
    return out;
}

// The child: `runs` counted solves after one that warms the process (for
// n <= 1e4), the median of each figure.
int childMain(const std::string& family, int n, int runs) {
    const FamilyDef* fam = familyOf(family);
    if (!fam) return 2;
    threadpool::setSolverThreadCount(1);
    std::uint64_t hash = 0, obj = 0;
    if (n <= 10000) solveOnce(*fam, n, hash, obj);
    std::map<std::string, std::vector<double>> all;
    for (int r = 0; r < runs; ++r) {
        const Figures f = solveOnce(*fam, n, hash, obj);
        for (const auto& [k, v] : f) all[k].push_back(v);
    }
    if (std::getenv("ADMM_BENCH_ALL"))
        for (auto& [k, v] : all) {
            std::fprintf(stderr, "%s:", k.c_str());
            for (double x : v) std::fprintf(stderr, " %.6g", x);
            std::fprintf(stderr, "\n");
        }
    std::printf("RESULT");
    for (auto& [k, v] : all) {
        std::sort(v.begin(), v.end());
        std::printf(" %s=%.9g", k.c_str(), v[v.size() / 2]);
    }
    std::printf(" peak_kb=%ld hash=%016llx objbits=%016llx\n", peakKb(), static_cast<unsigned long long>(hash),
                static_cast<unsigned long long>(obj));
    return 0;
}

struct CaseResult {
    Figures f;
    std::string hash, objbits;
    bool ok = false;
};

CaseResult runChild(const std::string& exe, const std::string& family, int n, int runs) {
    CaseResult r;
    const std::string cmd = "'" + exe + "' child " + family + " " + std::to_string(n) + " " + std::to_string(runs);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char line[8192];
    while (std::fgets(line, sizeof line, p)) {
        if (std::strncmp(line, "RESULT", 6) != 0) continue;
        std::istringstream in(line + 6);
        std::string tok;
        while (in >> tok) {
            const auto eq = tok.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = tok.substr(0, eq), v = tok.substr(eq + 1);
            if (k == "hash") r.hash = v;
            else if (k == "objbits") r.objbits = v;
            else r.f[k] = std::strtod(v.c_str(), nullptr);
        }
        r.ok = true;
    }
    pclose(p);
    return r;
}

double get(const Figures& f, const char* k) {
    const auto it = f.find(k);
    return it == f.end() ? 0.0 : it->second;
}

// Milliseconds of a column, "-" for none.
std::string ms(const Figures& f, const char* k) {
    if (!f.count(k)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", 1e3 * get(f, k));
    return b;
}

const char* const kColumns[] = {"outside", "copy", "tree", "analysis", "translation", "passes", "set-up",
                                "set-up_factorisations", "iterations", "read-back", "run"};

void printHeader() {
    std::printf("%-9s %7s %-6s %5s", "family", "n", "build", "iters");
    for (const char* c : kColumns) std::printf(" %10.10s", c);
    std::printf(" %10s %9s %6s\n", "25 iter", "outside/25", "rb %");
}

void printRow(const std::string& family, int n, const char* label, const CaseResult& r) {
    const Figures& f = r.f;
    std::printf("%-9s %7d %-6s %5.0f", family.c_str(), n, label, get(f, "iters"));
    for (const char* c : kColumns) std::printf(" %10s", ms(f, c).c_str());
    std::printf(" %10.3f %9.2f %6.2f\n", 25e3 * get(f, "per_iteration"), get(f, "around_over_25"),
                100.0 * get(f, "read_back_share"));
    std::fflush(stdout);
}

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string selfPath() {
    char buf[4096];
    const ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len <= 0) return "";
    buf[len] = 0;
    return buf;
}

// A model file solved once: status, iterations, the objective's bits and
// the bits of every solved variable, for comparing two builds.
int solveFile(const char* path) {
    SdkModel* h = nullptr;
    admm_create(&h, "file", nullptr, nullptr);
    if (admm_model_read(h, path) != ADMM_OKAY) {
        std::printf("%s: unreadable\n", path);
        admm_destroy(h);
        return 1;
    }
    threadpool::setSolverThreadCount(1);
    admm_set_int_opt(h, "solver_verbosity_level", 3);
    const char* msg = nullptr;
    const int rc = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    int status = -1, iters = -1;
    admm_get_int_attr(h, "status", &status);
    admm_get_int_attr(h, "numiters", &iters);
    double objval = 0.0;
    const int orc = admm_get_double_attr(h, "objval", &objval);
    std::uint64_t ob = 0;
    std::memcpy(&ob, &objval, sizeof ob);
    std::printf("%s rc %d status %d iters %d objval %.17g bits %016llx (rc %d)", path, rc, status, iters, objval,
                static_cast<unsigned long long>(ob), orc);
    int total = 0, count = 0;
    admm_list_entities(h, ADMM_KIND_V, &total, &count, nullptr);
    std::vector<int> used(static_cast<std::size_t>(count));
    admm_list_entities(h, ADMM_KIND_V, &total, &count, used.data());
    for (int v : used) {
        int ndim = 0, dims[16] = {};
        admm_get_var(h, v, &ndim, dims, nullptr, nullptr);
        long long n = 1;
        for (int i = 0; i < ndim; ++i) n *= dims[i];
        std::vector<double> x(static_cast<std::size_t>(std::max(1LL, n)));
        std::uint64_t hsh = 1469598103934665603ull;
        if (admm_get_var_solution(h, v, x.data()) == ADMM_OKAY)
            for (double e : x) hsh = mix(hsh, e);
        std::printf(" v%d:%016llx", v, static_cast<unsigned long long>(hsh));
    }
    std::printf("\n");
    admm_destroy(h);
    return 0;
}

int runsFor(int n) { return n >= 10000 ? 3 : n > 100 ? 11 : 15; }
int roundsFor(int n) { return n > 1000 ? 1 : 3; }

// Folds one round's figures into the case's: the smaller of each, and a
// failed round or one of other bits fails the case.
void keepBest(CaseResult& best, const CaseResult& round) {
    if (!round.ok) {
        best.ok = false;
        best.hash = "failed";
        return;
    }
    if (best.hash.empty()) {
        best = round;
        return;
    }
    if (!best.ok) return;
    if (round.hash != best.hash || round.objbits != best.objbits) {
        best.ok = false;
        best.hash = "failed";
        return;
    }
    for (const auto& [k, v] : round.f) {
        const auto it = best.f.find(k);
        if (it == best.f.end()) best.f[k] = v;
        else if (k != "status" && k != "iters") it->second = std::min(it->second, v);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "child") == 0) return childMain(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc >= 3 && std::strcmp(argv[1], "solvefile") == 0) return solveFile(argv[2]);
    if (argc >= 5 && std::strcmp(argv[1], "write") == 0) {
        const FamilyDef* fam = familyOf(argv[2]);
        if (!fam) return 2;
        SdkModel* h = nullptr;
        admm_create(&h, fam->name, nullptr, nullptr);
        fam->build(h, std::atoi(argv[3]));
        const int rc = admm_model_write(h, argv[4]);
        admm_destroy(h);
        return rc == ADMM_OKAY ? 0 : 1;
    }
    std::string reference;
    std::vector<std::string> families = {"lp", "boxqp", "lasso", "socp"};
    std::vector<int> sizes = {10, 100, 1000, 100000};
    bool memory = false;
    std::string examples;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--reference=", 0) == 0) reference = a.substr(12);
        else if (a.rfind("--families=", 0) == 0) families = splitList(a.substr(11));
        else if (a.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            for (const std::string& s : splitList(a.substr(8))) sizes.push_back(std::atoi(s.c_str()));
        } else if (a == "--memory") memory = true;
        else if (a.rfind("--examples=", 0) == 0) examples = a.substr(11);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    const std::string self = selfPath();
    if (!examples.empty()) {
        // Every model file of the folder solved by both builds: status,
        // objective and solution bits compared.
        const std::string list = "ls '" + examples + "'/*.admm 2>/dev/null";
        FILE* files = popen(list.c_str(), "r");
        char path[4096];
        int same = 0, differ = 0;
        while (files && std::fgets(path, sizeof path, files)) {
            std::string file(path);
            while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) file.pop_back();
            auto lastLine = [&](const std::string& exe) {
                std::string out, line;
                FILE* p = popen(("'" + exe + "' solvefile '" + file + "' 2>/dev/null").c_str(), "r");
                char buf[8192];
                while (p && std::fgets(buf, sizeof buf, p)) line = buf;
                if (p) pclose(p);
                return line;
            };
            const std::string mine = lastLine(self), theirs = reference.empty() ? mine : lastLine(reference);
            const bool equal = mine == theirs;
            (equal ? same : differ) += 1;
            std::printf("%s %s", equal ? "same   " : "DIFFERS", mine.c_str());
            if (!equal) std::printf("  other: %s", theirs.c_str());
        }
        if (files) pclose(files);
        std::printf("model files: %d the same, %d differing\n\n", same, differ);
        std::fflush(stdout);
    }
    std::printf("Milliseconds per phase (medians of each child's solves; up to n = 1000 the smallest of three\n"
                "alternating rounds' medians); 'outside' is admm_optimize less its phases; 'run' is admm_optimize\n"
                "and the read-back; '25 iter' is 25 iterations without refactorisations; 'outside/25' is the run less\n"
                "its iterations and its set-up factorisations over 25 iterations; 'rb %%' the read-back's share of the run\n"
                "(the last three: medians of each run's own figure). A build that does not time its set-up's\n"
                "factorisations apart ('-') has every factorisation it times (the dense ones) taken for them.\n");
    if (!reference.empty()) std::printf("new: %s\nold: %s\n", self.c_str(), reference.c_str());
    printHeader();
    int differ = 0;
    for (const std::string& fam : families)
        for (int n : sizes) {
            const int runs = runsFor(n);
            // The small cases in alternating rounds, each figure the smallest
            // of its rounds' medians: a shared machine's drift between two
            // children is as large as the differences measured.
            CaseResult oldR, newR;
            for (int round = 0; round < roundsFor(n); ++round) {
                const bool oldFirst = round % 2 == 0;
                if (!reference.empty() && oldFirst) keepBest(oldR, runChild(reference, fam, n, runs));
                keepBest(newR, runChild(self, fam, n, runs));
                if (!reference.empty() && !oldFirst) keepBest(oldR, runChild(reference, fam, n, runs));
            }
            if (!reference.empty()) {
                if (oldR.ok) printRow(fam, n, "old", oldR);
                else std::printf("%-9s %7d old   failed\n", fam.c_str(), n);
            }
            if (newR.ok) printRow(fam, n, reference.empty() ? "" : "new", newR);
            else std::printf("%-9s %7d new   failed\n", fam.c_str(), n);
            if (!reference.empty() && oldR.ok && newR.ok) {
                const bool same = oldR.hash == newR.hash && oldR.objbits == newR.objbits;
                if (!same) ++differ;
                std::printf("%-9s %7d ratio old/new: outside %.2f, run less iterations %.2f, read-back %.2f, run %.2f;"
                            " solution bits %s, objective bits %s\n",
                            fam.c_str(), n, get(oldR.f, "outside") / std::max(1e-12, get(newR.f, "outside")),
                            (get(oldR.f, "run") - get(oldR.f, "iterations")) /
                                std::max(1e-12, get(newR.f, "run") - get(newR.f, "iterations")),
                            get(oldR.f, "read-back") / std::max(1e-12, get(newR.f, "read-back")),
                            get(oldR.f, "run") / std::max(1e-12, get(newR.f, "run")),
                            oldR.hash == newR.hash ? "same" : "DIFFER", oldR.objbits == newR.objbits ? "same" : "DIFFER");
            }
        }
    if (memory) {
        std::printf("\nDense SOCP, n = 6400, one solve: peak resident MB of the child, resident MB of the built model\n");
        for (int round = 0; round < (reference.empty() ? 1 : 2); ++round) {
            const bool old = round == 0 && !reference.empty();
            const CaseResult r = runChild(old ? reference : self, "socpdense", 6400, 1);
            if (!r.ok) {
                std::printf("  %s failed\n", old ? "old" : "new");
                continue;
            }
            std::printf("  %s: peak %.1f MB, model %.1f MB, peak over model %.1f MB, run %.3f s, outside %.3f s, "
                        "status %.0f, iters %.0f, bits %s %s\n",
                        old ? "old" : "new", get(r.f, "peak_kb") / 1024.0, get(r.f, "model_kb") / 1024.0,
                        (get(r.f, "peak_kb") - get(r.f, "model_kb")) / 1024.0, get(r.f, "run"), get(r.f, "outside"),
                        get(r.f, "status"), get(r.f, "iters"), r.hash.c_str(), r.objbits.c_str());
        }
    }
    if (!reference.empty()) std::printf("\ncases whose solution or objective bits differ: %d\n", differ);
    return 0;
}
