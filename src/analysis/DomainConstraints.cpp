/*
 * Walks the objective tree and appends to the problem the constraints that keep its logarithms and
 * roots defined. addDomainConstraints turns each predicate and generator pair into an ENodeGen and
 * passes the list to addImplicitConstraints, whose recursive visit tries each generator on a node
 * before going down to its children. The three rules built here fire only on an affine first
 * argument and bound that argument from below.
 */
#include "analysis/DomainConstraints.h"

#include <cmath>
#include <cstdint>

#include "analysis/ASTProblem.h"
#include "vars/FunctionNames.h"

namespace zq {

namespace {

bool affineArgument(const ENode* n) { return !n->children.empty() && n->children[0]->isAffine(); }

void visit(ASTProblem& p, ENode* n, const std::vector<std::shared_ptr<ENodeGen>>& gens) {
    if (!n) return;
    for (const auto& g : gens) {
        if (!g->match(n)) continue;
        ENode* c = g->generate(*p.manager, n);
        p.constraints.push_back(c);
        // Simple equalities and simple bounds are appended like the rest but stay out of
        // baseConstraintCount.
        if (!c->isSimpleEquality() && !c->isSimpleBound()) ++p.baseConstraintCount;
    }
    // The recursion runs over a copy of the child list, so the loop stays valid even if the list
    // changes meanwhile.
    for (ENode* c : std::vector<ENode*>(n->children)) visit(p, c, gens);
}

}  // namespace

DomainConstrRule getLogConstr() {
    return {[](const ENode* n) {
                return (n->isFun(USER_LOG) || n->isFun(USER_NEG_LOG) || n->isFun(USER_NEG_ENTROPY)) && affineArgument(n);
            },
            [](ENodeManager& m, ENode* n) { return m.newGeConst(n->children[0], 1e-30); }};
}

DomainConstrRule getSqrtConstr() {
    return {[](const ENode* n) { return n->isFun(USER_SQRT) && affineArgument(n); },
            [](ENodeManager& m, ENode* n) { return m.newGeZero(n->children[0]); }};
}

DomainConstrRule getEvenRootConstr() {
    return {[](const ENode* n) {
                if (!n->isFun(USER_NEG_ROOT) || !affineArgument(n) || n->children.size() < 2) return false;
                const ENode* q = n->children[1];
                if (!q->isScalarConstant()) return false;
                double v = q->getDouble();
                // The bound keeps the cast to int32 in range and also turns away NaN. An order of
                // 2.5 truncates to 2 and then fails the equality, while 4.0 passes.
                if (!(std::fabs(v) < 2147483647.0)) return false;
                auto k = static_cast<std::int32_t>(v);
                return static_cast<double>(k) == v && k % 2 == 0;
            },
            [](ENodeManager& m, ENode* n) { return m.newGeZero(n->children[0]); }};
}

std::vector<DomainConstrRule> getDomainConstrGens() { return {getLogConstr(), getSqrtConstr(), getEvenRootConstr()}; }

void addImplicitConstraints(ASTProblem& problem, const std::vector<std::shared_ptr<ENodeGen>>& gens) {
    if (!problem.objective) return;
    visit(problem, problem.objective, gens);
}

void ASTProblem::addDomainConstraints() {
    if (!objective) return;
    std::vector<std::shared_ptr<ENodeGen>> gens;
    for (const DomainConstrRule& r : getDomainConstrGens())
        gens.push_back(std::make_shared<ENodeGenFun>(r.predicate, r.generator));
    addImplicitConstraints(*this, gens);
}

}  // namespace zq
