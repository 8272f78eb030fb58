// Analysis of large models: products with a sparse matrix are evaluated from
// its stored entries (the ranges equal those of the same matrix held dense,
// for either factor and orientation, and a matrix far too large for a dense
// range still lets a constraint over it be decided); many inequalities over
// one expression are paired through their tightest members.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "matrix/ValueRange.h"

namespace zq::analysistest {
namespace large_model_analysis_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using LargeModelAnalysisTest = AnalysisFixture;

TEST_F(LargeModelAnalysisTest, SameRangesAsTheDenseMatrix) {
    // A = [[2, 0, -1], [0, 0, 3]] held sparse and dense.
    const std::vector<double> dense23 = {2, 0, -1, 0, 0, 3};
    struct Row {
        std::string name;
        bool sparseLeft;  // A * x, else y * A
        std::vector<int> otherShape;
    } rows[] = {
        {"A * x, x a vector", true, {3}},
        {"A * X, X a 3 x 2 matrix", true, {3, 2}},
        {"y * A, y a vector read as a row", false, {2}},
        {"Y * A, Y a 2 x 2 matrix", false, {2, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ENode* x = var("x", r.otherShape);
        ENode* S = sparse({0, 2, 5}, {2, -1, 3}, {2, 3});
        ENode* D = dense(dense23, {2, 3});
        ENode* ps = r.sparseLeft ? op(MatProduct, {S, x}) : op(MatProduct, {x, S});
        ENode* pd = r.sparseLeft ? op(MatProduct, {D, x}) : op(MatProduct, {x, D});
        ASTProblem p;
        p.manager = mgr.get();
        p.objective = op(Add, {mgr->newSumOfElements(ps), mgr->newSumOfElements(pd)});
        p.collectVariables();
        const Memory m = x->var()->memory();
        // Mixed bounds: finite, one-sided and free entries.
        const double lo[] = {-1, 0, -kInf, 2, -3, 1}, hi[] = {2, kInf, 1, 2, -1, kInf};
        for (int i = 0; i < m.size; ++i) {
            p.setLowerBound(m, i, lo[i]);
            p.setUpperBound(m, i, hi[i]);
        }
        RangeMatrices got = p.rangeOf(ps).boundsMatrices(), want = p.rangeOf(pd).boundsMatrices();
        ASSERT_EQ(got.lower.rows(), want.lower.rows());
        ASSERT_EQ(got.lower.cols(), want.lower.cols());
        EXPECT_TRUE(got.lower == want.lower) << got.lower << "\nvs\n" << want.lower;
        EXPECT_TRUE(got.upper == want.upper) << got.upper << "\nvs\n" << want.upper;
    }
}

TEST_F(LargeModelAnalysisTest, LargeSparseConstraintIsDecided) {
    // A 1e5 x 1e5 diagonal: a dense range would need 1e10 entries.
    const int n = 100000;
    std::vector<std::int64_t> idx(n);
    std::vector<double> vals(n, 1.0);
    for (int i = 0; i < n; ++i) idx[i] = static_cast<std::int64_t>(i) * n + i;
    ENode* A = sparse(idx, vals, {n, n});
    ENode* x = var("x", {n});
    ASTProblem p;
    p.manager = mgr.get();
    p.objective = mgr->newSumOfElements(x);
    ENode* redundant = mgr->newGeZero(op(Add, {op(MatProduct, {A, x}), num(1)}));  // A x + 1 >= 0
    ENode* kept = mgr->newGeZero(op(Subtract, {op(MatProduct, {A, x}), num(0.5)}));  // A x - 0.5 >= 0
    // An elementwise use of the same matrix has no range that fits: undecided.
    ENode* undecided = mgr->newGeZero(op(Add, {op(ElemProduct, {A, num(2)}), num(1)}));
    p.constraints = {redundant, kept, undecided};
    p.collectVariables();
    for (int i = 0; i < n; ++i) {
        p.setLowerBound(x->var()->memory(), i, 0);
        p.setUpperBound(x->var()->memory(), i, 1);
    }
    p.removeRedundantConstraints();
    EXPECT_EQ(p.constraints, (std::vector<ENode*>{kept, undecided}));
    EXPECT_FALSE(p.rangeOf(undecided).isEmpty());
}

TEST_F(LargeModelAnalysisTest, InequalitiesOverOneExpressionPairThroughTheTightest) {
    // Lower bounds x + y >= l and upper bounds x + y <= u for each listed l
    // and u; infeasible when the largest l exceeds the smallest u.
    struct Row {
        std::vector<double> lowers, uppers;
        bool infeasible;
    } rows[] = {
        {{0, 1, 0.5}, {3, 2, 1.5}, false},
        {{0, 1, 0.5}, {3, 0.8, 1.5}, true},
        {{2}, {2 - 1e-9}, false},  // within the pass's 1e-8
        {{}, {1, 2}, false},
    };
    for (const Row& r : rows) {
        ENode* x = var("x");
        ENode* y = var("y");
        ENode* s = op(Add, {x, y});
        ASTProblem p;
        p.manager = mgr.get();
        p.objective = x;
        for (double l : r.lowers) p.constraints.push_back(mgr->newGeZero(op(Subtract, {s, num(l)})));
        for (double u : r.uppers) p.constraints.push_back(mgr->newGeZero(op(Subtract, {num(u), s})));
        p.simplifyAll();
        p.checkPairwiseInfeasible();
        EXPECT_EQ(p.infeasible, r.infeasible) << r.lowers.size() << " lower, " << r.uppers.size() << " upper";
    }
}

}  // namespace
}  // namespace large_model_analysis_test
}  // namespace zq::analysistest
