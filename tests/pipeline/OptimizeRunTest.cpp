// admm_optimize end to end through the C interface alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"

namespace optimize_run_test {

namespace {

using e2e::dense;
using e2e::expectNear;
using e2e::Handle;
using e2e::scalar;

// Columns of an orthonormal 4 x 4 matrix (row-major 4 x 3): A^T A = I.
const std::vector<double> kA = {0.5, 0.5, 0.5, 0.5, -0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5, -0.5};

// Computes y = A x by hand with kA read row by row, so the tests can build b without the model.
// Reads exactly three entries of x: times({2, 0, 0.5}) is (1.25, 1.25, 0.75, 0.75). As the columns
// are orthonormal, |A v| = |v|, which keeps the expected objectives below short.
std::vector<double> times(const std::vector<double>& x) {
    std::vector<double> y(4, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) y[i] += kA[i * 3 + j] * x[j];
    return y;
}

// sum(square(A x - b)) with x a 3-vector of the given attributes.
struct LeastSquares {
    // Declared before the indices and owned here: x and fit have meaning on this model alone, and
    // the handle frees it when the struct goes.
    Handle m;
    int x = -1, fit = -1;
    // Builds the chain matmul, subtract, square, sum and leaves its index in fit. The objective is
    // not set here, so a caller can first add terms to fit, as the lasso test does. The checks are
    // EXPECT because the fatal ASSERT macros return from the enclosing function and cannot stand
    // in a constructor.
    LeastSquares(const std::vector<double>& b, int attrs) {
        SdkModel* h = m.h;
        int dims[] = {3};
        EXPECT_EQ(admm_add_var(h, 1, dims, "x", attrs, &x), ADMM_OKAY);
        // The matrix is handed over in the same row-major 4 x 3 layout that times() reads; both
        // must agree or the b built with times() no longer fits the model.
        int a = dense(h, {4, 3}, kA);
        int bi = dense(h, {4}, b);
        int ax, r, sq;
        EXPECT_EQ(admm_add_expr_matmul(h, a, ADMM_KIND_D, x, ADMM_KIND_V, &ax), ADMM_OKAY);
        EXPECT_EQ(admm_add_expr_sub(h, ax, ADMM_KIND_E, bi, ADMM_KIND_D, &r), ADMM_OKAY);
        EXPECT_EQ(admm_add_unary_fun(h, 109, r, ADMM_KIND_E, &sq), ADMM_OKAY);
        EXPECT_EQ(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &fit), ADMM_OKAY);
    }
};

// Runs the model and compares variable x and the objective with the known optimum, within the
// tolerance of expectNear. The objective must be set before the call. xStar must have as many
// entries as the variable, because its length sizes the buffer the solution is written to.
void expectSolved(SdkModel* h, int x, const std::vector<double>& xStar, double objStar) {
    const char* msg = nullptr;
    ASSERT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << msg;
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(h, "status", &status), ADMM_OKAY);
    // The return code alone does not prove an optimum: an infeasible model also returns ADMM_OKAY
    // and differs just in its status, so both are checked.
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
    // mu is nonzero only where xStar is 0, as complementary slackness demands. With b = A (2,
    // -0.6, 0.5), the unconstrained minimiser has a second entry of -0.6, so the bound x >= 0
    // really binds and a run that ignored it would end at objective 0.
    const std::vector<double> xStar = {2, 0, 0.5}, mu = {0, 1.2, 0};
    std::vector<double> shifted(3);
    for (int j = 0; j < 3; ++j) shifted[j] = xStar[j] - mu[j] / 2;
    // The residual at xStar is A (0, 0.6, 0), whose squared length is 0.6^2 = 0.36 because A keeps
    // lengths.
    const double objStar = 0.36;  // |A mu / 2|^2
    {
        // First the bound is given as an attribute of the variable, with no constraint in the
        // model.
        LeastSquares ls(times(shifted), ADMM_ATTR_NONNEG);
        ASSERT_EQ(admm_set_objective(ls.m.h, ls.fit), ADMM_OKAY);
        expectSolved(ls.m.h, ls.x, xStar, objStar);
    }
    {
        // The same bound as an explicit constraint x >= 0.
        LeastSquares ls(times(shifted), 0);
        int zero = scalar(ls.m.h, 0.0), c = -1;
        // Sense 2 stands for >= here, and the scalar zero bounds all three entries of x. Both ways
        // of stating the bound must give the same optimum.
        ASSERT_EQ(admm_add_constr(ls.m.h, ls.x, ADMM_KIND_V, 2, zero, ADMM_KIND_D, &c), ADMM_OKAY);
        ASSERT_EQ(admm_set_objective(ls.m.h, ls.fit), ADMM_OKAY);
        expectSolved(ls.m.h, ls.x, xStar, objStar);
    }
}

// Lasso sum(square(A x - b)) + lam |x|_1 with optimum x* = (1.5, 0, -0.7):
// b = A x* + (lam / 2) A g for a subgradient g of |x|_1 at x*.
TEST(OptimizeRunTest, LassoReachesItsKnownOptimum) {
    const double lam = 0.4;
    // g must be the sign of x* where x* is nonzero and may be any value in [-1, 1] where it is
    // zero, hence 1, 0.3 and -1. Changing an entry of xStar means changing g to match.
    const std::vector<double> xStar = {1.5, 0, -0.7}, g = {1, 0.3, -1};
    std::vector<double> b = times(xStar), r = times(g);
    double rr = 0;
    // r becomes 0.2 A g before it is added to b and squared, so the scaling has to come first.
    // Then A^T r = 0.2 g, and the gradient of the fit at x*, -0.4 g, cancels lam g.
    for (int i = 0; i < 4; ++i) {
        r[i] *= lam / 2;
        b[i] += r[i];
        rr += r[i] * r[i];
    }
    // At x* the residual is -r, so the fit is rr = 0.04 (1 + 0.09 + 1) = 0.0836. The penalty adds
    // 0.4 * 2.2 = 0.88, in total 0.9636.
    const double objStar = rr + lam * (1.5 + 0.7);
    LeastSquares ls(b, 0);
    SdkModel* h = ls.m.h;
    int n1, pen, obj;
    ASSERT_EQ(admm_add_unary_fun(h, 103, ls.x, ADMM_KIND_V, &n1), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_mul(h, scalar(h, lam), ADMM_KIND_D, n1, ADMM_KIND_E, &pen), ADMM_OKAY);
    // The penalty is joined to the fit as one expression, since the model takes a single objective
    // index.
    ASSERT_EQ(admm_add_expr_add(h, ls.fit, ADMM_KIND_E, pen, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    expectSolved(h, ls.x, xStar, objStar);
}

// Each block uses a model of its own, so the outcome of one failed run cannot reach the next.
TEST(OptimizeRunTest, RunFailuresGiveTheirCodesAndMessages) {
    const char* msg = nullptr;
    {
        Handle m;
        // A constant is in the model, but it does not count as a variable, so the run still
        // reports an empty model.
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
        // Sense 1 is equality: sum(x) = 1. The model has a variable and a constraint, so the
        // missing objective is what is left to fail.
        ASSERT_EQ(admm_add_constr(m.h, s, ADMM_KIND_E, 1, scalar(m.h, 1.0), ADMM_KIND_D, &c), ADMM_OKAY);
        EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OPTIMIZER_ERROR);
        int status = -1;
        ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
        // The status can still be read after a run that returned an error, and it then holds 8
        // instead of one of the codes for a finished run.
        EXPECT_EQ(status, 8);
    }
    {
        // A symmetric matrix variable must be square.
        Handle m;
        int dims[] = {2, 3}, x = -1, s = -1;
        // Adding the 2 x 3 symmetric variable succeeds; the shape is refused later, by
        // admm_optimize.
        ASSERT_EQ(admm_add_var(m.h, 2, dims, "X", ADMM_ATTR_SYMMETRIC, &x), ADMM_OKAY);
        ASSERT_EQ(admm_add_unary_fun(m.h, 111, x, ADMM_KIND_V, &s), ADMM_OKAY);
        ASSERT_EQ(admm_set_objective(m.h, s), ADMM_OKAY);
        EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OPTIMIZER_ERROR);
        // Just the word is looked for, so the rest of the message may be reworded without breaking
        // the test.
        EXPECT_NE(std::string(msg).find("square"), std::string::npos) << msg;
    }
}

// Checks the sign of the reported value: it must be the 3 of the stated maximum and not the -3 of
// the equivalent minimisation.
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
    // Zero selects maximisation. It has to be set before the run, as minimising this concave
    // objective would have no finite optimum.
    admm_set_minsense(h, 0);
    expectSolved(h, x, {1.0, -2.0}, 3.0);
}

}  // namespace

namespace {

// min sum(square(x - c)) + k for a constant k: optimum x = c, value k.
int shiftedSquares(SdkModel* h, const std::vector<double>& c, double k, int* x) {
    // Returns the index of the objective expression without setting it, and writes the index of
    // the new variable through x. Its length is that of c. The checks are EXPECT because a fatal
    // ASSERT cannot be used in a function that returns an int.
    int dims[] = {static_cast<int>(c.size())}, d, sq, s, obj;
    EXPECT_EQ(admm_add_var(h, 1, dims, nullptr, 0, x), ADMM_OKAY);
    EXPECT_EQ(admm_add_expr_sub(h, *x, ADMM_KIND_V, dense(h, {static_cast<int>(c.size())}, c), ADMM_KIND_D, &d),
              ADMM_OKAY);
    EXPECT_EQ(admm_add_unary_fun(h, 109, d, ADMM_KIND_E, &sq), ADMM_OKAY);
    EXPECT_EQ(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &s), ADMM_OKAY);
    // k is added outside the sum over elements, so it counts once whatever the length of c.
    EXPECT_EQ(admm_add_expr_add(h, s, ADMM_KIND_E, scalar(h, k), ADMM_KIND_D, &obj), ADMM_OKAY);
    return obj;
}

TEST(OptimizeRunTest, ConstantObjectiveTermsAddTheirValue) {
    // Covers no shift, a positive one and a negative one. The minimiser stays at c, so the
    // reported objective is k itself.
    for (double k : {0.0, 5.0, -2.5}) {
        Handle m;
        int x = -1;
        // The helper runs while the argument is evaluated, so x already holds the variable's index
        // when the next line uses it.
        ASSERT_EQ(admm_set_objective(m.h, shiftedSquares(m.h, {0.5, -1.0, 2.0}, k, &x)), ADMM_OKAY);
        expectSolved(m.h, x, {0.5, -1.0, 2.0}, k);
    }
}

TEST(OptimizeRunTest, LogFileIsCreatedAndTruncatedPerRun) {
    // The path is joined without a separator, since TempDir() ends in one.
    const std::string path = ::testing::TempDir() + "optimize_run_log.txt";
    std::remove(path.c_str());
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Text is planted before the run so that a log opened for appending would be noticed: it
        // would still be there afterwards.
        std::fputs("stale text of an earlier run\n", f);
        std::fclose(f);
    }
    // A raw handle is used because Handle passes no log path and frees the model at the end of its
    // scope, while this test must free it before reading the file. Both models created here
    // therefore need their own admm_destroy.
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
    // ch is an int because fgetc returns one: stored in a char, EOF could be confused with a byte
    // of the file.
    for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(f);
    EXPECT_EQ(text.find("stale text"), std::string::npos);
    // The run's log is copied into the file.
    EXPECT_NE(text.find("Optimal objective"), std::string::npos) << text;
    std::remove(path.c_str());

    // A path that cannot be opened does not fail the run.
    ASSERT_EQ(admm_create(&h, "unlogged", nullptr, "/nonexistent-dir/for/sure/log.txt"), ADMM_OKAY);
    // h now refers to a new model, so the variable and the objective are built again and x is
    // overwritten with the new index.
    ASSERT_EQ(admm_set_objective(h, shiftedSquares(h, {1.0}, 0.0, &x)), ADMM_OKAY);
    EXPECT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << msg;
    admm_destroy(h);
}

TEST(OptimizeRunTest, MatrixVariablesComeBackRowMajor) {
    // min sum(square(X - C)) over a 2 x 3 X: the solution is C in the caller's order.
    Handle m;
    SdkModel* h = m.h;
    // Six different values in a shape that is not square make a wrong order visible: read back
    // column by column, the result would be 1, 4, 2, 5, 3, 6.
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
    // The absolute value of a constant is still an expression of the model, hence ADMM_KIND_E in
    // the sum below. The fit is 0 at x = (1, 2), so the objective is |-3| = 3.
    ASSERT_EQ(admm_add_unary_fun(h, 101, scalar(h, -3.0), ADMM_KIND_D, &a), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, fit, ADMM_KIND_E, a, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    expectSolved(h, x, {1.0, 2.0}, 3.0);
}

TEST(OptimizeRunTest, ContradictoryConstraintsEndInfeasible) {
    Handle m;
    SdkModel* h = m.h;
    int x = -1, c1 = -1, c2 = -1;
    // An objective is set so that the run gets past the error for a missing one and can judge the
    // constraints.
    ASSERT_EQ(admm_set_objective(h, shiftedSquares(h, {0.0}, 0.0, &x)), ADMM_OKAY);
    // x = 1 and x = 2 are two separate equality constraints on the same scalar-length variable;
    // each can be met alone, but not both.
    ASSERT_EQ(admm_add_constr(h, x, ADMM_KIND_V, 1, scalar(h, 1.0), ADMM_KIND_D, &c1), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, x, ADMM_KIND_V, 1, scalar(h, 2.0), ADMM_KIND_D, &c2), ADMM_OKAY);
    const char* msg = nullptr;
    // Infeasibility is a result and not a failure: the call returns ADMM_OKAY and the verdict is
    // in the status, 2.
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
    // The stop index is exclusive: start 1, stop 3 and step 1 select entries 1 and 2.
    int start[] = {1}, stop[] = {3}, step[] = {1};
    ASSERT_EQ(admm_add_expr_slice(h, x, ADMM_KIND_V, 1, start, stop, step, &sl), ADMM_OKAY);
    // The slice of two entries becomes a 2 x 1 matrix, and the right-hand side below is given in
    // that same shape.
    int dims[] = {2, 1};
    ASSERT_EQ(admm_add_expr_reshape(h, sl, ADMM_KIND_E, 2, dims, &rs), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, rs, ADMM_KIND_E, 1, dense(h, {2, 1}, {5.0, 6.0}), ADMM_KIND_D, &c1), ADMM_OKAY);
    // The entries outside the slice stay at their targets and cost nothing; the others cost (5 -
    // 2)^2 + (6 - 3)^2 = 18.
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
    // The two arrays run in parallel, one kind for each index, and the order of idx is the order
    // in the stack: x fills entries 0 and 1, y entry 2.
    const int idx[] = {x, y}, kinds[] = {ADMM_KIND_V, ADMM_KIND_V};
    ASSERT_EQ(admm_add_variadic_fun(h, 901, 2, idx, kinds, &st), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, st, ADMM_KIND_E, 1, dense(h, {3}, {1.0, 2.0, 3.0}), ADMM_KIND_D, &c), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 109, x, ADMM_KIND_V, &sqx), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, sqx, ADMM_KIND_E, &sx), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 109, y, ADMM_KIND_V, &sqy), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, sqy, ADMM_KIND_E, &sy), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, sx, ADMM_KIND_E, sy, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    // The constraint fixes all entries, so the objective is 1 + 4 + 9 = 14.
    expectSolved(h, x, {1.0, 2.0}, 14.0);
    // One double is buffer enough because y has a single entry. Its value 3 shows that the last
    // part of the stack went to y.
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
    // The same x feeds the squares, the l1 norm and the slice in the constraint, so the separate
    // terms have to agree on one value for it.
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
    // The constraint holds x[0] at 3 and both terms pull x[1] to 0, which gives 3^2 + 2 * 3 = 15.
    expectSolved(h, x, {3.0, 0.0}, 15.0);
}

}  // namespace

namespace {

using e2e::D;
using e2e::E;
using e2e::V;

// Expression builders on a handle, variables unnamed; every objective sets
// its sense.
struct Ops : e2e::Builder {
    // Hides the builder's var, which requires a name, so rows can give just the shape and
    // attributes.
    int var(std::vector<int> dims, int attrs = 0) { return Builder::var(std::move(dims), nullptr, attrs); }
    int fun(int code, int a, int ka) { return fun1(code, a, ka); }
    int abs(int a, int ka) { return fun1(101, a, ka); }
    // Hides the builder's objective and also writes the sense, 1 to minimise and 0 to maximise.
    // Neither function is virtual: a call through a plain Builder would leave the sense untouched.
    void objective(int e, bool minimise = true) {
        Builder::objective(e);
        admm_set_minsense(h, minimise ? 1 : 0);
    }
};

// A model and what its solve must show: the variables' values and the
// objective.
struct Outcome {
    // Pairs a variable's index with its expected entries in row-major order. runRows wants the
    // whole variable, not just its leading entries.
    std::vector<std::pair<int, std::vector<double>>> vars;
    double objective = 0;
};

// build adds variables, constraints and the objective to the model behind the Ops and returns what
// the solve must show. The name appears in the trace of a failure.
struct TermRow {
    const char* name;
    std::function<Outcome(Ops&)> build;
};

// Solves each row on a model of its own and requires status 1, the listed values and the
// objective. A failed ASSERT returns from this function, so the rows after it are not run, while a
// failed EXPECT lets them go on.
void runRows(const std::vector<TermRow>& rows) {
    for (const TermRow& row : rows) {
        SCOPED_TRACE(row.name);
        Handle m;
        // Ops borrows the handle and does not free it; m is declared first and so outlives it.
        Ops o{m.h};
        const Outcome want = row.build(o);
        const char* msg = nullptr;
        const int rc = admm_optimize(m.h, nullptr, nullptr, nullptr, &msg);
        ASSERT_EQ(rc, ADMM_OKAY) << (msg ? msg : "");
        int status = -1;
        ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
        EXPECT_EQ(status, 1);
        for (const auto& [v, xs] : want.vars) {
            std::vector<double> got(static_cast<std::size_t>(e2e::varSize(m.h, v)));
            // Checked before the comparison loop, which indexes got by the length of xs.
            ASSERT_EQ(got.size(), xs.size());
            ASSERT_EQ(admm_get_var_solution(m.h, v, got.data()), ADMM_OKAY);
            for (std::size_t i = 0; i < xs.size(); ++i) expectNear(got[i], xs[i], "variable entry");
        }
        double obj = 0;
        ASSERT_EQ(admm_get_double_attr(m.h, "objval", &obj), ADMM_OKAY);
        expectNear(obj, want.objective, "objective");
    }
}

// Sums, differences, negations and constant factors are taken apart down to
// the functions, also under a sum over elements.
TEST(OptimizeRunTest, ObjectiveTermsAreTakenApart) {
    runRows({
        {"a constant summand of sum(X + 1) counts once per element",
         [](Ops& o) {
             // The linear part shifts each target by 1, so x = (0, 1, 2, 3) with sum 6. The
             // constant adds 4, one per element, and the distance 4 * 1/2 = 2, in total 12;
             // counted once, the constant would give 9.
             int x = o.var({2, 2});
             o.objective(o.add(o.sum(o.add(x, V, o.num(1), D), E), E, o.halfDist2(x, V, {2, 2}, {1, 2, 3, 4}), E));
             return Outcome{{{x, {0, 1, 2, 3}}}, 12.0};
         }},
        {"sum(|x| + 1): the function keeps the sum, the constant counts per element",
         [](Ops& o) {
             // Each target is shrunk by 1 towards 0, which gives (2, 0, 1). The value is 3 for the
             // magnitudes, 3 for the constant and (1 + 0.25 + 1) / 2 = 1.125 for the distance.
             int x = o.var({3});
             int s = o.sum(o.add(o.abs(x, V), E, o.num(1), D), E);
             o.objective(o.add(s, E, o.halfDist2(x, V, {3}, {3, -0.5, 2}), E));
             return Outcome{{{x, {2, 0, 1}}}, 7.125};
         }},
        {"sum(c .* |x|): a constant tensor factor weighs each element",
         [](Ops& o) {
             // Each entry is shrunk by its own weight: 3 by 1, 1 by 2 and so to 0, and -2 by 0.5.
             // The cost is 2 + 0.75 + 1.125 = 3.875.
             int x = o.var({3});
             int s = o.sum(o.mul(dense(o.h, {3}, {1, 2, 0.5}), D, o.abs(x, V), E), E);
             o.objective(o.add(s, E, o.halfDist2(x, V, {3}, {3, 1, -2}), E));
             return Outcome{{{x, {2, 0, -1.5}}}, 3.875};
         }},
        {"the same maximised with every sign turned",
         [](Ops& o) {
             int x = o.var({3});
             int s = o.sum(o.mul(dense(o.h, {3}, {1, 2, 0.5}), D, o.abs(x, V), E), E);
             o.objective(o.neg(o.add(s, E, o.halfDist2(x, V, {3}, {3, 1, -2}), E), E), false);
             return Outcome{{{x, {2, 0, -1.5}}}, -3.875};
         }},
        {"sum(c .* |y|) of a scalar y: the factors' total weighs it",
         [](Ops& o) {
             // The scalar y is repeated over the three weights, so |y| weighs 1 + 2 + 3 = 6. Then
             // y = 10 - 6 = 4 and the value is 24 + 18 = 42.
             int y = o.var({});
             int s = o.sum(o.mul(dense(o.h, {3}, {1, 2, 3}), D, o.abs(y, V), E), E);
             o.objective(o.add(s, E, o.halfDist2(y, V, {}, {10}), E));
             return Outcome{{{y, {4}}}, 42.0};
         }},
        {"max sum(c .* sqrt(x)) on the simplex",
         [](Ops& o) {
             // On the simplex the best x is proportional to the squared weights 1, 4, 4, which sum
             // to 9. The value is the root of that sum, 3.
             int x = o.var({3});
             o.constr(o.sum(x, V), E, ADMM_EQ, o.num(1), D);
             o.objective(o.sum(o.mul(dense(o.h, {3}, {1, 2, 2}), D, o.fun(110, x, V), E), E), false);
             return Outcome{{{x, {1.0 / 9, 4.0 / 9, 4.0 / 9}}}, 3.0};
         }},
        {"2 * (3 * |x - 1|) walks the function with weight 6",
         [](Ops& o) {
             // Both factors multiply to 6, so x = 10 - 6 = 4 and the value is 6 * 3 + 6^2 / 2 =
             // 36.
             int x = o.var({});
             int f = o.mul(o.num(2), D, o.mul(o.num(3), D, o.abs(o.sub(x, V, o.num(1), D), E), E), E);
             o.objective(o.add(f, E, o.halfDist2(x, V, {}, {10}), E));
             return Outcome{{{x, {4}}}, 36.0};
         }},
        {"-(-(1/2)|x - b|^2 - sum|x|) is the plain lasso",
         [](Ops& o) {
             int x = o.var({3});
             int inner = o.sub(o.neg(o.halfDist2(x, V, {3}, {3, -0.5, 2}), E), E, o.sum(o.abs(x, V), E), E);
             o.objective(o.neg(inner, E));
             return Outcome{{{x, {2, 0, 1}}}, 4.125};
         }},
        {"a zero factor drops its term",
         [](Ops& o) {
             // The whole term has to go: if the factor were lost and the norm stayed, x would be
             // shrunk to (0.5, -1).
             int x = o.var({2});
             int z = o.mul(o.num(0), D, o.fun(103, x, V), E);
             o.objective(o.add(o.halfDist2(x, V, {2}, {1.5, -2}), E, z, E));
             return Outcome{{{x, {1.5, -2}}}, 0.0};
         }},
        {"a tensor of rank 3 is summed one matrix at a time and handed back row-major",
         [](Ops& o) {
             int x = o.var({2, 2, 2});
             o.objective(o.halfDist2(x, V, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}));
             return Outcome{{{x, {1, 2, 3, 4, 5, 6, 7, 8}}}, 0.0};
         }},
        {"max sum(W .* sqrt(X)) over a rank-3 X takes each matrix's weights",
         [](Ops& o) {
             // The squared weights sum to 50, so each entry is its squared weight over 50, for
             // example 4^2 / 50 = 0.32, and the value is the root of 50.
             int x = o.var({2, 2, 2});
             o.constr(o.sum(x, V), E, ADMM_EQ, o.num(1), D);
             int w = dense(o.h, {2, 2, 2}, {1, 2, 2, 4, 1, 2, 2, 4});
             o.objective(o.sum(o.mul(w, D, o.fun(110, x, V), E), E), false);
             return Outcome{{{x, {0.02, 0.08, 0.08, 0.32, 0.02, 0.08, 0.08, 0.32}}}, std::sqrt(50.0)};
         }},
        {"a constant objective poses a feasibility problem",
         [](Ops& o) {
             // The two bounds meet at 1, so there is one feasible point and its value can be
             // checked although the objective does not prefer any.
             int x = o.var({});
             o.constr(x, V, ADMM_GE, o.num(1), D);
             o.constr(x, V, ADMM_LE, o.num(1), D);
             o.objective(o.add(o.num(5), D, o.num(1), D));
             return Outcome{{{x, {1}}}, 6.0};
         }},
    });
}

// Symmetric and diagonal variables keep their form: the nearest such matrix
// to a target that is neither.
TEST(OptimizeRunTest, SymmetricAndDiagonalVariablesKeepTheirForm) {
    // No pair of mirrored entries is equal, so the symmetric result differs from c in all six
    // entries off the diagonal. The rows capture c by reference, which holds because runRows calls
    // them before it returns.
    const std::vector<double> c = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    runRows({
        {"symmetric 3 x 3",
         [&](Ops& o) {
             // Mirrored entries meet at their mean: 2 and 4 at 3, 3 and 7 at 5, 6 and 8 at 7. The
             // cost is half of 2 + 8 + 2, which is 6.
             int x = o.var({3, 3}, ADMM_ATTR_SYMMETRIC);
             o.objective(o.halfDist2(x, V, {3, 3}, c));
             return Outcome{{{x, {1, 3, 5, 3, 5, 7, 5, 7, 10}}}, 6.0};
         }},
        {"diagonal 3 x 3",
         [&](Ops& o) {
             // The entries off the diagonal are forced to 0 and cost half of their squares, 178 /
             // 2 = 89.
             int x = o.var({3, 3}, ADMM_ATTR_DIAG);
             o.objective(o.halfDist2(x, V, {3, 3}, c));
             return Outcome{{{x, {1, 0, 0, 0, 5, 0, 0, 0, 10}}}, 89.0};
         }},
        {"symmetric 2 x 2 maximised",
         [](Ops& o) {
             int x = o.var({2, 2}, ADMM_ATTR_SYMMETRIC);
             o.objective(o.neg(o.halfDist2(x, V, {2, 2}, {1, 2, 4, 3}), E), false);
             return Outcome{{{x, {1, 3, 3, 3}}}, -1.0};
         }},
    });
}

// A maximised objective is analysed as the minimised negation, so the
// indicator a cone constraint becomes keeps its sign.
TEST(OptimizeRunTest, MaximisationWithAConeConstraint) {
    runRows({{"max -(t + 1/2|x - (3, 4)|^2) s.t. |x| <= t", [](Ops& o) {
                  // The target has length 5 and the best radius t minimises t + (5 - t)^2 / 2, so
                  // t = 4 and x = 4/5 of (3, 4). The minimised value 4.5 is reported as -4.5 in
                  // the stated sense.
                  int x = o.var({2}), t = o.var({});
                  o.constr(o.fun(104, x, V), E, ADMM_LE, t, V);
                  o.objective(o.neg(o.add(t, V, o.halfDist2(x, V, {2}, {3, 4}), E), E), false);
                  return Outcome{{{x, {2.4, 3.2}}, {t, {4}}}, -4.5};
              }}});
}

// Kept apart from TermRow because these runs are compared exactly, including what they print.
struct PresolveRow {
    const char* name;
    // Builds the model; returns the variables whose values are checked.
    std::function<std::vector<std::pair<int, std::vector<double>>>(Ops&)> build;
    const char* out;  // exact standard output
    const char* err;  // exact standard error
    int status;
    double objective;  // primal and dual
    // Set for the rows that end solved; for the others the gaps are not read at all.
    bool zeroGaps;
};

// Presolve decisions end the run without a solve: the line on its stream,
// the status, both objective values and, when solved, the fixed values.
TEST(OptimizeRunTest, PresolveDecisionsGiveTheirLineStatusAndValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<PresolveRow> rows = {
        {"x >= 1 and x <= 0",
         [](Ops& o) {
             int x = o.var({});
             o.constr(x, V, ADMM_GE, o.num(1), D);
             o.constr(x, V, ADMM_LE, o.num(0), D);
             o.objective(o.fun(109, x, V));
             return std::vector<std::pair<int, std::vector<double>>>{};
         },
         "#### PRESOLVE #### --- Infeasible Detected\n", "", 2, inf, false},
        {"min x over a free x",
         [](Ops& o) {
             // The factor 1 turns the variable into an expression, because the objective call
             // takes an expression index and no kind.
             int x = o.var({});
             o.objective(o.mul(o.num(1), D, x, V));
             return std::vector<std::pair<int, std::vector<double>>>{};
         },
         "", "#### PRESOLVE #### --- Unbounded Detected\n", 3, -inf, false},
        {"max 2 x over a free x",
         [](Ops& o) {
             int x = o.var({});
             // The infinite value follows the stated sense: +inf for this maximisation, -inf for
             // the minimisation above.
             o.objective(o.mul(o.num(2), D, x, V), false);
             return std::vector<std::pair<int, std::vector<double>>>{};
         },
         "", "#### PRESOLVE #### --- Unbounded Detected\n", 3, inf, false},
        {"min sum(0 .* x) + 5 with x >= -1",
         [](Ops& o) {
             int x = o.var({2});
             o.constr(x, V, ADMM_GE, o.num(-1), D);
             o.objective(o.add(o.sum(o.mul(o.num(0), D, x, V), E), E, o.num(5), D));
             // The bound moves into the bound map; its end is the point reported.
             return std::vector<std::pair<int, std::vector<double>>>{{x, {-1, -1}}};
         },
         "#### PRESOLVE #### --- Solution Found\n", "", 1, 5, true},
        {"the constant objective 4 with 1 <= x <= 3",
         [](Ops& o) {
             int x = o.var({2});
             o.constr(x, V, ADMM_GE, o.num(1), D);
             o.constr(x, V, ADMM_LE, o.num(3), D);
             o.objective(o.add(o.num(3), D, o.num(1), D));
             return std::vector<std::pair<int, std::vector<double>>>{{x, {1, 1}}};  // the lower end
         },
         "#### PRESOLVE #### --- Solution Found\n", "", 1, 4, true},
        {"the constant objective 5 + 1 with x >= -1",
         [](Ops& o) {
             int x = o.var({2});
             o.constr(x, V, ADMM_GE, o.num(-1), D);
             o.objective(o.add(o.num(5), D, o.num(1), D));
             return std::vector<std::pair<int, std::vector<double>>>{{x, {-1, -1}}};
         },
         "#### PRESOLVE #### --- Solution Found\n", "", 1, 6, true},
        {"max sum(x - x) - 2",
         [](Ops& o) {
             // x cancels out and has no bound, so any point would do; the one reported is 0. What
             // remains is the constant, -2.
             int x = o.var({3});
             o.objective(o.sub(o.sum(o.sub(x, V, x, V), E), E, o.num(2), D), false);
             return std::vector<std::pair<int, std::vector<double>>>{{x, {0, 0, 0}}};
         },
         "#### PRESOLVE #### --- Solution Found\n", "", 1, -2, true},
    };
    for (const PresolveRow& row : rows) {
        SCOPED_TRACE(row.name);
        Handle m;
        Ops o{m.h};
        // The model is built before the capture starts, so the captured text comes from the run
        // alone.
        const auto vars = row.build(o);
        const char* msg = nullptr;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int rc = admm_optimize(m.h, nullptr, nullptr, nullptr, &msg);
        // Both captures are ended before the first assertion, so a failing row cannot return with
        // the streams still redirected.
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, ADMM_OKAY) << msg;
        EXPECT_STREQ(msg, "Nothing wrong");
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(err, row.err);
        int status = -1, iterations = -1;
        ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
        ASSERT_EQ(admm_get_int_attr(m.h, "numiters", &iterations), ADMM_OKAY);
        EXPECT_EQ(status, row.status);
        // No iterations means the decision fell before the solver. The variable starts at -1 so
        // that a call that wrote nothing would not pass for 0.
        EXPECT_EQ(iterations, 0);
        double primal = 0, dual = 0;
        ASSERT_EQ(admm_get_double_attr(m.h, "primalobjval", &primal), ADMM_OKAY);
        ASSERT_EQ(admm_get_double_attr(m.h, "dualobjval", &dual), ADMM_OKAY);
        // Compared for equality and not within a tolerance: no iteration has blurred the values,
        // and inf equals inf while their difference is NaN.
        EXPECT_EQ(primal, row.objective);
        EXPECT_EQ(dual, row.objective);
        if (row.zeroGaps) {
            double pg = -1, dg = -1;
            ASSERT_EQ(admm_get_double_attr(m.h, "primalgap", &pg), ADMM_OKAY);
            ASSERT_EQ(admm_get_double_attr(m.h, "dualgap", &dg), ADMM_OKAY);
            EXPECT_EQ(pg, 0.0);
            EXPECT_EQ(dg, 0.0);
        }
        for (const auto& [v, xs] : vars) {
            // Filled with 99, a value no row expects, so that an entry left unwritten shows up as
            // a mismatch.
            std::vector<double> got(xs.size(), 99.0);
            ASSERT_EQ(admm_get_var_solution(m.h, v, got.data()), ADMM_OKAY);
            EXPECT_EQ(got, xs);
        }
    }
}

}  // namespace

namespace {

// Objectives the splitting method cannot take fail the run with the cause
// in the message and the diagnosis line on standard error; a constraint the
// analysis moved into the objective is refused, never dropped.
TEST(OptimizeRunTest, RefusedObjectivesNameTheirCause) {
    // Holds just the start of the message, so a row may stop before the part that prints the
    // offending expression.
    struct Refusal {
        const char* name;
        std::function<void(Ops&)> build;
        const char* message;  // start of the message
    };
    const std::vector<Refusal> rows = {
        {"a variable factor in front of a function",
         [](Ops& o) {
             // The order of creation matters: x becomes $v0 and y $v1 in the expected message.
             int x = o.var({}), y = o.var({});
             o.objective(o.mul(y, V, o.abs(x, V), E));
         },
         "Objective term is neither affine nor a function with a proximal operator: ($v1 .* abs($v0))"},
        {"exp(x) <= 2, a set without an indicator",
         [](Ops& o) {
             int x = o.var({});
             // The constraint means x <= log 2, about 0.69, and the target 3 lies outside.
             // Dropping it would let the run end with the wrong answer x = 3, so an error is
             // required.
             o.constr(o.fun(102, x, V), E, ADMM_LE, o.num(2), D);
             o.objective(o.halfDist2(x, V, {}, {3}));
         },
         "Objective term is neither affine nor a function with a proximal operator"},
    };
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.name);
        Handle m;
        Ops o{m.h};
        row.build(o);
        const char* msg = nullptr;
        ::testing::internal::CaptureStderr();
        const int rc = admm_optimize(m.h, nullptr, nullptr, nullptr, &msg);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, ADMM_OPTIMIZER_ERROR);
        // rfind with position 0 can match at the very start alone, so this tests that the message
        // begins with the expected text.
        EXPECT_EQ(std::string(msg).rfind(row.message, 0), 0u) << msg;
        // Searched for and not compared whole, so other lines on standard error are allowed here,
        // unlike in the presolve test.
        EXPECT_NE(err.find("***Obj is not proximal fun\n"), std::string::npos) << err;
    }
}

}  // namespace

}  // namespace optimize_run_test
