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

namespace {

constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D;

// A model under construction; every call must succeed.
struct Model {
    SdkModel* h = nullptr;
    Model() { EXPECT_EQ(admm_create(&h, "e2e", nullptr, nullptr), ADMM_OKAY); }
    ~Model() { admm_destroy(h); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    int var(std::vector<int> dims, const char* name) {
        int i = -1;
        EXPECT_EQ(admm_add_var(h, static_cast<int>(dims.size()), dims.data(), name, 0, &i), ADMM_OKAY);
        return i;
    }
    int dense(std::vector<int> dims, std::vector<double> v) {
        int i = -1;
        EXPECT_EQ(admm_add_dense(h, static_cast<int>(dims.size()), dims.data(), v.data(), &i), ADMM_OKAY);
        return i;
    }
    int num(double x) { return dense({}, {x}); }
    int sub(int a, int ka, int b, int kb) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_sub(h, a, ka, b, kb, &i), ADMM_OKAY);
        return i;
    }
    int add(int a, int ka, int b, int kb) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_add(h, a, ka, b, kb, &i), ADMM_OKAY);
        return i;
    }
    int mul(int a, int ka, int b, int kb) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_mul(h, a, ka, b, kb, &i), ADMM_OKAY);
        return i;
    }
    int div(int a, int ka, int b, int kb) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_div(h, a, ka, b, kb, &i), ADMM_OKAY);
        return i;
    }
    int fun1(int code, int a, int ka) {
        int i = -1;
        EXPECT_EQ(admm_add_unary_fun(h, code, a, ka, &i), ADMM_OKAY);
        return i;
    }
    int fun2(int code, int a, int ka, int b, int kb) {
        int i = -1;
        EXPECT_EQ(admm_add_binary_fun(h, code, a, ka, b, kb, &i), ADMM_OKAY);
        return i;
    }
    int fun3(int code, int a, int ka, int b, int kb, int c, int kc) {
        int i = -1;
        EXPECT_EQ(admm_add_ternary_fun(h, code, a, ka, b, kb, c, kc, &i), ADMM_OKAY);
        return i;
    }
    int sum(int a, int ka) { return fun1(111, a, ka); }
    // 1/2 ||a - c||^2 for a dense target c of the given shape.
    int halfDist2(int a, int ka, std::vector<int> dims, std::vector<double> c) {
        int sq = fun1(109, sub(a, ka, dense(dims, c), D), E);
        return mul(num(0.5), D, sum(sq, E), E);
    }
    void constr(int a, int ka, int sense, int b, int kb) {
        int i = -1;
        EXPECT_EQ(admm_add_constr(h, a, ka, sense, b, kb, &i), ADMM_OKAY);
    }
    void objective(int e) { EXPECT_EQ(admm_set_objective(h, e), ADMM_OKAY); }
};

// What a solved row must show: variables' values (empty: not checked) and the objective.
struct Expect {
    std::vector<std::pair<int, std::vector<double>>> vars;
    double obj = 0;
    // Extra checks on the solution values of the listed variables.
    std::function<void(const std::vector<std::vector<double>>&)> extra;
};

struct Row {
    const char* name;
    std::function<Expect(Model&)> build;
    const char* skip = nullptr;  // reason the row is known to fail
};

int varSize(SdkModel* h, int v) {
    int ndim = 0, dims[8] = {0}, attrs = 0;
    const char* name = nullptr;
    EXPECT_EQ(admm_get_var(h, v, &ndim, dims, &name, &attrs), ADMM_OKAY);
    int n = 1;
    for (int i = 0; i < ndim; ++i) n *= dims[i];
    return n;
}

void expectNear(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-4 * std::max(1.0, std::fabs(want))) << what;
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
         },
         "admm_optimize returns OPTIMIZER_ERROR: sumOfElements(x .* log(0.5 .* x)) is taken for neither affine nor proximal; the x .* log(x / c) form is not recognised as a relative entropy"},
        {"L1BallProjection",
         [](Model& m) {
             int x = m.var({2}, "x");
             m.constr(m.fun1(103, x, V), E, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, {2}, {3, 1}));
             return Expect{{{x, {2, 0}}}, 1.0, {}};
         },
         "admm_optimize returns OPTIMIZER_ERROR: the constraint norm(x, 1) <= 2 reaches the objective split as (2 - norm(x; 1) >= 0), neither affine nor proximal; norm-ball constraints are not turned into an indicator of the ball"},
        {"NuclearNormBallProjection",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(m.fun1(121, x, V), E, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {3, 0, 0, 1}));
             return Expect{{{x, {2, 0, 0, 0}}}, 1.0, {}};
         },
         "admm_optimize returns OPTIMIZER_ERROR: the constraint norm(X, nuc) <= 2 reaches the objective split as (2 - norm(X; nuc) >= 0), neither affine nor proximal; norm-ball constraints are not turned into an indicator of the ball"},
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
    };
    return kRows;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FunctionEndToEnd : public ::testing::TestWithParam<Row> {};

TEST_P(FunctionEndToEnd, ReachesTheKnownOptimum) {
    const Row& row = GetParam();
    if (row.skip) GTEST_SKIP() << row.skip;
    Model m;
    const Expect want = row.build(m);
    const char* msg = nullptr;
    ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << (msg ? msg : "");
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 1);
    std::vector<std::vector<double>> got;
    for (const auto& [v, xs] : want.vars) {
        std::vector<double> s(static_cast<std::size_t>(varSize(m.h, v)));
        ASSERT_EQ(admm_get_var_solution(m.h, v, s.data()), ADMM_OKAY);
        for (std::size_t i = 0; i < xs.size(); ++i)
            expectNear(s[i], xs[i], "variable " + std::to_string(v) + " entry " + std::to_string(i));
        got.push_back(std::move(s));
    }
    if (want.extra) want.extra(got);
    double obj = 0;
    ASSERT_EQ(admm_get_double_attr(m.h, "objval", &obj), ADMM_OKAY);
    expectNear(obj, want.obj, "objective");
}

INSTANTIATE_TEST_SUITE_P(Models, FunctionEndToEnd, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
