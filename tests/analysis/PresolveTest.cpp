// Unboundedness and presolve decisions, one row per case, with the flags,
// the presolved value and the bound vectors each decision leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "util/FunctionKinds.h"
#include "vars/FunctionNames.h"

namespace zq::analysistest {
namespace presolve_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// x and y are members so that a case's build function can set them and the checking code can read
// x afterwards. Each build must assign the nodes it uses, or it would see those of the previous
// case.
class PresolveTest : public AnalysisFixture {
protected:
    ENode* x = nullptr;
    ENode* y = nullptr;
    ENode* ge(ENode* a, double b) { return mgr->newGeZero(op(Subtract, {a, num(b)})); }
    // Storage elements are addressed from 0 up to the number of elements in v, without consulting
    // the values of the flat indices. It therefore fits a v that begins at the first element of
    // its storage, as in the cases here.
    void box(ASTProblem& p, ENode* v, double lo, double hi) {
        for (std::size_t i = 0; i < v->var()->flatIndices().size(); ++i) {
            p.setLowerBound(v->var()->memory(), static_cast<int>(i), lo);
            p.setUpperBound(v->var()->memory(), static_cast<int>(i), hi);
        }
    }
};

// The value and xLower are compared just for cases expected to be presolved; elsewhere 0 and an
// empty list are fillers.
struct PresolveCase {
    std::string name;
    std::function<void(ASTProblem&)> build;
    bool unbounded, presolved;
    double value;
    std::vector<double> xLower;  // x's lower (= reported) vector when presolved
};

TEST_F(PresolveTest, DecisionTable) {
    std::vector<PresolveCase> cases = {
        {"min x, x free", [&](ASTProblem& p) {
             x = var("x");
             p.objective = x;
         }, true, false, 0, {}},
        {"min x s.t. x + y >= 0", [&](ASTProblem& p) {
             x = var("x");
             y = var("y");
             p.objective = x;
             // Lowering x alone soon violates x + y >= 0, so a move of one element finds nothing.
             // Lowering x while raising y would go on forever, which shows that an unset flag
             // means "not detected" and is no proof of a finite minimum.
             p.constraints = {mgr->newGeZero(op(Add, {x, y}))};
         }, false, false, 0, {}},
        {"min |x| - x, x free (bounded below by 0)", [&](ASTProblem& p) {
             x = var("x");
             // For x >= 0 the two parts cancel to 0, and for x < 0 the sum is -2x > 0. Judging the
             // term -x by itself would wrongly suggest an endless fall.
             p.objective = op(Subtract, {fun(USER_ABS, {x}), x});
         }, false, false, 0, {}},
        {"min sum(x) s.t. x[0] + x[1] >= 0 (views of one storage)", [&](ASTProblem& p) {
             Memory m("x", 2);
             x = view(m, "x", 0, 2);
             // The objective uses one view of the storage and the constraint two others. The link
             // between them is visible through the shared storage elements, not through the nodes,
             // and lowering x[0] alone must be recognised as blocked.
             ENode* a = view(m, "x", 0, 1);
             ENode* b = view(m, "x", 1, 2);
             p.objective = mgr->newSumOfElements(x);
             p.constraints = {mgr->newGeZero(op(Add, {a, b}))};
         }, false, false, 0, {}},
        {"min x^2, x free", [&](ASTProblem& p) {
             x = var("x");
             p.objective = fun(USER_SQUARE, {x});
         }, false, false, 0, {}},
        {"constant objective 3, x in [1, 2]", [&](ASTProblem& p) {
             x = var("x");
             p.objective = num(3);
             // The point reported for x is 1, where x - 1 >= 0 holds with equality.
             p.constraints = {ge(x, 1)};
             p.collectVariables();
             box(p, x, 1, 2);
         }, false, true, 3, {1}},
        {"|x - 5|, x in [0, 2]", [&](ASTProblem& p) {
             x = var("x");
             // The argument x - 5 runs from -5 to -3 over the box. The value nearest 0 is -3,
             // reached at x = 2, which gives 3.
             p.objective = fun(USER_ABS, {op(Subtract, {x, num(5)})});
             p.collectVariables();
             box(p, x, 0, 2);
         }, false, true, 3, {2}},
        {"|x - 1|, x in [0, 2]", [&](ASTProblem& p) {
             x = var("x");
             // Here the argument can reach 0 inside the box, so the point is x = 1 and not one of
             // the ends.
             p.objective = fun(USER_ABS, {op(Subtract, {x, num(1)})});
             p.collectVariables();
             box(p, x, 0, 2);
         }, false, true, 0, {1}},
        {"-|x - 5|, x in [0, 2] (concave: not presolved)", [&](ASTProblem& p) {
             x = var("x");
             // With the sign turned, the smallest value is -5 at x = 0, while the point nearest
             // the kink, x = 2, gives -3. The choice used for the convex cases would be wrong, so
             // no decision is taken.
             p.objective = op(ElemProduct, {num(-1), fun(USER_ABS, {op(Subtract, {x, num(5)})})});
             p.collectVariables();
             box(p, x, 0, 2);
         }, false, false, 0, {}},
        // Probes move one element along a side left open: with every side of
        // every element closed nothing can fall without end; one open side
        // among closed ones is found.
        {"min -sum(x), x of 3 in [0, 1]", [&](ASTProblem& p) {
             Memory m("x", 3);
             x = view(m, "x", 0, 3);
             p.objective = op(ElemProduct, {num(-1), mgr->newSumOfElements(x)});
             p.collectVariables();
             box(p, x, 0, 1);
         }, false, false, 0, {}},
        {"min -sum(x), x of 3 in [0, 1] but x[2] open above", [&](ASTProblem& p) {
             Memory m("x", 3);
             x = view(m, "x", 0, 3);
             p.objective = op(ElemProduct, {num(-1), mgr->newSumOfElements(x)});
             p.collectVariables();
             box(p, x, 0, 1);
             // Opening this side comes after box, which would close it again. The objective then
             // falls as x[2] alone rises.
             p.setUpperBound(m, 2, kInf);
         }, true, false, 0, {}},
        {"min sum(x), x of 3 in [0, 1] but x[1] open below", [&](ASTProblem& p) {
             Memory m("x", 3);
             x = view(m, "x", 0, 3);
             p.objective = mgr->newSumOfElements(x);
             p.collectVariables();
             box(p, x, 0, 1);
             p.setLowerBound(m, 1, -kInf);
         }, true, false, 0, {}},
        {"objective fixed, a constraint on another variable fails at its point", [&](ASTProblem& p) {
             x = var("x");
             y = var("y");
             p.objective = x;
             // The constraint y^2 >= 1 fails for y strictly between -1 and 1, but larger values of
             // y satisfy it. A failure at the one point tried must therefore withhold the
             // presolved flag without setting the infeasible one.
             p.constraints = {mgr->newGeZero(op(Subtract, {fun(USER_SQUARE, {y}), num(1)}))};
             p.collectVariables();
             box(p, x, 4, 4);
         }, false, false, 0, {}},
        {"objective fixed, other constraints met at the point", [&](ASTProblem& p) {
             x = var("x");
             y = var("y");
             p.objective = x;
             p.constraints = {mgr->newGeZero(op(Subtract, {fun(USER_SQUARE, {y}), num(1)}))};
             p.collectVariables();
             box(p, x, 4, 4);
             // Any y from 2 to 3 gives y^2 - 1 >= 3, so the constraint holds wherever in the box y
             // is placed.
             box(p, y, 2, 3);
         }, false, true, 4, {4}},
    };
    for (const PresolveCase& c : cases) {
        ASTProblem p;
        p.manager = mgr.get();
        c.build(p);
        // Cases that set bounds have already collected their variables, since box needs the
        // records; the others are collected here.
        if (p.varBounds.empty()) p.collectVariables();
        // The two checks run in the order they have in the pass table, unboundedness first.
        p.checkUnbounded();
        p.checkPresolved();
        EXPECT_EQ(p.unbounded, c.unbounded) << c.name;
        EXPECT_EQ(p.presolved, c.presolved) << c.name;
        EXPECT_FALSE(p.infeasible) << c.name;
        if (c.presolved) {
            EXPECT_DOUBLE_EQ(p.presolvedValue, c.value) << c.name;
            EXPECT_EQ(p.varBounds.at(x->var()->memory()).lower, c.xLower) << c.name;
            // The reported point is finite and fixed everywhere.
            for (const auto& [m, b] : p.varBounds) {
                EXPECT_EQ(b.lower, b.upper) << c.name;
                for (double v : b.lower) EXPECT_TRUE(std::isfinite(v)) << c.name;
            }
        }
    }
}

// f(x - 5) over x in [0, 2] is presolved at x = 2 exactly for the convex
// kinds least at 0, the ones the kind records flag; the value is the closed
// form at the argument -3.
TEST_F(PresolveTest, ConvexCoresAreTheRecordsKindsLeastAtZero) {
    // The values are those at -3: the Huber entry is 3 - 0.5 = 2.5, the bathtub entry 3 - 1 = 2,
    // and the square 9.
    const std::map<unsigned, double> cores = {{USER_ABS, 3.0},
                                              {USER_HUBER, 2.5},
                                              {USER_SQUARE, 9.0},
                                              {USER_NORM, 3.0},
                                              {USER_BATHTUB, 2.0}};
    for (unsigned k = 1; k < kFunKindCount; ++k) {
        const FunKindRecord* rec = findFunKind(k);
        SCOPED_TRACE(rec->name);
        ASTProblem p;
        p.manager = mgr.get();
        x = var("x");
        p.objective = fun(static_cast<int>(k), {op(Subtract, {x, num(5)})});
        p.collectVariables();
        box(p, x, 0, 2);
        p.checkPresolved();
        const auto it = cores.find(k);
        // The result is held against both this test's own list and the flag in the kind record.
        // Flagging a further kind as convex and least at 0 therefore also needs an entry in the
        // list above.
        EXPECT_EQ(p.presolved, it != cores.end());
        EXPECT_EQ(p.presolved, rec->convexLeastAtZero);
        // A failed EXPECT does not stop the test, so the iterator is checked again before it is
        // read.
        if (p.presolved && it != cores.end()) {
            EXPECT_DOUBLE_EQ(p.presolvedValue, it->second);
            EXPECT_EQ(p.varBounds.at(x->var()->memory()).lower, std::vector<double>{2.0});
        }
    }
}

// A fixed point is not presolved through a set indicator, whose value at a
// point does not check membership; in_range's box is checked and presolved.
TEST_F(PresolveTest, SetIndicatorsOfTheRecordsStopPresolve) {
    int indicators = 0;
    // The loop deliberately goes one step past the last kind. That extra round doesn't look up its
    // own number but runs in_range as the contrast case.
    for (unsigned k = 0; k <= kFunKindCount; ++k) {
        const bool contrast = k == kFunKindCount;
        const FunKindRecord* rec = findFunKind(contrast ? USER_IN_RANGE : k);
        if (!contrast && !rec->setIndicator) continue;
        SCOPED_TRACE(rec->name);
        ASTProblem p;
        p.manager = mgr.get();
        x = var("x");
        ENode* f =
            contrast ? fun(USER_IN_RANGE, {x, num(0), num(2)}) : fun(static_cast<int>(k), {x});
        p.objective = op(Add, {x, f});
        p.collectVariables();
        // Fixing x at 1 leaves nothing to optimise, so the kind of function is what decides the
        // outcome. In the contrast case 1 lies within [0, 2], in_range adds 0, and the value is 1.
        box(p, x, 1, 1);
        p.checkPresolved();
        EXPECT_EQ(p.presolved, contrast);
        if (contrast) EXPECT_DOUBLE_EQ(p.presolvedValue, 1.0);
        indicators += !contrast;
    }
    // Without this count the test would pass with nothing checked if no record carried the
    // setIndicator flag.
    EXPECT_EQ(indicators, 3);  // PSD cone, norm ball, second-order cone
}

}  // namespace
}  // namespace presolve_test
}  // namespace zq::analysistest
