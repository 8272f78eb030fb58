/* Writes the example model files: make_examples OUTPUT_DIR
 *
 * Each model is built from a chosen optimum, so its solution is known:
 *   lasso.admm      sum(square(A x - b)) + 0.4 |x|_1, x* = (1.5, 0, -0.7)
 *   nnls.admm       sum(square(A x - b)), x >= 0,      x* = (2, 0, 0.5)
 *   l1ball.admm     sum(square(A x - b)), |x|_1 <= 2,  x* = (1.5, 0, -0.5)
 *   box.admm        sum(square(A x - b)), x^2 <= 1,    x* = (1, 0.5, -1)
 *   soc.admm        t + 1/2 |x - c|^2, |x|_2 <= t,     x* = (5.4, 7.2), t* = 9
 *   tv.admm         1/2 |x - y|^2 + 2 tv1d(x),        x* = (1.5, 1.5, 3.75, 3.75)
 *   entropy.admm    sum(x log x - c x), sum(x) = 1,   x* = (0.1, 0.2, 0.3, 0.4)
 *   logistic.admm   sum(log(1 + exp(x))) + 1/2 |x - c|^2, x* = (0, log 3)
 *   psd.admm        1/2 |X - C|_F^2, X psd,           X* = 1.5 (1 1; 1 1)
 *   infeasible.admm x^2 with x >= 1 and x <= 0: no solution
 * A has orthonormal columns, which makes the optimality conditions easy to
 * satisfy by the choice of b: sum(square(A x - b)) = |x - A^T b|^2 + const.
 * The comment at each model shows its optimality (KKT) conditions. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "admm.h"

static const double kA[12] = {0.5, 0.5, 0.5, 0.5, -0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5, -0.5};

static void times(const double* x, double* y) {
    for (int i = 0; i < 4; ++i) {
        y[i] = 0;
        for (int j = 0; j < 3; ++j) y[i] += kA[i * 3 + j] * x[j];
    }
}

static int check(int code, const char* what) {
    if (code != 0) fprintf(stderr, "make_examples: %s: %s\n", what, admm_explain_err(code));
    return code != 0;
}

/* sum(square(A x - b)); *x receives the variable, *fit the expression. */
static int leastSquares(SdkModel* h, const double* b, int attrs, int* x, int* fit) {
    int dimsX[] = {3}, dimsA[] = {4, 3}, dimsB[] = {4};
    int a, bi, ax, r, sq;
    if (check(admm_add_var(h, 1, dimsX, "x", attrs, x), "variable")) return 1;
    if (check(admm_add_dense(h, 2, dimsA, kA, &a), "A")) return 1;
    if (check(admm_add_dense(h, 1, dimsB, b, &bi), "b")) return 1;
    if (check(admm_add_expr_matmul(h, a, ADMM_KIND_D, *x, ADMM_KIND_V, &ax), "A x")) return 1;
    if (check(admm_add_expr_sub(h, ax, ADMM_KIND_E, bi, ADMM_KIND_D, &r), "A x - b")) return 1;
    if (check(admm_add_unary_fun(h, 109, r, ADMM_KIND_E, &sq), "square")) return 1;
    return check(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, fit), "sum");
}

static int num(SdkModel* h, double v, int* out) {
    int none[1] = {0};
    return check(admm_add_dense(h, 0, none, &v, out), "number");
}

static int vec(SdkModel* h, int n, const double* v, int* out) {
    return check(admm_add_dense(h, 1, &n, v, out), "vector");
}

/* 1/2 sum(square(x - c)) for a variable x of the shape of c (ndim, dims). */
static int halfDist2(SdkModel* h, int x, int ndim, const int* dims, const double* c, int* out) {
    int ci, d, sq, s, half;
    if (check(admm_add_dense(h, ndim, dims, c, &ci), "target")) return 1;
    if (check(admm_add_expr_sub(h, x, ADMM_KIND_V, ci, ADMM_KIND_D, &d), "x - c")) return 1;
    if (check(admm_add_unary_fun(h, 109, d, ADMM_KIND_E, &sq), "square")) return 1;
    if (check(admm_add_unary_fun(h, 111, sq, ADMM_KIND_E, &s), "sum")) return 1;
    if (num(h, 0.5, &half)) return 1;
    return check(admm_add_expr_mul(h, half, ADMM_KIND_D, s, ADMM_KIND_E, out), "1/2");
}

static int constr(SdkModel* h, int lhs, int lhsKind, int sense, int rhs, int rhsKind) {
    int c;
    return check(admm_add_constr(h, lhs, lhsKind, sense, rhs, rhsKind, &c), "constraint");
}

static int write(SdkModel* h, const char* dir, const char* file) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, file);
    return check(admm_model_write(h, path), path);
}

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    int failed = 0;
    {
        const double lam = 0.4, xs[3] = {1.5, 0, -0.7}, g[3] = {1, 0.3, -1};
        double b[4], r[4];
        times(xs, b);
        times(g, r);
        for (int i = 0; i < 4; ++i) b[i] += lam / 2 * r[i];
        SdkModel* h = NULL;
        int x, fit, n1, pen, obj, l, none[1] = {0};
        failed |= check(admm_create(&h, "lasso", NULL, NULL), "create");
        failed |= leastSquares(h, b, 0, &x, &fit);
        failed |= check(admm_add_dense(h, 0, none, &lam, &l), "lambda");
        failed |= check(admm_add_unary_fun(h, 103, x, ADMM_KIND_V, &n1), "norm1");
        failed |= check(admm_add_expr_mul(h, l, ADMM_KIND_D, n1, ADMM_KIND_E, &pen), "penalty");
        failed |= check(admm_add_expr_add(h, fit, ADMM_KIND_E, pen, ADMM_KIND_E, &obj), "objective");
        failed |= check(admm_set_objective(h, obj), "set objective");
        failed |= write(h, dir, "lasso.admm");
        admm_destroy(h);
    }
    {
        const double xs[3] = {2, 0, 0.5}, mu[3] = {0, 1.2, 0};
        double shifted[3], b[4];
        for (int j = 0; j < 3; ++j) shifted[j] = xs[j] - mu[j] / 2;
        times(shifted, b);
        SdkModel* h = NULL;
        int x, fit;
        failed |= check(admm_create(&h, "nnls", NULL, NULL), "create");
        failed |= leastSquares(h, b, ADMM_ATTR_NONNEG, &x, &fit);
        failed |= check(admm_set_objective(h, fit), "set objective");
        failed |= write(h, dir, "nnls.admm");
        admm_destroy(h);
    }
    {
        /* |x|_1 <= 2 is active at x* with multiplier 0.6 and subgradient
         * g = (1, 0.5, -1): A^T b = x* + 0.3 g makes 2 (x* - A^T b) + 0.6 g = 0. */
        const double xs[3] = {1.5, 0, -0.5}, g[3] = {1, 0.5, -1};
        double d[3], b[4];
        for (int j = 0; j < 3; ++j) d[j] = xs[j] + 0.3 * g[j];
        times(d, b);
        SdkModel* h = NULL;
        int x, fit, n1, r;
        failed |= check(admm_create(&h, "l1ball", NULL, NULL), "create");
        failed |= leastSquares(h, b, 0, &x, &fit);
        failed |= check(admm_add_unary_fun(h, 103, x, ADMM_KIND_V, &n1), "norm1");
        failed |= num(h, 2, &r);
        failed |= constr(h, n1, ADMM_KIND_E, ADMM_LE, r, ADMM_KIND_D);
        failed |= check(admm_set_objective(h, fit), "set objective");
        failed |= write(h, dir, "l1ball.admm");
        admm_destroy(h);
    }
    {
        /* square(x) <= 1 entry by entry is the box |x_i| <= 1: x* clips
         * A^T b = (2, 0.5, -1.5); multipliers nu = (1, 0, 0.5) give
         * 2 (x* - A^T b) + 2 nu x* = 0. */
        const double d[3] = {2, 0.5, -1.5};
        double b[4];
        times(d, b);
        SdkModel* h = NULL;
        int x, fit, sq, one;
        failed |= check(admm_create(&h, "box", NULL, NULL), "create");
        failed |= leastSquares(h, b, 0, &x, &fit);
        failed |= check(admm_add_unary_fun(h, 109, x, ADMM_KIND_V, &sq), "square");
        failed |= num(h, 1, &one);
        failed |= constr(h, sq, ADMM_KIND_E, ADMM_LE, one, ADMM_KIND_D);
        failed |= check(admm_set_objective(h, fit), "set objective");
        failed |= write(h, dir, "box.admm");
        admm_destroy(h);
    }
    {
        /* x* = s c / |c| with |c| = 10: s + 1/2 (10 - s)^2 is least at s = 9.
         * Multiplier 1 (from t): x* - c + x* / |x*| = 0. */
        const double c[2] = {6, 8};
        const int dims[1] = {2};
        SdkModel* h = NULL;
        int x, t, n2, fit, obj;
        failed |= check(admm_create(&h, "soc", NULL, NULL), "create");
        failed |= check(admm_add_var(h, 1, dims, "x", 0, &x), "x");
        failed |= check(admm_add_var(h, 0, dims, "t", 0, &t), "t");
        failed |= check(admm_add_unary_fun(h, 104, x, ADMM_KIND_V, &n2), "norm2");
        failed |= constr(h, n2, ADMM_KIND_E, ADMM_LE, t, ADMM_KIND_V);
        failed |= halfDist2(h, x, 1, dims, c, &fit);
        failed |= check(admm_add_expr_add(h, t, ADMM_KIND_V, fit, ADMM_KIND_E, &obj), "objective");
        failed |= check(admm_set_objective(h, obj), "set objective");
        failed |= write(h, dir, "soc.admm");
        admm_destroy(h);
    }
    {
        /* Two fused groups, (1, 0) -> a and (5, 4.5) -> b, one jump up:
         * 2a - 1 - 2 = 0 and 2b - 9.5 + 2 = 0. The inner differences'
         * subgradients, 0.25 and 0.375, lie inside [-1, 1]. */
        const double y[4] = {1, 0, 5, 4.5};
        const int dims[1] = {4};
        SdkModel* h = NULL;
        int x, fit, w, p, tv, obj;
        failed |= check(admm_create(&h, "tv", NULL, NULL), "create");
        failed |= check(admm_add_var(h, 1, dims, "x", 0, &x), "x");
        failed |= halfDist2(h, x, 1, dims, y, &fit);
        failed |= num(h, 2, &w);
        failed |= num(h, 1, &p);
        failed |= check(admm_add_ternary_fun(h, 302, x, ADMM_KIND_V, w, ADMM_KIND_D, p, ADMM_KIND_D, &tv),
                        "tv1d");
        failed |= check(admm_add_expr_add(h, fit, ADMM_KIND_E, tv, ADMM_KIND_E, &obj), "objective");
        failed |= check(admm_set_objective(h, obj), "set objective");
        failed |= write(h, dir, "tv.admm");
        admm_destroy(h);
    }
    {
        /* log x_i + 1 - c_i + nu = 0 makes x* proportional to exp(c) = (1, 2, 3, 4);
         * the objective is sum x* log(x* / exp(c)) = log 0.1. */
        const double c[4] = {0, log(2.0), log(3.0), log(4.0)};
        const int dims[1] = {4};
        SdkModel* h = NULL;
        int x, lg, xl, ci, cx, lin, obj, s, one;
        failed |= check(admm_create(&h, "entropy", NULL, NULL), "create");
        failed |= check(admm_add_var(h, 1, dims, "x", 0, &x), "x");
        failed |= check(admm_add_unary_fun(h, 107, x, ADMM_KIND_V, &lg), "log");
        failed |= check(admm_add_expr_mul(h, x, ADMM_KIND_V, lg, ADMM_KIND_E, &xl), "x log x");
        failed |= vec(h, 4, c, &ci);
        failed |= check(admm_add_expr_mul(h, ci, ADMM_KIND_D, x, ADMM_KIND_V, &cx), "c x");
        failed |= check(admm_add_expr_sub(h, xl, ADMM_KIND_E, cx, ADMM_KIND_E, &lin), "x log x - c x");
        failed |= check(admm_add_unary_fun(h, 111, lin, ADMM_KIND_E, &obj), "sum");
        failed |= check(admm_add_unary_fun(h, 111, x, ADMM_KIND_V, &s), "sum(x)");
        failed |= num(h, 1, &one);
        failed |= constr(h, s, ADMM_KIND_E, ADMM_EQ, one, ADMM_KIND_D);
        failed |= check(admm_set_objective(h, obj), "set objective");
        failed |= write(h, dir, "entropy.admm");
        admm_destroy(h);
    }
    {
        /* sigmoid(x*) + x* - c = 0: c = x* + sigmoid(x*) = (0.5, log 3 + 0.75). */
        const double c[2] = {0.5, log(3.0) + 0.75};
        const int dims[1] = {2};
        SdkModel* h = NULL;
        int x, ex, one, arg, lg, s, fit, obj;
        failed |= check(admm_create(&h, "logistic", NULL, NULL), "create");
        failed |= check(admm_add_var(h, 1, dims, "x", 0, &x), "x");
        failed |= check(admm_add_unary_fun(h, 102, x, ADMM_KIND_V, &ex), "exp");
        failed |= num(h, 1, &one);
        failed |= check(admm_add_expr_add(h, one, ADMM_KIND_D, ex, ADMM_KIND_E, &arg), "1 + exp(x)");
        failed |= check(admm_add_unary_fun(h, 107, arg, ADMM_KIND_E, &lg), "log");
        failed |= check(admm_add_unary_fun(h, 111, lg, ADMM_KIND_E, &s), "sum");
        failed |= halfDist2(h, x, 1, dims, c, &fit);
        failed |= check(admm_add_expr_add(h, s, ADMM_KIND_E, fit, ADMM_KIND_E, &obj), "objective");
        failed |= check(admm_set_objective(h, obj), "set objective");
        failed |= write(h, dir, "logistic.admm");
        admm_destroy(h);
    }
    {
        /* C = (1 2; 2 1) has eigenvalues 3 on (1, 1) and -1 on (1, -1): the
         * projection keeps 3 (1, 1)(1, 1)^T / 2; X* - C = (1, -1)(1, -1)^T / 2
         * is negative semidefinite and orthogonal to X*. */
        const double cm[4] = {1, 2, 2, 1}, zero[4] = {0, 0, 0, 0};
        const int dims[2] = {2, 2};
        SdkModel* h = NULL;
        int x, z, fit;
        failed |= check(admm_create(&h, "psd", NULL, NULL), "create");
        failed |= check(admm_add_var(h, 2, dims, "X", 0, &x), "X");
        failed |= check(admm_add_dense(h, 2, dims, zero, &z), "0");
        failed |= constr(h, x, ADMM_KIND_V, ADMM_PSD, z, ADMM_KIND_D);
        failed |= halfDist2(h, x, 2, dims, cm, &fit);
        failed |= check(admm_set_objective(h, fit), "set objective");
        failed |= write(h, dir, "psd.admm");
        admm_destroy(h);
    }
    {
        /* x >= 1 and x <= 0 leave nothing to choose from. */
        const int dims[1] = {0};
        SdkModel* h = NULL;
        int x, sq, one, zero;
        failed |= check(admm_create(&h, "infeasible", NULL, NULL), "create");
        failed |= check(admm_add_var(h, 0, dims, "x", 0, &x), "x");
        failed |= num(h, 1, &one);
        failed |= num(h, 0, &zero);
        failed |= constr(h, x, ADMM_KIND_V, ADMM_GE, one, ADMM_KIND_D);
        failed |= constr(h, x, ADMM_KIND_V, ADMM_LE, zero, ADMM_KIND_D);
        failed |= check(admm_add_unary_fun(h, 109, x, ADMM_KIND_V, &sq), "square");
        failed |= check(admm_set_objective(h, sq), "set objective");
        failed |= write(h, dir, "infeasible.admm");
        admm_destroy(h);
    }
    return failed ? 1 : 0;
}
