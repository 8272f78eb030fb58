// The rule list, its order and what the rules may rely on from the driver.
#include <algorithm>
#include <functional>

#include "AnalysisTestUtil.h"

namespace zq::analysistest {
namespace rule_list_test {
namespace {

// Checks the table of rewrite rules for expression trees together with the driver that applies
// them. Some tests feed a hand-made list of predicate and transform pairs through makeRuleList to
// isolate one property of the driver; others run the full rules over a table of trees and compare
// the printed results. The fixture hands out builders, not finished trees, because simplification
// rewrites nodes in place and each driver under comparison needs a tree of its own. Rule pairs,
// names and gates are parallel lists: one index means the same rule in all three.
class DriverTest : public AnalysisFixture {
protected:
    // Trees that set most rules off.
    std::vector<std::function<ENode*()>> ruleTrees() {
        // Each call runs the builder again, so two calls give two trees to compare. The lambdas
        // reach the fixture through the captured this pointer, so the vector must not outlive the
        // running test.
        return {
            [&] { return op(Add, {op(Sum, {var("x", {3}), num(0)}), op(Subtract, {var("y", {3}), var("x", {3})})}); },
            [&] { return op(Negate, {op(Negate, {var("x")})}); },
            [&] { return dot({num(1), num(2), op(ElemProduct, {var("x", {2}), var("x", {2})})}); },
            [&] { return op(MatProduct, {dense({1, 0, 0, 1}, {2, 2}), var("x", {2})}); },
            [&] { return op(MatProduct, {num(0), var("x", {2})}); },
            [&] { return op(Divide, {num(1), var("x")}); },
            [&] { return op(Divide, {var("x"), num(4)}); },
            [&] { return op(Divide, {num(3), var("x")}); },
            [&] { return fun(USER_POWER, {op(Add, {var("x"), num(1)}), num(2)}); },
            [&] { return fun(USER_POWER, {fun(USER_ABS, {var("x")}), num(2)}); },
            [&] { return fun(USER_POWER, {var("x"), num(0.5)}); },
            [&] { return fun(USER_SQUARE, {fun(USER_ABS, {var("x")})}); },
            [&] { return fun(USER_ABS, {fun(USER_NORM, {var("x", {3})}, {2})}); },
            [&] { return fun(USER_NORM, {fun(USER_ABS, {var("x", {3})})}, {1}); },
            [&] { return fun(USER_SUM_FOR, {fun(USER_ABS, {var("x", {3})})}); },
            [&] { return mgr->newSumOfElements(fun(USER_SQUARE, {var("x", {3})})); },
            [&] { return op(Transpose, {op(Transpose, {var("X", {2, 2})})}); },
            [&] { return mgr->newGeZero(op(Subtract, {var("t"), fun(USER_NORM, {op(Add, {var("x", {3}), dense({1, 2, 3}, {3})})}, {2})})); },
            [&] { return mgr->newGeZero(op(Subtract, {num(1), op(Add, {fun(USER_SQUARE, {var("x")}), fun(USER_SQUARE, {var("y")})})})); },
            [&] { return mgr->newGeZero(op(Subtract, {num(2), fun(USER_NEG_ROOT, {var("x"), num(2)})})); },
            [&] { return mgr->newEqual(op(Add, {var("x"), var("y")}), num(3)); },
            [&] { return fun(USER_LOG, {op(Add, {num(1), fun(USER_EXP, {var("x")})})}); },
            [&] { return dot({var("x"), fun(USER_LOG, {var("x")})}); },
            [&] { return fun(USER_POWER, {fun(USER_MAX, {var("x"), num(0)}), num(2)}); },
            [&] { return fun(USER_ZERO, {var("x")}); },
            [&] { return fun(USER_EXP, {num(0)}); },
            [&] { return dense({5}, {1}); },
        };
    }
};

// Gives a zero-based index, unlike the one-based positions in the order test. An unknown name
// gives names.size(), which is out of range as an index, so callers must pass a name that is in
// the list.
std::size_t positionOf(const std::string& name) {
    const auto& names = enodeTransRuleNames();
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(RuleList, SixtySevenRulesInOrder) {
    EXPECT_EQ(getENodeTransRules().size(), 67u);
    const auto& names = enodeTransRuleNames();
    // Fatal on a mismatch, because the spot checks below index up to names[66].
    ASSERT_EQ(names.size(), 67u);
    // Positions count from 1, hence the pos - 1 in the loop: position 67 reads names[66]. A rule
    // inserted in the middle shifts the later entries and shows up here.
    std::pair<int, const char*> named[] = {{1, "sumCombineRule"},         {5, "functionWithConstantArg"},
                                           {21, "replaceNegToMultRule"},  {33, "collectScalarCoeffInSum"},
                                           {45, "eleSumAbsToL1Norm"},     {56, "pow2ToNegRoot"},
                                           {67, "TransformNormIndicate"}};
    for (auto [pos, name] : named) EXPECT_EQ(names[pos - 1], name) << "position " << pos;
    // Sorting a copy puts equal names next to each other, which is what adjacent_find needs, and
    // leaves the order of the real list alone.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "duplicate rule name";
    // Every call builds working pairs.
    for (const auto& [pred, transform] : getENodeTransRules()) {
        // A std::function converts to false when it holds no target; neither function is called
        // here.
        EXPECT_TRUE(static_cast<bool>(pred));
        EXPECT_TRUE(static_cast<bool>(transform));
    }
}

TEST_F(DriverTest, UntouchedTreeKeepsItsNodes) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* root = mgr->newGeZero(op(Sum, {y, x}));
    // The pointer is taken before simplifying, so the checks below compare node identity and not
    // just equal text.
    ENode* sum = root->children[0];
    root->simplify();
    EXPECT_EQ(root->children[0], sum);
    EXPECT_EQ(treeText(root), "(sum(x, y) >= 0)");  // only the order changed
    EXPECT_EQ(sum->children[0], x);
}

// When a transform returns a child, the matched node takes over that child's content and keeps its
// own address. The pointer held by the parent therefore stays valid, and the former sum node
// itself turns into the variable.
TEST_F(DriverTest, ReturnedChildIsCopiedIntoTheMatchedNode) {
    ENode* x = var("x", {3});
    ENode* one = mgr->newSumNode();
    // The children are assigned directly, so refreshTree has to follow before the node is used.
    one->children = {x};
    one->refreshTree();
    ENode* root = mgr->newGeZero(one);
    root->simplify();
    EXPECT_EQ(root->children[0], one);
    EXPECT_TRUE(one->isVariable());
    EXPECT_EQ(treeText(root), "(x >= 0)");
}

TEST_F(DriverTest, NullResultBecomesZeroAndTheWalkGoesOn) {
    ENode* z = var("z");
    ENode* y = var("y");
    ENode* root = op(Sum, {op(Negate, {y}), mgr->newSumOfElements(z)});
    // The first transform returns null for the element sum, and the driver must put 0 there. The
    // second one simply strips the negation, so that y without its sign proves the other child was
    // still visited. The expected text has the 0 ahead of y although its node was the second
    // child.
    ENodeRulePairs pairs = {
        {[](const ENode* n) { return n->isOp(SumElements); }, [](ENodeManager&, ENode*) -> ENode* { return nullptr; }},
        {[](const ENode* n) { return n->isOp(Negate); }, [](ENodeManager&, ENode* n) { return n->children[0]; }},
    };
    simplifyTree(*mgr, root, makeRuleList(pairs));
    EXPECT_EQ(treeText(root), "sum(0, y)");
}

TEST_F(DriverTest, LaterRuleSeesTheRewrittenNodeInTheSamePass) {
    auto all = getENodeTransRules();
    auto toSum = all[positionOf("replaceAddToSumRule")];
    auto dropZero = all[positionOf("removeZeroChildFromSum")];
    int calls = 0;
    // The wrapper counts how often the driver asks the predicate and then forwards to the
    // original, held by value in p. The counter is captured by reference.
    ENodeRulePairs pairs = {toSum, {[&calls, p = dropZero.first](const ENode* n) {
                                        ++calls;
                                        return p(n);
                                    },
                                    dropZero.second}};
    ENode* node = op(Add, {var("x"), num(0)});
    // Starts as false, so a true value afterwards must come from the driver.
    bool changed = false;
    applyRulesToNode(*mgr, node, makeRuleList(pairs), changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(treeText(node), "sum(x)");
    // If the second rule saw the old Add node in the first pass, it would fire only in the second,
    // and a third pass would bring the count to 3.
    EXPECT_EQ(calls, 2);  // fired in the first pass, nothing in the second
}

// The driver offers a rule only the node classes of its gate. Over the
// table of trees, every node a predicate accepts is of a
// class its gate admits, and the gated list gives the ungated list's trees.
TEST_F(DriverTest, RuleGatesAdmitEveryNodeTheirPredicatesAccept) {
    ASSERT_EQ(enodeTransRuleGates().size(), 67u);
    const std::vector<std::function<ENode*()>> trees = ruleTrees();
    const auto& names = enodeTransRuleNames();
    const auto& gates = enodeTransRuleGates();
    ENodeRulePairs checked = getENodeTransRules();
    // Each predicate is wrapped with a check of its gate. k and p are captured by value, since k
    // changes with the loop; p is copied before the assignment replaces the original, so the
    // wrapper does not call itself.
    for (std::size_t k = 0; k < checked.size(); ++k)
        checked[k].first = [&, k, p = checked[k].first](const ENode* n) {
            const bool match = p(n);
            // A gate is a bit mask of node classes. A zero intersection on a match means the gated
            // driver would skip a rule that applies.
            if (match) EXPECT_NE(gates[k] & nodeClass(n), 0u) << names[k] << " matches " << treeText(n);
            return match;
        };
    // The checks run only through the ungated list; the gated one is built from fresh, unwrapped
    // pairs.
    const ENodeRuleList ungated = makeRuleList(checked), gated = makeRuleList(getENodeTransRules(), gates);
    for (std::size_t t = 0; t < trees.size(); ++t) {
        SCOPED_TRACE(t);
        ENode* a = trees[t]();
        ENode* b = trees[t]();
        simplifyTree(*mgr, a, ungated);
        simplifyTree(*mgr, b, gated);
        EXPECT_EQ(treeText(a), treeText(b));
    }
}

// A simplification with the default rules passes over nodes in which no rule
// matched since the last rewrite: it gives the trees of the driver that looks
// at every node each time.
TEST_F(DriverTest, DefaultSimplificationGivesTheTreesOfTheFullDriver) {
    const ENodeRuleList rules = defaultRules();
    // With no rules the first driver would rewrite nothing, and the comparison would say little.
    ASSERT_FALSE(rules.empty());
    int rewritten = 0;
    for (const auto& build : ruleTrees()) {
        ENode* a = build();
        ENode* b = build();
        // The text is saved first because simplifyTree changes the tree in place.
        const std::string before = treeText(a);
        simplifyTree(*mgr, a, rules);
        b->simplify();
        EXPECT_EQ(treeText(b), treeText(a)) << "from " << before;
        rewritten += treeText(a) != before;
    }
    // At least 16 of the 27 trees must change, so the equality above cannot hold merely because
    // both drivers did nothing.
    EXPECT_GT(rewritten, 15);  // the table rewrites most of its trees
}

TEST(RuleFramework, EmptyFunctionObjectsRaiseAtCallTime) {
    ENodeTransFun empty({}, {});
    ENodeManager m;
    // Calling an empty std::function throws before the null node could be used.
    EXPECT_THROW(empty.match(nullptr), std::bad_function_call);
    EXPECT_THROW(empty.apply(m, nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace rule_list_test
}  // namespace zq::analysistest
