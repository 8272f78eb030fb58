// admm_optimize end to end through the C interface alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "admm.h"

namespace {

struct Handle {
    SdkModel* h = nullptr;
    Handle() { EXPECT_EQ(admm_create(&h, "t", nullptr, nullptr), ADMM_OKAY); }
    ~Handle() { admm_destroy(h); }
};

int dense(SdkModel* h, std::vector<int> dims, std::vector<double> v) {
    int i = -1;
    EXPECT_EQ(admm_add_dense(h, static_cast<int>(dims.size()), dims.data(), v.data(), &i), ADMM_OKAY);
    return i;
}

int scalar(SdkModel* h, double x) { return dense(h, {}, {x}); }

// Columns of an orthonormal 4 x 4 matrix (row-major 4 x 3): A^T A = I.
const std::vector<double> kA = {0.5, 0.5, 0.5, 0.5, -0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5, -0.5};

std::vector<double> times(const std::vector<double>& x) {
    std::vector<double> y(4, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) y[i] += kA[i * 3 + j] * x[j];
    return y;
}

// sum(square(A x - b)) with x a 3-vector of the given attributes.
struct LeastSquares {
    Handle m;
    int x = -1, fit = -1;
    LeastSquares(const std::vector<double>& b, int attrs) {
        SdkModel* h = m.h;
        int dims[] = {3};
        EXPECT_EQ(admm_add_var(h, 1, dims, "x", attrs, &x), ADMM_OKAY);
        int a = dense(h, {4, 3}, kA);
        int bi = dense(h, {4}, b);
        int ax, r, sq;
        EXPECT_EQ(admm_add_expr_matmul(h, a, ADMM_KIND_D, x, ADMM_KIND_V, &ax), ADMM_OKAY);
        EXPECT_EQ(admm_add_expr_sub(h, ax, ADMM_KIND_E, bi, ADMM_KIND_D, &r), ADMM_OKAY);
        EXPECT_EQ(admm_add_unary_fun(h, 109, r, ADMM_KIND_E, &sq), ADMM_OKAY);
        EXPECT_EQ(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &fit), ADMM_OKAY);
    }
};

void expectNear(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, 1e-4 * std::max(1.0, std::fabs(want))) << what;
}

void expectSolved(SdkModel* h, int x, const std::vector<double>& xStar, double objStar) {
    const char* msg = nullptr;
    ASSERT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << msg;
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 1);
    std::vector<double> got(xStar.size());
    ASSERT_EQ(admm_get_var_solution(h, x, got.data()), ADMM_OKAY);
    for (std::size_t i = 0; i < xStar.size(); ++i) expectNear(got[i], xStar[i], "x");
    double obj = 0;
    ASSERT_EQ(admm_get_double_attr(h, "objval", &obj), ADMM_OKAY);
    expectNear(obj, objStar, "objective");
}

// Optimum x* = (2, 0, 0.5) with multipliers mu = (0, 1.2, 0) of x >= 0:
// b = A (x* - mu / 2) makes 2 A^T (A x* - b) = mu.
TEST(OptimizeRunTest, NonnegativeLeastSquaresReachesTheChosenOptimum) {
    const std::vector<double> xStar = {2, 0, 0.5}, mu = {0, 1.2, 0};
    std::vector<double> shifted(3);
    for (int j = 0; j < 3; ++j) shifted[j] = xStar[j] - mu[j] / 2;
    const double objStar = 0.36;  // |A mu / 2|^2
    {
        LeastSquares ls(times(shifted), ADMM_ATTR_NONNEG);
        ASSERT_EQ(admm_set_objective(ls.m.h, ls.fit), ADMM_OKAY);
        expectSolved(ls.m.h, ls.x, xStar, objStar);
    }
    {
        // The same bound as an explicit constraint x >= 0.
        LeastSquares ls(times(shifted), 0);
        int zero = scalar(ls.m.h, 0.0), c = -1;
        ASSERT_EQ(admm_add_constr(ls.m.h, ls.x, ADMM_KIND_V, 2, zero, ADMM_KIND_D, &c), ADMM_OKAY);
        ASSERT_EQ(admm_set_objective(ls.m.h, ls.fit), ADMM_OKAY);
        expectSolved(ls.m.h, ls.x, xStar, objStar);
    }
}

// Lasso sum(square(A x - b)) + lam |x|_1 with optimum x* = (1.5, 0, -0.7):
// b = A x* + (lam / 2) A g for a subgradient g of |x|_1 at x*.
TEST(OptimizeRunTest, LassoReachesItsKnownOptimum) {
    const double lam = 0.4;
    const std::vector<double> xStar = {1.5, 0, -0.7}, g = {1, 0.3, -1};
    std::vector<double> b = times(xStar), r = times(g);
    double rr = 0;
    for (int i = 0; i < 4; ++i) {
        r[i] *= lam / 2;
        b[i] += r[i];
        rr += r[i] * r[i];
    }
    const double objStar = rr + lam * (1.5 + 0.7);
    LeastSquares ls(b, 0);
    SdkModel* h = ls.m.h;
    int n1, pen, obj;
    ASSERT_EQ(admm_add_unary_fun(h, 103, ls.x, ADMM_KIND_V, &n1), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_mul(h, scalar(h, lam), ADMM_KIND_D, n1, ADMM_KIND_E, &pen), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, ls.fit, ADMM_KIND_E, pen, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    expectSolved(h, ls.x, xStar, objStar);
}

TEST(OptimizeRunTest, RunFailuresGiveTheirCodesAndMessages) {
    const char* msg = nullptr;
    {
        Handle m;
        int one = scalar(m.h, 1.0);
        (void)one;
        EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OPTIMIZER_ERROR);
        EXPECT_STREQ(msg, "Empty model: no variables defined. Add at least one variable before calling optimize().");
    }
    {
        // A variable and no objective: the objective query fails.
        Handle m;
        int dims[] = {2}, x = -1, s = -1, c = -1;
        ASSERT_EQ(admm_add_var(m.h, 1, dims, "x", 0, &x), ADMM_OKAY);
        ASSERT_EQ(admm_add_unary_fun(m.h, 111, x, ADMM_KIND_V, &s), ADMM_OKAY);
        ASSERT_EQ(admm_add_constr(m.h, s, ADMM_KIND_E, 1, scalar(m.h, 1.0), ADMM_KIND_D, &c), ADMM_OKAY);
        EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OPTIMIZER_ERROR);
        int status = -1;
        ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
        EXPECT_EQ(status, 8);
    }
    {
        // A symmetric matrix variable must be square.
        Handle m;
        int dims[] = {2, 3}, x = -1, s = -1;
        ASSERT_EQ(admm_add_var(m.h, 2, dims, "X", ADMM_ATTR_SYMMETRIC, &x), ADMM_OKAY);
        ASSERT_EQ(admm_add_unary_fun(m.h, 111, x, ADMM_KIND_V, &s), ADMM_OKAY);
        ASSERT_EQ(admm_set_objective(m.h, s), ADMM_OKAY);
        EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OPTIMIZER_ERROR);
        EXPECT_NE(std::string(msg).find("square"), std::string::npos) << msg;
    }
}

TEST(OptimizeRunTest, MaximisationReportsTheStatedObjective) {
    // max -sum(square(x - c)) + 3 has optimum x = c and value 3.
    Handle m;
    SdkModel* h = m.h;
    int dims[] = {2}, x = -1, d, sq, s, neg, obj;
    ASSERT_EQ(admm_add_var(h, 1, dims, "x", 0, &x), ADMM_OKAY);
    int c = dense(h, {2}, {1.0, -2.0});
    ASSERT_EQ(admm_add_expr_sub(h, x, ADMM_KIND_V, c, ADMM_KIND_D, &d), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 109, d, ADMM_KIND_E, &sq), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &s), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_neg(h, s, ADMM_KIND_E, &neg), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, neg, ADMM_KIND_E, scalar(h, 3.0), ADMM_KIND_D, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    admm_set_minsense(h, 0);
    expectSolved(h, x, {1.0, -2.0}, 3.0);
}

}  // namespace

namespace {

// min sum(square(x - c)) + k for a constant k: optimum x = c, value k.
int shiftedSquares(SdkModel* h, const std::vector<double>& c, double k, int* x) {
    int dims[] = {static_cast<int>(c.size())}, d, sq, s, obj;
    EXPECT_EQ(admm_add_var(h, 1, dims, nullptr, 0, x), ADMM_OKAY);
    EXPECT_EQ(admm_add_expr_sub(h, *x, ADMM_KIND_V, dense(h, {static_cast<int>(c.size())}, c), ADMM_KIND_D, &d),
              ADMM_OKAY);
    EXPECT_EQ(admm_add_unary_fun(h, 109, d, ADMM_KIND_E, &sq), ADMM_OKAY);
    EXPECT_EQ(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &s), ADMM_OKAY);
    EXPECT_EQ(admm_add_expr_add(h, s, ADMM_KIND_E, scalar(h, k), ADMM_KIND_D, &obj), ADMM_OKAY);
    return obj;
}

TEST(OptimizeRunTest, ConstantObjectiveTermsAddTheirValue) {
    for (double k : {0.0, 5.0, -2.5}) {
        Handle m;
        int x = -1;
        ASSERT_EQ(admm_set_objective(m.h, shiftedSquares(m.h, {0.5, -1.0, 2.0}, k, &x)), ADMM_OKAY);
        expectSolved(m.h, x, {0.5, -1.0, 2.0}, k);
    }
}

TEST(OptimizeRunTest, LogFileIsCreatedAndTruncatedPerRun) {
    const std::string path = ::testing::TempDir() + "optimize_run_log.txt";
    std::remove(path.c_str());
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("stale text of an earlier run\n", f);
        std::fclose(f);
    }
    SdkModel* h = nullptr;
    ASSERT_EQ(admm_create(&h, "logged", nullptr, path.c_str()), ADMM_OKAY);
    int x = -1;
    ASSERT_EQ(admm_set_objective(h, shiftedSquares(h, {1.0}, 0.0, &x)), ADMM_OKAY);
    const char* msg = nullptr;
    EXPECT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << msg;
    admm_destroy(h);
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(f);
    EXPECT_EQ(text.find("stale text"), std::string::npos);
    std::remove(path.c_str());

    // A path that cannot be opened does not fail the run.
    ASSERT_EQ(admm_create(&h, "unlogged", nullptr, "/nonexistent-dir/for/sure/log.txt"), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, shiftedSquares(h, {1.0}, 0.0, &x)), ADMM_OKAY);
    EXPECT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << msg;
    admm_destroy(h);
}

TEST(OptimizeRunTest, MatrixVariablesComeBackRowMajor) {
    // min sum(square(X - C)) over a 2 x 3 X: the solution is C in the caller's order.
    Handle m;
    SdkModel* h = m.h;
    const std::vector<double> c = {1, 2, 3, 4, 5, 6};
    int dims[] = {2, 3}, x = -1, d, sq, s;
    ASSERT_EQ(admm_add_var(h, 2, dims, "X", 0, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_sub(h, x, ADMM_KIND_V, dense(h, {2, 3}, c), ADMM_KIND_D, &d), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 109, d, ADMM_KIND_E, &sq), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &s), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, s), ADMM_OKAY);
    expectSolved(h, x, c, 0.0);
}

}  // namespace

namespace {

TEST(OptimizeRunTest, FunctionsOfConstantsAddTheirValue) {
    Handle m;
    SdkModel* h = m.h;
    int x = -1, a = -1, obj = -1;
    int fit = shiftedSquares(h, {1.0, 2.0}, 0.0, &x);
    ASSERT_EQ(admm_add_unary_fun(h, 101, scalar(h, -3.0), ADMM_KIND_D, &a), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, fit, ADMM_KIND_E, a, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    expectSolved(h, x, {1.0, 2.0}, 3.0);
}

TEST(OptimizeRunTest, ContradictoryConstraintsEndInfeasible) {
    Handle m;
    SdkModel* h = m.h;
    int x = -1, c1 = -1, c2 = -1;
    ASSERT_EQ(admm_set_objective(h, shiftedSquares(h, {0.0}, 0.0, &x)), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, x, ADMM_KIND_V, 1, scalar(h, 1.0), ADMM_KIND_D, &c1), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, x, ADMM_KIND_V, 1, scalar(h, 2.0), ADMM_KIND_D, &c2), ADMM_OKAY);
    const char* msg = nullptr;
    ASSERT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << msg;
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 2);
}

}  // namespace

namespace {

TEST(OptimizeRunTest, SlicesAndReshapesReadBack) {
    // min sum(square(x - c)) s.t. x[1:3] == (5, 6): x = (1, 5, 6, 4).
    Handle m;
    SdkModel* h = m.h;
    int x = -1, sl = -1, rs = -1, c1 = -1;
    ASSERT_EQ(admm_set_objective(h, shiftedSquares(h, {1.0, 2.0, 3.0, 4.0}, 0.0, &x)), ADMM_OKAY);
    int start[] = {1}, stop[] = {3}, step[] = {1};
    ASSERT_EQ(admm_add_expr_slice(h, x, ADMM_KIND_V, 1, start, stop, step, &sl), ADMM_OKAY);
    int dims[] = {2, 1};
    ASSERT_EQ(admm_add_expr_reshape(h, sl, ADMM_KIND_E, 2, dims, &rs), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, rs, ADMM_KIND_E, 1, dense(h, {2, 1}, {5.0, 6.0}), ADMM_KIND_D, &c1), ADMM_OKAY);
    expectSolved(h, x, {1.0, 5.0, 6.0, 4.0}, 1.0 * 0 + 9.0 + 9.0);
}

}  // namespace

namespace {

TEST(OptimizeRunTest, StacksReadBack) {
    // min sum(square(x)) + sum(square(y)) s.t. hstack(x, y) == (1, 2, 3).
    Handle m;
    SdkModel* h = m.h;
    int dx[] = {2}, dy[] = {1}, x = -1, y = -1, st = -1, sx, sqx, sy, sqy, obj, c = -1;
    ASSERT_EQ(admm_add_var(h, 1, dx, "x", 0, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_var(h, 1, dy, "y", 0, &y), ADMM_OKAY);
    const int idx[] = {x, y}, kinds[] = {ADMM_KIND_V, ADMM_KIND_V};
    ASSERT_EQ(admm_add_variadic_fun(h, 901, 2, idx, kinds, &st), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, st, ADMM_KIND_E, 1, dense(h, {3}, {1.0, 2.0, 3.0}), ADMM_KIND_D, &c), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 109, x, ADMM_KIND_V, &sqx), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, sqx, ADMM_KIND_E, &sx), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 109, y, ADMM_KIND_V, &sqy), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, sqy, ADMM_KIND_E, &sy), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, sx, ADMM_KIND_E, sy, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    expectSolved(h, x, {1.0, 2.0}, 14.0);
    double yv = 0;
    ASSERT_EQ(admm_get_var_solution(h, y, &yv), ADMM_OKAY);
    EXPECT_NEAR(yv, 3.0, 1e-4);
}

}  // namespace

namespace {

TEST(OptimizeRunTest, AVariableOfSeveralTermsIsShared) {
    // min sum(square(x)) + 2 |x|_1 s.t. x[0:1] == 3: x = (3, 0), value 15.
    Handle m;
    SdkModel* h = m.h;
    int dims[] = {2}, x = -1, sq, s, n1, pen, obj, sl, c;
    ASSERT_EQ(admm_add_var(h, 1, dims, "x", 0, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 109, x, ADMM_KIND_V, &sq), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &s), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 103, x, ADMM_KIND_V, &n1), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_mul(h, scalar(h, 2.0), ADMM_KIND_D, n1, ADMM_KIND_E, &pen), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, s, ADMM_KIND_E, pen, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    int start[] = {0}, stop[] = {1}, step[] = {1};
    ASSERT_EQ(admm_add_expr_slice(h, x, ADMM_KIND_V, 1, start, stop, step, &sl), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, sl, ADMM_KIND_E, 1, scalar(h, 3.0), ADMM_KIND_D, &c), ADMM_OKAY);
    expectSolved(h, x, {3.0, 0.0}, 15.0);
}

}  // namespace
