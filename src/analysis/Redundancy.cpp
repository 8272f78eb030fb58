// Removal of linear constraints that the variable bounds alone satisfy. The
// interval evaluation reads sparse matrices through their entries and leaves
// nodes too large for a dense range undecided, so a large model is checked
// in memory proportional to its entries.
#include <cmath>

#include "analysis/ASTProblem.h"
#include "vars/FunctionNames.h"
#include "matrix/ValueRange.h"

namespace zq {

bool ASTProblem::isRedundantConstraint(ENode* c) const {
    if (!c || c->isFun(USER_INDICATOR_SOC) || !(c->isOp(GeZero) || c->isOp(Equal))) return false;
    if (c->property > 2 || c->children.empty() || !c->children[0]->isLinear()) return false;
    if (c->isOp(GeZero)) return rangeOf(c->children[0], false).isNonNegative();
    if (c->children.size() < 2) return false;
    const ENode* right = c->children[1];
    if (right->isScalarConstant() && std::fabs(right->getDouble()) <= 1e-8)
        return rangeOf(c->children[0], false).isConstant(0.0);
    // Evaluated as left - right; the node is an equality again afterwards,
    // also when the evaluation throws.
    struct RestoreEqual {
        ENode* node;
        ~RestoreEqual() { node->op = Equal; }
    } restore{c};
    c->op = Subtract;
    return rangeOf(c, false).isConstant(0.0);
}

void ASTProblem::removeRedundantConstraints() {
    std::vector<ENode*> kept;
    kept.reserve(constraints.size());
    for (ENode* c : constraints)
        if (!isRedundantConstraint(c)) kept.push_back(c);
    constraints = std::move(kept);
}

}  // namespace zq
