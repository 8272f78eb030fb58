// Converted terms end to end: function nodes turned into a raw model, a
// linear constraint added, and the model solved through solveModel (the
// standard passes split it into the solver's two blocks).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ConvertTestUtil.h"
#include "admm/SolveModel.h"
#include "expr/Value.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "transfer/PassList.h"
#include "support/SolveHelpers.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace zq::converttest {
namespace converted_model_solve_test {
namespace {

using ConvertedModelSolve = ConvertFixture;

using support::valueOf;

AdmmSettings quietSettings() { return support::quietSettings(1e-10, 100000); }

// min sum_i |x_i - c_i| + |x|_1 + max(x)  s.t.  x1 + x2 = 1, c = (2, -1).
// With x2 = 1 - x1 the objective is 2|x1 - 2| + |x1| + |1 - x1| + max(x1, 1 - x1):
//   x1 in [1/2, 1]: 2(2 - x1) + x1 + (1 - x1) + x1 = 5 - x1   (slope -1)
//   x1 in [1, 2]:   2(2 - x1) + x1 + (x1 - 1) + x1 = 3 + x1   (slope +1)
// and it falls further left of 1/2 and rises right of 2, so the one optimum is
// x = (1, 0) with objective 4.
TEST_F(ConvertedModelSolve, AbsNormAndMaxUnderASumConstraint) {
    ENode* x = var("x", {2});
    const Var xv = *x->var();
    ENode* terms[] = {
        // abs over a vector is the sum over its entries, sum_for(abs(x - c)).
        fn(USER_ABS, {add(x, dense({-2, 1}, {2}))}),
        fn(USER_NORM, {x}, {1, 0}),
        fn(USER_MAX, {x}),
    };
    double constant = 0.0;
    for (ENode* t : terms) {
        bool ok = false;
        auto conv = run(t, &ok);
        ASSERT_TRUE(ok) << conv->failure;
        for (auto& f : conv->results) model.addProximalFunction(f);
        constant += conv->constant;
    }
    Linear body;
    body.terms = {LinTerm(dm(1, 2, {1, 1}), xv)};
    model.addConstraint(Constraint(std::make_shared<ScalarValue>(1.0), std::move(body),
                                   std::make_shared<ScalarValue>(1.0)));

    // The three terms share x; the block solver takes each variable in one
    // term only, and the passes that give every term its own copy are not
    // built yet.
    if (!hasPassFactory("BipartiteTrans"))
        GTEST_SKIP() << "needs the bipartite splitting pass: without it the block split refuses x, "
                        "an argument of several objective terms";
    const ModelVarMap map(model);
    const ZQSolution s = solveModel(map, quietSettings());
    ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS);
    EXPECT_NEAR(valueOf(s, xv.memory(), 0), 1.0, 1e-5);
    EXPECT_NEAR(valueOf(s, xv.memory(), 1), 0.0, 1e-5);
    EXPECT_NEAR(s.primalObjective + constant, 4.0, 1e-5);
}

}  // namespace
}  // namespace converted_model_solve_test
}  // namespace zq::converttest
