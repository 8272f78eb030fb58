// Rewrite rules and the driver that applies them to a tree in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zq {

class ENode;
class ENodeManager;

// A node's class as one bit of a mask: its operator, its function type
// (modulo 24) or its leaf kind. A rule's gate holds the classes of every node
// its predicate can accept, so the nodes of other classes skip the call.
std::uint64_t nodeClass(const ENode* node);
constexpr std::uint64_t kAnyNodeClass = ~std::uint64_t(0);
constexpr std::uint64_t leafClass(int kind) { return std::uint64_t(1) << (kind >= 0 && kind < 15 ? kind : 15); }
constexpr std::uint64_t opClass(int op) { return std::uint64_t(1) << (op >= 0 && op < 23 ? 16 + op : 39); }
constexpr std::uint64_t funClass(int type) { return std::uint64_t(1) << (40 + (type % 24 + 24) % 24); }
constexpr std::uint64_t kAnyOpClass = ((std::uint64_t(1) << 24) - 1) << 16;
constexpr std::uint64_t kAnyFunClass = ((std::uint64_t(1) << 24) - 1) << 40;

class ENodeTrans {
public:
    std::uint64_t gate = kAnyNodeClass;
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
// `gates` (one per rule, or none for ungated rules) go with the list.
void setDefaultRuleSource(std::function<ENodeRulePairs()> source, std::vector<std::uint64_t> gates = {});
ENodeRuleList defaultRules();
ENodeRuleList makeRuleList(const ENodeRulePairs& pairs, const std::vector<std::uint64_t>& gates = {});

ENode* applyRulesToNode(ENodeManager& manager, ENode* node, const ENodeRuleList& rules, bool& changed);
ENode* simplifyTree(ENodeManager& manager, ENode* root, const ENodeRuleList& rules);
ENode* simplifyNode(ENodeManager& manager, ENode* node);

}  // namespace zq
