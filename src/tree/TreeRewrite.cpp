// Canonical operand order and the in-place rewrite driver.
#include "tree/TreeRewrite.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "tree/ENode.h"

namespace zq {

namespace {
constexpr const char* kTreeRewriteSource = "ENode";

// The default list is built from its source once: the rules hold no state,
// so every simplification can share one list.
struct DefaultRules {
    std::mutex lock;
    std::function<ENodeRulePairs()> source;
    std::vector<std::uint64_t> gates;
    std::shared_ptr<const ENodeRuleList> built;
};

DefaultRules& defaults() {
    static DefaultRules d;
    return d;
}

// Rules without state give the same answer on a tree that has not changed.
// A simplification with the default rules therefore numbers the stretches in
// which no rule fires and nothing reorders the operands, and marks a node in
// which no rule matched with the current one: a node so marked is not looked
// at again until a rule fires somewhere. The numbers come from one counter,
// so a mark never matches another simplification's stretch.
std::atomic<std::uint64_t> lastQuietStretch{0};

std::uint64_t newQuietStretch() { return lastQuietStretch.fetch_add(1, std::memory_order_relaxed) + 1; }

// quiet: the current stretch, or null to look at every node each time (a
// caller's rules may keep state).
ENode* applyRules(ENodeManager& manager, ENode* node, const ENodeRuleList& rules, bool& changed,
                  std::uint64_t* quiet) {
    changed = false;
    if (quiet && node->quietStretch == *quiet) return node;
    ENode* current = node;
    if (!rules.empty()) {
        for (int pass = 0;; ++pass) {
            if (pass >= kMaxRulePasses)
                throw OpMisMatchException(kTreeRewriteSource, __LINE__,
                                          "rewrite rules keep matching node " +
                                              std::to_string(node->id) + " after " +
                                              std::to_string(kMaxRulePasses) + " passes");
            bool fired = false;
            std::uint64_t cls = nodeClass(current);
            for (const auto& rule : rules) {
                if (!(rule->gate & cls) || !rule->match(current)) continue;
                fired = changed = true;
                if (quiet) *quiet = newQuietStretch();
                ENode* r = rule->apply(manager, current);
                if (!r) return nullptr;
                r->canonicalize();
                current = r;
                // A rule may rewrite its node in place: its class is read again.
                cls = nodeClass(current);
            }
            if (!fired) break;
        }
    }
    if (current != node) node->assign(current);
    if (quiet && !changed) node->quietStretch = *quiet;
    return node;
}

ENode* sweepTree(ENodeManager& manager, ENode* root, const ENodeRuleList& rules, bool stateless) {
    std::uint64_t stretch = 0;
    std::uint64_t* quiet = stateless ? &stretch : nullptr;
    bool anyChange = false;
    auto stepA = [&](void* ctx, ENode* n) {
        auto& m = *static_cast<ENodeManager*>(ctx);
        bool ignored = false;
        applyRules(m, n, rules, ignored, quiet);
        for (std::size_t i = 0; i < n->children.size(); ++i) {
            ENode* c = n->children[i];
            if (!c) continue;
            bool changed = false;
            ENode* r = applyRules(m, c, rules, changed, quiet);
            if (changed) anyChange = true;
            if (!r) c->setScalar(0.0);
        }
    };
    auto stepB = [&](void* ctx, ENode* n) {
        bool changed = false;
        ENode* r = applyRules(*static_cast<ENodeManager*>(ctx), n, rules, changed, quiet);
        if (changed) anyChange = true;
        if (!r) n->setScalar(0.0);
    };
    for (int sweep = 0;; ++sweep) {
        if (sweep >= kMaxTreeSweeps)
            throw OpMisMatchException(kTreeRewriteSource, __LINE__,
                                      "rewrite rules still change the tree after " +
                                          std::to_string(kMaxTreeSweeps) + " sweeps");
        anyChange = false;
        root->canonicalize();
        // Sorting may have moved operands: a new stretch.
        stretch = newQuietStretch();
        ENode::traverseWith(&manager, root, [](ENode* n) { return n != nullptr; }, stepB, stepA, stepA);
        if (!anyChange) break;
    }
    bool changed = false;
    if (!applyRules(manager, root, rules, changed, quiet)) root->setScalar(0.0);
    return root;
}

}  // namespace

void ENode::sortOperands() {
    if (kind != Operator) return;
    bool sortable = op == Add || op == Sum || op == ElemProduct || op == DotProduct;
    if (op == MatProduct && children.size() >= 2 && children[0] && children[1])
        sortable = children[0]->isScalarShape() || children[1]->isScalarShape();
    if (!sortable) return;
    for (const ENode* c : children)
        if (!c) return;
    const auto less = [](const ENode* a, const ENode* b) { return a->lessThan(b); };
    // Sorted already (the common case after the first pass): nothing moves,
    // and the check costs no merge buffer.
    if (std::is_sorted(children.begin(), children.end(), less)) return;
    std::stable_sort(children.begin(), children.end(), less);
}

void ENode::canonicalize() {
    // Post-order; a shared node is sorted once (sorting again changes nothing).
    std::unordered_set<ENode*> done;
    std::vector<std::pair<ENode*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [n, i] = stack.back();
        if (i < n->children.size()) {
            ENode* c = n->children[i++];
            // A leaf has no operands to sort: left out of the set, which
            // otherwise holds every variable of a wide sum.
            if (c && !c->children.empty() && !done.count(c)) stack.push_back({c, 0});
            continue;
        }
        ENode* node = n;
        stack.pop_back();
        if (done.insert(node).second) node->sortOperands();
    }
}

std::uint64_t nodeClass(const ENode* node) {
    if (node->kind == Operator) return opClass(node->op);
    if (node->kind == Function) return funClass(node->funType);
    return leafClass(node->kind);
}

void setDefaultRuleSource(std::function<ENodeRulePairs()> source, std::vector<std::uint64_t> gates) {
    DefaultRules& d = defaults();
    const std::lock_guard<std::mutex> guard(d.lock);
    d.source = std::move(source);
    d.gates = std::move(gates);
    d.built.reset();
}

ENodeRuleList makeRuleList(const ENodeRulePairs& pairs, const std::vector<std::uint64_t>& gates) {
    ENodeRuleList list;
    list.reserve(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        list.push_back(std::make_shared<ENodeTransFun>(pairs[k].first, pairs[k].second));
        if (gates.size() == pairs.size()) list.back()->gate = gates[k];
    }
    return list;
}

ENodeRuleList defaultRules() {
    DefaultRules& d = defaults();
    const std::lock_guard<std::mutex> guard(d.lock);
    if (!d.source) return {};
    if (!d.built) d.built = std::make_shared<const ENodeRuleList>(makeRuleList(d.source(), d.gates));
    return *d.built;
}

ENode* applyRulesToNode(ENodeManager& manager, ENode* node, const ENodeRuleList& rules, bool& changed) {
    return applyRules(manager, node, rules, changed, nullptr);
}

ENode* simplifyTree(ENodeManager& manager, ENode* root, const ENodeRuleList& rules) {
    return sweepTree(manager, root, rules, false);
}

ENode* simplifyNode(ENodeManager& manager, ENode* node) {
    bool changed = false;
    return applyRulesToNode(manager, node, defaultRules(), changed);
}

void ENode::simplify() {
    if (manager) sweepTree(*manager, this, defaultRules(), true);
}

}  // namespace zq
