// Matrix proximal functions end to end: hand-built raw models of
// 1/2 ||X - A||^2 + F(X), whose optimum is the prox of F at A, solved through
// solveModel, once with X shared by both terms (the passes split it) and once
// in the two-block form (X under the square, a copy Z under F, X - Z = 0).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../prox/matrix/MatrixTestUtil.h"
#include "admm/SolveModel.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/matrix/MixedNorms.h"
#include "prox/matrix/SpectralPenalties.h"
#include "rawmodel/RawModel.h"
#include "support/SolveHelpers.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace zq {
namespace matrix_prox_end_to_end_test {
namespace {

using mattest::matrixVar;

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

AdmmSettings quietSettings() { return support::quietSettings(1e-10, 50000); }

struct Case {
    const char* what;
    int rows, cols;
    std::vector<double> a;        // column-major
    std::vector<double> optimum;  // column-major
    double objective;
    std::function<std::shared_ptr<ProximalFunction>(const Var&)> make;
};

// L21rows: rows (3, 4), (0.6, 0.8), (0, 2) of norms 5, 1, 2 shrink by one
// unit of length: (2.4, 3.2), 0, (0, 1); 1/2 (1 + 1 + 1) + 4 + 0 + 1 = 6.5.
// NuclearLogDet with c = 1: each eigenvalue l goes to the root mu of
// mu - 1/mu = l - 1; A has eigenvalues 2.5, 1 (vectors (1, +-1)), so X has
// 2, 1 on the same vectors; 1/2 * 4 * 0.25^2 + (2 + 1) - log 2.
const std::vector<Case>& cases() {
    static const std::vector<Case> k = {
        {"L21rows", 3, 2, {3, 0.6, 0, 4, 0.8, 2}, {2.4, 0, 0, 3.2, 0, 1}, 6.5,
         [](const Var& x) { return std::make_shared<L21rows>(1.0, x); }},
        {"NuclearLogDet", 2, 2, {1.75, 0.75, 0.75, 1.75}, {1.5, 0.5, 0.5, 1.5}, 3.125 - std::log(2.0),
         [](const Var& x) { return std::make_shared<NuclearLogDet>(1.0, x, 1.0); }},
    };
    return k;
}

std::shared_ptr<BasicPFun> halfDistance(const Var& x, const std::vector<double>& a) {
    return std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0),
                                       brask::makeDenseMat(static_cast<int>(a.size()), 1, a), x);
}

void expectValues(const ZQSolution& s, const Var& x, const Case& c, const std::string& who) {
    const auto it = s.vectorValues.find(x.memory());
    ASSERT_NE(it, s.vectorValues.end()) << c.what << ": no value for " << who;
    ASSERT_EQ(it->second.size(), c.optimum.size()) << c.what << " " << who;
    for (std::size_t i = 0; i < c.optimum.size(); ++i)
        EXPECT_NEAR(it->second[i], c.optimum[i], 1e-6) << c.what << " " << who << " entry " << i;
}

TEST(MatrixProxEndToEnd, SharedVariableReachesTheProxAtA) {
    for (const Case& c : cases()) {
        RawModel model;
        const Var x = matrixVar("X", c.rows, c.cols);
        model.addProximalFunction(halfDistance(x, c.a));
        model.addProximalFunction(c.make(x));
        const ModelVarMap map(model);
        const ZQSolution s = solveModel(map, quietSettings());
        ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS) << c.what;
        expectValues(s, x, c, "X");
        EXPECT_NEAR(s.primalObjective, c.objective, 1e-6) << c.what;
    }
}

TEST(MatrixProxEndToEnd, TwoBlockFormGivesBothCopiesTheProxAtA) {
    for (const Case& c : cases()) {
        RawModel model;
        const Var x = matrixVar("X", c.rows, c.cols), z = matrixVar("Z", c.rows, c.cols);
        model.addProximalFunction(halfDistance(x, c.a));
        model.addProximalFunction(c.make(z));
        model.setVarIndex(x.memory(), 0);
        model.setVarIndex(z.memory(), 1);
        Linear body;
        body.terms = {LinTerm(x, 1.0), LinTerm(z, -1.0)};
        model.addConstraint(Constraint(num(0.0), std::move(body), num(0.0)));
        const ModelVarMap map(model);
        const ZQSolution s = solveModel(map, quietSettings());
        ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS) << c.what;
        expectValues(s, x, c, "X");
        expectValues(s, z, c, "Z");
        EXPECT_NEAR(s.primalObjective, c.objective, 1e-6) << c.what;
    }
}

}  // namespace
}  // namespace matrix_prox_end_to_end_test
}  // namespace zq
