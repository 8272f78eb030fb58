// A variable's name is a label: any name the model accepts solves exactly as
// "x" does, whether it came through admm_add_var or a model file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"

namespace variable_names_test {

namespace {

using e2e::D;
using e2e::E;
using e2e::V;

// Names the store accepts that are no identifiers, names shaped like the
// solver's own generated ones, and the generated name of an unnamed variable.
const char* const kNames[] = {"x", "\xc3\xa9", "x-y", "a.b", "1x", "x+y", "(x)", "x^2", "_0", "_1", "x_copy0", nullptr};

std::string label(const char* name) { return name ? name : "(unnamed)"; }

struct Outcome {
    int code = -1, status = -1, iterations = -1;
    std::vector<double> x;
    double objective = std::numeric_limits<double>::quiet_NaN();
    std::string message;
};

Outcome solve(SdkModel* h, int x, int count) {
    Outcome o;
    const char* msg = nullptr;
    o.code = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    o.message = msg ? msg : "";
    if (o.code != ADMM_OKAY) return o;
    admm_get_int_attr(h, "status", &o.status);
    admm_get_int_attr(h, "numiters", &o.iterations);
    o.x.assign(static_cast<std::size_t>(count), std::numeric_limits<double>::quiet_NaN());
    admm_get_var_solution(h, x, o.x.data());
    admm_get_double_attr(h, "objval", &o.objective);
    return o;
}

// The same model written to a file and read into a new handle.
std::string roundTripPath() {
    static int n = 0;
    return testing::TempDir() + "admm_names_" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".admm";
}

// A model over one variable of the given name; returns the variable and its
// element count.
using BuildFn = std::function<void(e2e::Builder&, const char* name, int& x, int& count)>;

// min sum(x) over x >= 1, x a 3-vector.
void boundedSum(e2e::Builder& b, const char* name, int& x, int& count) {
    x = b.var({3}, name);
    count = 3;
    b.objective(b.sum(x, V));
    b.constr(x, V, ADMM_GE, b.num(1.0), D);
}

// min c x over A x <= r, x >= 0 with two unknowns.
const std::array<double, 2> kC = {-1, -1};
const std::array<double, 4> kLpA = {1, 2, 3, 1};
const std::array<double, 2> kLpR = {4, 6};

void smallLp(e2e::Builder& b, const char* name, int& x, int& count) {
    x = b.var({2}, name);
    count = 2;
    const int c = b.dense({2}, {kC[0], kC[1]});
    const int a = b.dense({2, 2}, {kLpA[0], kLpA[1], kLpA[2], kLpA[3]});
    b.objective(b.matmul(c, D, x, V));
    b.constr(b.matmul(a, D, x, V), E, ADMM_LE, b.dense({2}, {kLpR[0], kLpR[1]}), D);
    b.constr(x, V, ADMM_GE, b.num(0.0), D);
}

// min 1/2 ||X - C||^2 over a 2 x 2 matrix whose first row is at most 0.5.
const std::vector<double> kTarget = {2, -1, 0.25, 3};

void cappedRow(e2e::Builder& b, const char* name, int& x, int& count) {
    x = b.var({2, 2}, name);
    count = 4;
    b.objective(b.halfDist2(x, V, {2, 2}, kTarget));
    b.constr(b.slice(x, V, {0}, {-1}, {1}), E, ADMM_LE, b.num(0.5), D);
}

// The LP's optimum by enumerating the vertices of its four constraints.
std::vector<double> lpReference() {
    // Rows a . x <= r: the two of A, then -x0 <= 0 and -x1 <= 0.
    const double rows[4][3] = {{kLpA[0], kLpA[1], kLpR[0]}, {kLpA[2], kLpA[3], kLpR[1]}, {-1, 0, 0}, {0, -1, 0}};
    std::vector<double> best;
    double bestValue = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const double det = rows[i][0] * rows[j][1] - rows[i][1] * rows[j][0];
            if (det == 0) continue;
            const double p = (rows[i][2] * rows[j][1] - rows[i][1] * rows[j][2]) / det;
            const double q = (rows[i][0] * rows[j][2] - rows[i][2] * rows[j][0]) / det;
            bool feasible = true;
            for (const auto& r : rows) feasible = feasible && r[0] * p + r[1] * q <= r[2] + 1e-12;
            const double value = kC[0] * p + kC[1] * q;
            if (feasible && value < bestValue) bestValue = value, best = {p, q};
        }
    return best;
}

struct Case {
    const char* what;
    BuildFn build;
    std::vector<double> xStar;
};

std::vector<Case> cases() {
    const std::vector<double> lp = lpReference();
    std::vector<double> capped = kTarget;
    for (int j = 0; j < 2; ++j) capped[static_cast<std::size_t>(j)] = std::min(capped[static_cast<std::size_t>(j)], 0.5);
    return {{"bounded sum", boundedSum, {1, 1, 1}}, {"small LP", smallLp, lp}, {"capped row", cappedRow, capped}};
}

class VariableNames : public ::testing::TestWithParam<int> {};

TEST_P(VariableNames, AnyAcceptedNameSolvesAsXDoes) {
    const Case c = cases()[static_cast<std::size_t>(GetParam())];
    Outcome reference;
    for (const char* name : kNames) {
        SCOPED_TRACE(c.what + std::string(", name ") + label(name));
        e2e::Model m;
        int x = -1, count = 0;
        c.build(m, name, x, count);
        const Outcome direct = solve(m.h, x, count);
        ASSERT_EQ(direct.code, ADMM_OKAY) << direct.message;
        EXPECT_EQ(direct.status, 1);
        for (std::size_t i = 0; i < c.xStar.size(); ++i) e2e::expectNear(direct.x[i], c.xStar[i], "x");
        if (name && std::string(name) == "x") {
            reference = direct;
        } else {
            // Not merely close: the name takes no part in the built model.
            EXPECT_EQ(direct.iterations, reference.iterations);
            EXPECT_EQ(direct.x, reference.x);
            EXPECT_EQ(direct.objective, reference.objective);
        }
        // Through a model file the name (a generated "$v0" included) reads back
        // and solves the same.
        const std::string path = roundTripPath();
        ASSERT_EQ(admm_model_write(m.h, path.c_str()), ADMM_OKAY);
        SdkModel* back = nullptr;
        ASSERT_EQ(admm_create(&back, nullptr, path.c_str(), nullptr), ADMM_OKAY);
        std::remove(path.c_str());
        int again = -1;
        const char* stored = nullptr;
        ASSERT_EQ(admm_get_var(m.h, x, nullptr, nullptr, &stored, nullptr), ADMM_OKAY);
        ASSERT_EQ(admm_get_var_by_name(back, stored, &again), ADMM_OKAY);
        ASSERT_GE(again, 0);
        const Outcome fromFile = solve(back, again, count);
        admm_destroy(back);
        ASSERT_EQ(fromFile.code, ADMM_OKAY) << fromFile.message;
        EXPECT_EQ(fromFile.iterations, direct.iterations);
        EXPECT_EQ(fromFile.x, direct.x);
    }
}

std::string caseName(const testing::TestParamInfo<int>& info) {
    const char* const names[] = {"BoundedSum", "SmallLp", "CappedRow"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Models, VariableNames, ::testing::Range(0, 3), caseName);

// Two variables whose names would meet if a name were read as an expression
// or a generated name: x, x-y, y, x_copy0 and _0 side by side in one model.
TEST(VariableNamesTogether, NamesThatLookRelatedStayApart) {
    e2e::Model m;
    const char* names[] = {"x", "x-y", "y", "x_copy0", "_0"};
    const double targets[] = {1, -2, 3, 0.5, -4};
    std::vector<int> vars;
    int objective = -1;
    for (int i = 0; i < 5; ++i) {
        const int v = m.var({2}, names[i]);
        vars.push_back(v);
        const int term = m.halfDist2(v, V, {2}, {targets[i], targets[i]});
        objective = objective < 0 ? term : m.add(objective, E, term, E);
    }
    // One constraint couples the first two: x + (x-y) >= 0.
    m.constr(m.add(vars[0], V, vars[1], V), E, ADMM_GE, m.num(0.0), D);
    m.objective(objective);
    const char* msg = nullptr;
    ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << msg;
    // The coupled pair splits its gap of 1 - 2 = -1 evenly: each moves by 0.5.
    const double want[] = {1.5, -1.5, 3, 0.5, -4};
    for (int i = 0; i < 5; ++i) {
        double got[2];
        ASSERT_EQ(admm_get_var_solution(m.h, vars[static_cast<std::size_t>(i)], got), ADMM_OKAY) << names[i];
        e2e::expectNear(got[0], want[i], names[i]);
        e2e::expectNear(got[1], want[i], names[i]);
    }
}

}  // namespace

}  // namespace variable_names_test
