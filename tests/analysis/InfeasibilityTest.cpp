// Infeasibility decisions, one row per case: the flag and the bound vectors
// the pass leaves (it never changes them).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "vars/FunctionNames.h"

namespace zq::analysistest {
namespace infeasibility_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class InfeasibilityTest : public AnalysisFixture {
protected:
    // Comparisons are written against zero, so a >= b becomes a - b >= 0 and is impossible once
    // the upper end of a - b is negative.
    ENode* ge(ENode* a, double b) { return mgr->newGeZero(op(Subtract, {a, num(b)})); }
    ENode* eq(ENode* a, double b) { return mgr->newEqual(a, num(b)); }
    ENode* scaled(double c, ENode* x) { return op(ElemProduct, {num(c), x}); }
};

struct InfeasCase {
    std::string name;
    // Builds objective and constraints; may set bounds after collection.
    std::function<void(InfeasibilityTest&, ASTProblem&)> build;
    // Runs after collectVariables and before the check, so it can rely on the variables that build
    // created.
    std::function<void(ASTProblem&)> bounds;
    bool infeasible;
};

TEST_F(InfeasibilityTest, DecisionTable) {
    // Both pointers live outside the table because each build assigns them anew; the bounds step
    // that follows in the same case then reads the current variable.
    ENode* x = nullptr;
    ENode* v = nullptr;
    auto setX = [&](double lo, double hi) {
        // The numbers are copied because setX has returned by the time this runs, while x is read
        // through the reference, since it is still null when the table is built.
        return [&, lo, hi](ASTProblem& p) {
            p.setLowerBound(x->var()->memory(), 0, lo);
            p.setUpperBound(x->var()->memory(), 0, hi);
        };
    };
    auto none = [](ASTProblem&) {};
    std::vector<InfeasCase> cases = {
        {"NaN constant in the objective", [&, this](InfeasibilityTest&, ASTProblem& p) {
             x = this->var("x");
             p.objective = this->op(Add, {x, this->num(std::nan(""))});
         }, none, true},
        {"x >= 3 with x <= 2", [&, this](InfeasibilityTest&, ASTProblem& p) {
             x = this->var("x");
             p.objective = x;
             p.constraints = {this->ge(x, 3)};
         }, setX(-kInf, 2), true},
        {"x >= 5e-31 with x <= 0 (proved by the interval test)", [&, this](InfeasibilityTest&, ASTProblem& p) {
             // With x <= 0 the largest value of x - 5e-31 is -5e-31, still below zero. The case
             // shows that the interval test decides without a tolerance, unlike the tiny negative
             // radius further down.
             x = this->var("x");
             p.objective = x;
             p.constraints = {this->ge(x, 5e-31)};
         }, setX(-kInf, 0), true},
        {"x >= 0 with x <= 1", [&, this](InfeasibilityTest&, ASTProblem& p) {
             x = this->var("x");
             p.objective = x;
             p.constraints = {this->ge(x, 0)};
         }, setX(-kInf, 1), false},
        {"x == 1 and x == 2", [&, this](InfeasibilityTest&, ASTProblem& p) {
             x = this->var("x");
             p.objective = x;
             p.constraints = {this->eq(x, 1), this->eq(x, 2)};
         }, none, true},
        {"x == 0.3 and 3x == 0.9 (rounding only)", [&, this](InfeasibilityTest&, ASTProblem& p) {
             // In doubles 3 * 0.3 falls just short of 0.9, so an exact comparison of the two
             // fixings could report a conflict that does not exist.
             x = this->var("x");
             p.objective = x;
             p.constraints = {this->eq(x, 0.3), this->eq(this->scaled(3, x), 0.9)};
         }, none, false},
        {"fixings of different elements", [&, this](InfeasibilityTest&, ASTProblem& p) {
             // Both views share one Memory and differ only in their element range, so fixings have
             // to be compared per element: v[0] = 1 and v[1] = 2 do not clash.
             Memory m("v", 2);
             ENode* a = this->view(m, "v", 0, 1);
             ENode* b = this->view(m, "v", 1, 2);
             p.objective = this->mgr->newSumOf({a, b});
             p.constraints = {this->eq(a, 1), this->eq(b, 2)};
         }, none, false},
        {"[1, 0, 2] .* v >= 1 (zero coefficient)", [&, this](InfeasibilityTest&, ASTProblem& p) {
             // The middle entry reads 0 * v[1] - 1 >= 0, which fails for every v; the other two
             // can be met, so one impossible entry must be enough.
             v = this->var("v", {3});
             p.objective = this->mgr->newSumOfElements(v);
             p.constraints = {this->ge(this->op(ElemProduct, {this->dense({1, 0, 2}, {3}), v}), 1)};
         }, none, true},
        {"ball of radius -1", [&, this](InfeasibilityTest&, ASTProblem& p) {
             v = this->var("v", {2});
             p.objective = this->mgr->newSumOfElements(v);
             // No vector has a norm of -1 or less, so the ball is empty whatever v is.
             p.constraints = {this->fun(USER_INDICATOR_NORM, {v, this->num(-1)}, {2})};
         }, none, true},
        {"ball of radius -1e-31", [&, this](InfeasibilityTest&, ASTProblem& p) {
             v = this->var("v", {2});
             p.objective = this->mgr->newSumOfElements(v);
             // A radius this close to zero counts as rounding of 0, and the ball then still holds
             // the origin.
             p.constraints = {this->fun(USER_INDICATOR_NORM, {v, this->num(-1e-31)}, {2})};
         }, none, false},
        {"crossed bounds", [&, this](InfeasibilityTest&, ASTProblem& p) {
             // There is no constraint here: the lower bound 2 above the upper bound 1 must decide
             // by itself.
             x = this->var("x");
             p.objective = x;
         }, setX(2, 1), true},
        {"log of a nonpositive variable", [&, this](InfeasibilityTest&, ASTProblem& p) {
             // Over [-3, 0] the logarithm has no finite value anywhere, so it cannot reach zero.
             x = this->var("x");
             p.objective = x;
             p.constraints = {this->mgr->newGeZero(this->fun(USER_LOG, {x}))};
         }, setX(-3, 0), true},
        {"x / y >= 1 with y in [-1, 1] is possible", [&, this](InfeasibilityTest&, ASTProblem& p) {
             x = this->var("x");
             // This variable is local to the builder, so the bounds step finds it as the entry of
             // varBounds whose memory is not that of x.
             ENode* y = this->var("y");
             p.objective = x;
             // The divisor's interval contains zero, so the quotient has no finite bound from the
             // endpoints; with x = 1, y = 0.5 gives 2 >= 1.
             p.constraints = {this->ge(this->op(Divide, {x, y}), 1)};
         }, [&](ASTProblem& p) {
             p.setLowerBound(x->var()->memory(), 0, 1);
             p.setUpperBound(x->var()->memory(), 0, 1);
             for (const auto& [m, b] : p.varBounds)
                 if (m != x->var()->memory()) {
                     p.setLowerBound(m, 0, -1);
                     p.setUpperBound(m, 0, 1);
                 }
         }, false},
    };
    for (const InfeasCase& c : cases) {
        ASTProblem p;
        p.manager = mgr.get();
        c.build(*this, p);
        p.collectVariables();
        c.bounds(p);
        // A copy taken after the bounds are set, so the loop below compares against exactly what
        // the check was given.
        auto before = p.varBounds;
        p.checkInfeas();
        EXPECT_EQ(p.infeasible, c.infeasible) << c.name;
        EXPECT_FALSE(p.unbounded) << c.name;
        EXPECT_FALSE(p.presolved) << c.name;
        for (const auto& [m, b] : before) {
            EXPECT_EQ(p.varBounds.at(m).lower, b.lower) << c.name;
            EXPECT_EQ(p.varBounds.at(m).upper, b.upper) << c.name;
        }
    }
}

}  // namespace
}  // namespace infeasibility_test
}  // namespace zq::analysistest

namespace zq::analysistest {
namespace infeasibility_test {
namespace {

TEST_F(InfeasibilityTest, RedundantConstraintsAreRemovedInOrder) {
    ENode* x = var("x");
    ENode* y = var("y");
    ENode* X = var("X", {2, 2});
    ASTProblem p;
    p.manager = mgr.get();
    p.objective = op(Add, {x, y});
    ENode* keepHalf = ge(x, 0.5);
    // With y fixed at 2 this reads -1 >= 0. It must stay, because this pass drops only what the
    // bounds imply and leaves contradictions in place.
    ENode* keepY = ge(y, 3);
    ENode* psd = mgr->newGeZero(X);
    psd->property = PSD;
    p.constraints = {ge(x, -1), keepHalf, eq(y, 2), mgr->newEqual(op(Subtract, {y, num(2)}), num(0)), keepY, psd};
    p.collectVariables();
    p.setLowerBound(x->var()->memory(), 0, 0);
    // Over [0, 1] the expression x - 0.5 spans [-0.5, 0.5], so the bounds do not settle keepHalf,
    // while x + 1 spans [1, 2] and is implied.
    p.setUpperBound(x->var()->memory(), 0, 1);
    p.setLowerBound(y->var()->memory(), 0, 2);
    p.setUpperBound(y->var()->memory(), 0, 2);
    // Entries of at least 1 would satisfy an entrywise X >= 0, but not the matrix cone: [[1, 2],
    // [2, 1]] has the eigenvalue -1.
    for (int i = 0; i < 4; ++i) p.setLowerBound(X->var()->memory(), i, 1);
    p.removeRedundantConstraints();
    // x + 1 >= 0 and both forms of y == 2 are implied by the bounds; the
    // PSD constraint is never removed.
    EXPECT_EQ(p.constraints, (std::vector<ENode*>{keepHalf, keepY, psd}));
}

}  // namespace
}  // namespace infeasibility_test
}  // namespace zq::analysistest

namespace zq::analysistest {
namespace infeasibility_test {
namespace {

TEST_F(InfeasibilityTest, OpposedInequalitiesBecomeEqualities) {
    ENode* x = var("x", {2});
    ENode* a = var("a");
    ENode* r = var("r");
    ASTProblem p;
    p.manager = mgr.get();
    p.objective = mgr->newSumOfElements(x);
    ENode* ball = fun(USER_INDICATOR_NORM, {x, num(1)}, {2});
    ENode* other = ge(r, 1);
    // The opposed pair sits at the first and third place with another constraint between, so the
    // merge cannot depend on adjacency, and the survivors must keep their order.
    p.constraints = {ge(a, 1), other, mgr->newGeZero(op(Subtract, {num(1), a})), ball,
                     mgr->newGeZero(op(Negate, {x}))};
    p.simplifyAll();  // the pipeline simplifies before pairing
    p.mergeOpposedInequalities();
    // a - 1 >= 0 and 1 - a >= 0 give one equality at the end; the ball moves
    // into the objective and does not pair with -x >= 0.
    ASSERT_EQ(p.constraints.size(), 3u);
    EXPECT_EQ(p.constraints[0], other);
    // This is -x >= 0. It has no partner x >= 0 in the list, so it stays an inequality.
    EXPECT_TRUE(p.constraints[1]->isOp(GeZero));
    EXPECT_TRUE(p.constraints[2]->isOp(Equal));
    EXPECT_TRUE(p.objective->isOp(Sum));
    EXPECT_EQ(p.objective->children.back(), ball);
}

}  // namespace
}  // namespace infeasibility_test
}  // namespace zq::analysistest

namespace zq::analysistest {
namespace infeasibility_test {
namespace {

// Adding x >= 0 to -x - shift >= 0 cancels x and leaves -shift >= 0. A shift of 1 is a
// contradiction, 1e-9 is small enough to pass as rounding, and -1 merely gives x <= 1. The
// constraint on y shares no variable with the other two and must not disturb the pairing.
TEST_F(InfeasibilityTest, PairsOfScalarInequalities) {
    struct Row {
        double shift;
        bool infeasible;
    };
    for (Row r : std::vector<Row>{{1, true}, {1e-9, false}, {-1, false}}) {
        ENode* x = var("x");
        ENode* y = var("y");
        ASTProblem p;
        p.manager = mgr.get();
        p.objective = x;
        // x >= 0, y >= 0 and -x - shift >= 0.
        p.constraints = {mgr->newGeZero(x), mgr->newGeZero(y), mgr->newGeZero(op(Subtract, {op(Negate, {x}), num(r.shift)}))};
        // Simplifying first brings both inequalities to the form in which the pairing can
        // recognise the shared expression; no bounds are set, so the pair alone has to decide.
        p.simplifyAll();
        p.checkPairwiseInfeasible();
        EXPECT_EQ(p.infeasible, r.infeasible) << r.shift;
    }
}

}  // namespace
}  // namespace infeasibility_test
}  // namespace zq::analysistest
