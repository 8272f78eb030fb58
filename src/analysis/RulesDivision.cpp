// Division, sign, product-distribution and homogeneity rules: no divide
// nodes, one form of the sum of elements, PSD cones only, common scalars
// factored out or products distributed, non-negative constants moved inside
// abs and square, and l1 norms of summed absolute values.
#include <cmath>

#include "analysis/ENodeTransRules.h"
#include "analysis/RuleFactories.h"
#include "expr/TensorShape.h"

namespace zq::rules {

namespace {

bool isDot(const ENode* n) { return n && n->isOp(DotProduct); }

// The weight is tested entry by entry, because one negative entry is enough to make moving it
// inside abs or under a square root wrong. A null or non-constant node fails.
bool allNonNegative(const ENode* c) {
    if (!c || !c->isConstant()) return false;
    // Written as a negated comparison so that a NaN entry is rejected too; v < 0 would let it
    // through.
    for (double v : c->values())
        if (!(v >= 0)) return false;
    return true;
}

ENode* reciprocalOf(ENodeManager& m, ENode* x) { return m.newFunction(USER_INVERSE, {x}); }

// c .* abs(x) (codes 11 and 12) with a constant c >= 0 everywhere. A 1-norm
// takes a matrix at most, so a product of higher rank keeps its entrywise
// form (summed one matrix at a time later on).
bool isWeightedAbs(const ENode* n) {
    // The order of the factors matters: the constant has to come first and the abs second, because
    // weightedAbsToNorm reads them by position. A product with the abs in front does not match.
    if (!n || !(n->isOp(DotProduct) || n->isOp(MatProduct)) || n->children.size() != 2) return false;
    const ENode* c = n->children[0];
    const ENode* a = n->children[1];
    return a && a->isFun(USER_ABS) && !a->children.empty() && allNonNegative(c) && !isTensorShape(n->shape) &&
           !isTensorShape(a->shape) && !isTensorShape(c->shape);
}

// Moves the weight inside the absolute value, which keeps the sum only for a weight without
// negative entries. With c = (2, 3) and x = (-1, 4), 2*1 + 3*4 = 14 and |-2| + |12| = 14. The
// caller must have checked p with isWeightedAbs, since the children are read here without tests.
ENode* weightedAbsToNorm(ENodeManager& m, ENode* p) {
    ENode* norm = m.newNorm(m.newDotProd(p->children[0], p->children[1]->children[0]), 1);
    return norm;
}

// Accepts both spellings of the sum, so the rules built on it work whether or not unifyElemSumOp
// has already run.
bool isSumOfElementsNode(const ENode* n) {
    return n && (n->isOp(SumElements) || n->isFun(USER_SUM_FOR)) && n->children.size() == 1 && n->children[0];
}

}  // namespace

RulePair unifyElemSumOp() {
    return {[](const ENode* n) { return n->isFun(USER_SUM_FOR); },
            [](ENodeManager& m, ENode* n) { return m.newOperator(SumElements, n->children); }};
}

// Takes only a numerator of exactly 1, which needs no coefficient; constDivExprToMultInverse
// handles the other scalar numerators.
RulePair replaceDivdeToInverse() {
    return {[](const ENode* n) {
                return n->isOp(Divide) && n->children.size() >= 2 && n->children[0] &&
                       n->children[0]->isScalarConstant() && n->children[0]->getDouble() == 1.0;
            },
            [](ENodeManager& m, ENode* n) { return reciprocalOf(m, n->children[1]); }};
}

// Splits k / f into k times the inverse of f, so 3 / x becomes 3 * inverse(x). A numerator of 1 is
// left to replaceDivdeToInverse, which avoids a useless factor, and a constant divisor is not
// matched here.
RulePair constDivExprToMultInverse() {
    return {[](const ENode* n) {
                return n->isOp(Divide) && n->children.size() == 2 && n->children[0] && n->children[1] &&
                       n->children[0]->isScalarConstant() && !(n->children[0]->getDouble() == 1.0) &&
                       !n->children[1]->isConstant();
            },
            [](ENodeManager& m, ENode* n) { return m.newMul(n->children[0], reciprocalOf(m, n->children[1])); }};
}

// Turns the divisor into a coefficient: x / 4 becomes 0.25 * x. Only a scalar constant divisor
// matches, as the transform reads it as one number.
RulePair simplifyDivdeOverConstant() {
    return {[](const ENode* n) {
                return n->isOp(Divide) && n->children.size() == 2 && n->children[0] && n->children[1] &&
                       n->children[1]->isScalarConstant();
            },
            [](ENodeManager& m, ENode* n) {
                return m.newMul(m.newConstant(1.0 / n->children[1]->getDouble()), n->children[0]);
            }};
}

// A matrix is negative semidefinite exactly when its negation is positive semidefinite, so X - 2I
// in the NSD cone becomes 2I - X in the PSD cone. Constraints with a non-affine operand are left
// as they are.
RulePair replaceNSDToPSD() {
    return {[](const ENode* n) {
                return n->isOp(GeZero) && n->property == NSD && !n->children.empty() && n->children[0] &&
                       n->children[0]->isAffine();
            },
            [](ENodeManager& m, ENode* n) {
                ENode* c = m.newGeZero(m.newNeg(n->children[0]));
                // The cone is carried by the property, not by the operator, so it has to be set on
                // the new node. It also keeps the rule from matching its own result.
                c->property = PSD;
                return c;
            }};
}

// Factors a common scalar out of a sum under a product: 2 .* (3 .* x + 3 .* y) becomes 2 .* 3 .*
// (x + y). Each term has to be a two-factor dot product with the scalar in first place.
RulePair prodAssociRule() {
    return {[](const ENode* n) {
                if (!isDot(n) || n->children.size() != 2) return false;
                const ENode* s = n->children[1];
                // An empty sum has to be refused here: the loop below would accept it, and the
                // transform reads the scalar from the first term.
                if (!isSumNode(s) || s->children.empty()) return false;
                const ENode* k = nullptr;
                for (const ENode* t : s->children) {
                    if (!isDot(t) || t->children.size() != 2 || !t->children[0] || !t->children[0]->isScalarNumber())
                        return false;
                    if (!k)
                        k = t->children[0];
                    else if (!t->children[0]->equals(k))
                        return false;
                }
                return true;
            },
            [](ENodeManager& m, ENode* n) {
                ENode* s = n->children[1];
                std::vector<ENode*> terms;
                for (ENode* t : s->children) terms.push_back(t->children[1]);
                return m.newDotProdOf({n->children[0], s->children[0]->children[0], m.newSumOf(terms)});
            }};
}

// Multiplies out a .* (x + y) to a .* x + a .* y. A sum that prodAssociRule can factor generally
// matches here as well, so the result depends on which of the two is tried first.
RulePair prodDistriRule() {
    return {[](const ENode* n) {
                // A sum multiplied by itself is a square and stays one product instead of being
                // expanded into its terms.
                return isDot(n) && n->children.size() == 2 && n->children[0] && isSumNode(n->children[1]) &&
                       !n->children[0]->equals(n->children[1]);
            },
            [](ENodeManager& m, ENode* n) {
                std::vector<ENode*> terms;
                for (ENode* t : n->children[1]->children) terms.push_back(m.newDotProd(n->children[0], t));
                return m.newSumOf(terms);
            }};
}

// c .* abs(x) is entrywise; the scalar norm(c .* x; 1) equals it only once
// summed. So the rule fires on a scalar-shaped product, or on the sum of
// elements around one, never on a vector term of a vector constraint.
RulePair positiveHomogeneousProperty() {
    return {[](const ENode* n) {
                if (isWeightedAbs(n)) return n->isScalarShape();
                return isSumOfElementsNode(n) && isWeightedAbs(n->children[0]);
            },
            [](ENodeManager& m, ENode* n) {
                // When n is the sum of elements, the norm replaces the sum as well, because a
                // 1-norm already adds up the entries.
                return weightedAbsToNorm(m, isWeightedAbs(n) ? n : n->children[0]);
            }};
}

// Moves a scalar weight inside the square as its root: 9 .* square(x) becomes square(3 .* x). The
// weight must not be negative, or the root would not be real. Weights that vary by entry are
// handled by absorbWeightIntoQuad.
RulePair positiveHomogeneousPropertyQP() {
    return {[](const ENode* n) {
                if (!isProductNode(n) || n->children.size() != 2) return false;
                const ENode* c = n->children[0];
                const ENode* q = n->children[1];
                return c && c->isScalarConstant() && c->getDouble() >= 0 && q && q->isFun(USER_SQUARE) &&
                       !q->children.empty();
            },
            [](ENodeManager& m, ENode* n) {
                ENode* x = n->children[1]->children[0];
                return m.newFunction(USER_SQUARE,
                                     {m.newDotProd(m.newConstant(std::sqrt(n->children[0]->getDouble())), x)});
            }};
}

namespace {
// The weight W and the square node of sumOfElements(W .* square(x)).
bool weightedSquare(const ENode* n, ENode*& w, ENode*& sq) {
    // The factors may come in either order. The outputs are meaningful only when the result is
    // true; an early return leaves them untouched.
    if (!isSumOfElementsNode(n)) return false;
    const ENode* p = n->children[0];
    if (!isProductNode(p) || p->children.size() != 2) return false;
    w = sq = nullptr;
    for (ENode* f : p->children) {
        // A scalar weight is excluded, since positiveHomogeneousPropertyQP covers it. The square
        // must be of a plain variable, so a square of a longer expression does not match.
        if (f && f->isDenseTensor() && !f->isScalarConstant())
            w = f;
        else if (f && f->isFun(USER_SQUARE) && !f->children.empty() && f->children[0] && f->children[0]->isVariable())
            sq = f;
    }
    return w && sq && allNonNegative(w);
}
}  // namespace

// Gives each entry the root of its own weight: with W = (4, 9), 4 x1^2 + 9 x2^2 becomes (2 x1)^2 +
// (3 x2)^2 under the same sum.
RulePair absorbWeightIntoQuad() {
    return {[](const ENode* n) {
                ENode *w, *sq;
                return weightedSquare(n, w, sq);
            },
            [](ENodeManager& m, ENode* n) {
                ENode *w = nullptr, *sq = nullptr;
                weightedSquare(n, w, sq);
                // The roots are taken in a copy, so the weight node keeps its values for other
                // users of it.
                std::vector<double> v = w->values();
                for (double& x : v) x = std::sqrt(x);
                ENode* root = m.newDenseConstant(v, w->shape);
                ENode* sqNew = m.newFunction(USER_SQUARE, {m.newDotProd(root, sq->children[0])});
                // The sum node is kept and only its operand is exchanged, so n has to be refreshed
                // afterwards to match its new child. The product is gone, and the rule does not
                // match the result again.
                n->setChildren({sqNew});
                n->refreshTree();
                return n;
            }};
}

// Writes a scalar matrix product as a sum over entrywise products: (2, 5) times (f1, f2) is 2 f1 +
// 5 f2. The result has to be scalar, because otherwise each output entry is a sum of its own.
// Affine operands stay matrix products.
RulePair matMultConstElemWiseToElemSum() {
    return {[](const ENode* n) {
                if (!n->isOp(MatProduct) || n->children.size() != 2 || !n->isScalarShape()) return false;
                const ENode* a = n->children[0];
                const ENode* f = n->children[1];
                return a && f && a->isConstant() && !a->isScalarConstant() && !f->isAffine() && f->isSeparable();
            },
            [](ENodeManager& m, ENode* n) {
                return m.newSumOfElements(m.newDotProd(n->children[0], n->children[1]));
            }};
}

// A constant argument gives the constant sum of its absolute values. A
// 1-norm takes a matrix at most: the sum over a tensor of higher rank stays.
RulePair eleSumAbsToL1Norm() {
    return {[](const ENode* n) {
                if (!(n->isOp(SumElements) && !n->children.empty() && n->children[0] &&
                      n->children[0]->isFun(USER_ABS) && !n->children[0]->children.empty() &&
                      n->children[0]->children[0]))
                    return false;
                const ENode* x = n->children[0]->children[0];
                // A constant of higher rank is still accepted, because the transform folds it to a
                // number and needs no norm.
                return !isTensorShape(x->shape) || x->isConstant();
            },
            [](ENodeManager& m, ENode* n) -> ENode* {
                ENode* x = n->children[0]->children[0];
                // Simplifying first can reveal a zero or constant argument that the predicate
                // could not see, so the tests below have to follow it. The call works on the
                // existing argument node.
                x->simplify();
                if (x->isZero()) return m.newConstant(0.0);
                // Folds the sum directly: the entries (-2, 3) give the constant 5.
                if (x->isConstant()) {
                    double s = 0;
                    for (double v : x->values()) s += std::fabs(v);
                    return m.newConstant(s);
                }
                return m.newNorm(x, 1);
            }};
}

}  // namespace zq::rules
