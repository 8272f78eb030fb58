// Indicator extraction: which constraints stay, which become cone or PSD
// terms of the objective, and the convexity test of quadratic constraints.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <functional>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "analysis/QuadConvexity.h"
#include "vars/FunctionNames.h"
#include "util/MyException.h"

namespace zq::analysistest {
namespace indicator_extraction_test {
namespace {

// Each row lists a 2 x 2 matrix column by column, and its symmetric part decides the verdict: {1,
// 2, 0, 1} averages to off-diagonal entries of 1 with eigenvalues 0 and 2, so it passes, while {1,
// 3, 0, 1} averages to 1.5 and has the eigenvalue -0.5.
TEST(QuadConvexity, SemidefiniteMatricesAreConvex) {
    struct Row {
        std::vector<double> m;
        bool convex;
    };
    for (const Row& r : std::vector<Row>{{{2, 0, 0, 8}, true}, {{1, 0, 0, 0}, true}, {{1, 0, 0, -1}, false},
                                         {{1, 2, 0, 1}, true}, {{1, 3, 0, 1}, false}, {{1, 1, 1, 1}, true}, {{0, 0, 0, 0}, true}}) {
        Eigen::MatrixXd m = Eigen::Map<const Eigen::MatrixXd>(r.m.data(), 2, 2);
        Eigen::MatrixXd f;
        ASSERT_EQ(convexQuadraticFactor(m, f), r.convex) << m;
        if (r.convex) {
            // The factor has to reproduce the symmetric part, F'F = (m + m') / 2. isApprox is a
            // relative test that leaves no slack next to zero, so the zero matrix is excused.
            EXPECT_TRUE((f.transpose() * f).isApprox(0.5 * (m + m.transpose()), 1e-12) || m.isZero()) << m;
        }
    }
}

class IndicatorTest : public AnalysisFixture {
protected:
    // Builds -(x'Qx), so that adding a constant r gives r - x'Qx >= 0, a convex set when Q is
    // positive semidefinite.
    ENode* quad(ENode* x, std::vector<double> q) {
        ENode* Q = dense(std::move(q), {2, 2});
        return op(Negate, {op(MatProduct, {op(Transpose, {x}), op(MatProduct, {Q, x})})});
    }
    // Counts by recursion over the children; a node reached by two paths counts twice, and a null
    // root gives 0.
    int countFun(const ENode* n, int type) {
        if (!n) return 0;
        int k = n->isFun(type) ? 1 : 0;
        for (const ENode* c : n->children) k += countFun(c, type);
        return k;
    }
};

TEST_F(IndicatorTest, ConversionTable) {
    struct Case {
        std::string name;
        std::function<ENode*()> constraint;
        int soc, psd;
        bool kept;  // stays in the constraint list
    };
    ENode* x = var("x", {2});
    ENode* t = var("t");
    ENode* X = var("X", {2, 2});
    std::vector<Case> cases = {
        {"linear x - 1 >= 0", [&] { return mgr->newGeZero(op(Subtract, {x, num(1)})); }, 0, 0, true},
        {"PSD X", [&] {
             ENode* c = mgr->newGeZero(X);
             c->property = PSD;
             return c;
         }, 0, 1, false},
        {"t - ||x|| >= 0", [&] { return mgr->newGeZero(op(Subtract, {t, mgr->newNorm(x, 2)})); }, 1, 0, false},
        {"-2 ||x|| + t >= 0", [&] {
             return mgr->newGeZero(op(Sum, {op(DotProduct, {num(-2), mgr->newNorm(x, 2)}), t}));
         }, 1, 0, false},
        {"4 - x'diag(2, 8)x >= 0", [&] { return mgr->newGeZero(op(Sum, {num(4), quad(x, {2, 0, 0, 8})})); }, 1, 0, false},
        {"4 - x'diag(1, 0)x >= 0 (singular, convex)", [&] {
             return mgr->newGeZero(op(Sum, {num(4), quad(x, {1, 0, 0, 0})}));
         }, 1, 0, false},
        {"4 - x'diag(1, -1)x >= 0 (not convex)", [&] {
             // One eigenvalue is negative, so the cone form does not apply: both counts stay 0,
             // yet the constraint still leaves the list.
             return mgr->newGeZero(op(Sum, {num(4), quad(x, {1, 0, 0, -1})}));
         }, 0, 0, false},
    };
    for (const Case& c : cases) {
        ASTProblem p;
        p.manager = mgr.get();
        // A plain sum holds no indicator, so the counts read below come from addIndicatorFun
        // alone.
        p.objective = mgr->newSumOfElements(x);
        ENode* con = c.constraint();
        p.constraints = {con};
        p.addIndicatorFun();
        EXPECT_EQ(countFun(p.objective, USER_INDICATOR_SOC), c.soc) << c.name;
        EXPECT_EQ(countFun(p.objective, USER_INDICATOR_PSD), c.psd) << c.name;
        EXPECT_EQ(p.constraints.size(), c.kept ? 1u : 0u) << c.name;
        if (!c.kept && c.soc == 0 && c.psd == 0) {
            // Not converted: the constraint itself is an objective term.
            ASSERT_TRUE(p.objective->isOp(Sum)) << c.name;
            // This compares pointers: the last term must be the very node that was passed in, not
            // a rebuilt copy.
            EXPECT_EQ(p.objective->children.back(), con) << c.name;
        }
    }
    ASTProblem p;
    p.manager = mgr.get();
    p.objective = mgr->newSumOfElements(x);
    // The equality t^2 = 1 is nonlinear; the pass must reject it by throwing rather than keep it
    // or turn it into a term.
    p.constraints = {mgr->newEqual(fun(USER_SQUARE, {t}), num(1))};
    EXPECT_THROW(p.addIndicatorFun(), CPythonGetError);
}

}  // namespace
}  // namespace indicator_extraction_test
}  // namespace zq::analysistest
