// Linear programs and box QPs as a user brings them, built through the C
// interface the ordinary way (one vector variable x, the objective c'x or
// 0.5 x'Px + q'x, sparse row blocks A x == b, A x <= u, A x >= l, bounds as
// rows on x or the nonneg attribute), each judged from the returned x alone
// against an optimum known from how its data were built: the relative
// objective error |f(x) - f*| / max(1, |f*|) and the largest row or bound
// violation relative to max(1, |that side|), both at most 1e-4 to pass. An
// infeasible or unbounded model passes on status 2 or 3.
//
// The library is loaded with dlopen and called through function pointers, so
// that a second copy (the reference, "before") runs the same models in the
// same process, interleaved with the library under test ("after").
//
//   bench_RealLpBench [--library=PATH] [--reference=PATH] [--only=SUBSTRING]
//                     [--settings=default|long|stop4|both|all] [--quick] [--set=OPTION=VALUE ...]
//                     [--lp-dir=DIR] [--time-limit=SECONDS] [--verbose] [--list]
//                     [--dump=DIR]
//
// --library     the library under test (default: the libadmm.so of this
//               build tree)
// --reference   a second library to run beside it
// --settings    default: the options as they come; long (rows "1e5"):
//               admm_max_iteration 100000 and the termination thresholds
//               (absolute, relative, primal-dual gap) at 1e-7; stop4: the box QPs and the sparse
//               LP with the three thresholds at 1e-4 and at most 200000
//               iterations, to read the iteration at which they stop; both:
//               default and long; all (the default): all three
// --quick       --settings=default
// --set         an option for the library under test only, not the
//               reference (again for more): one build beside itself
// --lp-dir      the folder of the four model files (food, powplant, stigler,
//               forestmgt_dbf; default: tests/pipeline/data, whose README
//               gives their optima)
// --time-limit  solver_max_time_limit for every run
// --verbose     the solver's own output at its default level, and why a run failed
// --dump        writes every LP as text to DIR instead of running it, for a
//               check of the optima by another LP solver (real_lp_check.py),
//               and every built model as DIR/NAME.admm.gz for admm_solve
// What the solver prints goes to standard error; the table to standard output.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "OptionOverrides.h"
#include "admm.h"

namespace {

// ---- the library, behind one table of function pointers ---------------------

#define REAL_LP_API(X)                                                                                    \
    X(explain_err) X(create) X(destroy) X(add_dense) X(add_sparse) X(get_dense) X(get_sparse) X(add_var) \
    X(get_var) X(add_constr) X(get_constr) X(set_objective) X(get_objective) X(set_minsense)             \
    X(is_minsense) X(add_expr_trans) X(add_expr_slice) X(add_expr_add) X(add_expr_mul)                   \
    X(add_expr_matmul) X(get_expr) X(optimize) X(get_var_solution) X(get_int_attr) X(set_int_opt)        \
    X(set_double_opt) X(model_read) X(model_write)

struct Library {
    std::string path, label;
    bool underTest = false;  // --set applies to this one
    void* handle = nullptr;
#define REAL_LP_FIELD(f) decltype(&admm_##f) f = nullptr;
    REAL_LP_API(REAL_LP_FIELD)
#undef REAL_LP_FIELD
};

// Each copy binds its own symbols first, so two builds of the library (and
// their static state) live side by side.
bool load(Library& lib, std::string& error) {
    lib.handle = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!lib.handle) {
        error = dlerror();
        return false;
    }
#define REAL_LP_SYMBOL(f)                                                          \
    lib.f = reinterpret_cast<decltype(lib.f)>(dlsym(lib.handle, "admm_" #f));     \
    if (!lib.f) {                                                                  \
        error = "no symbol admm_" #f " in " + lib.path;                            \
        return false;                                                              \
    }
    REAL_LP_API(REAL_LP_SYMBOL)
#undef REAL_LP_SYMBOL
    return true;
}

// A failed call ends the model's build or read: its name and the error's.
void need(const Library& lib, int code, const char* what) {
    if (code != ADMM_OKAY) throw std::runtime_error(std::string(what) + ": " + lib.explain_err(code));
}

// ---- models as data -----------------------------------------------------------

using Vec = std::vector<double>;

// Compressed rows.
struct Csr {
    int rows = 0, cols = 0;
    std::vector<int> ptr{0}, col;
    Vec val;
    void put(int j, double v) {
        col.push_back(j);
        val.push_back(v);
    }
    void endRow() {
        ptr.push_back(static_cast<int>(col.size()));
        ++rows;
    }
    long long nnz() const { return static_cast<long long>(col.size()); }
    long double rowDot(int i, const Vec& x) const {
        long double s = 0;
        for (int k = ptr[static_cast<std::size_t>(i)]; k < ptr[static_cast<std::size_t>(i) + 1]; ++k)
            s += static_cast<long double>(val[static_cast<std::size_t>(k)]) * x[static_cast<std::size_t>(col[static_cast<std::size_t>(k)])];
        return s;
    }
};

// Rows from (row, column, value) triplets; duplicates are summed.
Csr fromTriplets(int rows, int cols, std::vector<std::tuple<int, int, double>> t) {
    std::sort(t.begin(), t.end(), [](auto& a, auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
    Csr a;
    a.cols = cols;
    std::size_t k = 0;
    for (int i = 0; i < rows; ++i) {
        while (k < t.size() && std::get<0>(t[k]) == i) {
            const int j = std::get<1>(t[k]);
            double v = 0;
            while (k < t.size() && std::get<0>(t[k]) == i && std::get<1>(t[k]) == j) v += std::get<2>(t[k++]);
            if (v != 0.0) a.put(j, v);
        }
        a.endRow();
    }
    return a;
}

// How a block is written: a sparse matrix times x, x itself, or x[from:from+rows].
enum class Form { Rows, OnX, Slice };

struct Block {
    int sense = ADMM_EQ;
    Form form = Form::Rows;
    int from = 0;
    Csr a;  // the identity rows for OnX and Slice
    Vec rhs;
};

// x[from:from+count] as identity rows.
Block onColumns(int sense, int n, int from, int count, Form form) {
    Block b;
    b.sense = sense;
    b.form = form;
    b.from = from;
    b.a.cols = n;
    for (int i = 0; i < count; ++i) {
        b.a.put(from + i, 1.0);
        b.a.endRow();
    }
    return b;
}

enum class Expect { Optimum, Infeasible, Unbounded };

struct Model {
    std::string name;
    int n = 0;
    bool nonneg = false;  // the attribute on x
    bool minimize = true;
    Vec c;        // linear part (q of a QP)
    double c0 = 0;
    Csr p;        // 0.5 x'Px when it has rows
    std::vector<Block> blocks;
    Expect expect = Expect::Optimum;
    double fstar = 0;
    std::string file;  // read from this model file instead of built
    std::string error;  // set when the model could not be made

    int rows() const {
        int r = 0;
        for (const Block& b : blocks) r += b.a.rows;
        return r;
    }
    long long nnz() const {
        long long z = p.nnz();
        for (const Block& b : blocks) z += b.a.nnz();
        return z;
    }
    bool boxQp() const { return p.rows > 0; }
};

// ---- optimum from KKT ---------------------------------------------------------
// For min c'x over the rows (a_i'x {=,<=,>=} r_i) and x >= 0 where nonneg, x*
// is optimal when it is feasible and c = sum_i l_i a_i + s with l_i >= 0 on
// >= rows, l_i <= 0 on <= rows, l_i = 0 on rows x* leaves slack, s >= 0 on
// nonneg columns and s_j = 0 where x*_j > 0. A maximising model takes -c.

struct RowDesign {
    double active = 1.0;               // share of inequality rows held tight
    double lamLo = 0.5, lamHi = 2.0;   // |multiplier| of a tight row
    double zeroLam = 0.0;              // share of tight rows with a zero multiplier
    double slackLo = 0.5, slackHi = 2.0;  // slack of a loose row, times max(1, |a'x*| / 20)
    Vec scale;                         // the multiplier of row i is divided by scale[i]
    bool keepRhs = false;              // the rows' sides are given: tight where a'x* equals them
    double eqSign = 0;                 // the sign of equality rows' multipliers; 0: either
};

struct ColDesign {
    double sLo = 0.5, sHi = 2.0;  // reduced cost of a nonneg column at 0
    double zeroS = 0.0;           // share of those with a zero reduced cost
};

// Reseeded from each model's name, so that a model is the same whichever
// others run before it.
std::mt19937& rng() {
    static std::mt19937 g(2024);
    return g;
}
void seedFor(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (char ch : name) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    rng().seed(h);
}
double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng()); }
int uniformInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng()); }
bool chance(double p) { return uniform(0.0, 1.0) < p; }

// Sets every row's side (unless given), c and f* so that xs is optimal.
void settle(Model& m, const Vec& xs, const std::vector<RowDesign>& design, const ColDesign& cols = {}) {
    std::vector<long double> c(static_cast<std::size_t>(m.n), 0.0L);
    for (std::size_t b = 0; b < m.blocks.size(); ++b) {
        Block& blk = m.blocks[b];
        const RowDesign& d = design[std::min(b, design.size() - 1)];
        if (!d.keepRhs) blk.rhs.assign(static_cast<std::size_t>(blk.a.rows), 0.0);
        for (int i = 0; i < blk.a.rows; ++i) {
            const long double ax = blk.a.rowDot(i, xs);
            double& r = blk.rhs[static_cast<std::size_t>(i)];
            bool tight;
            if (d.keepRhs) {
                const double gap = static_cast<double>(ax) - r;
                if ((blk.sense == ADMM_EQ && gap != 0.0) || (blk.sense == ADMM_LE && gap > 0.0) ||
                    (blk.sense == ADMM_GE && gap < 0.0))
                    throw std::logic_error("the chosen point does not satisfy a given row");
                tight = gap == 0.0;
            } else {
                tight = blk.sense == ADMM_EQ || chance(d.active);
                const double slack = tight ? 0.0 : uniform(d.slackLo, d.slackHi) * std::max(1.0, std::fabs(static_cast<double>(ax)) / 20);
                // A tight row's side is a'x* rounded once: x* holds it to that rounding.
                r = static_cast<double>(ax) + (blk.sense == ADMM_LE ? slack : -slack);
            }
            double lam = 0.0;
            if (tight && !chance(d.zeroLam)) {
                lam = uniform(d.lamLo, d.lamHi);
                if (!d.scale.empty()) lam /= d.scale[static_cast<std::size_t>(i)];
                if (blk.sense == ADMM_LE) lam = -lam;
                if (blk.sense == ADMM_EQ) lam *= d.eqSign != 0 ? d.eqSign : chance(0.5) ? 1.0 : -1.0;
            }
            if (lam != 0.0)
                for (int k = blk.a.ptr[static_cast<std::size_t>(i)]; k < blk.a.ptr[static_cast<std::size_t>(i) + 1]; ++k)
                    c[static_cast<std::size_t>(blk.a.col[static_cast<std::size_t>(k)])] +=
                        static_cast<long double>(lam) * blk.a.val[static_cast<std::size_t>(k)];
        }
    }
    m.c.assign(static_cast<std::size_t>(m.n), 0.0);
    for (int j = 0; j < m.n; ++j) {
        long double cj = c[static_cast<std::size_t>(j)];
        if (m.nonneg && xs[static_cast<std::size_t>(j)] == 0.0 && !chance(cols.zeroS)) cj += uniform(cols.sLo, cols.sHi);
        m.c[static_cast<std::size_t>(j)] = static_cast<double>(m.minimize ? cj : -cj);
    }
    long double f = m.c0;
    for (int j = 0; j < m.n; ++j) f += static_cast<long double>(m.c[static_cast<std::size_t>(j)]) * xs[static_cast<std::size_t>(j)];
    m.fstar = static_cast<double>(f);
}

// x* >= 0 with a share `support` of positive entries from [lo, hi].
Vec supportPoint(int n, double support, double lo, double hi) {
    Vec x(static_cast<std::size_t>(n), 0.0);
    for (double& v : x)
        if (chance(support)) v = uniform(lo, hi);
    return x;
}

// m x n with about perCol entries a column drawn by value(), each row at
// least one. The rows of column j lie within 25 of j m / n, as the rows of
// a staged or regional model touch neighbouring stages.
Csr randomSparse(int m, int n, int perCol, const std::function<double()>& value) {
    constexpr int window = 25;
    auto near = [](long long at, int size) { return std::clamp(static_cast<int>(at) + uniformInt(-window, window), 0, size - 1); };
    std::vector<std::tuple<int, int, double>> t;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < perCol; ++k) {
            const int i = near(static_cast<long long>(j) * m / n, m);
            t.emplace_back(i, j, value());
        }
    for (int i = 0; i < m; ++i) {
        const int j = near(static_cast<long long>(i) * n / m, n);
        t.emplace_back(i, j, value());
    }
    return fromTriplets(m, n, std::move(t));
}

// Rows [r0, r1) of a.
Csr rowRange(const Csr& a, int r0, int r1) {
    Csr s;
    s.cols = a.cols;
    for (int i = r0; i < r1; ++i) {
        for (int k = a.ptr[static_cast<std::size_t>(i)]; k < a.ptr[static_cast<std::size_t>(i) + 1]; ++k)
            s.put(a.col[static_cast<std::size_t>(k)], a.val[static_cast<std::size_t>(k)]);
        s.endRow();
    }
    return s;
}

Block rowsBlock(int sense, Csr a) {
    Block b;
    b.sense = sense;
    b.a = std::move(a);
    return b;
}

double signedValue(double lo, double hi) { return (chance(0.5) ? 1.0 : -1.0) * uniform(lo, hi); }

// ---- the families ---------------------------------------------------------------

// Rows scaled by 10^k, k = -3..4, each spanning more than 1e4 in magnitude:
// half equality rows, a quarter >=, a quarter <=.
Model scaledRows(int m) {
    Model md;
    md.n = 2 * m;
    md.nonneg = true;
    const Csr base = randomSparse(m, md.n, 6, [] { return signedValue(1.0, 1.0) * std::pow(10.0, uniform(-1.5, 2.0)); });
    Csr a = base;
    Vec scale(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        scale[static_cast<std::size_t>(i)] = std::pow(10.0, i % 8 - 3);
        const int k0 = a.ptr[static_cast<std::size_t>(i)], k1 = a.ptr[static_cast<std::size_t>(i) + 1];
        // The row's smallest and largest entries 10^-2 and 10^2.5: over 1e4 apart.
        a.val[static_cast<std::size_t>(k0)] = 0.01;
        if (k1 - k0 > 1) a.val[static_cast<std::size_t>(k1 - 1)] = -316.0;
        for (int k = k0; k < k1; ++k) a.val[static_cast<std::size_t>(k)] *= scale[static_cast<std::size_t>(i)];
    }
    const int e = m / 2, g = m / 2 + m / 4;
    md.blocks.push_back(rowsBlock(ADMM_EQ, rowRange(a, 0, e)));
    md.blocks.push_back(rowsBlock(ADMM_GE, rowRange(a, e, g)));
    md.blocks.push_back(rowsBlock(ADMM_LE, rowRange(a, g, m)));
    auto part = [&](int r0, int r1) {
        RowDesign d;
        d.active = 0.5;
        d.scale.assign(scale.begin() + r0, scale.begin() + r1);
        return d;
    };
    const Vec xs = supportPoint(md.n, 0.5, 0.5, 5.0);
    settle(md, xs, {part(0, e), part(e, g), part(g, m)});
    return md;
}

// Equality, <= and >= blocks on one nonneg variable.
Model mixedBlocks(int n) {
    Model md;
    md.n = n;
    md.nonneg = true;
    const int q = std::max(2, n / 4);
    md.blocks.push_back(rowsBlock(ADMM_EQ, randomSparse(q, n, 1, [] { return signedValue(0.2, 3.0); })));
    md.blocks.push_back(rowsBlock(ADMM_LE, randomSparse(q, n, 1, [] { return uniform(0.2, 3.0); })));
    md.blocks.push_back(rowsBlock(ADMM_GE, randomSparse(q, n, 1, [] { return uniform(0.2, 3.0); })));
    RowDesign d;
    d.active = 0.5;
    settle(md, supportPoint(n, 0.6, 0.5, 4.0), {d});
    return md;
}

// Free, fixed (by two rows on a slice, or by equality rows) and bounded
// (0 <= x <= u, as rows on slices) columns, coupled by = and >= rows; the
// variable carries no attribute.
Model freeFixedBounded(int n) {
    Model md;
    md.n = n;
    const int nFree = n / 4, nFix2 = n / 8, nFixEq = n / 8, nBox = n - nFree - nFix2 - nFixEq;
    const int fix2 = nFree, fixEq = fix2 + nFix2, box = fixEq + nFixEq;
    Vec xs(static_cast<std::size_t>(n));
    for (int j = 0; j < box; ++j) xs[static_cast<std::size_t>(j)] = uniform(-5.0, 5.0);
    Vec upper(static_cast<std::size_t>(nBox));
    for (int j = 0; j < nBox; ++j) {
        const double r = uniform(0.0, 1.0);
        double& x = xs[static_cast<std::size_t>(box + j)];
        x = r < 0.3 ? 0.0 : std::round(uniform(1.0, 6.0) * 8) / 8;
        upper[static_cast<std::size_t>(j)] = r > 0.3 && r < 0.6 ? x : x + std::round(uniform(1.0, 3.0) * 8) / 8;
    }
    Vec fixed(xs.begin() + fix2, xs.begin() + fixEq);
    // Coupling rows first, then the bound rows.
    const int m = std::max(2, n / 5);
    md.blocks.push_back(rowsBlock(ADMM_EQ, randomSparse(m, n, 1, [] { return signedValue(0.5, 2.0); })));
    md.blocks.push_back(rowsBlock(ADMM_GE, randomSparse(m, n, 1, [] { return signedValue(0.5, 2.0); })));
    Block le = onColumns(ADMM_LE, n, fix2, nFix2, Form::Slice), ge = onColumns(ADMM_GE, n, fix2, nFix2, Form::Slice);
    le.rhs = fixed;
    ge.rhs = fixed;
    md.blocks.push_back(std::move(le));
    md.blocks.push_back(std::move(ge));
    Block eq = onColumns(ADMM_EQ, n, fixEq, nFixEq, Form::Rows);
    eq.rhs.assign(xs.begin() + fixEq, xs.begin() + box);
    md.blocks.push_back(std::move(eq));
    Block lo = onColumns(ADMM_GE, n, box, nBox, Form::Slice), up = onColumns(ADMM_LE, n, box, nBox, Form::Slice);
    lo.rhs.assign(static_cast<std::size_t>(nBox), 0.0);
    up.rhs = upper;
    md.blocks.push_back(std::move(lo));
    md.blocks.push_back(std::move(up));
    RowDesign coupling;
    coupling.active = 0.5;
    RowDesign given;
    given.keepRhs = true;
    given.zeroLam = 0.1;
    settle(md, xs, {coupling, coupling, given, given, given, given, given});
    return md;
}

// x* entries 1e5 to 1e7, |f*| about 1e8: capacities of a plant in units.
Model largeOptimum(int n) {
    Model md;
    md.n = n;
    md.nonneg = true;
    md.minimize = false;
    const int m = std::max(3, 2 * n / 3);
    md.blocks.push_back(rowsBlock(ADMM_LE, randomSparse(m, n, 2, [] { return uniform(0.1, 5.0); })));
    md.blocks.push_back(rowsBlock(ADMM_EQ, randomSparse(std::max(1, m / 4), n, 1, [] { return signedValue(0.5, 2.0); })));
    md.blocks.push_back(rowsBlock(ADMM_GE, randomSparse(std::max(1, m / 4), n, 1, [] { return uniform(0.5, 2.0); })));
    // |f*| from 1e7 to 1e8 whatever the size.
    Vec xs(static_cast<std::size_t>(n), 0.0);
    for (double& v : xs)
        if (chance(0.7)) v = std::pow(10.0, uniform(5.0, n > 100 ? 6.0 : 7.0));
    RowDesign d;
    d.active = 0.5;
    d.lamLo = 0.02;
    d.lamHi = 0.3;
    settle(md, xs, {d}, {0.2, 0.8});
    return md;
}

// Maximise one free column t that equals w'y over nonneg y (rows y >= 0 on a
// slice): t* about 1e7, the shape of a forest-planning LP.
Model largeFreeObjective(int n) {
    Model md;
    md.n = n + 1;  // t, then y
    md.minimize = false;
    const int m = std::max(3, n / 2);
    Csr cap = randomSparse(m, n, 2, [] { return uniform(0.5, 20.0); });
    // Shift the columns by one: t is column 0.
    for (int& j : cap.col) ++j;
    cap.cols = n + 1;
    Vec ys(static_cast<std::size_t>(n), 0.0);
    for (double& v : ys)
        if (chance(0.6)) v = std::pow(10.0, uniform(4.5, 6.0));
    Vec xs(static_cast<std::size_t>(n) + 1, 0.0);
    std::copy(ys.begin(), ys.end(), xs.begin() + 1);
    // As a minimisation of -t: the row t - w'y == 0 takes multiplier -1 (the
    // t column), the tight capacity rows l_i <= 0, the rows y_j >= 0 s_j >= 0
    // where y*_j = 0; column y_j then reads 0 = w_j + sum_i l_i cap_ij + s_j,
    // which sets w.
    Vec rhs(static_cast<std::size_t>(m)), w(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < m; ++i) {
        const long double ax = cap.rowDot(i, xs);
        const bool tight = chance(0.6);
        rhs[static_cast<std::size_t>(i)] = static_cast<double>(ax) + (tight ? 0.0 : uniform(0.1, 1.0) * static_cast<double>(ax) + 1.0);
        const double lam = tight ? -uniform(0.05, 1.0) : 0.0;
        for (int k = cap.ptr[static_cast<std::size_t>(i)]; k < cap.ptr[static_cast<std::size_t>(i) + 1]; ++k)
            w[static_cast<std::size_t>(cap.col[static_cast<std::size_t>(k)] - 1)] -= lam * cap.val[static_cast<std::size_t>(k)];
    }
    for (int j = 0; j < n; ++j)
        if (ys[static_cast<std::size_t>(j)] == 0.0) w[static_cast<std::size_t>(j)] -= uniform(0.1, 1.0);
    Csr def;
    def.cols = n + 1;
    def.put(0, 1.0);
    for (int j = 0; j < n; ++j)
        if (w[static_cast<std::size_t>(j)] != 0.0) def.put(j + 1, -w[static_cast<std::size_t>(j)]);
    def.endRow();
    long double t = 0;
    for (int j = 0; j < n; ++j) t += static_cast<long double>(w[static_cast<std::size_t>(j)]) * ys[static_cast<std::size_t>(j)];
    xs[0] = static_cast<double>(t);
    Block d = rowsBlock(ADMM_EQ, def);
    d.rhs = {static_cast<double>(def.rowDot(0, xs))};  // the rounding of t, kept in the row
    md.blocks.push_back(std::move(d));
    Block c = rowsBlock(ADMM_LE, cap);
    c.rhs = rhs;
    md.blocks.push_back(std::move(c));
    Block lo = onColumns(ADMM_GE, n + 1, 1, n, Form::Slice);
    lo.rhs.assign(static_cast<std::size_t>(n), 0.0);
    md.blocks.push_back(std::move(lo));
    md.c.assign(static_cast<std::size_t>(n) + 1, 0.0);
    md.c[0] = 1.0;
    md.fstar = xs[0];
    return md;
}

// Degenerate vertices: every >= row tight (more tight rows than the support
// needs), half of them with a zero multiplier, and a third of the zero
// columns with a zero reduced cost.
Model degenerate(int n) {
    Model md;
    md.n = n;
    md.nonneg = true;
    md.blocks.push_back(rowsBlock(ADMM_EQ, randomSparse(n / 4, n, 1, [] { return uniform(0.5, 2.0); })));
    md.blocks.push_back(rowsBlock(ADMM_GE, randomSparse(3 * n / 4, n, 2, [] { return signedValue(0.5, 2.0); })));
    RowDesign eq, ge;
    ge.active = 1.0;
    ge.zeroLam = 0.5;
    eq.zeroLam = 0.3;
    ColDesign cd;
    cd.zeroS = 0.33;
    // Integer data and x* keep every tight row exact.
    for (Block& b : md.blocks)
        for (double& v : b.a.val) v = std::round(v * 4) / 4;
    Vec xs = supportPoint(n, 0.2, 1.0, 5.0);
    for (double& v : xs) v = std::round(v);
    settle(md, xs, {eq, ge}, cd);
    return md;
}

// Transportation: supplies (<=) and demands (>=, or == when `exact`) with
// integer flows on a spanning support; costs u_i + v_j on the support and
// more off it, potentials from complementary slackness.
Model transportation(int supplies, int demands, bool exact, bool shortOfSupply = false) {
    Model md;
    md.n = supplies * demands;
    md.nonneg = true;
    Vec xs(static_cast<std::size_t>(md.n), 0.0), used(static_cast<std::size_t>(supplies), 0.0), d(static_cast<std::size_t>(demands));
    for (int j = 0; j < demands; ++j) {
        d[static_cast<std::size_t>(j)] = uniformInt(10, 100);
        // From one or two sources.
        const int a = uniformInt(0, supplies - 1), b = chance(0.4) ? uniformInt(0, supplies - 1) : a;
        const double part = a == b ? d[static_cast<std::size_t>(j)] : std::floor(d[static_cast<std::size_t>(j)] / 2);
        xs[static_cast<std::size_t>(a * demands + j)] += part;
        xs[static_cast<std::size_t>(b * demands + j)] += d[static_cast<std::size_t>(j)] - part;
        used[static_cast<std::size_t>(a)] += part;
        used[static_cast<std::size_t>(b)] += d[static_cast<std::size_t>(j)] - part;
    }
    Block sup, dem;
    sup.sense = ADMM_LE;
    dem.sense = exact ? ADMM_EQ : ADMM_GE;
    sup.a.cols = dem.a.cols = md.n;
    for (int i = 0; i < supplies; ++i) {
        for (int j = 0; j < demands; ++j) sup.a.put(i * demands + j, 1.0);
        sup.a.endRow();
        sup.rhs.push_back(used[static_cast<std::size_t>(i)] + (chance(0.4) ? 0.0 : uniformInt(5, 60)));
    }
    for (int j = 0; j < demands; ++j) {
        for (int i = 0; i < supplies; ++i) dem.a.put(i * demands + j, 1.0);
        dem.a.endRow();
        dem.rhs.push_back(d[static_cast<std::size_t>(j)]);
    }
    if (shortOfSupply) {
        // Every supply 60% of what it ships: the demands cannot be met
        // (Farkas: -1 on the supplies, +1 on the demands).
        for (double& s : sup.rhs) s = std::floor(0.6 * s);
    }
    md.blocks.push_back(std::move(sup));
    md.blocks.push_back(std::move(dem));
    if (shortOfSupply) {
        md.expect = Expect::Infeasible;
        md.c.assign(static_cast<std::size_t>(md.n), 0.0);
        for (double& c : md.c) c = uniform(1.0, 10.0);
        return md;
    }
    RowDesign su, de;
    su.keepRhs = de.keepRhs = true;
    de.eqSign = 1.0;
    su.lamLo = 0.5;
    su.lamHi = 3.0;
    de.lamLo = 5.0;
    de.lamHi = 12.0;
    settle(md, xs, {su, de}, {0.5, 6.0});
    return md;
}

// Min-cost flow on a random connected network: node-arc incidence rows
// (inflow - outflow == balance; one of them redundant, as users write them),
// capacities on half of the arcs as sparse rows, integer flows at 0, at
// capacity and between; node potentials and reduced costs from
// complementary slackness. `negativeCycle` adds an uncapacitated cycle of
// negative cost: unbounded.
Model minCostFlow(int nodes, int arcs, bool negativeCycle = false) {
    Model md;
    md.nonneg = true;
    std::vector<std::pair<int, int>> arc;  // tail, head
    // Arcs join nodes at most 30 apart in their numbering: a regional network.
    for (int v = 1; v < nodes; ++v) {
        const int u = uniformInt(std::max(0, v - 30), v - 1);
        chance(0.5) ? arc.emplace_back(u, v) : arc.emplace_back(v, u);
    }
    while (static_cast<int>(arc.size()) < arcs) {
        const int u = uniformInt(0, nodes - 1), v = std::clamp(u + uniformInt(-30, 30), 0, nodes - 1);
        if (u != v) arc.emplace_back(u, v);
    }
    const int cycle = static_cast<int>(arc.size());
    if (negativeCycle) {
        arc.emplace_back(0, 1);
        arc.emplace_back(1, 2);
        arc.emplace_back(2, 0);
    }
    md.n = static_cast<int>(arc.size());
    Vec xs(static_cast<std::size_t>(md.n), 0.0);
    for (double& f : xs)
        if (chance(0.6)) f = uniformInt(1, 20);
    std::vector<std::tuple<int, int, double>> t;
    for (int a = 0; a < md.n; ++a) {
        t.emplace_back(arc[static_cast<std::size_t>(a)].first, a, -1.0);
        t.emplace_back(arc[static_cast<std::size_t>(a)].second, a, 1.0);
    }
    md.blocks.push_back(rowsBlock(ADMM_EQ, fromTriplets(nodes, md.n, std::move(t))));
    Block cap;
    cap.sense = ADMM_LE;
    cap.a.cols = md.n;
    for (int a = 0; a < cycle; a += 2) {
        cap.a.put(a, 1.0);
        cap.a.endRow();
        cap.rhs.push_back(xs[static_cast<std::size_t>(a)] + (chance(0.4) ? 0.0 : uniformInt(1, 10)));
    }
    md.blocks.push_back(std::move(cap));
    RowDesign node, capacity;
    node.lamLo = 0.0;
    node.lamHi = 10.0;
    capacity.keepRhs = true;
    settle(md, xs, {node, capacity}, {0.5, 4.0});
    if (negativeCycle) {
        md.expect = Expect::Unbounded;
        for (int a = cycle; a < md.n; ++a) md.c[static_cast<std::size_t>(a)] = -1.0;
    }
    return md;
}

// A diet: foods (servings, at most 8 each, as rows on x) against nutrient
// minimums and maximums; nutrients on scales from 0.1 to 1000 a serving.
Model diet(int foods, int nutrients) {
    Model md;
    md.n = foods;
    md.nonneg = true;
    std::vector<std::tuple<int, int, double>> t;
    for (int i = 0; i < nutrients; ++i) {
        const double scale = std::pow(10.0, uniform(-1.0, 3.0));
        for (int j = 0; j < foods; ++j)
            if (chance(0.7)) t.emplace_back(i, j, std::round(scale * uniform(0.05, 1.0) * 100) / 100 + 0.01);
    }
    const Csr a = fromTriplets(nutrients, foods, std::move(t));
    const int mins = nutrients - nutrients / 4;
    md.blocks.push_back(rowsBlock(ADMM_GE, rowRange(a, 0, mins)));
    md.blocks.push_back(rowsBlock(ADMM_LE, rowRange(a, mins, nutrients)));
    Block up = onColumns(ADMM_LE, foods, 0, foods, Form::OnX);
    up.rhs.assign(static_cast<std::size_t>(foods), 8.0);
    md.blocks.push_back(std::move(up));
    Vec xs = supportPoint(foods, 0.3, 0.5, 4.0);
    for (double& v : xs)
        if (v > 0 && chance(0.2)) v = 8.0;
    RowDesign ge, le, bound;
    ge.active = 0.6;
    ge.lamLo = 0.001;
    ge.lamHi = 0.05;
    le.active = 0.3;
    le.lamLo = 0.001;
    le.lamHi = 0.01;
    bound.keepRhs = true;
    bound.lamLo = 0.1;
    bound.lamHi = 1.0;
    settle(md, xs, {ge, le, bound}, {0.1, 2.0});
    return md;
}

// A blend: a batch of 100 from ingredients (== row), quality rows (>= and <=,
// dense), availabilities as rows on x.
Model blend(int ingredients, int qualities) {
    Model md;
    md.n = ingredients;
    md.nonneg = true;
    Csr sum;
    sum.cols = ingredients;
    for (int j = 0; j < ingredients; ++j) sum.put(j, 1.0);
    sum.endRow();
    Block batch = rowsBlock(ADMM_EQ, sum);
    batch.rhs = {100.0};
    md.blocks.push_back(std::move(batch));
    std::vector<std::tuple<int, int, double>> t;
    for (int i = 0; i < qualities; ++i)
        for (int j = 0; j < ingredients; ++j) t.emplace_back(i, j, std::round(uniform(0.0, 60.0) * 10) / 10);
    const Csr a = fromTriplets(qualities, ingredients, std::move(t));
    md.blocks.push_back(rowsBlock(ADMM_GE, rowRange(a, 0, qualities / 2)));
    md.blocks.push_back(rowsBlock(ADMM_LE, rowRange(a, qualities / 2, qualities)));
    // A batch of 100 in whole units from a few ingredients.
    Vec xs(static_cast<std::size_t>(ingredients), 0.0);
    int left = 100;
    for (int k = 0; k < 5 && left > 0; ++k) {
        const int j = uniformInt(0, ingredients - 1);
        const int part = k == 4 ? left : uniformInt(0, left);
        xs[static_cast<std::size_t>(j)] += part;
        left -= part;
    }
    Block avail = onColumns(ADMM_LE, ingredients, 0, ingredients, Form::OnX);
    for (int j = 0; j < ingredients; ++j)
        avail.rhs.push_back(xs[static_cast<std::size_t>(j)] > 0 && chance(0.5) ? xs[static_cast<std::size_t>(j)]
                                                                                 : xs[static_cast<std::size_t>(j)] + uniformInt(10, 80));
    md.blocks.push_back(std::move(avail));
    RowDesign batchD, q, a2;
    batchD.keepRhs = true;
    q.active = 0.4;
    q.lamLo = 0.01;
    q.lamHi = 0.1;
    a2.keepRhs = true;
    a2.lamLo = 0.1;
    a2.lamHi = 1.0;
    settle(md, xs, {batchD, q, q, a2}, {0.2, 3.0});
    return md;
}

// Production planning over periods: production p and stock s of each product
// (all nonneg), stock balance s_{t-1} + p_t - s_t == demand (opening stock in
// the first period's side), machine hours <= capacity each period, storage
// <= room each period; a fixed cost as the objective's constant.
Model production(int products, int periods) {
    Model md;
    md.nonneg = true;
    md.n = 2 * products * periods;
    md.c0 = 12345.5;
    auto p = [&](int k, int t) { return k * periods + t; };
    auto s = [&](int k, int t) { return products * periods + k * periods + t; };
    Vec xs(static_cast<std::size_t>(md.n), 0.0), hours(static_cast<std::size_t>(products)), room(static_cast<std::size_t>(products));
    for (int k = 0; k < products; ++k) {
        hours[static_cast<std::size_t>(k)] = std::round(uniform(0.1, 3.0) * 20) / 20;
        room[static_cast<std::size_t>(k)] = std::round(uniform(0.5, 2.0) * 4) / 4;
        const double opening = uniformInt(0, 30);
        double stock = opening;
        for (int t = 0; t < periods; ++t) {
            const double demand = uniformInt(20, 100);
            double made = chance(0.2) ? 0.0 : std::round(demand * uniform(0.5, 1.6));
            if (stock + made < demand) made = demand - stock;
            stock += made - demand;
            xs[static_cast<std::size_t>(p(k, t))] = made;
            xs[static_cast<std::size_t>(s(k, t))] = stock;
        }
    }
    std::vector<std::tuple<int, int, double>> bal, mach, store;
    for (int k = 0; k < products; ++k)
        for (int t = 0; t < periods; ++t) {
            const int r = k * periods + t;
            bal.emplace_back(r, p(k, t), 1.0);
            bal.emplace_back(r, s(k, t), -1.0);
            if (t > 0) bal.emplace_back(r, s(k, t - 1), 1.0);
            mach.emplace_back(t, p(k, t), hours[static_cast<std::size_t>(k)]);
            store.emplace_back(t, s(k, t), room[static_cast<std::size_t>(k)]);
        }
    md.blocks.push_back(rowsBlock(ADMM_EQ, fromTriplets(products * periods, md.n, std::move(bal))));
    md.blocks.push_back(rowsBlock(ADMM_LE, fromTriplets(periods, md.n, std::move(mach))));
    md.blocks.push_back(rowsBlock(ADMM_LE, fromTriplets(periods, md.n, std::move(store))));
    RowDesign balance, machine, storage;
    balance.eqSign = 1.0;
    balance.lamLo = 2.0;
    balance.lamHi = 10.0;
    machine.active = 0.4;
    machine.lamLo = 0.1;
    machine.lamHi = 1.0;
    storage.active = 0.3;
    storage.lamLo = 0.05;
    storage.lamHi = 0.5;
    settle(md, xs, {balance, machine, storage}, {0.2, 2.0});
    return md;
}

// Standard form S x == b, x >= 0 with about 10 entries a column near its
// place (the sparse LP of the sparse families' bench), c from duals y* and
// reduced costs s* of a half-supported x*.
Model sparseLp(int n) {
    Model md;
    md.n = n;
    md.nonneg = true;
    const int m = n / 2;
    std::mt19937 g(11);
    std::uniform_int_distribution<int> offset(-25, 25);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    std::vector<std::tuple<int, int, double>> t;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < 10; ++k) {
            const int row = std::clamp(static_cast<int>(static_cast<long long>(j) * m / n) + offset(g), 0, m - 1);
            t.emplace_back(row, j, u(g));
        }
    for (int i = 0; i < m; ++i)
        t.emplace_back(i, static_cast<int>(std::min<long long>(n - 1, static_cast<long long>(i) * n / m)), u(g));
    // The first of duplicate entries counts, as there.
    std::sort(t.begin(), t.end(), [](auto& a, auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
    t.erase(std::unique(t.begin(), t.end(), [](auto& a, auto& b) { return std::get<0>(a) == std::get<0>(b) && std::get<1>(a) == std::get<1>(b); }),
            t.end());
    md.blocks.push_back(rowsBlock(ADMM_EQ, fromTriplets(m, n, std::move(t))));
    RowDesign d;
    d.lamLo = 0.0;
    d.lamHi = 1.0;
    settle(md, supportPoint(n, 0.5, 0.5, 1.5), {d}, {0.1, 1.0});
    return md;
}

// Infeasible {S x == b, x >= 0}: a Farkas vector y with S'y > 0 and b'y < 0.
Model farkasInfeasible(int m) {
    Model md;
    md.n = 2 * m;
    md.nonneg = true;
    md.expect = Expect::Infeasible;
    Csr a = randomSparse(m, md.n, 3, [] { return signedValue(0.5, 2.0); });
    Vec y(static_cast<std::size_t>(m));
    for (double& v : y) v = signedValue(0.5, 1.5);
    // Column j's first entry sets (S'y)_j to a positive value.
    std::vector<std::vector<int>> byCol(static_cast<std::size_t>(md.n));
    for (int i = 0; i < m; ++i)
        for (int k = a.ptr[static_cast<std::size_t>(i)]; k < a.ptr[static_cast<std::size_t>(i) + 1]; ++k)
            byCol[static_cast<std::size_t>(a.col[static_cast<std::size_t>(k)])].push_back(k);
    std::vector<int> rowOf(a.col.size());
    for (int i = 0; i < m; ++i)
        for (int k = a.ptr[static_cast<std::size_t>(i)]; k < a.ptr[static_cast<std::size_t>(i) + 1]; ++k) rowOf[static_cast<std::size_t>(k)] = i;
    for (int j = 0; j < md.n; ++j) {
        const auto& ks = byCol[static_cast<std::size_t>(j)];
        if (ks.empty()) continue;
        double aty = 0;
        for (int k : ks) aty += a.val[static_cast<std::size_t>(k)] * y[static_cast<std::size_t>(rowOf[static_cast<std::size_t>(k)])];
        const int k0 = ks.front();
        a.val[static_cast<std::size_t>(k0)] += (uniform(0.2, 1.0) - aty) / y[static_cast<std::size_t>(rowOf[static_cast<std::size_t>(k0)])];
    }
    Block b = rowsBlock(ADMM_EQ, a);
    const Vec x0 = supportPoint(md.n, 1.0, 0.0, 1.0);
    double by = 0, yy = 0;
    for (int i = 0; i < m; ++i) {
        b.rhs.push_back(static_cast<double>(b.a.rowDot(i, x0)));
        by += b.rhs.back() * y[static_cast<std::size_t>(i)];
        yy += y[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
    }
    const double shift = (by + 1.0) / yy;
    for (int i = 0; i < m; ++i) b.rhs[static_cast<std::size_t>(i)] -= shift * y[static_cast<std::size_t>(i)];
    md.blocks.push_back(std::move(b));
    md.c.resize(static_cast<std::size_t>(md.n));
    for (double& c : md.c) c = uniform(-1.0, 1.0);
    return md;
}

// Unbounded {S x == b, x >= 0} holding x0, with a ray d > 0, S d = 0, c'd < 0.
Model rayUnbounded(int m) {
    Model md;
    md.n = 2 * m;
    md.nonneg = true;
    md.expect = Expect::Unbounded;
    Csr a = randomSparse(m, md.n, 3, [] { return signedValue(0.5, 2.0); });
    Vec d(static_cast<std::size_t>(md.n));
    for (double& v : d) v = uniform(0.5, 1.5);
    for (int i = 0; i < m; ++i) {
        const int k0 = a.ptr[static_cast<std::size_t>(i)];
        const long double ad = a.rowDot(i, d);
        // Make a_i'd = 0 through the row's first entry.
        a.val[static_cast<std::size_t>(k0)] -= static_cast<double>(ad) / d[static_cast<std::size_t>(a.col[static_cast<std::size_t>(k0)])];
    }
    Block b = rowsBlock(ADMM_EQ, a);
    const Vec x0 = supportPoint(md.n, 1.0, 0.0, 1.0);
    for (int i = 0; i < m; ++i) b.rhs.push_back(static_cast<double>(b.a.rowDot(i, x0)));
    md.blocks.push_back(std::move(b));
    md.c.resize(static_cast<std::size_t>(md.n));
    double cd = 0, dd = 0;
    for (int j = 0; j < md.n; ++j) {
        md.c[static_cast<std::size_t>(j)] = uniform(-1.0, 1.0);
        cd += md.c[static_cast<std::size_t>(j)] * d[static_cast<std::size_t>(j)];
        dd += d[static_cast<std::size_t>(j)] * d[static_cast<std::size_t>(j)];
    }
    const double t = (cd + 1.0) / dd;
    for (int j = 0; j < md.n; ++j) md.c[static_cast<std::size_t>(j)] -= t * d[static_cast<std::size_t>(j)];
    return md;
}

// ---- the box QP and its reference optimum -----------------------------------------

constexpr int kBand = 10;  // half band of G; P = G'G has 2 * kBand

// G as in the sparse families' bench: rows i with entries j = i-10..i+10,
// 22 on the diagonal, the rest from [-1, 1] in that order.
std::vector<Vec> bandedG(int n) {
    std::vector<Vec> g(static_cast<std::size_t>(n), Vec(2 * kBand + 1, 0.0));
    std::mt19937 r(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - kBand); j <= std::min(n - 1, i + kBand); ++j)
            g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j - i + kBand)] = i == j ? 2.0 * kBand + 2.0 : u(r);
    return g;
}

// The lower band of a symmetric matrix: low[i][k] = M(i, i - k), k = 0..w.
struct Band {
    int n = 0, w = 0;
    std::vector<double> low;
    double& at(int i, int k) { return low[static_cast<std::size_t>(i) * (w + 1) + k]; }
    double at(int i, int k) const { return low[static_cast<std::size_t>(i) * (w + 1) + k]; }
    double get(int i, int j) const { return i >= j ? (i - j <= w ? at(i, i - j) : 0.0) : (j - i <= w ? at(j, j - i) : 0.0); }
};

Band gramOf(const std::vector<Vec>& g, int n) {
    Band p{n, 2 * kBand, std::vector<double>(static_cast<std::size_t>(n) * (2 * kBand + 1), 0.0)};
    for (int i = 0; i < n; ++i)
        for (int a = std::max(0, i - kBand); a <= std::min(n - 1, i + kBand); ++a)
            for (int b = std::max(0, i - kBand); b <= a; ++b)
                p.at(a, a - b) += g[static_cast<std::size_t>(i)][static_cast<std::size_t>(a - i + kBand)] *
                                  g[static_cast<std::size_t>(i)][static_cast<std::size_t>(b - i + kBand)];
    return p;
}

Vec bandTimes(const Band& p, const Vec& x) {
    Vec y(static_cast<std::size_t>(p.n), 0.0);
    for (int i = 0; i < p.n; ++i)
        for (int k = 0; k <= std::min(p.w, i); ++k) {
            const double v = p.at(i, k);
            y[static_cast<std::size_t>(i)] += v * x[static_cast<std::size_t>(i - k)];
            if (k) y[static_cast<std::size_t>(i - k)] += v * x[static_cast<std::size_t>(i)];
        }
    return y;
}

// Solves M z = r in place, M symmetric positive definite in band form
// (banded Cholesky, M overwritten by its factor).
void bandSolve(Band m, Vec& r) {
    const int n = m.n, w = m.w;
    for (int i = 0; i < n; ++i)
        for (int k = std::min(w, i); k >= 0; --k) {
            const int j = i - k;  // L(i, j)
            double s = m.at(i, k);
            for (int l = std::max(i - w, j - w); l < j; ++l)
                if (l >= 0) s -= m.at(i, i - l) * m.at(j, j - l);
            if (k == 0) {
                if (!(s > 0)) throw std::runtime_error("the reference's system is not positive definite");
                m.at(i, 0) = std::sqrt(s);
            } else {
                m.at(i, k) = s / m.at(j, 0);
            }
        }
    for (int i = 0; i < n; ++i) {
        double s = r[static_cast<std::size_t>(i)];
        for (int k = 1; k <= std::min(w, i); ++k) s -= m.at(i, k) * r[static_cast<std::size_t>(i - k)];
        r[static_cast<std::size_t>(i)] = s / m.at(i, 0);
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = r[static_cast<std::size_t>(i)];
        for (int k = 1; k <= std::min(w, n - 1 - i); ++k) s -= m.at(i + k, k) * r[static_cast<std::size_t>(i + k)];
        r[static_cast<std::size_t>(i)] = s / m.at(i, 0);
    }
}

// The natural residual of the box QP's KKT conditions: x - clamp(x - g, -1, 1).
double boxKkt(const Vec& x, const Vec& g) {
    double r = 0;
    for (std::size_t i = 0; i < x.size(); ++i) r = std::max(r, std::fabs(x[i] - std::clamp(x[i] - g[i], -1.0, 1.0)));
    return r;
}

// min 0.5 x'Px + q'x over -1 <= x <= 1 by a primal-dual active-set
// iteration: the free coordinates solve their block of P exactly, a free
// coordinate beyond a bound joins that bound, a bound one whose gradient
// points inward leaves it. It ends with exact complementarity.
Vec boxReference(const Band& p, const Vec& q) {
    const int n = p.n;
    std::vector<signed char> state(static_cast<std::size_t>(n), 0);  // -1 at -1, 1 at 1, 0 free
    Vec x(static_cast<std::size_t>(n), 0.0);
    for (int round = 0; round < 200; ++round) {
        Band m = p;
        Vec r(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) r[static_cast<std::size_t>(i)] = -q[static_cast<std::size_t>(i)];
        // Fixed coordinates move to the right side; their rows become identity.
        for (int i = 0; i < n; ++i)
            for (int k = 1; k <= std::min(p.w, i); ++k) {
                const int j = i - k;
                const double v = p.at(i, k);
                if (state[static_cast<std::size_t>(j)] && !state[static_cast<std::size_t>(i)]) r[static_cast<std::size_t>(i)] -= v * state[static_cast<std::size_t>(j)];
                if (state[static_cast<std::size_t>(i)] && !state[static_cast<std::size_t>(j)]) r[static_cast<std::size_t>(j)] -= v * state[static_cast<std::size_t>(i)];
                if (state[static_cast<std::size_t>(i)] || state[static_cast<std::size_t>(j)]) m.at(i, k) = 0.0;
            }
        for (int i = 0; i < n; ++i)
            if (state[static_cast<std::size_t>(i)]) {
                m.at(i, 0) = 1.0;
                r[static_cast<std::size_t>(i)] = state[static_cast<std::size_t>(i)];
            }
        bandSolve(std::move(m), r);
        x = r;
        const Vec g = [&] {
            Vec v = bandTimes(p, x);
            for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] += q[static_cast<std::size_t>(i)];
            return v;
        }();
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            signed char& s = state[static_cast<std::size_t>(i)];
            const double xi = x[static_cast<std::size_t>(i)], gi = g[static_cast<std::size_t>(i)];
            const signed char next = s == 0 ? (xi < -1.0 ? -1 : xi > 1.0 ? 1 : 0)
                                   : s == -1 ? (gi < 0.0 ? 0 : -1)
                                             : (gi > 0.0 ? 0 : 1);
            changed |= next != s;
            s = next;
        }
        if (!changed) {
            if (boxKkt(x, g) > 1e-9) throw std::runtime_error("the reference stopped off the optimum");
            return x;
        }
    }
    throw std::runtime_error("the reference's active set did not settle");
}

// q = qScale sin(0.1 i): at 30 (the sparse families' data) the optimum lies
// inside the box; at 700 half of the coordinates sit on a bound.
Model boxQp(int n, double qScale) {
    Model md;
    md.n = n;
    const Band p = gramOf(bandedG(n), n);
    md.p.cols = n;
    for (int i = 0; i < n; ++i) {
        for (int j = std::max(0, i - p.w); j <= std::min(n - 1, i + p.w); ++j) {
            const double v = p.get(i, j);
            if (v != 0.0) md.p.put(j, v);
        }
        md.p.endRow();
    }
    md.c.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) md.c[static_cast<std::size_t>(i)] = std::sin(0.1 * i) * qScale;
    Block up = onColumns(ADMM_LE, n, 0, n, Form::OnX), lo = onColumns(ADMM_GE, n, 0, n, Form::OnX);
    up.rhs.assign(static_cast<std::size_t>(n), 1.0);
    lo.rhs.assign(static_cast<std::size_t>(n), -1.0);
    md.blocks.push_back(std::move(up));
    md.blocks.push_back(std::move(lo));
    const Vec x = boxReference(p, md.c);
    const Vec px = bandTimes(p, x);
    long double f = 0;
    for (int i = 0; i < n; ++i)
        f += 0.5L * x[static_cast<std::size_t>(i)] * px[static_cast<std::size_t>(i)] +
             static_cast<long double>(md.c[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    md.fstar = static_cast<double>(f);
    return md;
}

// ---- model files ------------------------------------------------------------------

// An affine map x -> A x + b read back from a model's expression tree; what
// the four files use (matrix products with x, sums, negation, scaling by a
// constant), the rest refused.
struct Affine {
    Csr a;
    Vec b;
};

struct Reader {
    const Library& lib;
    SdkModel* h;
    int n;

    Vec dense(int idx, std::vector<int>& dims) {
        int ndim = 0, d[8] = {};
        need(lib, lib.get_dense(h, idx, &ndim, d, nullptr), "admm_get_dense");
        dims.assign(d, d + ndim);
        std::size_t count = 1;
        for (int v : dims) count *= static_cast<std::size_t>(v);
        Vec v(count);
        need(lib, lib.get_dense(h, idx, &ndim, d, v.data()), "admm_get_dense");
        return v;
    }
    Csr sparse(int idx) {
        int ndim = 0, d[8] = {}, nnz = 0;
        need(lib, lib.get_sparse(h, idx, &ndim, d, &nnz, nullptr, nullptr), "admm_get_sparse");
        if (ndim != 2) throw std::runtime_error("a sparse operand that is not a matrix");
        std::vector<int64_t> flat(static_cast<std::size_t>(nnz));
        Vec v(static_cast<std::size_t>(nnz));
        need(lib, lib.get_sparse(h, idx, &ndim, d, &nnz, flat.data(), v.data()), "admm_get_sparse");
        std::vector<std::tuple<int, int, double>> t;
        for (int k = 0; k < nnz; ++k)
            t.emplace_back(static_cast<int>(flat[static_cast<std::size_t>(k)] / d[1]), static_cast<int>(flat[static_cast<std::size_t>(k)] % d[1]), v[static_cast<std::size_t>(k)]);
        return fromTriplets(d[0], d[1], std::move(t));
    }
    // A constant matrix operand of a product: sparse, dense (m, n) or a dense vector (one row).
    Csr matrix(int idx, int kind) {
        if (kind == ADMM_KIND_S) return sparse(idx);
        if (kind != ADMM_KIND_D) throw std::runtime_error("a product whose left operand is not constant");
        std::vector<int> dims;
        const Vec v = dense(idx, dims);
        const int rows = dims.size() == 2 ? dims[0] : 1, cols = dims.empty() ? 1 : dims.back();
        std::vector<std::tuple<int, int, double>> t;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                if (v[static_cast<std::size_t>(i) * cols + j] != 0.0) t.emplace_back(i, j, v[static_cast<std::size_t>(i) * cols + j]);
        return fromTriplets(rows, cols, std::move(t));
    }
    static Affine constant(Vec b, int n) {
        Affine f;
        f.a.cols = n;
        for (std::size_t i = 0; i < b.size(); ++i) f.a.endRow();
        f.b = std::move(b);
        return f;
    }
    // A scalar stretched to `rows` rows.
    static Affine widen(Affine f, int rows) {
        if (f.a.rows == rows || f.a.rows != 1) return f;
        Affine w;
        w.a.cols = f.a.cols;
        for (int i = 0; i < rows; ++i) {
            for (int k = f.a.ptr[0]; k < f.a.ptr[1]; ++k) w.a.put(f.a.col[static_cast<std::size_t>(k)], f.a.val[static_cast<std::size_t>(k)]);
            w.a.endRow();
            w.b.push_back(f.b[0]);
        }
        return w;
    }
    static Affine combine(Affine f, Affine g, double s) {
        const int rows = std::max(f.a.rows, g.a.rows);
        f = widen(std::move(f), rows);
        g = widen(std::move(g), rows);
        if (f.a.rows != g.a.rows) throw std::runtime_error("a sum of different lengths");
        std::vector<std::tuple<int, int, double>> t;
        for (int i = 0; i < rows; ++i) {
            for (int k = f.a.ptr[static_cast<std::size_t>(i)]; k < f.a.ptr[static_cast<std::size_t>(i) + 1]; ++k)
                t.emplace_back(i, f.a.col[static_cast<std::size_t>(k)], f.a.val[static_cast<std::size_t>(k)]);
            for (int k = g.a.ptr[static_cast<std::size_t>(i)]; k < g.a.ptr[static_cast<std::size_t>(i) + 1]; ++k)
                t.emplace_back(i, g.a.col[static_cast<std::size_t>(k)], s * g.a.val[static_cast<std::size_t>(k)]);
            f.b[static_cast<std::size_t>(i)] += s * g.b[static_cast<std::size_t>(i)];
        }
        f.a = fromTriplets(rows, f.a.cols, std::move(t));
        return f;
    }
    Affine of(int idx, int kind) {
        if (kind == ADMM_KIND_V) {
            if (idx != 0) throw std::runtime_error("more than one variable");
            Block id = onColumns(ADMM_EQ, n, 0, n, Form::OnX);
            return {std::move(id.a), Vec(static_cast<std::size_t>(n), 0.0)};
        }
        if (kind == ADMM_KIND_D) {
            std::vector<int> dims;
            return constant(dense(idx, dims), n);
        }
        if (kind != ADMM_KIND_E) throw std::runtime_error("an operand of kind " + std::to_string(kind));
        int opr = 0, ndim = 0, dims[8] = {}, nargs = 0, feature = 0;
        need(lib, lib.get_expr(h, idx, &opr, &ndim, dims, &nargs, nullptr, nullptr, &feature), "admm_get_expr");
        std::vector<int> ai(static_cast<std::size_t>(nargs)), ak(static_cast<std::size_t>(nargs));
        need(lib, lib.get_expr(h, idx, &opr, &ndim, dims, &nargs, ai.data(), ak.data(), &feature), "admm_get_expr");
        switch (opr) {
            case ADMM_OP_NOP: return of(ai[0], ak[0]);
            case ADMM_OP_NEG: return combine(constant(Vec(1, 0.0), n), of(ai[0], ak[0]), -1.0);
            case ADMM_OP_ADD: return combine(of(ai[0], ak[0]), of(ai[1], ak[1]), 1.0);
            case ADMM_OP_SUB: return combine(of(ai[0], ak[0]), of(ai[1], ak[1]), -1.0);
            case ADMM_OP_MUL: {
                if (ak[0] != ADMM_KIND_D) throw std::runtime_error("a product with a non-constant left factor");
                std::vector<int> dd;
                const Vec s = dense(ai[0], dd);
                Affine f = of(ai[1], ak[1]);
                if (s.size() != 1 && static_cast<int>(s.size()) != f.a.rows) throw std::runtime_error("a scaling of another length");
                for (int i = 0; i < f.a.rows; ++i) {
                    const double si = s.size() == 1 ? s[0] : s[static_cast<std::size_t>(i)];
                    for (int k = f.a.ptr[static_cast<std::size_t>(i)]; k < f.a.ptr[static_cast<std::size_t>(i) + 1]; ++k) f.a.val[static_cast<std::size_t>(k)] *= si;
                    f.b[static_cast<std::size_t>(i)] *= si;
                }
                return f;
            }
            case ADMM_OP_MML: {
                const Csr m = matrix(ai[0], ak[0]);
                const Affine g = of(ai[1], ak[1]);
                if (m.cols != g.a.rows) throw std::runtime_error("a matrix product of mismatched shapes");
                std::vector<std::tuple<int, int, double>> t;
                Vec b(static_cast<std::size_t>(m.rows), 0.0);
                for (int i = 0; i < m.rows; ++i)
                    for (int k = m.ptr[static_cast<std::size_t>(i)]; k < m.ptr[static_cast<std::size_t>(i) + 1]; ++k) {
                        const int r = m.col[static_cast<std::size_t>(k)];
                        const double v = m.val[static_cast<std::size_t>(k)];
                        for (int l = g.a.ptr[static_cast<std::size_t>(r)]; l < g.a.ptr[static_cast<std::size_t>(r) + 1]; ++l)
                            t.emplace_back(i, g.a.col[static_cast<std::size_t>(l)], v * g.a.val[static_cast<std::size_t>(l)]);
                        b[static_cast<std::size_t>(i)] += v * g.b[static_cast<std::size_t>(r)];
                    }
                return {fromTriplets(m.rows, n, std::move(t)), std::move(b)};
            }
            default: throw std::runtime_error("an expression with operator " + std::to_string(opr));
        }
    }
};

struct FileLp {
    const char* file;
    double optimum;  // HiGHS's, from the folder's README
};
constexpr FileLp kFileLps[] = {{"food.admm.gz", 107842.59259259261},
                               {"powplant.admm.gz", 197528.8},
                               {"stigler.admm.gz", 0.10866227820675683},
                               {"forestmgt_dbf.admm.gz", 10174643.185170107}};

// The LP of a model file as data, read through the library: the variable,
// the objective and every constraint as rows lhs - rhs against a side.
Model fromFile(const Library& lib, const std::string& path, double optimum) {
    Model md;
    md.file = path;
    md.fstar = optimum;
    SdkModel* h = nullptr;
    const int created = lib.create(&h, "read", nullptr, nullptr);
    try {
        need(lib, created, "admm_create");
        need(lib, lib.model_read(h, path.c_str()), "admm_model_read");
        int ndim = 0, dims[8] = {}, attr = 0;
        const char* name = nullptr;
        need(lib, lib.get_var(h, 0, &ndim, dims, &name, &attr), "admm_get_var");
        if (ndim != 1) throw std::runtime_error("the variable is not a vector");
        md.n = dims[0];
        md.nonneg = (attr & ADMM_ATTR_NONNEG) != 0;
        if (attr & ~ADMM_ATTR_NONNEG) throw std::runtime_error("a variable attribute other than nonneg");
        Reader rd{lib, h, md.n};
        int obj = -1;
        need(lib, lib.get_objective(h, &obj), "admm_get_objective");
        const Affine f = rd.of(obj, ADMM_KIND_E);
        if (f.a.rows != 1) throw std::runtime_error("the objective is not a scalar");
        md.c.assign(static_cast<std::size_t>(md.n), 0.0);
        for (int k = 0; k < f.a.ptr[1]; ++k) md.c[static_cast<std::size_t>(f.a.col[static_cast<std::size_t>(k)])] = f.a.val[static_cast<std::size_t>(k)];
        md.c0 = f.b[0];
        md.minimize = lib.is_minsense(h) != 0;
        int count = 0;
        need(lib, lib.get_int_attr(h, "numconstrs", &count), "admm_get_int_attr");
        for (int i = 0; i < count; ++i) {
            int li = 0, lk = 0, sense = 0, ri = 0, rk = 0;
            need(lib, lib.get_constr(h, i, &li, &lk, &sense, &ri, &rk), "admm_get_constr");
            if (sense != ADMM_LE && sense != ADMM_EQ && sense != ADMM_GE) throw std::runtime_error("a matrix constraint");
            const Affine g = Reader::combine(rd.of(li, lk), rd.of(ri, rk), -1.0);
            Block b;
            b.sense = sense;
            b.a = g.a;
            for (double v : g.b) b.rhs.push_back(-v);
            md.blocks.push_back(std::move(b));
        }
    } catch (const std::exception& e) {
        md.error = e.what();
    }
    lib.destroy(h);
    return md;
}

// ---- building, running, judging ---------------------------------------------------

struct Setting {
    const char* name;
    int maxIter;       // 0: the library's default
    double threshold;  // the three termination thresholds; 0: defaults
    bool boxAndSparseOnly;
};
constexpr Setting kDefault{"default", 0, 0.0, false}, kLong{"1e5", 100000, 1e-7, false}, kStop4{"stop4", 200000, 1e-4, true};

// Writes the model through the C interface as a user would.
struct Builder {
    const Library& lib;
    SdkModel* h;

    void need(int code, const char* what) const { ::need(lib, code, what); }
    int dense(const Vec& v) const {
        int dims[1] = {static_cast<int>(v.size())}, idx = -1;
        need(lib.add_dense(h, 1, dims, v.data(), &idx), "admm_add_dense");
        return idx;
    }
    int scalar(double v) const {
        int dims[1] = {1}, idx = -1;
        need(lib.add_dense(h, 0, dims, &v, &idx), "admm_add_dense");
        return idx;
    }
    int sparse(const Csr& a) const {
        std::vector<int64_t> flat;
        flat.reserve(a.col.size());
        for (int i = 0; i < a.rows; ++i)
            for (int k = a.ptr[static_cast<std::size_t>(i)]; k < a.ptr[static_cast<std::size_t>(i) + 1]; ++k)
                flat.push_back(static_cast<int64_t>(i) * a.cols + a.col[static_cast<std::size_t>(k)]);
        int dims[2] = {a.rows, a.cols}, idx = -1;
        need(lib.add_sparse(h, 2, dims, static_cast<int>(flat.size()), flat.data(), a.val.data(), &idx), "admm_add_sparse");
        return idx;
    }
    int expr(decltype(&admm_add_expr_add) f, const char* what, int a, int ka, int b, int kb) const {
        int idx = -1;
        need(f(h, a, ka, b, kb, &idx), what);
        return idx;
    }

    void build(const Model& m) const {
        int x = -1, dims[1] = {m.n};
        need(lib.add_var(h, 1, dims, "x", m.nonneg ? ADMM_ATTR_NONNEG : 0, &x), "admm_add_var");
        constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D, S = ADMM_KIND_S;
        int obj = expr(lib.add_expr_matmul, "admm_add_expr_matmul", dense(m.c), D, x, V);
        if (m.boxQp()) {
            int xt = -1;
            need(lib.add_expr_trans(h, x, V, &xt), "admm_add_expr_trans");
            const int xtp = expr(lib.add_expr_matmul, "admm_add_expr_matmul", xt, E, sparse(m.p), S);
            const int xpx = expr(lib.add_expr_matmul, "admm_add_expr_matmul", xtp, E, x, V);
            const int half = expr(lib.add_expr_mul, "admm_add_expr_mul", scalar(0.5), D, xpx, E);
            obj = expr(lib.add_expr_add, "admm_add_expr_add", half, E, obj, E);
        }
        if (m.c0 != 0.0) obj = expr(lib.add_expr_add, "admm_add_expr_add", obj, E, scalar(m.c0), D);
        need(lib.set_objective(h, obj), "admm_set_objective");
        lib.set_minsense(h, m.minimize ? 1 : 0);
        for (const Block& b : m.blocks) {
            int lhs = x, kind = V;
            if (b.form == Form::Rows) {
                lhs = expr(lib.add_expr_matmul, "admm_add_expr_matmul", sparse(b.a), S, x, V);
                kind = E;
            } else if (b.form == Form::Slice) {
                const int start[1] = {b.from}, stop[1] = {b.from + b.a.rows}, step[1] = {1};
                need(lib.add_expr_slice(h, x, V, 1, start, stop, step, &lhs), "admm_add_expr_slice");
                kind = E;
            }
            int c = -1;
            need(lib.add_constr(h, lhs, kind, b.sense, dense(b.rhs), D, &c), "admm_add_constr");
        }
    }
};

struct Outcome {
    std::string error;  // a build or read failure
    int status = -1, iterations = -1;
    double seconds = 0, objErr = INFINITY, violation = INFINITY, kkt = NAN;
    bool pass = false;
};

// From x alone: the objective's error against f*, the largest violation of a
// row or bound relative to its own side (the nonneg attribute's side is 0),
// and for the box QP the KKT residual relative to max(1, |q|).
void judge(const Model& m, const Vec& x, Outcome& o) {
    long double f = m.c0;
    for (int j = 0; j < m.n; ++j) f += static_cast<long double>(m.c[static_cast<std::size_t>(j)]) * x[static_cast<std::size_t>(j)];
    Vec px;
    if (m.boxQp()) {
        px.resize(static_cast<std::size_t>(m.n));
        for (int i = 0; i < m.n; ++i) {
            px[static_cast<std::size_t>(i)] = static_cast<double>(m.p.rowDot(i, x));
            f += 0.5L * x[static_cast<std::size_t>(i)] * px[static_cast<std::size_t>(i)];
        }
    }
    o.objErr = std::fabs(static_cast<double>(f) - m.fstar) / std::max(1.0, std::fabs(m.fstar));
    double v = 0;
    for (const Block& b : m.blocks)
        for (int i = 0; i < b.a.rows; ++i) {
            const double r = b.rhs[static_cast<std::size_t>(i)], ax = static_cast<double>(b.a.rowDot(i, x));
            const double off = b.sense == ADMM_EQ ? std::fabs(ax - r) : b.sense == ADMM_LE ? ax - r : r - ax;
            v = std::max(v, off / std::max(1.0, std::fabs(r)));
        }
    if (m.nonneg)
        for (double e : x) v = std::max(v, -e);
    for (double e : x)
        if (!std::isfinite(e)) v = INFINITY;
    o.violation = v;
    if (m.boxQp()) {
        double qmax = 1.0;
        for (double q : m.c) qmax = std::max(qmax, std::fabs(q));
        for (int i = 0; i < m.n; ++i) px[static_cast<std::size_t>(i)] += m.c[static_cast<std::size_t>(i)];
        o.kkt = boxKkt(x, px) / qmax;
    }
    if (!std::isfinite(o.objErr)) o.objErr = INFINITY;
    o.pass = o.objErr <= 1e-4 && o.violation <= 1e-4 && (!m.boxQp() || o.kkt <= 1e-4);
}

double timeLimit = 0;  // seconds; 0: the library's default
bool verbose = false;

Outcome run(const Library& lib, const Model& m, const Setting& s) {
    Outcome o;
    if (!m.error.empty()) {
        o.error = m.error;
        return o;
    }
    SdkModel* h = nullptr;
    const int created = lib.create(&h, m.name.c_str(), nullptr, nullptr);
    try {
        Builder b{lib, h};
        b.need(created, "admm_create");
        if (!m.file.empty()) b.need(lib.model_read(h, m.file.c_str()), "admm_model_read");
        else b.build(m);
        if (!verbose) b.need(lib.set_int_opt(h, "solver_verbosity_level", 3), "admm_set_int_opt");
        if (s.maxIter) b.need(lib.set_int_opt(h, "admm_max_iteration", s.maxIter), "admm_set_int_opt");
        if (s.threshold > 0)
            for (const char* name : {"termination_absolute_error_threshold", "termination_relative_error_threshold",
                                     "termination_relative_primal_dual_gap"})
                b.need(lib.set_double_opt(h, name, s.threshold), "admm_set_double_opt");
        if (timeLimit > 0) b.need(lib.set_double_opt(h, "solver_max_time_limit", timeLimit), "admm_set_double_opt");
        if (lib.underTest) b.need(bench::applyOptionOverrides(lib, h), "--set");
        const char* msg = nullptr;
        // What the solver prints goes to standard error, beside the table.
        std::fflush(stdout);
        const int saved = dup(1);
        if (saved >= 0) dup2(2, 1);
        const auto t0 = std::chrono::steady_clock::now();
        const int code = lib.optimize(h, nullptr, nullptr, nullptr, &msg);
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
        if (lib.get_int_attr(h, "status", &o.status) != ADMM_OKAY) o.status = -1;
        if (lib.get_int_attr(h, "numiters", &o.iterations) != ADMM_OKAY) o.iterations = -1;
        if (code != ADMM_OKAY && verbose)
            std::fprintf(stderr, "%s: admm_optimize: %s %s\n", m.name.c_str(), lib.explain_err(code), msg ? msg : "");
        Vec x(static_cast<std::size_t>(m.n), NAN);
        if (lib.get_var_solution(h, 0, x.data()) == ADMM_OKAY) judge(m, x, o);
        if (m.expect != Expect::Optimum) {
            o.objErr = o.violation = NAN;  // no optimum to hold x against
            o.pass = o.status == (m.expect == Expect::Infeasible ? 2 : 3);
        }
    } catch (const std::exception& e) {
        o.error = e.what();
        o.pass = false;
    }
    lib.destroy(h);
    return o;
}

// ---- the table of models ------------------------------------------------------------

enum class Kind { Lp, BoxQp, SparseLp, File };

struct Entry {
    std::string name;
    Kind kind;
    std::function<Model()> make;
};

std::string lpDir = REAL_LP_BENCH_DATA_DIR;

std::vector<Entry> entries(const Library& reader) {
    std::vector<Entry> e;
    auto add = [&](std::string name, std::function<Model()> f, Kind k = Kind::Lp) { e.push_back({std::move(name), k, std::move(f)}); };
    for (int m : {12, 150, 2500}) add("scaled_rows_" + std::to_string(m), [m] { return scaledRows(m); });
    for (int n : {16, 400, 4000}) add("mixed_blocks_" + std::to_string(n), [n] { return mixedBlocks(n); });
    for (int n : {16, 320, 2400}) add("free_fixed_bounded_" + std::to_string(n), [n] { return freeFixedBounded(n); });
    for (int n : {24, 600}) add("large_optimum_" + std::to_string(n), [n] { return largeOptimum(n); });
    add("large_free_objective_36", [] { return largeFreeObjective(36); });
    for (int n : {30, 800}) add("degenerate_" + std::to_string(n), [n] { return degenerate(n); });
    add("transport_4x6", [] { return transportation(4, 6, false); });
    add("transport_30x50", [] { return transportation(30, 50, true); });
    add("transport_80x120", [] { return transportation(80, 120, false); });
    add("min_cost_flow_20", [] { return minCostFlow(20, 60); });
    add("min_cost_flow_1200", [] { return minCostFlow(1200, 5000); });
    add("diet_40x14", [] { return diet(40, 14); });
    add("blend_20x8", [] { return blend(20, 8); });
    add("production_3x6", [] { return production(3, 6); });
    add("production_20x52", [] { return production(20, 52); });
    add("production_40x100", [] { return production(40, 100); });
    for (int n : {1000, 10000, 100000})
        add("box_qp_" + std::to_string(n), [n] { return boxQp(n, 30.0); }, Kind::BoxQp);
    for (int n : {1000, 10000, 100000})
        add("box_qp_active_" + std::to_string(n), [n] { return boxQp(n, 700.0); }, Kind::BoxQp);
    add("sparse_lp_1000", [] { return sparseLp(1000); }, Kind::SparseLp);
    for (const FileLp& f : kFileLps) {
        std::string name = f.file;
        name = "file_" + name.substr(0, name.find('.'));
        const std::string path = lpDir + "/" + f.file;
        const double opt = f.optimum;
        add(name, [&reader, path, opt] { return fromFile(reader, path, opt); }, Kind::File);
    }
    add("infeasible_farkas_40", [] { return farkasInfeasible(40); });
    add("infeasible_transport_10x15", [] { return transportation(10, 15, false, true); });
    add("unbounded_ray_40", [] { return rayUnbounded(40); });
    add("unbounded_flow_cycle_50", [] { return minCostFlow(50, 150, true); });
    return e;
}

// The model as plain text, for a check of f* by another LP solver: a line
// "n nonneg minimize c0 f* expect blocks", the line of c, then each block as
// "sense rows nnz", its entries "row column value" a line, and its sides.
void dump(const Model& m, const std::string& dir) {
    const std::string path = dir + "/" + m.name + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "%d %d %d %.17g %.17g %d %zu\n", m.n, m.nonneg, m.minimize, m.c0, m.fstar, static_cast<int>(m.expect),
                 m.blocks.size());
    for (double v : m.c) std::fprintf(f, "%.17g ", v);
    std::fprintf(f, "\n");
    for (const Block& b : m.blocks) {
        std::fprintf(f, "%d %d %lld\n", b.sense, b.a.rows, b.a.nnz());
        for (int i = 0; i < b.a.rows; ++i)
            for (int k = b.a.ptr[static_cast<std::size_t>(i)]; k < b.a.ptr[static_cast<std::size_t>(i) + 1]; ++k)
                std::fprintf(f, "%d %d %.17g\n", i, b.a.col[static_cast<std::size_t>(k)], b.a.val[static_cast<std::size_t>(k)]);
        for (double v : b.rhs) std::fprintf(f, "%.17g ", v);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

// The model as the library stores it, for admm_solve.
void writeModel(const Library& lib, const Model& m, const std::string& dir) {
    if (!m.file.empty() || !m.error.empty()) return;
    SdkModel* h = nullptr;
    const int created = lib.create(&h, m.name.c_str(), nullptr, nullptr);
    try {
        Builder b{lib, h};
        b.need(created, "admm_create");
        b.build(m);
        b.need(lib.model_write(h, (dir + "/" + m.name + ".admm.gz").c_str()), "admm_model_write");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", m.name.c_str(), e.what());
    }
    lib.destroy(h);
}

Model makeModel(const Entry& e) {
    Model m;
    try {
        seedFor(e.name);
        m = e.make();
    } catch (const std::exception& ex) {
        m.error = std::string("generator: ") + ex.what();
    }
    m.name = e.name;
    return m;
}

// ---- the report -------------------------------------------------------------------

struct Tally {
    int models = 0, pass = 0, status8 = 0, falseCertificate = 0, optimalButOff = 0;
};

std::string fmtErr(double v) {
    char buf[32];
    if (std::isnan(v)) return "-";
    if (std::isinf(v)) return "inf";
    std::snprintf(buf, sizeof buf, "%.1e", v);
    return buf;
}

constexpr const char* kCell = " | %2s %6s %8s %8s %8s %4s";

void printCell(const Outcome& o) {
    if (!o.error.empty()) {
        std::printf(" | %-41.41s", ("failed: " + o.error).c_str());
        return;
    }
    char it[16], t[16];
    std::snprintf(it, sizeof it, "%d", o.iterations);
    std::snprintf(t, sizeof t, "%.3f", o.seconds);
    std::printf(kCell, std::to_string(o.status).c_str(), it, t, fmtErr(o.objErr).c_str(), fmtErr(o.violation).c_str(),
                o.pass ? "yes" : "no");
}

void printHeader(const std::vector<Library>& libs) {
    std::printf("%-27s %-7s %12s %8s", "", "", "", "");
    for (const Library& l : libs) std::printf(" | %-41s", l.label.c_str());
    std::printf("\n%-27s %-7s %12s %8s", "model", "setting", "rows x cols", "nnz");
    for (std::size_t i = 0; i < libs.size(); ++i) std::printf(kCell, "st", "iters", "time s", "obj err", "viol", "pass");
    std::printf("\n");
}

struct Detection {
    std::string model, setting;
    std::vector<Outcome> outcomes;
};

}  // namespace

int main(int argc, char** argv) {
    std::string library, reference, only, settings = "all", dumpDir;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* key) -> const char* {
            const std::size_t k = std::strlen(key);
            return a.compare(0, k, key) == 0 ? argv[i] + k : nullptr;
        };
        if (const char* v = value("--library=")) library = v;
        else if (const char* v = value("--reference=")) reference = v;
        else if (const char* v = value("--only=")) only = v;
        else if (const char* v = value("--set="); v && bench::addOptionOverride(v)) continue;
        else if (const char* v = value("--settings=")) settings = v;
        else if (const char* v = value("--lp-dir=")) lpDir = v;
        else if (const char* v = value("--time-limit=")) timeLimit = std::atof(v);
        else if (const char* v = value("--dump=")) dumpDir = v;
        else if (a == "--quick") settings = "default";
        else if (a == "--verbose") verbose = true;
        else if (a == "--list") list = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--library=PATH] [--reference=PATH] [--only=SUBSTRING] "
                         "[--settings=default|long|stop4|both|all] [--quick] [--set=OPTION=VALUE ...] [--lp-dir=DIR] [--time-limit=S] [--verbose] [--list] "
                         "[--dump=DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (library.empty()) {
#ifdef REAL_LP_BENCH_LIBRARY
        library = REAL_LP_BENCH_LIBRARY;
#endif
        if (library.empty() || access(library.c_str(), R_OK) != 0) {
            // Beside the executable's folder: build/bench/.. holds libadmm.so.
            char self[4096];
            const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
            std::string dir = len > 0 ? std::string(self, static_cast<std::size_t>(len)) : std::string(argv[0]);
            dir = dir.substr(0, dir.find_last_of('/'));
            library = dir + "/../libadmm.so";
        }
    }
    std::vector<Library> libs;
    if (!reference.empty()) libs.push_back({reference, "before"});
    libs.push_back({library, reference.empty() ? "library" : "after"});
    libs.back().underTest = true;
    for (Library& l : libs) {
        std::string error;
        if (!load(l, error)) {
            std::fprintf(stderr, "cannot load %s: %s\n", l.path.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s: %s\n", l.label.c_str(), l.path.c_str());
    }
    std::vector<Setting> runSettings;
    const bool all = settings == "all", both = settings == "both" || all;
    if (both || settings.find("default") != std::string::npos) runSettings.push_back(kDefault);
    if (both || settings.find("long") != std::string::npos) runSettings.push_back(kLong);
    if (all || settings.find("stop4") != std::string::npos) runSettings.push_back(kStop4);
    if (runSettings.empty()) {
        std::fprintf(stderr, "unknown --settings=%s\n", settings.c_str());
        return 2;
    }
    std::vector<Entry> table = entries(libs.back());
    if (list) {
        for (const Entry& e : table) std::printf("%s\n", e.name.c_str());
        return 0;
    }
    if (!dumpDir.empty()) {
        int written = 0;
        for (const Entry& e : table) {
            if (!only.empty() && e.name.find(only) == std::string::npos) continue;
            const Model m = makeModel(e);
            if (!m.error.empty()) std::fprintf(stderr, "%s: %s\n", e.name.c_str(), m.error.c_str());
            if (!m.boxQp() && m.error.empty()) dump(m, dumpDir);
            writeModel(libs.back(), m, dumpDir);
            ++written;
        }
        std::printf("wrote %d models to %s\n", written, dumpDir.c_str());
        return 0;
    }
    std::printf("settings: default = the options as they come; 1e5 = admm_max_iteration 100000 and "
                "termination_absolute_error_threshold, termination_relative_error_threshold, "
                "termination_relative_primal_dual_gap 1e-7; stop4 = those three at 1e-4 and admm_max_iteration 200000 "
                "(box QPs and the sparse LP); solver_verbosity_level 3 in all\n");
    std::printf("pass: |f(x) - f*| / max(1, |f*|) <= 1e-4 and every row and bound off by at most 1e-4 of max(1, |side|) "
                "(box QP: also the KKT residual / max(1, |q|)); infeasible / unbounded models: status 2 / 3\n\n");
    printHeader(libs);
    std::vector<std::vector<Tally>> tally(runSettings.size(), std::vector<Tally>(libs.size()));
    std::vector<Detection> detections;
    struct Stop4Row {
        std::string model;
        std::vector<Outcome> o;
    };
    std::vector<Stop4Row> stop4;
    for (const Entry& e : table) {
        if (!only.empty() && e.name.find(only) == std::string::npos) continue;
        const bool special = e.kind == Kind::BoxQp || e.kind == Kind::SparseLp;
        bool wanted = false;
        for (const Setting& s : runSettings) wanted |= !s.boxAndSparseOnly || special;
        if (!wanted) continue;
        const Model m = makeModel(e);
        char shape[32];
        std::snprintf(shape, sizeof shape, "%d x %d", m.rows(), m.n);
        for (std::size_t si = 0; si < runSettings.size(); ++si) {
            const Setting& s = runSettings[si];
            if (s.boxAndSparseOnly && !special) continue;
            std::printf("%-27s %-7s %12s %8lld", e.name.c_str(), s.name, shape, m.nnz());
            std::fflush(stdout);
            std::vector<Outcome> row;
            for (std::size_t li = 0; li < libs.size(); ++li) {
                const Outcome o = run(libs[li], m, s);
                printCell(o);
                std::fflush(stdout);
                row.push_back(o);
                Tally& t = tally[si][li];
                ++t.models;
                t.pass += o.pass;
                t.status8 += o.status == 8;
                t.falseCertificate += m.expect == Expect::Optimum && (o.status == 2 || o.status == 3);
                t.optimalButOff += o.status == 1 && !o.pass;
            }
            std::printf("\n");
            if (m.boxQp()) {
                std::printf("%-27s %-7s %21s", "", "", "kkt residual / max(1,|q|):");
                for (const Outcome& o : row) std::printf(" | %-41s", fmtErr(o.kkt).c_str());
                std::printf("\n");
            }
            if (m.expect != Expect::Optimum) detections.push_back({e.name, s.name, row});
            if (s.boxAndSparseOnly) stop4.push_back({e.name, row});
        }
    }
    std::printf("\ntotals (passes of models run):\n");
    for (std::size_t si = 0; si < runSettings.size(); ++si)
        for (std::size_t li = 0; li < libs.size(); ++li) {
            const Tally& t = tally[si][li];
            std::printf("  %-7s %-8s pass %d of %d, status 8: %d, bounded model reported infeasible or unbounded: %d, "
                        "status 1 failing the judge: %d\n",
                        runSettings[si].name, libs[li].label.c_str(), t.pass, t.models, t.status8, t.falseCertificate,
                        t.optimalButOff);
        }
    if (!detections.empty()) {
        std::printf("\ninfeasible and unbounded models: status at iterations\n");
        for (const Detection& d : detections) {
            std::printf("  %-27s %-7s", d.model.c_str(), d.setting.c_str());
            for (std::size_t li = 0; li < libs.size(); ++li)
                std::printf("  %s: status %d at %d", libs[li].label.c_str(), d.outcomes[li].status, d.outcomes[li].iterations);
            std::printf("\n");
        }
    }
    if (!stop4.empty()) {
        std::printf("\nthresholds 1e-4 (targets: box QP within 50 iterations, sparse LP within 200000): iterations at the stop\n");
        for (const Stop4Row& r : stop4) {
            std::printf("  %-27s", r.model.c_str());
            for (std::size_t li = 0; li < libs.size(); ++li)
                std::printf("  %s: status %d at %d (%s)", libs[li].label.c_str(), r.o[li].status, r.o[li].iterations,
                            r.o[li].pass ? "pass" : "fail");
            std::printf("\n");
        }
    }
    return 0;
}
