// Pairs a >= 0 and -a >= 0 into a == 0, and moves entries of the constraint
// list that are not constraint nodes into the objective.
#include <algorithm>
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

namespace {

// An operand split into its scalar constant terms and the rest.
struct Split {
    double constant = 0.0;
    std::vector<const ENode*> rest;
};

Split splitConstant(const ENode* e) {
    Split s;
    if (rules::isSumNode(e)) {
        for (const ENode* c : e->children) {
            if (c->isScalarConstant())
                s.constant += c->getDouble();
            else
                s.rest.push_back(c);
        }
    } else if (e->isScalarConstant()) {
        s.constant = e->getDouble();
    } else {
        s.rest.push_back(e);
    }
    return s;
}

bool sameRest(const Split& a, const Split& b) {
    if (a.rest.size() != b.rest.size()) return false;
    for (std::size_t k = 0; k < a.rest.size(); ++k)
        if (!a.rest[k]->equals(b.rest[k])) return false;
    return true;
}

}  // namespace

void ASTProblem::checkPairwiseInfeasible() {
    if (infeasible) return;
    // Two scalar inequalities a >= 0 and b >= 0 whose sum is a negative
    // constant cannot both hold. Such a b has the shape of -a up to its
    // constants, and the hash ignores constant values, so only pairs within
    // one bucket are summed.
    rules::NodeHasher hasher;
    // The hash of an operand without its constant terms.
    auto key = [&](const ENode* e) -> std::uint64_t {
        if (!rules::isSumNode(e)) return hasher(e);
        std::uint64_t h = 1469598103934665603ull;
        const ENode* only = nullptr;
        int count = 0;
        for (const ENode* c : e->children) {
            if (c->isScalarConstant()) continue;
            h = (h ^ hasher(c)) * 1099511628211ull;
            only = c;
            ++count;
        }
        return count == 1 ? hasher(only) : h;
    };
    // Inequalities that differ in their constant only: the one with the
    // smallest constant gives the smallest sum with any partner, so it alone
    // is paired. Constant operands pair among themselves: the two smallest.
    struct Class {
        Split split;
        std::size_t index;
    };
    std::unordered_map<std::uint64_t, std::vector<Class>> classes;
    std::vector<double> constants;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        const ENode* c = constraints[i];
        if (!c->isOp(GeZero) || !c->isScalarShape() || c->children.empty()) continue;
        Split s = splitConstant(c->children[0]);
        if (s.rest.empty()) {
            constants.push_back(s.constant);
            continue;
        }
        std::vector<Class>& bucket = classes[key(c->children[0])];
        auto same = std::find_if(bucket.begin(), bucket.end(), [&](const Class& k) { return sameRest(k.split, s); });
        if (same == bucket.end())
            bucket.push_back({std::move(s), i});
        else if (s.constant < same->split.constant)
            *same = {std::move(s), i};
    }
    if (constants.size() >= 2) {
        std::partial_sort(constants.begin(), constants.begin() + 2, constants.end());
        if (constants[0] + constants[1] < -1e-8) {
            infeasible = true;
            return;
        }
    }
    std::vector<std::size_t> scalar;
    for (const auto& [h, bucket] : classes)
        for (const Class& k : bucket) scalar.push_back(k.index);
    std::sort(scalar.begin(), scalar.end());
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
    for (std::size_t i : scalar) {
        ENode* neg = manager->newNeg(constraints[i]->children[0]);
        neg->simplify();
        buckets[key(neg)].push_back(i);
    }
    for (std::size_t j : scalar) {
        auto it = buckets.find(key(constraints[j]->children[0]));
        if (it == buckets.end()) continue;
        for (std::size_t i : it->second) {
            if (i == j) continue;
            ENode* s = manager->newSumOf({constraints[i]->children[0], constraints[j]->children[0]});
            s->simplify();
            if (s->isConstant() && s->isScalarConstant() && s->getDouble() < -1e-8) {
                infeasible = true;
                return;
            }
        }
    }
}

}  // namespace zq
