// Pairs a >= 0 and -a >= 0 into a == 0, and moves entries of the constraint
// list that are not constraint nodes into the objective.
#include <unordered_map>
#include <vector>

#include "analysis/ASTProblem.h"
#include "analysis/RuleFactories.h"

namespace zq {

void ASTProblem::mergeOpposedInequalities() {
    const std::size_t n = constraints.size();
    for (ENode* c : constraints) c->mark = 0;
    // Negations bucketed by a hash consistent with ENode::equals, so the
    // pairing costs one lookup per constraint.
    std::vector<ENode*> negations;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
    rules::NodeHasher hasher;
    for (std::size_t i = 0; i < n; ++i) {
        ENode* c = constraints[i];
        // Only inequalities pair; an indicator's argument is no inequality.
        if (!c->isOp(GeZero) || c->children.empty()) {
            c->mark = 1;
            continue;
        }
        c->canonicalize();
        ENode* neg = manager->newGeZero(manager->newNeg(c->children[0]));
        neg->canonicalize();
        neg->simplify();
        neg->mark = static_cast<int>(i);
        buckets[hasher(neg)].push_back(negations.size());
        negations.push_back(neg);
    }
    std::vector<ENode*> equalities;
    for (std::size_t i = 0; i < n; ++i) {
        ENode* c = constraints[i];
        if (c->mark != 0) continue;
        auto it = buckets.find(hasher(c));
        if (it == buckets.end()) continue;
        for (std::size_t k : it->second) {
            ENode* neg = negations[k];
            if (static_cast<std::size_t>(neg->mark) == i || !c->equals(neg)) continue;
            equalities.push_back(manager->newEqual(c->children[0], manager->newConstant(0.0)));
            c->mark = -1;
            constraints[static_cast<std::size_t>(neg->mark)]->mark = -1;
        }
    }
    std::vector<ENode*> kept, moved;
    for (ENode* c : constraints) {
        if (c->mark == -1) continue;
        (c->isOp(GeZero) || c->isOp(Equal) ? kept : moved).push_back(c);
    }
    for (ENode* e : equalities) kept.push_back(e);
    constraints = std::move(kept);
    for (ENode* m : moved) addObjectiveTerm(m);
}

}  // namespace zq
