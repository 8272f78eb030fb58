// Removal of linear constraints that the variable bounds alone satisfy.
#include <cmath>
#include <set>

#include "analysis/ASTProblem.h"
#include "expr/FunctionNames.h"
#include "expr/ValueRange.h"

namespace zq {

namespace {

// Interval ranges are dense; a constraint over a constant larger than this
// is kept rather than evaluated, so memory stays in proportion to the model.
constexpr std::uint64_t kMaxDenseEntries = 1u << 22;

bool tooLargeToEvaluate(const ENode* c) {
    std::set<const ENode*> all;
    c->collectNodes(all);
    for (const ENode* n : all) {
        std::uint64_t count = 1;
        for (int d : n->shape) count *= static_cast<std::uint64_t>(d > 0 ? d : 1);
        if (count > kMaxDenseEntries) return true;
    }
    return false;
}

}  // namespace

bool ASTProblem::isRedundantConstraint(ENode* c) const {
    if (!c || c->isFun(USER_INDICATOR_SOC) || !(c->isOp(GeZero) || c->isOp(Equal))) return false;
    if (c->property > 2 || c->children.empty() || !c->children[0]->isLinear()) return false;
    if (tooLargeToEvaluate(c)) return false;
    if (c->isOp(GeZero)) return rangeOf(c->children[0], false).isNonNegative();
    if (c->children.size() < 2) return false;
    const ENode* right = c->children[1];
    if (right->isScalarConstant() && std::fabs(right->getDouble()) <= 1e-8)
        return rangeOf(c->children[0], false).isConstant(0.0);
    c->op = Subtract;
    ValueRange r = rangeOf(c, false);
    c->op = Equal;
    return r.isConstant(0.0);
}

void ASTProblem::removeRedundantConstraints() {
    std::vector<ENode*> kept;
    kept.reserve(constraints.size());
    for (ENode* c : constraints)
        if (!isRedundantConstraint(c)) kept.push_back(c);
    constraints = std::move(kept);
}

}  // namespace zq
