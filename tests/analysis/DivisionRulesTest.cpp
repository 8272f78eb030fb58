// Division, sign, distribution and homogeneity rules: one rule applied to
// the input, or the whole simplifier where the rows say so.
#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"

namespace zq::analysistest {
namespace division_rules_test {
namespace {

class DivisionRulesTest : public AnalysisFixture {
protected:
    ENode* sq(ENode* a) { return fun(USER_SQUARE, {a}); }
    // Builds a tree node; inside this class it hides the library function of the same name.
    ENode* abs(ENode* a) { return fun(USER_ABS, {a}); }
};

// once() applies a single rule a single time, so the expected texts show its raw result: 3 / 4
// stays as 0.25 .* 3, which the whole simplifier would go on to multiply out.
TEST_F(DivisionRulesTest, EdgeCases) {
    ENode* x = var("x", {2});
    ENode* y = var("y", {2});
    ENode* z = var("z", {2});
    ENode* w = var("w", {2});
    ENode* s = var("s");
    // The property is set on the constraint node, not on the matrix. The rule reads it there and
    // states that -M is positive semidefinite.
    ENode* nsd = mgr->newGeZero(var("M", {2, 2}));
    nsd->property = NSD;
    // Same property, but over a function of the matrix instead of the matrix itself, which the
    // rule must refuse.
    ENode* nsdLog = mgr->newGeZero(fun(USER_LOG, {var("M", {2, 2})}));
    nsdLog->property = NSD;
    // Factoring needs the same number in front of every term and one factor behind it: 3y + 3z
    // gives 3 .* (y + z), while 3y + 4z is left to the distributing rule. A weight moves inside
    // abs only if no entry is negative, since c|x| = |cx| fails for c = -2; an entry 0 is fine.
    // Inside a square the weight enters as its root, {4, 9} as {2, 3}, so a negative entry rules
    // that out as well.
    struct Row {
        const char* rule;
        ENode* input;
        std::string expected;  // "-" when the rule does not match
    } rows[] = {
        {"replaceDivdeToInverse", op(Divide, {num(1), x}), "reciprocal(x)"},
        {"constDivExprToMultInverse", op(Divide, {num(3), x}), "(3 .* reciprocal(x))"},
        {"simplifyDivdeOverConstant", op(Divide, {x, num(4)}), "(0.25 .* x)"},
        {"constDivExprToMultInverse", op(Divide, {num(3), num(4)}), "-"},
        {"simplifyDivdeOverConstant", op(Divide, {num(3), num(4)}), "(0.25 .* 3)"},
        {"replaceNSDToPSD", nsd, "(-(M) >=psd 0)"},
        {"replaceNSDToPSD", nsdLog, "-"},
        {"prodAssociRule", dot({num(2), op(Sum, {dot({num(3), y}), dot({num(3), z})})}), "(2 .* 3 .* sum(y, z))"},
        {"prodAssociRule", dot({num(2), op(Sum, {dot({num(3), y}), dot({num(4), z})})}), "-"},
        {"prodDistriRule", dot({num(2), op(Sum, {dot({num(3), y}), dot({num(4), z})})}),
         "sum((2 .* (3 .* y)), (2 .* (4 .* z)))"},
        {"prodAssociRule", dot({num(2), op(Sum, {dot({num(3), y, w}), dot({num(3), z})})}), "-"},
        {"prodDistriRule", dot({x, op(Sum, {x, y})}), "sum((x .* x), (x .* y))"},
        {"prodDistriRule", dot({op(Sum, {x, y}), op(Sum, {x, y})}), "-"},
        {"positiveHomogeneousProperty", mgr->newSumOfElements(dot({num(2), abs(x)})), "norm((2 .* x); 1)"},
        {"positiveHomogeneousProperty", dot({num(2), abs(s)}), "norm((2 .* s); 1)"},
        {"positiveHomogeneousProperty", mgr->newSumOfElements(dot({num(-2), abs(x)})), "-"},
        {"positiveHomogeneousProperty", mgr->newSumOfElements(dot({dense({1, 0}, {2}), abs(x)})),
         "norm(([1, 0] .* x); 1)"},
        {"positiveHomogeneousProperty", mgr->newSumOfElements(dot({dense({1, -1}, {2}), abs(x)})), "-"},
        // Entrywise inside a vector constraint: kept.
        {"positiveHomogeneousProperty", dot({num(2), abs(x)}), "-"},
        {"positiveHomogeneousPropertyQP", dot({num(4), sq(x)}), "square((2 .* x))"},
        {"positiveHomogeneousPropertyQP", dot({num(-4), sq(x)}), "-"},
        {"absorbWeightIntoQuad", mgr->newSumOfElements(dot({dense({4, 9}, {2}), sq(x)})),
         "sumOfElements(square(([2, 3] .* x)))"},
        {"absorbWeightIntoQuad", mgr->newSumOfElements(dot({dense({4, -9}, {2}), sq(x)})), "-"},
        {"absorbWeightIntoQuad", mgr->newSumOfElements(dot({dense({4, 9}, {2}), sq(dot({num(2), x}))})), "-"},
        {"eleSumAbsToL1Norm", mgr->newSumOfElements(abs(x)), "norm(x; 1)"},
        {"eleSumAbsToL1Norm", mgr->newSumOfElements(abs(op(Subtract, {y, y}))), "0"},
        {"eleSumAbsToL1Norm", mgr->newSumOfElements(abs(dense({1, -2, 3}, {3}))), "6"},
        {"unifyElemSumOp", fun(USER_SUM_FOR, {x}), "sumOfElements(x)"},
        {"matMultConstElemWiseToElemSum", op(MatProduct, {dense({1, 2}, {1, 2}), fun(USER_EXP, {x})}),
         "sumOfElements(([1, 2] .* exp(x)))"},
    };
    // The text after "on" is built only when a comparison fails, and by then a matching rule may
    // already have changed the input.
    for (Row& r : rows) EXPECT_EQ(once(r.rule, r.input), r.expected) << r.rule << " on " << treeText(r.input);
}

// Factoring and distributing undo each other, so applying both without limits could go round
// forever; getting a result at all is part of the check.
TEST_F(DivisionRulesTest, FactoringAndDistributingTerminate) {
    ENode* y = var("y", {2});
    ENode* z = var("z", {2});
    ENode* x = var("x", {2});
    // A number in front is multiplied into the terms: 2 * 3 = 6 for each.
    EXPECT_EQ(simplified(dot({num(2), op(Sum, {dot({num(3), y}), dot({num(3), z})})})), "sum((6 .* y), (6 .* z))");
    // With a variable in front the common 3 is pulled out and the sum stays whole.
    EXPECT_EQ(simplified(dot({x, op(Add, {dot({num(3), y}), dot({num(3), z})})})), "(3 .* x .* sum(y, z))");
    // Nothing is common to the terms here, so x is distributed, and x .* x becomes a square.
    EXPECT_EQ(simplified(dot({x, op(Add, {x, y})})), "sum((y .* x), square(x))");
}

TEST_F(DivisionRulesTest, VectorConstraintKeepsEntrywiseAbs) {
    // 1 - 2 .* abs(x) >= 0 bounds every entry; it must not become an l1
    // ball, only the ball of the maximum norm.
    ENode* x = var("x", {3});
    // The bound means |x_i| <= 1/2 for each entry, a maximum norm ball of radius 0.5. The l1 ball
    // of that radius would wrongly exclude (0.5, 0.5, 0.5).
    ENode* c = mgr->newGeZero(op(Subtract, {num(1), dot({num(2), abs(x)})}));
    EXPECT_EQ(simplified(c), "indicator_Norm(x, 0.5; inf)");
    // In the objective the summed value allows the norm.
    ASTProblem p;
    p.manager = mgr.get();
    p.objective = dot({num(2), abs(var("y", {3}))});
    p.simplifyAll();
    // Summing the entries is what makes 2 .* abs(y) a norm. No simplify call follows, so the norm
    // must be in place when this returns.
    p.sumObjectiveElements();
    EXPECT_EQ(treeText(p.objective), "norm((2 .* y); 1)");
}

}  // namespace
}  // namespace division_rules_test
}  // namespace zq::analysistest
