// The vector proximal functions end to end: hand-built raw models in the
// two-block form (x side with the square terms, z side with one copy of each
// variable under the vector function, x_i - z_i = 0) solved through solveModel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "admm/SolveModel.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/vector/Barriers.h"
#include "prox/vector/Maximum.h"
#include "rawmodel/RawModel.h"
#include "support/SolveHelpers.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace zq {
namespace vector_prox_end_to_end_test {
namespace {

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

using support::valueOf;

AdmmSettings quietSettings() { return support::quietSettings(1e-10, 50000); }

// 1/2 |x - a|^2 on the x side; the copies z, tied to x, go to the function
// the caller builds over them.
struct SplitModel {
    RawModel model;
    std::vector<Var> xs, zs;

    explicit SplitModel(const std::vector<double>& a) {
        for (size_t i = 0; i < a.size(); ++i) {
            const Var x(Memory("x" + std::to_string(i), 1)), z(Memory("z" + std::to_string(i), 1));
            model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(a[i]), x));
            model.setVarIndex(x.memory(), 0);
            model.setVarIndex(z.memory(), 1);
            Linear body;
            body.terms = {LinTerm(x, 1.0), LinTerm(z, -1.0)};
            model.addConstraint(Constraint(num(0.0), std::move(body), num(0.0)));
            xs.push_back(x);
            zs.push_back(z);
        }
    }
};

struct Case {
    const char* what;
    std::vector<double> a;
    std::vector<double> optimum;
    double objective;
};

void solveAndCheck(SplitModel& m, const Case& c) {
    const ModelVarMap map(m.model);
    const ZQSolution s = solveModel(map, quietSettings());
    ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS) << c.what;
    for (size_t i = 0; i < c.a.size(); ++i) {
        EXPECT_NEAR(valueOf(s, m.xs[i].memory()), c.optimum[i], 1e-6) << c.what << " x" << i;
        EXPECT_NEAR(valueOf(s, m.zs[i].memory()), c.optimum[i], 1e-6) << c.what << " z" << i;
    }
    EXPECT_NEAR(s.primalObjective, c.objective, 1e-6) << c.what;
}

// min 1/2 |x - (1, 1)|^2 - log(1 - x1 - x2): the gradient x - 1 + 1/(1 - s)
// vanishes at x = 0 (s = 0), objective 1/2 * 2 - log 1 = 1.
TEST(VectorProxEndToEnd, AffineBarrierModel) {
    const Case c{"barrier", {1.0, 1.0}, {0.0, 0.0}, 1.0};
    SplitModel m(c.a);
    m.model.addProximalFunction(std::make_shared<AffineBarrier>(m.zs, std::vector<double>{1.0, 1.0}, 1.0));
    solveAndCheck(m, c);
}

// min 1/2 |x - (3, 1, 2)|^2 + max(x): clipping (3, 1, 2) at 2 removes exactly
// the unit mass of the max's subgradient; objective 1/2 + 2 = 2.5.
TEST(VectorProxEndToEnd, MaximumModel) {
    const Case c{"maximum", {3.0, 1.0, 2.0}, {2.0, 1.0, 2.0}, 2.5};
    SplitModel m(c.a);
    m.model.addProximalFunction(std::make_shared<Maximum>(m.zs));
    solveAndCheck(m, c);
}

}  // namespace
}  // namespace vector_prox_end_to_end_test
}  // namespace zq
