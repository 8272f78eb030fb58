// The rule list, its order and what the rules may rely on from the driver.
#include <algorithm>

#include "AnalysisTestUtil.h"

namespace zq::analysistest {
namespace {

using DriverTest = AnalysisFixture;

std::size_t positionOf(const std::string& name) {
    const auto& names = enodeTransRuleNames();
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(RuleList, SixtySevenRulesInOrder) {
    EXPECT_EQ(getENodeTransRules().size(), 67u);
    const auto& names = enodeTransRuleNames();
    ASSERT_EQ(names.size(), 67u);
    std::pair<int, const char*> named[] = {{1, "sumCombineRule"},         {5, "functionWithConstantArg"},
                                           {21, "replaceNegToMultRule"},  {33, "collectScalarCoeffInSum"},
                                           {45, "eleSumAbsToL1Norm"},     {56, "pow2ToNegRoot"},
                                           {67, "TransformNormIndicate"}};
    for (auto [pos, name] : named) EXPECT_EQ(names[pos - 1], name) << "position " << pos;
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "duplicate rule name";
    // Every call builds working pairs.
    for (const auto& [pred, transform] : getENodeTransRules()) {
        EXPECT_TRUE(static_cast<bool>(pred));
        EXPECT_TRUE(static_cast<bool>(transform));
    }
}

TEST_F(DriverTest, UntouchedTreeKeepsItsNodes) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* root = mgr->newGeZero(op(Sum, {y, x}));
    ENode* sum = root->children[0];
    root->simplify();
    EXPECT_EQ(root->children[0], sum);
    EXPECT_EQ(treeText(root), "(sum(x, y) >= 0)");  // only the order changed
    EXPECT_EQ(sum->children[0], x);
}

TEST_F(DriverTest, ReturnedChildIsCopiedIntoTheMatchedNode) {
    ENode* x = var("x", {3});
    ENode* one = mgr->newSumNode();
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
    ENodeRulePairs pairs = {toSum, {[&calls, p = dropZero.first](const ENode* n) {
                                        ++calls;
                                        return p(n);
                                    },
                                    dropZero.second}};
    ENode* node = op(Add, {var("x"), num(0)});
    bool changed = false;
    applyRulesToNode(*mgr, node, makeRuleList(pairs), changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(treeText(node), "sum(x)");
    EXPECT_EQ(calls, 2);  // fired in the first pass, nothing in the second
}

TEST(RuleFramework, EmptyFunctionObjectsRaiseAtCallTime) {
    ENodeTransFun empty({}, {});
    ENodeManager m;
    EXPECT_THROW(empty.match(nullptr), std::bad_function_call);
    EXPECT_THROW(empty.apply(m, nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace zq::analysistest
