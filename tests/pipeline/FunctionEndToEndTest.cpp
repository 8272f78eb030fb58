// Built-in functions, cones and balls solved end to end through the C
// interface alone: one row per model with its known optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"

namespace function_end_to_end_test {

namespace {

using namespace e2e;

// A user function 1/2 ||z - c||^2 over all its arguments' values, c the
// context's list, given by value with a prox or with a gradient.
int countOf(int nargs, const int* ranks, const int* dims) {
    int n = 0;
    for (int a = 0, k = 0; a < nargs; ++a) {
        int size = 1;
        for (int r = 0; r < ranks[a]; ++r) size *= dims[k++];
        n += size;
    }
    return n;
}
int distValue(void* ctx, int nargs, int* ranks, int* dims, double* x, double* out) {
    const auto& c = *static_cast<const std::vector<double>*>(ctx);
    const int n = countOf(nargs, ranks, dims);
    if (n != static_cast<int>(c.size())) return 1;
    double s = 0;
    for (int i = 0; i < n; ++i) s += 0.5 * (x[i] - c[i]) * (x[i] - c[i]);
    *out = s;
    return 0;
}
// argmin lambda/2 ||z - c||^2 + 1/2 ||z - x||^2, in place.
int distProx(void* ctx, double lambda, int nargs, int* ranks, int* dims, double* x) {
    const auto& c = *static_cast<const std::vector<double>*>(ctx);
    const int n = countOf(nargs, ranks, dims);
    if (n != static_cast<int>(c.size())) return 1;
    for (int i = 0; i < n; ++i) x[i] = (x[i] + lambda * c[i]) / (1 + lambda);
    return 0;
}
int distGrad(void* ctx, int nargs, int* ranks, int* dims, double* x, double* g) {
    const auto& c = *static_cast<const std::vector<double>*>(ctx);
    const int n = countOf(nargs, ranks, dims);
    if (n != static_cast<int>(c.size())) return 1;
    for (int i = 0; i < n; ++i) g[i] = x[i] - c[i];
    return 0;
}
int distWithProx() {
    static const int code = [] {
        int c = -1;
        EXPECT_EQ(admm_custom_udf("dist_prox", distValue, distProx, &c), ADMM_OKAY);
        return c;
    }();
    return code;
}
int distWithGrad() {
    static const int code = [] {
        int c = -1;
        EXPECT_EQ(admm_custom_udf_with_grad("dist_grad", distValue, distGrad, &c), ADMM_OKAY);
        return c;
    }();
    return code;
}

// min 1/2 ||z - c||^2 s.t. sum(z) = 1 with the user function: the projection
// of c onto the hyperplane, c - (sum(c) - 1) / n.
Expect userDistanceOnTheHyperplane(Model& m, int code) {
    static const std::vector<double> c = {1, 2, 3};
    int x = m.var({3}, "x");
    m.constr(m.sum(x, V), E, ADMM_EQ, m.num(1), D);
    m.objective(m.udf(code, {x}, {V}, const_cast<std::vector<double>*>(&c)));
    const double shift = 5.0 / 3;
    return Expect{{{x, {1 - shift, 2 - shift, 3 - shift}}}, 1.5 * shift * shift, {}};
}

const std::vector<Row>& rows() {
    static const std::vector<Row> kRows = {
        {"HuberPlusQuadratic",
         [](Model& m) {
             int x = m.var({}, "x");
             m.objective(m.add(m.fun2(205, x, V, m.num(1), D), E, m.halfDist2(x, V, {}, {3}), E));
             return Expect{{{x, {2}}}, 2.0, {}};
         }},
        {"PowerMinusLinear",
         [](Model& m) {
             int x = m.var({}, "x");
             int p = m.fun2(203, x, V, m.num(1.5), D);
             m.objective(m.sub(p, E, m.mul(m.num(3), D, x, V), E));
             return Expect{{{x, {4}}}, -4.0, {}};
         }},
        {"MaxSumOfSqrtOnTheSimplex",
         [](Model& m) {
             int x = m.var({4}, "x");
             m.constr(m.sum(x, V), E, ADMM_EQ, m.num(1), D);
             m.objective(m.sum(m.fun1(110, x, V), E));
             admm_set_minsense(m.h, 0);
             return Expect{{{x, {0.25, 0.25, 0.25, 0.25}}}, 2.0, {}};
         }},
        {"KlDivergenceWithFixedTotals",
         [](Model& m) {
             int x = m.var({3}, "x"), y = m.var({3}, "y");
             m.constr(m.sum(x, V), E, ADMM_EQ, m.num(1), D);
             m.constr(m.sum(y, V), E, ADMM_EQ, m.num(2), D);
             m.objective(m.sum(m.fun2(206, x, V, y, V), E));
             Expect e{{{x, {}}, {y, {}}}, -std::log(2.0), {}};
             e.extra = [](const std::vector<std::vector<double>>& s) {
                 for (int i = 0; i < 3; ++i) expectNear(s[0][i], s[1][i] / 2, "x = y / 2");
             };
             return e;
         }},
        {"SecondOrderConeWithScaledBound",
         [](Model& m) {
             int x = m.var({2}, "x"), t = m.var({}, "t");
             m.constr(m.fun1(104, x, V), E, ADMM_LE, m.mul(m.num(2), D, t, V), E);
             m.objective(m.add(t, V, m.halfDist2(x, V, {2}, {3, 4}), E));
             return Expect{{{x, {2.7, 3.6}}, {t, {2.25}}}, 2.375, {}};
         }},
        {"HuberOfAnAffineArgument",
         [](Model& m) {
             int x = m.var({}, "x");
             int u = m.sub(m.mul(m.num(2), D, x, V), E, m.num(8), D);
             m.objective(m.add(m.fun2(205, u, E, m.num(1), D), E, m.halfDist2(x, V, {}, {0}), E));
             return Expect{{{x, {2}}}, 5.5, {}};
         }},
        {"BathtubOfAShiftedArgument",
         [](Model& m) {
             int x = m.var({}, "x");
             int u = m.sub(x, V, m.num(5), D);
             m.objective(m.add(m.fun2(207, u, E, m.num(1), D), E, m.halfDist2(x, V, {}, {0}), E));
             return Expect{{{x, {1}}}, 3.5, {}};
         }},
        {"RelativeEntropyWrittenOutOnTheSimplex",
         [](Model& m) {
             int x = m.var({4}, "x");
             m.constr(m.sum(x, V), E, ADMM_EQ, m.num(1), D);
             int lg = m.fun1(107, m.div(x, V, m.num(2), D), E);
             m.objective(m.sum(m.mul(x, V, lg, E), E));
             return Expect{{{x, {0.25, 0.25, 0.25, 0.25}}}, -std::log(8.0), {}};
         }},
        {"L1BallProjection",
         [](Model& m) {
             int x = m.var({2}, "x");
             m.constr(m.fun1(103, x, V), E, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, {2}, {3, 1}));
             return Expect{{{x, {2, 0}}}, 1.0, {}};
         }},
        {"NuclearNormBallProjection",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(m.fun1(121, x, V), E, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {3, 0, 0, 1}));
             return Expect{{{x, {2, 0, 0, 0}}}, 1.0, {}};
         }},
        {"SecondOrderCone",
         [](Model& m) {
             int x = m.var({2}, "x"), t = m.var({}, "t");
             m.constr(m.fun1(104, x, V), E, ADMM_LE, t, V);
             m.objective(m.add(t, V, m.halfDist2(x, V, {2}, {3, 4}), E));
             return Expect{{{x, {2.4, 3.2}}, {t, {4}}}, 4.5, {}};
         }},
        {"WeightedTotalVariation",
         [](Model& m) {
             int x = m.var({4}, "x");
             int tv = m.fun3(302, x, V, m.dense({3}, {1, 0.5, 1}), D, m.num(1), D);
             m.objective(m.add(m.halfDist2(x, V, {4}, {0, 0, 3, 3}), E, tv, E));
             return Expect{{{x, {0.25, 0.25, 2.75, 2.75}}}, 1.375, {}};
         }},
        {"VapnikOfAMatrix",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             int vap = m.mul(m.num(0.6), D, m.fun2(209, x, V, m.num(2.5), D), E);
             m.objective(m.add(m.halfDist2(x, V, {2, 2}, {3, 0, 0, 3}), E, vap, E));
             return Expect{{{x, {2.7, 0, 0, 2.7}}}, 0.21, {}};
         }},
        {"VapnikOfAVector",
         [](Model& m) {
             int x = m.var({2}, "x");
             m.objective(m.add(m.halfDist2(x, V, {2}, {3, 4}), E, m.fun2(209, x, V, m.num(1), D), E));
             return Expect{{{x, {2.4, 3.2}}}, 3.5, {}};
         }},
        // Anisotropic TV on 2x2: the three entries off the 4 fuse at a, the 4
        // drops to b; the two active differences give 3a = 2 and b - 4 + 2 = 0,
        // inner subgradients 1/3 each; 1/2 (3 (2/3)^2 + 2^2) + 2 (4/3) = 16/3.
        {"AnisotropicTotalVariationOfAnImage",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             int tv = m.fun2(223, x, V, m.num(1), D);
             m.objective(m.add(m.halfDist2(x, V, {2, 2}, {0, 0, 0, 4}), E, tv, E));
             const double a = 2.0 / 3;
             return Expect{{{x, {a, a, a, 2}}}, 16.0 / 3, {}};
         }},
        // Isotropic TV of 2x2 is the one term sqrt((X10 - X00)^2 + (X01 - X00)^2):
        // X11 = 0, X01 = X10 = b, gradient a - 4 + sqrt2 = 0 and b - 1/sqrt2 = 0;
        // 1/2 (2 + 1/2 + 1/2) + sqrt2 (a - b) = 4 sqrt2 - 1.5.
        {"IsotropicTotalVariationOfAnImage",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             int tv = m.fun2(223, x, V, m.num(2), D);
             m.objective(m.add(m.halfDist2(x, V, {2, 2}, {4, 0, 0, 0}), E, tv, E));
             const double r = std::sqrt(2.0);
             return Expect{{{x, {4 - r, r / 2, r / 2, 0}}}, 4 * r - 1.5, {}};
         }},
        // With Y = X - D, Y is the prox of TV at -D, so X = D - prox(D) (TV is
        // even): the shifted argument reaches the same objective as above.
        {"AnisotropicTotalVariationOfAShiftedImage",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             int tv = m.fun2(223, m.sub(x, V, m.dense({2, 2}, {0, 0, 0, 4}), D), E, m.num(1), D);
             m.objective(m.add(m.halfDist2(x, V, {2, 2}, {0, 0, 0, 0}), E, tv, E));
             const double a = 2.0 / 3;
             return Expect{{{x, {-a, -a, -a, 2}}}, 16.0 / 3, {}};
         }},
        {"IsotropicTotalVariationOfAShiftedImage",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             int tv = m.fun2(223, m.sub(x, V, m.dense({2, 2}, {4, 0, 0, 0}), D), E, m.num(2), D);
             m.objective(m.add(m.halfDist2(x, V, {2, 2}, {0, 0, 0, 0}), E, tv, E));
             const double r = std::sqrt(2.0);
             return Expect{{{x, {r, -r / 2, -r / 2, 0}}}, 4 * r - 1.5, {}};
         }},
        // The projection of diag(1, -1) onto the PSD cone clips its eigenvalue -1.
        {"SemidefiniteProjection",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(x, V, ADMM_PSD, m.dense({2, 2}, {0, 0, 0, 0}), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {1, 0, 0, -1}));
             return Expect{{{x, {1, 0, 0, 0}}}, 0.5, {}};
         }},
        // Y = X - diag(1, -1) is the projection of -diag(1, -1): diag(0, 1).
        {"SemidefiniteShiftedBound",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(x, V, ADMM_PSD, m.dense({2, 2}, {1, 0, 0, -1}), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {0, 0, 0, 0}));
             return Expect{{{x, {1, 0, 0, 0}}}, 0.5, {}};
         }},
        // [[1, 2], [2, 1]] has eigenvalues 3 and -1 on (1, 1) and (1, -1): its
        // projection keeps 3 (1, 1)(1, 1)^T / 2, at distance 1.
        {"SemidefiniteProjectionOffTheAxes",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(x, V, ADMM_PSD, m.dense({2, 2}, {0, 0, 0, 0}), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {1, 2, 2, 1}));
             return Expect{{{x, {1.5, 1.5, 1.5, 1.5}}}, 0.5, {}};
         }},
        // X <= diag(1, -1) in the semidefinite order: diag(1, -1) - X is the
        // projection of diag(1, -1), diag(1, 0), so X = diag(0, -1).
        {"NegativeSemidefiniteBound",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(x, V, ADMM_NSD, m.dense({2, 2}, {1, 0, 0, -1}), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {0, 0, 0, 0}));
             return Expect{{{x, {0, 0, 0, -1}}}, 0.5, {}};
         }},
        // tv1d(2x + 1) = 2 sum |x_{i+1} - x_i|: x = (a, a, b, b) with 2a - 2 = 0
        // and 2(b - 3) + 2 = 0, inner subgradients 1/2; 1/2 * 4 + 2 * 1 = 4.
        {"TotalVariationOfAnAffineArgument",
         [](Model& m) {
             int x = m.var({4}, "x");
             int u = m.add(m.mul(m.num(2), D, x, V), E, m.num(1), D);
             int tv = m.fun3(302, u, E, m.num(1), D, m.num(1), D);
             m.objective(m.add(m.halfDist2(x, V, {4}, {0, 0, 3, 3}), E, tv, E));
             return Expect{{{x, {1, 1, 2, 2}}}, 4.0, {}};
         }},
        {"UserFunctionWithProxOnTheHyperplane",
         [](Model& m) { return userDistanceOnTheHyperplane(m, distWithProx()); }},
        {"UserFunctionWithGradientOnTheHyperplane",
         [](Model& m) { return userDistanceOnTheHyperplane(m, distWithGrad()); }},
        // f(2x, 3y) + 1/2 (x^2 + y^2), f = 1/2 (u - 5)^2 + 1/2 (v - 10)^2:
        // 2(2x - 5) + x = 0 and 3(3y - 10) + y = 0 give (2, 3); 1/2 + 1/2 + 13/2.
        {"UserFunctionOfScaledArguments",
         [](Model& m) {
             static const std::vector<double> c = {5, 10};
             int x = m.var({}, "x"), y = m.var({}, "y");
             int u = m.mul(m.num(2), D, x, V), v = m.mul(m.num(3), D, y, V);
             int f = m.udf(distWithProx(), {u, v}, {E, E}, const_cast<std::vector<double>*>(&c));
             int q = m.add(m.halfDist2(x, V, {}, {0}), E, m.halfDist2(y, V, {}, {0}), E);
             m.objective(m.add(f, E, q, E));
             return Expect{{{x, {2}}, {y, {3}}}, 7.5, {}};
         }},
        // One scale and a shift, f(2x + 1, 2y - 1) with c = (5, 3): 2(2x - 4) + x = 0
        // and 2(2y - 4) + y = 0 give 1.6 each; 1/2 (0.8^2 + 0.8^2) + 2.56 = 3.2.
        {"UserFunctionOfEquallyScaledShiftedArguments",
         [](Model& m) {
             static const std::vector<double> c = {5, 3};
             int x = m.var({}, "x"), y = m.var({}, "y");
             int u = m.add(m.mul(m.num(2), D, x, V), E, m.num(1), D);
             int v = m.sub(m.mul(m.num(2), D, y, V), E, m.num(1), D);
             int f = m.udf(distWithGrad(), {u, v}, {E, E}, const_cast<std::vector<double>*>(&c));
             int q = m.add(m.halfDist2(x, V, {}, {0}), E, m.halfDist2(y, V, {}, {0}), E);
             m.objective(m.add(f, E, q, E));
             return Expect{{{x, {1.6}}, {y, {1.6}}}, 3.2, {}};
         }},
        // A constant argument is held at its value: f(x, 4) with c = (1, 5) is
        // 1/2 (x - 1)^2 + 1/2, least at x = 1.
        {"UserFunctionWithAConstantArgument",
         [](Model& m) {
             static const std::vector<double> c = {1, 5};
             int x = m.var({}, "x");
             m.objective(m.udf(distWithProx(), {x, m.num(4)}, {V, D}, const_cast<std::vector<double>*>(&c)));
             return Expect{{{x, {1}}}, 0.5, {}};
         }},
    };
    return kRows;
}

class FunctionEndToEnd : public ::testing::TestWithParam<Row> {};

TEST_P(FunctionEndToEnd, ReachesTheKnownOptimum) {
    const Row& row = GetParam();
    if (row.skip) GTEST_SKIP() << row.skip;
    Model m;
    const Expect want = row.build(m);
    e2e::expectKnownOptimum(m, want, e2e::Entries::Leading);
}

INSTANTIATE_TEST_SUITE_P(Models, FunctionEndToEnd, ::testing::ValuesIn(rows()), e2e::rowName);

}  // namespace

}  // namespace function_end_to_end_test
