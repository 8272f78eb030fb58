#include "pipeline/Computability.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <set>
#include <vector>

#include "analysis/ASTProblem.h"
#include "analysis/ENodeTransRules.h"
#include "convert/ENodeConverter.h"
#include "vars/FunctionNames.h"
#include "pipeline/ReadBack.h"
#include "pipeline/TermTable.h"
#include "tree/ENode.h"
#include "util/Log.h"

namespace zq {
namespace {

bool acceptedByTermTable(const ENode* n) {
    for (const auto& entry : getTermTransTable())
        if (entry->isApplicable(false, n)) return true;
    return false;
}

const ENode* firstNonProximal(const ENode* n);

// The factors of a product: its one non-constant factor (null when every
// factor is constant), whether more than one varies, and whether every
// constant factor is a scalar.
struct Factors {
    const ENode* varying = nullptr;
    bool several = false;
    bool scalarConstants = true;
};

Factors factorsOf(const std::vector<ENode*>& ch) {
    Factors f;
    for (const ENode* c : ch) {
        if (c && c->isConstant()) {
            f.scalarConstants = f.scalarConstants && c->isScalarConstant();
        } else if (f.varying || !c) {
            f.several = true;
        } else {
            f.varying = c;
        }
    }
    return f;
}

// Whether the sum over the elements of n splits into terms the translation
// has a rule for: an elementwise (separable) expression, a product of two
// affine forms (A * B adds one row-times-column product per element, A .* B
// one product per entry), and sums, differences, negations and constant
// multiples of those. A scalar summand counts once per element.
bool summedProximal(const ENode* n) {
    while (true) {
        if (!n) return false;
        if (n->isSeparable()) return true;
        if (n->kind != Operator) return false;
        const auto& ch = n->children;
        switch (n->op) {
        case Group:
        case Negate:
            if (ch.size() != 1) return false;
            n = ch[0];
            break;
        case Add:
        case Subtract:
        case Sum:
            for (const ENode* c : ch) {
                if (!c) return false;
                if (elementCount(c->shape) == elementCount(n->shape) ? !summedProximal(c)
                                                                     : !c->isScalarShape() || firstNonProximal(c))
                    return false;
            }
            return true;
        case ElemProduct:
        case DotProduct:
        case MatProduct: {
            if (ch.size() == 2 && ch[0] && ch[1] && !ch[0]->isConstant() && !ch[1]->isConstant() &&
                ch[0]->isAffine() && ch[1]->isAffine())
                return n->isOp(MatProduct) ? n->shape.size() <= 2 : ch[0]->shape == ch[1]->shape;
            // Constant factors: scalar ones scale the summand (tensor ones
            // weigh an elementwise summand, which isSeparable answered).
            const Factors f = factorsOf(ch);
            if (f.several || !f.scalarConstants) return false;
            if (!f.varying) return true;
            n = f.varying;
            break;
        }
        default:
            return false;
        }
    }
}

// Null when the expression is proximable, else the node where the test fails.
// Transposes, slices, concatenations, reshapes, divisions and equalities of
// non-affine parts, and leaves in places only non-affine nodes reach, fail
// the test like any other form the translation has no rule for.
const ENode* firstNonProximal(const ENode* n) {
    while (true) {
        if (!n) return n;
        if (n->isAffine() || n->isScalarQuadratic()) return nullptr;
        if (!n->isScalarShape()) return n;
        if (n->kind == Function) {
            if (n->funType == USER_INDICATOR_SOC) return nullptr;
            return acceptedByTermTable(n) ? nullptr : n;
        }
        if (n->kind != Operator) return n;
        const auto& ch = n->children;
        switch (n->op) {
        case Group:
        case Negate:
            if (ch.size() != 1) return n;
            n = ch[0];
            break;
        case Add:
        case Subtract:
        case MatProduct:
            if (ch.size() != 2) return n;
            if (const ENode* bad = firstNonProximal(ch[0])) return bad;
            n = ch[1];
            break;
        case Sum:
        case ElemProduct:
            for (const ENode* c : ch)
                if (const ENode* bad = firstNonProximal(c)) return bad;
            return nullptr;
        case DotProduct: {
            // All factors but one constant: scalar ones only scale it, any
            // other constant makes it a sum over elements of a weighted term.
            const Factors f = factorsOf(ch);
            if (f.several) return n;
            if (!f.varying) return nullptr;
            if (f.scalarConstants) {
                n = f.varying;
                break;
            }
            return f.varying->isSeparable() ? nullptr : n;
        }
        case SumElements:
            return ch.size() == 1 && summedProximal(ch[0]) ? nullptr : n;
        default:
            return n;
        }
    }
}

// The reason a function in the subtree has no conversion into solver terms
// at all (a kind without converter), to name it in the refusal; empty when
// every function kind has one.
std::string unconvertibleFunction(const ENode* tree) {
    std::set<const ENode*> nodes;
    tree->collectNodes(nodes);
    for (const ENode* n : nodes) {
        if (!n || !n->isFunction()) continue;
        try {
            makeENodeConverter(static_cast<unsigned>(n->funType));
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    return {};
}

}  // namespace

bool isProximalExpr(const ENode* node) { return firstNonProximal(node) == nullptr; }

std::optional<std::string> computabilityFailure(const ASTProblem& problem) {
    if (problem.objective) {
        if (const ENode* bad = firstNonProximal(problem.objective)) {
            util::logErr("***Obj is not proximal fun\n");
            std::string text = "Objective term is neither affine nor a function with a proximal operator: " + treeText(bad);
            const std::string why = unconvertibleFunction(bad);
            if (!why.empty()) text += " (" + why + ")";
            return text;
        }
    }
    for (std::size_t i = 0; i < problem.constraints.size(); ++i) {
        const ENode* c = problem.constraints[i];
        if (!c) {
            util::logErr("ERROR: isADMMComputable - constraint %zu is null!\n", i);
            return "Constraint " + std::to_string(i) + " is null";
        }
        const bool linear = c->kind == Operator && (c->op == GeZero || c->op == Equal) && c->property >= NONE &&
                            c->property <= NONPOS && !c->children.empty() &&
                            std::all_of(c->children.begin(), c->children.end(),
                                        [](const ENode* d) { return d && d->isLinear(); });
        if (!linear) {
            util::logErr("***Constraint %zu is not linear\n", i);
            return "Constraint " + std::to_string(i) + " is not linear: " + treeText(c);
        }
    }
    return std::nullopt;
}

bool isADMMComputable(const ASTProblem& problem) { return !computabilityFailure(problem); }

}  // namespace zq
