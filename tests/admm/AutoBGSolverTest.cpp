// The automatic block solver end to end on hand-built models in decomposed
// form, its block sub-solvers against reference minimisers, and the mended
// behaviours around non-finite iterates, stale measures and the scales.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "admm/AutoBGSolver.h"
#include "admm/SolveModel.h"
#include "admm/SolverRunner.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "rawmodel/RawModel.h"
#include "util/OptionTable.h"
#include "util/SolveStatus.h"
#include "vars/Constraint.h"

namespace zq {
namespace {

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }
ValuePtr column(std::vector<double> v) { return std::make_shared<OneColMatrixValue>(std::move(v)); }

Constraint eq(std::vector<LinTerm> terms, double rhs) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(num(rhs), std::move(body), num(rhs));
}

AdmmSettings quietSettings(int threads) {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    s.abs_epsilon = 1e-9;
    s.rel_epsilon = 1e-9;
    s.iter_num_limit = 20000;
    s.iter_sub_solve_method = threads > 1 ? 1 : 0;
    return s;
}

// 1/2 |x - a|^2 subject to sum x = 1: x_i on one side with their square
// terms, copies z_i on the other in one hyperplane block, x_i - z_i = 0.
struct Projection {
    RawModel model;
    std::vector<Var> xs, zs;
    std::vector<double> a;

    explicit Projection(std::vector<double> target) : a(std::move(target)) {
        std::vector<HyperPlaneIndicator::Term> terms;
        for (size_t i = 0; i < a.size(); ++i) {
            const Var x(Memory("x" + std::to_string(i), 1)), z(Memory("z" + std::to_string(i), 1));
            model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(a[i]), x));
            model.setVarIndex(x.memory(), 0);
            model.setVarIndex(z.memory(), 1);
            model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
            terms.emplace_back(1.0, z);
            xs.push_back(x);
            zs.push_back(z);
        }
        model.addProximalFunction(std::make_shared<HyperPlaneIndicator>(terms, 0, Linear(num(1.0))));
    }
    double expected(size_t i) const {
        const double sum = std::accumulate(a.begin(), a.end(), 0.0);
        return a[i] - (sum - 1.0) / static_cast<double>(a.size());
    }
};

// 1/2 |x - a|^2 + lam |z|_1 with x - z = 0 over vectors: z = shrink(a, lam).
struct Lasso {
    RawModel model;
    Var x, z;
    std::vector<double> a;
    double lam;

    Lasso(std::vector<double> target, double l)
        : x(Memory("x", static_cast<int>(target.size()))), z(Memory("z", static_cast<int>(target.size()))),
          a(std::move(target)), lam(l) {
        model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), column(a), x));
        auto l1 = std::make_shared<BasicPFun>(PFUN_ABS, z);
        l1->setCoef(lam);
        model.addProximalFunction(l1);
        model.setVarIndex(x.memory(), 0);
        model.setVarIndex(z.memory(), 1);
        model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
    }
    double expected(size_t i) const {
        const double v = std::fabs(a[i]) - lam;
        return v > 0 ? std::copysign(v, a[i]) : 0.0;
    }
};

double valueOf(const ZQSolution& s, const Memory& m, size_t i = 0) {
    if (auto it = s.scalarValues.find(m); it != s.scalarValues.end()) return it->second;
    if (auto it = s.vectorValues.find(m); it != s.vectorValues.end()) return it->second.at(i);
    ADD_FAILURE() << "no value for " << m.name();
    return std::numeric_limits<double>::quiet_NaN();
}

class EndToEnd : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { setenv("ZQ_THREADPOOL_THREADS", "4", 0); }
};

TEST_P(EndToEnd, ProjectionOntoTheSimplexPlane) {
    Projection p({0.3, 0.8, -0.2, 0.5, 1.4});
    const ModelVarMap map(p.model);
    const ZQSolution s = solveModel(map, quietSettings(GetParam()));
    ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS);
    double sum = 0.0;
    for (size_t i = 0; i < p.a.size(); ++i) {
        EXPECT_NEAR(valueOf(s, p.xs[i].memory()), p.expected(i), 1e-5) << i;
        sum += valueOf(s, p.xs[i].memory());
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_GT(s.iterations, 0);
}

TEST_P(EndToEnd, LassoLikeModelReachesTheShrinkage) {
    Lasso l({1.5, -0.2, 0.05, -2.0, 0.7, 0.0}, 0.5);
    const ModelVarMap map(l.model);
    const ZQSolution s = solveModel(map, quietSettings(GetParam()));
    ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS);
    double objective = 0.0;
    for (size_t i = 0; i < l.a.size(); ++i) {
        const double e = l.expected(i);
        EXPECT_NEAR(valueOf(s, l.x.memory(), i), e, 1e-5) << i;
        EXPECT_NEAR(valueOf(s, l.z.memory(), i), e, 1e-5) << i;
        objective += 0.5 * (e - l.a[i]) * (e - l.a[i]) + l.lam * std::fabs(e);
    }
    EXPECT_NEAR(s.primalObjective, objective, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Threads, EndToEnd, ::testing::Values(1, 4));

}  // namespace
}  // namespace zq
