// Rewrite rules and the driver that applies them to a tree in place.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zq {

class ENode;
class ENodeManager;

class ENodeTrans {
public:
    virtual ~ENodeTrans() = default;
    virtual bool match(const ENode* node) = 0;
    // The replacement, or null when the node is to become the number 0.
    virtual ENode* apply(ENodeManager& manager, ENode* node) = 0;
};

using ENodePredicate = std::function<bool(const ENode*)>;
using ENodeTransform = std::function<ENode*(ENodeManager&, ENode*)>;

class ENodeTransFun : public ENodeTrans {
public:
    ENodePredicate predicate;
    ENodeTransform transform;
    ENodeTransFun(ENodePredicate p, ENodeTransform t) : predicate(std::move(p)), transform(std::move(t)) {}
    bool match(const ENode* node) override { return predicate(node); }
    ENode* apply(ENodeManager& manager, ENode* node) override { return transform(manager, node); }
};

using ENodeRuleList = std::vector<std::shared_ptr<ENodeTrans>>;
using ENodeRulePairs = std::vector<std::pair<ENodePredicate, ENodeTransform>>;

// Rule passes over one node and full sweeps over a tree stop with an
// OpMisMatchException after this many, so a rule that keeps matching cannot
// hang a solve.
constexpr int kMaxRulePasses = 10000;
constexpr int kMaxTreeSweeps = 10000;

// The default rule list is provided by problem analysis through this hook;
// without one the default list is empty.
void setDefaultRuleSource(std::function<ENodeRulePairs()> source);
ENodeRuleList defaultRules();
ENodeRuleList makeRuleList(const ENodeRulePairs& pairs);

ENode* applyRulesToNode(ENodeManager& manager, ENode* node, const ENodeRuleList& rules, bool& changed);
ENode* simplifyTree(ENodeManager& manager, ENode* root, const ENodeRuleList& rules);
ENode* simplifyNode(ENodeManager& manager, ENode* node);

}  // namespace zq
