// Sparse data through the whole run: a model whose data are sparse needs
// memory in proportion to its entries (a child process under an address-space
// limit solves it), and the same model with its data dense gives the same
// solution. References are computed here: forward substitution for the
// bidiagonal least-squares models, the clipped closed form for the box.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "admm.h"
#include "support/ChildRun.h"
#include "support/Sanitizers.h"

namespace sparse_data_test {

namespace {

using zq::support::kSanitized;

constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D, S = ADMM_KIND_S;

// S = 2 I - (subdiagonal ones): lower bidiagonal, n x n.
struct Bidiagonal {
    int n;
    std::vector<int64_t> flat;
    std::vector<double> values;
    explicit Bidiagonal(int n) : n(n) {
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                flat.push_back(static_cast<int64_t>(i) * n + i - 1);
                values.push_back(-1.0);
            }
            flat.push_back(static_cast<int64_t>(i) * n + i);
            values.push_back(2.0);
        }
    }
    // S^-1 b by forward substitution.
    std::vector<double> solve(const std::vector<double>& b) const {
        std::vector<double> x(b.size());
        for (std::size_t i = 0; i < b.size(); ++i) x[i] = (b[i] + (i ? x[i - 1] : 0.0)) / 2.0;
        return x;
    }
};

std::vector<double> rhsOf(int n) {
    std::vector<double> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = std::sin(0.37 * i) + 0.5;
    return b;
}

int addData(SdkModel* h, const Bidiagonal& s, bool dense) {
    int dims[2] = {s.n, s.n}, idx = -1;
    if (!dense) {
        EXPECT_EQ(admm_add_sparse(h, 2, dims, static_cast<int>(s.flat.size()), s.flat.data(), s.values.data(), &idx),
                  ADMM_OKAY);
        return idx;
    }
    std::vector<double> all(static_cast<std::size_t>(s.n) * s.n, 0.0);
    for (std::size_t k = 0; k < s.flat.size(); ++k) all[static_cast<std::size_t>(s.flat[k])] = s.values[k];
    EXPECT_EQ(admm_add_dense(h, 2, dims, all.data(), &idx), ADMM_OKAY);
    return idx;
}

int vec(SdkModel* h, const std::vector<double>& v) {
    int dims[1] = {static_cast<int>(v.size())}, idx = -1;
    EXPECT_EQ(admm_add_dense(h, 1, dims, v.data(), &idx), ADMM_OKAY);
    return idx;
}

int expr2(int (*f)(SdkModel*, int, int, int, int, int*), SdkModel* h, int a, int ka, int b, int kb) {
    int i = -1;
    EXPECT_EQ(f(h, a, ka, b, kb, &i), ADMM_OKAY);
    return i;
}

int fun1(SdkModel* h, int code, int a, int ka) {
    int i = -1;
    EXPECT_EQ(admm_add_unary_fun(h, code, a, ka, &i), ADMM_OKAY);
    return i;
}

// One model of the table: built over S stored sparse or dense, with the
// reference solution it must reach.
struct Case {
    const char* name;
    // Builds the model on h over variable x (n entries); returns the reference.
    std::vector<double> (*build)(SdkModel* h, int x, const Bidiagonal& s, bool dense);
};

// min sum(square(S x - b)): x = S^-1 b.
std::vector<double> leastSquares(SdkModel* h, int x, const Bidiagonal& s, bool dense) {
    const std::vector<double> b = rhsOf(s.n);
    const int sx = expr2(admm_add_expr_matmul, h, addData(h, s, dense), dense ? D : S, x, V);
    EXPECT_EQ(admm_set_objective(h, fun1(h, 111, fun1(h, 109, expr2(admm_add_expr_sub, h, sx, E, vec(h, b), D), E), E)),
              ADMM_OKAY);
    return s.solve(b);
}

// min sum(square(x - b)) s.t. S x <= S c, with c - b = d, d_i = 1 for even
// i and 1/2 for odd i: (S d)_i = 2 d_i - d_{i-1} is 0 at odd rows and
// positive elsewhere, so b is feasible with the odd rows active: x = b.
std::vector<double> constrainedAtB(SdkModel* h, int x, const Bidiagonal& s, bool dense) {
    std::vector<double> b = rhsOf(s.n), c(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) c[i] = b[i] + (i % 2 == 0 ? 1.0 : 0.5);
    std::vector<double> sc(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) sc[i] = 2.0 * c[i] - (i ? c[i - 1] : 0.0);
    const int sx = expr2(admm_add_expr_matmul, h, addData(h, s, dense), dense ? D : S, x, V);
    int ci = -1;
    EXPECT_EQ(admm_add_constr(h, sx, E, ADMM_LE, vec(h, sc), D, &ci), ADMM_OKAY);
    EXPECT_EQ(admm_set_objective(h, fun1(h, 111, fun1(h, 109, expr2(admm_add_expr_sub, h, x, V, vec(h, b), D), E), E)),
              ADMM_OKAY);
    return b;
}

// S of n/2 x n with 8 entries a column at rows drawn anywhere (plus one a
// row), whose normal matrix S'S has an almost full factor under any
// ordering. min sum(square(x - d)) s.t. S x == b, x >= 0, with d chosen so
// that x* (every fourth entry positive, the rest 0) meets the optimality
// conditions with multipliers y* of the rows and s* >= 0 of the bounds:
// 2 (x* - d) = S'y* + s*, s* = 0 on x*'s support and 1 elsewhere; the
// objective is strictly convex, so x* is the solution.
std::vector<double> spreadRowsQp(SdkModel* h, int x, const Bidiagonal& shape, bool dense) {
    const int n = shape.n, m = n / 2;
    std::vector<int64_t> flat;
    std::vector<double> values;
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    std::vector<std::vector<std::pair<int, double>>> columns(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < 8; ++k)
            columns[static_cast<std::size_t>(j)].emplace_back(static_cast<int>(next() % m), 0.5 + double(next() % 1000) / 1000);
    for (int i = 0; i < m; ++i) columns[static_cast<std::size_t>(2 * i)].emplace_back(i, 1.0);
    std::vector<double> xs(static_cast<std::size_t>(n), 0.0), y(static_cast<std::size_t>(m)), b(static_cast<std::size_t>(m), 0.0),
        d(static_cast<std::size_t>(n));
    for (int i = 0; i < m; ++i) y[static_cast<std::size_t>(i)] = std::cos(0.3 * i);
    for (int j = 0; j < n; j += 4) xs[static_cast<std::size_t>(j)] = 1.0 + 0.5 * std::sin(0.1 * j);
    for (int j = 0; j < n; ++j) {
        double sty = 0.0;
        for (const auto& [r, v] : columns[static_cast<std::size_t>(j)]) {
            b[static_cast<std::size_t>(r)] += v * xs[static_cast<std::size_t>(j)];
            sty += v * y[static_cast<std::size_t>(r)];
            flat.push_back(static_cast<int64_t>(r) * n + j);
            values.push_back(v);
        }
        const double slack = xs[static_cast<std::size_t>(j)] > 0.0 ? 0.0 : 1.0;
        d[static_cast<std::size_t>(j)] = xs[static_cast<std::size_t>(j)] - 0.5 * (sty + slack);
    }
    int dims[2] = {m, n}, a = -1;
    if (dense) {
        std::vector<double> all(static_cast<std::size_t>(m) * n, 0.0);
        for (std::size_t k = 0; k < flat.size(); ++k) all[static_cast<std::size_t>(flat[k])] += values[k];
        EXPECT_EQ(admm_add_dense(h, 2, dims, all.data(), &a), ADMM_OKAY);
    } else {
        EXPECT_EQ(admm_add_sparse(h, 2, dims, static_cast<int>(flat.size()), flat.data(), values.data(), &a), ADMM_OKAY);
    }
    int ci = -1;
    EXPECT_EQ(admm_add_constr(h, expr2(admm_add_expr_matmul, h, a, dense ? D : S, x, V), E, ADMM_EQ, vec(h, b), D, &ci),
              ADMM_OKAY);
    EXPECT_EQ(admm_add_constr(h, x, V, ADMM_GE, vec(h, std::vector<double>(static_cast<std::size_t>(n), 0.0)), D, &ci),
              ADMM_OKAY);
    EXPECT_EQ(admm_set_objective(h, fun1(h, 111, fun1(h, 109, expr2(admm_add_expr_sub, h, x, V, vec(h, d), D), E), E)),
              ADMM_OKAY);
    return xs;
}

const Case kCases[] = {{"least_squares", leastSquares}, {"constrained", constrainedAtB}, {"spread_rows", spreadRowsQp}};

// Solves the case; the solution in `x`, or an error text.
std::string solveCase(const Case& c, int n, bool dense, std::vector<double>& x, std::vector<double>& want) {
    SdkModel* h = nullptr;
    if (admm_create(&h, "sparse", nullptr, nullptr) != ADMM_OKAY) return "create failed";
    admm_set_double_opt(h, "termination_absolute_error_threshold", 1e-12);
    admm_set_double_opt(h, "termination_relative_error_threshold", 1e-12);
    admm_set_int_opt(h, "admm_max_iteration", 5000);
    int dims[1] = {n}, xv = -1;
    admm_add_var(h, 1, dims, "x", 0, &xv);
    const Bidiagonal s(n);
    want = c.build(h, xv, s, dense);
    const char* msg = nullptr;
    const int code = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    std::string err;
    if (code != ADMM_OKAY) err = std::string("optimize: ") + admm_explain_err(code) + " " + (msg ? msg : "");
    x.assign(static_cast<std::size_t>(n), 0.0);
    if (err.empty() && admm_get_var_solution(h, xv, x.data()) != ADMM_OKAY) err = "no solution";
    admm_destroy(h);
    return err;
}

double maxDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SparseData : public ::testing::TestWithParam<Case> {};

// Solves under the limit in this process and ends it: exit code 0 when the
// solution is at the reference, the error text to `fd`.
[[noreturn]] void solveUnderLimit(const Case& c, int n, int fd) {
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = rlim_t(1) << 30;
    setrlimit(RLIMIT_AS, &lim);
    std::vector<double> x, want;
    std::string err = solveCase(c, n, false, x, want);
    if (err.empty() && maxDiff(x, want) > 1e-6) err = "error " + std::to_string(maxDiff(x, want));
    if (!err.empty() && write(fd, err.data(), err.size()) < 0) _exit(3);
    _exit(err.empty() ? 0 : 1);
}

// A fresh process (this test program again, running only this case) solves
// under the limit, so nothing the earlier tests mapped counts against it;
// it reports through its exit code and a pipe. The dense form of one
// 2e4 x 2e4 constant alone is 3.2 GB.
TEST_P(SparseData, LargeModelSolvesUnderAnAddressSpaceLimitOfOneGigabyte) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not hold under a sanitizer";
    const int n = 20000;
    if (const char* fd = std::getenv("ADMM_SPARSE_LIMIT_FD")) solveUnderLimit(GetParam(), n, std::atoi(fd));
    int status = 0;
    std::string report;
    // Address space, not memory, is limited: each thread's malloc arena
    // reserves 64 MB of it, so the child keeps to two of each.
    ASSERT_NO_FATAL_FAILURE(zq::support::rerunTestInChild(
        "ADMM_SPARSE_LIMIT_FD", {{"MALLOC_ARENA_MAX", "2"}, {"OMP_NUM_THREADS", "2"}, {"OPENBLAS_NUM_THREADS", "2"}},
        status, report));
    ASSERT_TRUE(WIFEXITED(status)) << "the child died (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

// Dense data of the same model: the same kinds are chosen by fill, so the
// same solution, and both at the reference.
TEST_P(SparseData, DenseTwinGivesTheSameSolution) {
    const int n = 400;
    std::vector<double> sparseX, denseX, want, want2;
    ASSERT_EQ(solveCase(GetParam(), n, false, sparseX, want), "");
    ASSERT_EQ(solveCase(GetParam(), n, true, denseX, want2), "");
    EXPECT_LE(maxDiff(sparseX, denseX), 1e-9);
    EXPECT_LE(maxDiff(sparseX, want), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Families, SparseData, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

}  // namespace sparse_data_test
