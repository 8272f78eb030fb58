// Raw models in the caller's own form (several terms over the same
// variables, inequalities, bounds written as constraints, no block labels)
// solved through solveModel with the standard pass list: the answers match
// hand-derived optima, presolve infeasibility stops the run before iterating,
// and the solution holds exactly the caller's variables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admm/SolveModel.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "rawmodel/RawModelTestUtil.h"
#include "util/OptionTable.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace pass_list_end_to_end_test {

namespace {

using namespace rmtest;

constexpr double kInf = std::numeric_limits<double>::infinity();

AdmmSettings tightSettings(int threads) {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    s.abs_epsilon = 1e-9;
    s.rel_epsilon = 1e-9;
    s.iter_num_limit = 50000;
    s.iter_sub_solve_method = threads > 1 ? 1 : 0;
    return s;
}

// 1/2 (x - a)^2 elementwise over x.
std::shared_ptr<BasicPFun> squareAround(const Var& x, ValuePtr a) {
    return std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), std::move(a), x);
}
// c . x (elementwise coefficients c over x).
std::shared_ptr<BasicPFun> linear(const Var& x, ValuePtr c) {
    auto f = separable(PFUN_IDENTITY, x);
    f->setCoef(std::move(c));
    return f;
}

struct Expected {
    Var var;
    std::vector<double> values;
};

struct Case {
    const char* what;
    // Builds the model and lists every caller variable with its reference values.
    std::function<std::vector<Expected>(RawModel&)> build;
    int status;
    double objective;  // checked with status SOLVE_OPT_SUCCESS
};

std::vector<Case> cases() {
    return {
        // min -x1 - 2 x2, 0 <= x1, x2 <= 1, x1 + x2 <= 1.5. The vertex x2 = 1,
        // x1 = 0.5: -grad = (1, 2) = 1 (1, 1) + 1 (0, 1) with both multipliers
        // positive, and the two active rows are independent, so it is the
        // unique optimum; objective -2.5.
        {"LP-like: linear objective, box bounds, one inequality",
         [](RawModel& m) {
             const Var x1 = scalarVar("x1"), x2 = scalarVar("x2");
             m.addProximalFunction(linear(x1, num(-1.0)));
             m.addProximalFunction(linear(x2, num(-2.0)));
             m.addConstraint(Constraint(x1, 0.0, 1.0));
             m.addConstraint(Constraint(x2, 0.0, 1.0));
             m.addConstraint(Constraint({LinTerm(x1), LinTerm(x2)}, kSenseLess, 1.5));
             return std::vector<Expected>{{x1, {0.5}}, {x2, {1.0}}};
         },
         SOLVE_OPT_SUCCESS, -2.5},
        // min x1 + x2 over a 2-vector, x1 + 2 x2 >= 2, 3 x1 + x2 >= 3, x >= 0.
        // Both rows active: x = (0.8, 0.6), and (1, 1) = 0.4 (1, 2) + 0.2 (3, 1)
        // with positive multipliers and independent rows, so the vertex is
        // the unique optimum; objective 1.4.
        {"LP-like: vector variable, two covering rows, sign bounds",
         [](RawModel& m) {
             const Var x = vectorVar("x", 2);
             m.addProximalFunction(linear(x, column({1.0, 1.0})));
             m.addConstraint(Constraint({LinTerm(dense(1, 2, {1, 2}), x)}, kSenseGreater, 2.0));
             m.addConstraint(Constraint({LinTerm(dense(1, 2, {3, 1}), x)}, kSenseGreater, 3.0));
             m.addConstraint(Constraint(x, 0.0, kInf));
             return std::vector<Expected>{{x, {0.8, 0.6}}};
         },
         SOLVE_OPT_SUCCESS, 1.4},
        // min 1/2 |x - a|^2 + c . x, sum x = 1, x >= 0, a = (0.8, 0.6, -0.3),
        // c = (0.1, -0.2, 0). Up to a constant this is 1/2 |x - (a - c)|^2, so
        // x is the simplex projection of a - c = (0.7, 0.8, -0.3): with
        // tau = 0.25, (0.7 + 0.8 - 2 tau = 1) and -0.3 < tau, x = (0.45, 0.55, 0).
        // Objective 1/2 (0.1225 + 0.0025 + 0.09) + 0.045 - 0.11 = 0.0425.
        {"QP: square and linear terms over one vector, simplex constraints",
         [](RawModel& m) {
             const Var x = vectorVar("x", 3);
             m.addProximalFunction(squareAround(x, column({0.8, 0.6, -0.3})));
             m.addProximalFunction(linear(x, column({0.1, -0.2, 0.0})));
             m.addConstraint(Constraint({LinTerm(dense(1, 3, {1, 1, 1}), x)}, kSenseEqual, 1.0));
             m.addConstraint(Constraint({LinTerm(x)}, kSenseGreater, 0.0));
             return std::vector<Expected>{{x, {0.45, 0.55, 0.0}}};
         },
         SOLVE_OPT_SUCCESS, 0.0425},
        // min 1/2 |x - a|^2 over 0 <= x <= 1, a = (-0.5, 0.3, 1.7, 0.9):
        // separable, so x = clip(a) = (0, 0.3, 1, 0.9); objective
        // 1/2 (0.25 + 0.49) = 0.37.
        {"bounds only: clipping",
         [](RawModel& m) {
             const Var x = vectorVar("x", 4);
             m.addProximalFunction(squareAround(x, column({-0.5, 0.3, 1.7, 0.9})));
             m.addConstraint(Constraint(x, 0.0, 1.0));
             return std::vector<Expected>{{x, {0.0, 0.3, 1.0, 0.9}}};
         },
         SOLVE_OPT_SUCCESS, 0.37},
        // Two square terms over the same scalars and a one-sided bound:
        // 1/2 (y - 2)^2 + 1/2 (y + 1)^2 = (y - 0.5)^2 + 2.25, y <= 0.2 gives
        // y = 0.2 (objective 0.09 + 2.25); 1/2 (w - 1)^2 + 1/2 (w - 3)^2 =
        // (w - 2)^2 + 1 with w >= 2.5 gives w = 2.5 (objective 0.25 + 1).
        {"bounds only: several terms over the same scalars, one-sided bounds",
         [](RawModel& m) {
             const Var y = scalarVar("y"), w = scalarVar("w");
             m.addProximalFunction(squareAround(y, num(2.0)));
             m.addProximalFunction(squareAround(w, num(1.0)));
             m.addProximalFunction(squareAround(y, num(-1.0)));
             m.addProximalFunction(squareAround(w, num(3.0)));
             m.addConstraint(Constraint(y, -kInf, 0.2));
             m.addConstraint(Constraint({LinTerm(w)}, kSenseGreater, 2.5));
             return std::vector<Expected>{{y, {0.2}}, {w, {2.5}}};
         },
         SOLVE_OPT_SUCCESS, 0.09 + 2.25 + 0.25 + 1.0},
        {"infeasible: x <= 3 and x >= 4",
         [](RawModel& m) {
             const Var x = scalarVar("x");
             m.addProximalFunction(squareAround(x, num(0.0)));
             m.addConstraint(Constraint({LinTerm(x)}, kSenseLess, 3.0));
             m.addConstraint(Constraint({LinTerm(x)}, kSenseGreater, 4.0));
             return std::vector<Expected>{{x, {}}};
         },
         SOLVE_INFEASIBLE, 0.0},
        {"infeasible: x + y = 1 and 2x + 2y = 3",
         [](RawModel& m) {
             const Var x = scalarVar("x"), y = scalarVar("y");
             m.addProximalFunction(squareAround(x, num(0.0)));
             m.addProximalFunction(squareAround(y, num(0.0)));
             m.addConstraint(Constraint({LinTerm(x), LinTerm(y)}, kSenseEqual, 1.0));
             m.addConstraint(Constraint({LinTerm(x, 2.0), LinTerm(y, 2.0)}, kSenseEqual, 3.0));
             return std::vector<Expected>{{x, {}}, {y, {}}};
         },
         SOLVE_INFEASIBLE, 0.0},
    };
}

bool isAuxiliaryName(const std::string& name) {
    for (const char* prefix : {"aux_x", "sub_var", "new_var"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

class PassListEndToEnd : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { setenv("ZQ_THREADPOOL_THREADS", "4", 0); }
};

TEST_P(PassListEndToEnd, SolvesCallerModelsToReferenceAnswers) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        RawModel model;
        const std::vector<Expected> expected = c.build(model);
        const ModelVarMap map(model);
        const ZQSolution s = solveModel(map, tightSettings(GetParam()));
        if (c.status == SOLVE_INFEASIBLE) {
            EXPECT_EQ(s.status, SOLVE_INFEASIBLE);
            EXPECT_EQ(s.iterations, 0);
            continue;
        }
        ASSERT_EQ(s.status, c.status);
        EXPECT_GT(s.iterations, 0);

        // Exactly the caller's storages, each once, none auxiliary or copied.
        std::set<Memory> callers;
        for (const Expected& e : expected) callers.insert(e.var.memory());
        std::set<Memory> returned;
        for (const auto& [mem, v] : s.scalarValues) {
            EXPECT_FALSE(isAuxiliaryName(mem.name())) << mem.name();
            returned.insert(mem);
        }
        for (const auto& [mem, v] : s.vectorValues) {
            EXPECT_FALSE(isAuxiliaryName(mem.name())) << mem.name();
            EXPECT_TRUE(returned.insert(mem).second) << mem.name() << " in both tables";
        }
        EXPECT_TRUE(s.intValues.empty());
        EXPECT_EQ(returned, callers);

        for (const Expected& e : expected) {
            const Memory& mem = e.var.memory();
            std::vector<double> got;
            if (auto it = s.scalarValues.find(mem); it != s.scalarValues.end()) got = {it->second};
            else if (auto jt = s.vectorValues.find(mem); jt != s.vectorValues.end()) got = jt->second;
            ASSERT_EQ(got.size(), e.values.size()) << mem.name();
            for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], e.values[i], 1e-5) << mem.name() << "[" << i << "]";
        }
        EXPECT_NEAR(s.primalObjective, c.objective, 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, PassListEndToEnd, ::testing::Values(1, 4));

}  // namespace

}  // namespace pass_list_end_to_end_test
