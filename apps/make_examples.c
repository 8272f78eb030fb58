/* Writes the example model files: make_examples OUTPUT_DIR
 *
 * Each model is built from a chosen optimum, so its solution is known:
 *   lasso.admm  sum(square(A x - b)) + 0.4 |x|_1, x* = (1.5, 0, -0.7)
 *   nnls.admm   sum(square(A x - b)), x >= 0,      x* = (2, 0, 0.5)
 * A has orthonormal columns, which makes the optimality conditions easy to
 * satisfy by the choice of b. */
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
    return failed ? 1 : 0;
}
