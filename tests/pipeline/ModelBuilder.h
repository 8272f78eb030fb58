// Models built through the C interface alone, for the end-to-end tests of
// the pipeline: a model handle, expression builders on it and the checks of
// a solved model. Every build call must succeed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "admm.h"

namespace e2e {

constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D;

// Owns one model of the C interface.
struct Handle {
    SdkModel* h = nullptr;
    explicit Handle(const char* name = "t") { EXPECT_EQ(admm_create(&h, name, nullptr, nullptr), ADMM_OKAY); }
    ~Handle() { admm_destroy(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

inline int dense(SdkModel* h, std::vector<int> dims, std::vector<double> v) {
    int i = -1;
    EXPECT_EQ(admm_add_dense(h, static_cast<int>(dims.size()), dims.data(), v.data(), &i), ADMM_OKAY);
    return i;
}

inline int scalar(SdkModel* h, double x) { return dense(h, {}, {x}); }

inline int var(SdkModel* h, std::vector<int> dims, const char* name, int attrs = 0) {
    int i = -1;
    EXPECT_EQ(admm_add_var(h, static_cast<int>(dims.size()), dims.data(), name, attrs, &i), ADMM_OKAY);
    return i;
}

// How many entries variable v holds.
inline int varSize(SdkModel* h, int v) {
    int ndim = 0, dims[8] = {0}, attrs = 0;
    const char* name = nullptr;
    EXPECT_EQ(admm_get_var(h, v, &ndim, dims, &name, &attrs), ADMM_OKAY);
    int n = 1;
    for (int i = 0; i < ndim; ++i) n *= dims[i];
    return n;
}

// Relative to the wanted value once it exceeds 1 in magnitude.
inline void expectNear(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-4 * std::max(1.0, std::fabs(want))) << what;
}

// Expression builders on a model handle.
struct Builder {
    SdkModel* h = nullptr;

    int var(std::vector<int> dims, const char* name, int attrs = 0) { return e2e::var(h, std::move(dims), name, attrs); }
    int dense(std::vector<int> dims, std::vector<double> v) { return e2e::dense(h, std::move(dims), std::move(v)); }
    int num(double x) { return dense({}, {x}); }
    int binary(int (*f)(SdkModel*, int, int, int, int, int*), int a, int ka, int b, int kb) {
        int i = -1;
        EXPECT_EQ(f(h, a, ka, b, kb, &i), ADMM_OKAY);
        return i;
    }
    int add(int a, int ka, int b, int kb) { return binary(admm_add_expr_add, a, ka, b, kb); }
    int sub(int a, int ka, int b, int kb) { return binary(admm_add_expr_sub, a, ka, b, kb); }
    int mul(int a, int ka, int b, int kb) { return binary(admm_add_expr_mul, a, ka, b, kb); }
    int div(int a, int ka, int b, int kb) { return binary(admm_add_expr_div, a, ka, b, kb); }
    int matmul(int a, int ka, int b, int kb) { return binary(admm_add_expr_matmul, a, ka, b, kb); }
    int neg(int a, int ka) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_neg(h, a, ka, &i), ADMM_OKAY);
        return i;
    }
    int trans(int a, int ka) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_trans(h, a, ka, &i), ADMM_OKAY);
        return i;
    }
    int slice(int a, int ka, std::vector<int> start, std::vector<int> stop, std::vector<int> step) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_slice(h, a, ka, static_cast<int>(start.size()), start.data(), stop.data(),
                                      step.data(), &i),
                  ADMM_OKAY);
        return i;
    }
    int reshape(int a, int ka, std::vector<int> dims) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_reshape(h, a, ka, static_cast<int>(dims.size()), dims.data(), &i), ADMM_OKAY);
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
        int sq = fun1(109, sub(a, ka, dense(std::move(dims), std::move(c)), D), E);
        return mul(num(0.5), D, sum(sq, E), E);
    }
    int udf(int code, std::vector<int> args, std::vector<int> kinds, void* ctx) {
        int i = -1;
        EXPECT_EQ(admm_add_expr_udf(h, code, static_cast<int>(args.size()), args.data(), kinds.data(), ctx, &i),
                  ADMM_OKAY);
        return i;
    }
    void constr(int a, int ka, int sense, int b, int kb) {
        int i = -1;
        EXPECT_EQ(admm_add_constr(h, a, ka, sense, b, kb, &i), ADMM_OKAY);
    }
    void objective(int e) { EXPECT_EQ(admm_set_objective(h, e), ADMM_OKAY); }
};

// A model under construction that owns its handle.
struct Model : Builder {
    explicit Model(const char* name = "e2e") { EXPECT_EQ(admm_create(&h, name, nullptr, nullptr), ADMM_OKAY); }
    ~Model() { admm_destroy(h); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
};

// What a solved row must show: variables' values (empty: not checked) and the objective.
struct Expect {
    std::vector<std::pair<int, std::vector<double>>> vars;
    double obj = 0;
    // Extra checks on the solution values of the listed variables.
    std::function<void(const std::vector<std::vector<double>>&)> extra = nullptr;
};

// One model of a table with its known optimum.
struct Row {
    const char* name;
    std::function<Expect(Model&)> build;
    const char* skip = nullptr;  // reason the row is known to fail
};

inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

inline std::string rowName(const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); }

// How a row's variable values are held against the solution.
enum class Entries {
    Leading,  // the listed values are the variable's leading entries
    All,      // the listed values are all of the variable's entries
};

// Solves the model; the run must end optimal at the row's values and objective.
inline void expectKnownOptimum(Model& m, const Expect& want, Entries entries) {
    const char* msg = nullptr;
    ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << (msg ? msg : "");
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 1);
    std::vector<std::vector<double>> got;
    for (const auto& [v, xs] : want.vars) {
        std::vector<double> s(static_cast<std::size_t>(varSize(m.h, v)));
        ASSERT_EQ(admm_get_var_solution(m.h, v, s.data()), ADMM_OKAY);
        if (entries == Entries::All) {
            ASSERT_EQ(s.size(), xs.size());
        }
        for (std::size_t i = 0; i < xs.size(); ++i)
            expectNear(s[i], xs[i], "variable " + std::to_string(v) + " entry " + std::to_string(i));
        got.push_back(std::move(s));
    }
    if (want.extra) want.extra(got);
    double obj = 0;
    ASSERT_EQ(admm_get_double_attr(m.h, "objval", &obj), ADMM_OKAY);
    expectNear(obj, want.obj, "objective");
}

}  // namespace e2e
