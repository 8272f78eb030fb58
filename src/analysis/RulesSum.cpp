// Sum, negation, transpose and identity rules: flat n-ary sums, products
// with -1 for negations, no empty or one-operand operators, no zero terms,
// zero or identity factors, double negations or double transposes.
#include <cmath>

#include "analysis/ENodeTransRules.h"
#include "analysis/RuleFactories.h"

namespace zq::rules {

namespace {

bool isExactly(const ENode* n, double v) { return n && n->isScalarConstant() && n->getDouble() == v; }

bool isNegOp(const ENode* n) { return n && n->isOp(Negate) && !n->children.empty(); }

// A negation comes in two encodings, the Negate operator and a two-factor product with -1 at
// either end. Longer products are not recognised, because taking out one factor would not leave a
// single operand.
bool isNegationForm(const ENode* n) {
    if (isNegOp(n)) return true;
    return isProductNode(n) && n->children.size() == 2 &&
           (isMinusOneFactor(n->children.front()) || isMinusOneFactor(n->children.back()));
}

// negRoot(u, 2): the first child u, or null.
const ENode* sqrtArg(const ENode* n) {
    if (!n || !n->isFun(USER_NEG_ROOT) || n->children.size() < 2 || !isExactly(n->children[1], 2.0)) return nullptr;
    return n->children[0];
}

// square(x) or power(x, 2): x, or null.
ENode* squaredArg(const ENode* n) {
    if (!n) return nullptr;
    if (n->isFun(USER_SQUARE) && !n->children.empty()) return n->children[0];
    if (n->isFun(USER_POWER) && n->children.size() >= 2 && isExactly(n->children[1], 2.0)) return n->children[0];
    return nullptr;
}

// Two searches are combined: the collected variables first, then a walk over the nodes for one of
// variable kind. A tree counts as constant only when both find nothing.
bool hasVariable(const ENode* n) {
    std::set<Var> vars;
    n->collectVars(vars);
    if (!vars.empty()) return true;
    std::set<const ENode*> all;
    n->collectNodes(all);
    for (const ENode* x : all)
        if (x && x->isVariable()) return true;
    return false;
}

}  // namespace

// Splices the operands of nested sums into the parent, in their original order. One application
// removes one level: sum(sum(sum(a, b), c), d) becomes sum(sum(a, b), c, d), which matches again.
RulePair sumCombineRule() {
    return {[](const ENode* n) {
                if (!isSumNode(n)) return false;
                for (const ENode* c : n->children)
                    if (isSumNode(c)) return true;
                return false;
            },
            [](ENodeManager&, ENode* n) {
                std::vector<ENode*> list;
                for (ENode* c : n->children) {
                    if (isSumNode(c))
                        list.insert(list.end(), c->children.begin(), c->children.end());
                    else
                        list.push_back(c);
                }
                n->setChildren(std::move(list));
                return n;
            }};
}

// An operator without operands becomes its neutral value, 1 for products and division and 0 for
// the rest. This completes removeZeroChildFromSum and removeIdentityfromProd, which can strip a
// node of its last operand.
RulePair emptyArgRule() {
    return {[](const ENode* n) { return n->isOperator() && n->children.empty(); },
            [](ENodeManager& m, ENode* n) {
                bool one = n->op == Divide || n->op == ElemProduct || n->op == DotProduct || n->op == MatProduct;
                return m.newConstant(one ? 1.0 : 0.0);
            }};
}

// The range test depends on the order of the operator enum: what lies between Add and MatProduct
// is unwrapped when it has one operand. Moving or inserting an enumerator changes which operators
// match. The operand itself goes through simplifyNode before it replaces the node.
RulePair SingleArgRule() {
    return {[](const ENode* n) {
                return n->isOperator() && n->children.size() == 1 && n->children[0] &&
                       (n->op == Group || (n->op >= Add && n->op <= MatProduct));
            },
            [](ENodeManager& m, ENode* n) { return simplifyNode(m, n->children[0]); }};
}

RulePair scalarTensorToConstant() {
    return {[](const ENode* n) { return (n->isDenseTensor() || n->isSparseTensor()) && n->numElements() == 1; },
            [](ENodeManager& m, ENode* n) {
                std::vector<double> v = n->values();
                // An empty value list for a one-element tensor is read as 0, which also avoids
                // indexing into it.
                return m.newConstant(v.empty() ? 0.0 : v[0]);
            }};
}

// Only the operator changes; the node and its operands are reused, so the sum rules need to know a
// single form.
RulePair replaceAddToSumRule() {
    return {[](const ENode* n) { return n->isOp(Add); },
            [](ENodeManager&, ENode* n) {
                n->op = Sum;
                return n;
            }};
}

RulePair replaceSubToSumRule() {
    return {[](const ENode* n) { return n->isOp(Subtract) && n->children.size() >= 2; },
            [](ENodeManager& m, ENode* n) {
                n->op = Sum;
                n->children[1] = m.newNeg(n->children[1]);
                n->refreshTree();
                return n;
            }};
}

// Only a two-factor product: the other factors of a longer one would be lost.
RulePair moveSumInnerRule() {
    return {[](const ENode* n) {
                if (!n->isOp(SumElements) || n->children.size() != 1) return false;
                const ENode* p = n->children[0];
                return p && p->isOp(ElemProduct) && p->children.size() == 2 && p->children[0] &&
                       p->children[0]->isScalarShape();
            },
            [](ENodeManager& m, ENode* n) {
                ENode* p = n->children[0];
                return m.newDotProd(p->children[0], m.newSumOfElements(p->children[1]));
            }};
}

// A sum made of zeros alone ends up with no operands, and emptyArgRule then turns it into 0. Null
// operands are kept.
RulePair removeZeroChildFromSum() {
    return {[](const ENode* n) {
                if (!isSumNode(n)) return false;
                for (const ENode* c : n->children)
                    if (c && c->isZero()) return true;
                return false;
            },
            [](ENodeManager&, ENode* n) {
                std::vector<ENode*> list;
                for (ENode* c : n->children)
                    if (!(c && c->isZero())) list.push_back(c);
                n->setChildren(std::move(list));
                return n;
            }};
}

// A reshape to the shape its operand already has does nothing. The test compares the two nodes'
// shapes and does not read the second operand.
RulePair reshapeRemoveType() {
    return {[](const ENode* n) {
                return n->isOp(Reshape) && n->children.size() == 2 && n->children[0] &&
                       n->children[0]->shape == n->shape;
            },
            [](ENodeManager&, ENode* n) { return n->children[0]; }};
}

RulePair zeroFuncRule() {
    return {[](const ENode* n) { return n->isFun(USER_ZERO); },
            [](ENodeManager&, ENode* n) {
                n->children.clear();
                n->setScalar(0.0);
                return n;
            }};
}

// One zero factor decides the whole product, for entrywise and matrix products alike. A scalar
// result is replaced by a new constant, while other shapes reuse the node with its factors
// cleared.
RulePair zeroProdRule() {
    return {[](const ENode* n) {
                if (!isProductNode(n) && !n->isOp(MatProduct)) return false;
                for (const ENode* c : n->children)
                    if (c && c->isZero()) return true;
                return false;
            },
            [](ENodeManager& m, ENode* n) -> ENode* {
                if (n->isScalarShape()) return m.newConstant(0.0);
                n->children.clear();
                n->setScalar(0.0);
                return n;
            }};
}

// Returns the factor opposite the identity. The left one is tested first, so when both are
// identities the right one is returned.
RulePair identityMatrixMultiRule() {
    return {[](const ENode* n) {
                return n->isOp(MatProduct) && n->children.size() == 2 && n->children[0] && n->children[1] &&
                       (n->children[0]->isOne() || n->children[1]->isOne());
            },
            [](ENodeManager&, ENode* n) { return n->children[0]->isOne() ? n->children[1] : n->children[0]; }};
}

// Only scalar constants equal to 1 are dropped. A product of ones alone loses all its factors, and
// emptyArgRule then makes it 1.
RulePair removeIdentityfromProd() {
    auto unit = [](const ENode* c) { return c && c->isScalarConstant() && c->isOne(); };
    return {[unit](const ENode* n) {
                if (!isProductNode(n)) return false;
                for (const ENode* c : n->children)
                    if (unit(c)) return true;
                return false;
            },
            [unit](ENodeManager&, ENode* n) {
                std::vector<ENode*> list;
                for (ENode* c : n->children)
                    if (!unit(c)) list.push_back(c);
                n->setChildren(std::move(list));
                return n;
            }};
}

// Cancels two negations in whichever encoding each is written: -(-x), -(-1 * x) and -1 * (x * -1)
// all become x. The test makes sure that both signs are present, since dropping just one would
// flip the result.
RulePair removeDoubleNegRule() {
    return {[](const ENode* n) {
                if (isNegOp(n)) return isNegationForm(n->children[0]);
                if (!isProductNode(n) || n->children.size() != 2) return false;
                const ENode* f = n->children.front();
                const ENode* l = n->children.back();
                return (isMinusOneFactor(f) || isMinusOneFactor(l)) && (isNegationForm(f) || isNegationForm(l));
            },
            [](ENodeManager&, ENode* n) -> ENode* {
                auto twoFactors = [](const ENode* p) { return isProductNode(p) && p->children.size() == 2; };
                if (isNegOp(n)) {
                    ENode* a = n->children[0];
                    if (isNegOp(a)) return a->children[0];
                    // The side that holds -1 decides which operand is returned: for x * -1 it is
                    // children[0], for -1 * x it is children[1].
                    if (twoFactors(a) && isMinusOneFactor(a->children.back())) return a->children[0];
                    if (twoFactors(a) && isMinusOneFactor(a->children.front())) return a->children[1];
                    return n;
                }
                ENode* f = n->children.front();
                ENode* l = n->children.back();
                if (isNegOp(f)) return f->children[0];
                if (isNegOp(l)) return l->children[0];
                if (twoFactors(f) && isMinusOneFactor(f->children[0])) return f->children[1];
                if (twoFactors(f) && isMinusOneFactor(f->children[1])) return f->children[0];
                if (twoFactors(l) && isMinusOneFactor(l->children[0])) return l->children[1];
                if (twoFactors(l) && isMinusOneFactor(l->children[1])) return l->children[0];
                // If no pattern applies the node is returned unchanged, so its sign is kept.
                return n;
            }};
}

// The Negate cancels the negative root, so -negRoot(square(x), 2) is sqrt(x^2), which is |x| and
// not x: for x = -3 it gives 3.
RulePair sqrtOfSquareToAbs() {
    return {[](const ENode* n) { return isNegOp(n) && squaredArg(sqrtArg(n->children[0])); },
            [](ENodeManager& m, ENode* n) {
                return m.newFunction(USER_ABS, {squaredArg(sqrtArg(n->children[0]))});
            }};
}

// A norm is never negative, so the abs around it changes nothing.
RulePair absOfNorm() {
    return {[](const ENode* n) {
                return n->isFun(USER_ABS) && !n->children.empty() && n->children[0] &&
                       n->children[0]->isFun(USER_NORM);
            },
            [](ENodeManager&, ENode* n) { return n->children[0]; }};
}

namespace {
// Σ square(x) under −negRoot(·, 2): x, or null.
ENode* sumOfSquaresArg(const ENode* n) {
    if (!isNegOp(n)) return nullptr;
    const ENode* s = sqrtArg(n->children[0]);
    if (!s || !(s->isOp(SumElements) || s->isFun(USER_SUM_FOR)) || s->children.empty()) return nullptr;
    return squaredArg(s->children[0]);
}
}  // namespace

RulePair sqrtSumSquareToNorm2() {
    return {[](const ENode* n) { return sumOfSquaresArg(n) != nullptr; },
            [](ENodeManager& m, ENode* n) { return m.newNorm(sumOfSquaresArg(n), 2); }};
}

// Squaring undoes the square root, so square(-negRoot(u, 2)) becomes u itself.
RulePair quadOfSqrt() {
    return {[](const ENode* n) {
                return n->isFun(USER_SQUARE) && !n->children.empty() && isNegOp(n->children[0]) &&
                       sqrtArg(n->children[0]->children[0]);
            },
            [](ENodeManager&, ENode* n) {
                // sqrtArg works on const nodes so that the test can use it. The cast only restores
                // the access that the rewrite already has through its non-const n.
                return const_cast<ENode*>(sqrtArg(n->children[0]->children[0]));
            }};
}

// The same cancellation as quadOfSqrt for a square written as power(., 2).
RulePair powerOfSqrtTwo() {
    return {[](const ENode* n) {
                return n->isFun(USER_POWER) && n->children.size() >= 2 && isExactly(n->children[1], 2.0) &&
                       isNegOp(n->children[0]) && sqrtArg(n->children[0]->children[0]);
            },
            [](ENodeManager&, ENode* n) {
                return const_cast<ENode*>(sqrtArg(n->children[0]->children[0]));
            }};
}

// Puts negation into the product encoding, so that the product rules can treat -1 like another
// constant factor. isNegationForm still recognises the result.
RulePair replaceNegToMultRule() {
    return {[](const ENode* n) { return isNegOp(n); },
            [](ENodeManager& m, ENode* n) { return m.newMul(m.newConstant(-1.0), n->children[0]); }};
}

// Uses trace(A * B) = sum(A.T .* B), which needs only an entrywise product. At least one factor
// must be a bare variable, and the other a variable or free of variables.
RulePair replaceTraceToInnerProduct() {
    return {[](const ENode* n) {
                if (!n->isFun(USER_TRACE) || n->children.empty()) return false;
                const ENode* p = n->children[0];
                if (!p || !p->isOp(MatProduct) || p->children.size() != 2 || !p->children[0] || !p->children[1])
                    return false;
                const ENode* a = p->children[0];
                const ENode* b = p->children[1];
                if (a->isVariable() && b->isVariable()) return true;
                if (a->isVariable()) return !hasVariable(b);
                if (b->isVariable()) return !hasVariable(a);
                return false;
            },
            [](ENodeManager& m, ENode* n) {
                ENode* p = n->children[0];
                // The trace and product nodes are reused: the trace becomes a sum and the matrix
                // product an entrywise one.
                n->funType = USER_SUM_FOR;
                p->op = DotProduct;
                // The transpose goes on the factor opposite a variable in second place, so trace(C
                // * X) becomes sum(C.T .* X). With X first it becomes sum(X .* C.T). When both are
                // variables, the first one is transposed.
                if (p->children[1]->isVariable())
                    p->children[0] = m.newTranspose(p->children[0]);
                else
                    p->children[1] = m.newTranspose(p->children[1]);
                // The product is refreshed before the sum, because the outer node is derived from
                // the changed inner one.
                p->refreshTree();
                n->refreshTree();
                return n;
            }};
}

RulePair removeDoubleTransRule() {
    return {[](const ENode* n) {
                return n->isOp(Transpose) && !n->children.empty() && n->children[0] &&
                       n->children[0]->isOp(Transpose) && !n->children[0]->children.empty();
            },
            [](ENodeManager&, ENode* n) { return n->children[0]->children[0]; }};
}

// Diagonal, positive semidefinite and negative semidefinite variables are symmetric, so their
// transpose is the variable itself. The property is read from the variable node, hence a
// transposed expression does not match.
RulePair removeTransForSymMatRule() {
    return {[](const ENode* n) {
                if (!n->isOp(Transpose) || n->children.empty() || !n->children[0]) return false;
                const ENode* x = n->children[0];
                return x->isVariable() && (x->property == DIAG || x->property == PSD || x->property == NSD);
            },
            [](ENodeManager&, ENode* n) { return n->children[0]; }};
}

namespace {

bool isTransposedVariable(const ENode* c) {
    return c && c->isOp(Transpose) && !c->children.empty() && c->children[0] && c->children[0]->isVariable();
}

// How many terms hold a variable under a transpose, and how many would after
// moving the transposes (every term flipped).
void transposeCounts(const ENode* constraint, int& before, int& after) {
    before = after = 0;
    auto count = [&](const ENode* t) {
        if (!t) return;
        bool v = hasVariable(t);
        if (!v) return;
        if (t->isOp(Transpose))
            ++before;
        else
            ++after;
    };
    for (const ENode* t : constraint->children[0]->children) count(t);
    if (constraint->isOp(Equal) && constraint->children.size() >= 2) count(constraint->children[1]);
}

}  // namespace

// The sum form fires only when moving the transposes leaves fewer variable
// terms transposed; otherwise (Y + X.T) would flip back and forth for ever.
RulePair removeVarTransRule() {
    return {[](const ENode* n) {
                if (!(n->isOp(GeZero) || n->isOp(Equal)) || n->children.empty() || !n->children[0]) return false;
                const ENode* e = n->children[0];
                if (isTransposedVariable(e)) return true;
                if (!isSumNode(e)) return false;
                const ENode* first = nullptr;
                // Only the first transposed term is examined, and it must wrap a bare variable.
                for (const ENode* c : e->children)
                    if (c && c->isOp(Transpose)) {
                        first = c;
                        break;
                    }
                if (!isTransposedVariable(first)) return false;
                int before = 0, after = 0;
                transposeCounts(n, before, after);
                return after < before;
            },
            [](ENodeManager& m, ENode* n) {
                ENode* e = n->children[0];
                auto flip = [&m](ENode* t) {
                    return t && t->isOp(Transpose) && !t->children.empty() ? t->children[0] : m.newTranspose(t);
                };
                if (e->isOp(Transpose)) {
                    n->children[0] = e->children[0];
                } else {
                    std::vector<ENode*> list;
                    for (ENode* c : e->children) list.push_back(flip(c));
                    e->setChildren(std::move(list));
                }
                // Without this the two sides of the equality would end up in different
                // orientations. A GeZero constraint has no second side to flip.
                if (n->isOp(Equal) && n->children.size() >= 2) n->children[1] = flip(n->children[1]);
                n->refreshTree();
                return n;
            }};
}

// Moves a nonzero right-hand number to the left: x == 5 becomes x - 5 == 0. The new right side is
// 0, below the 1e-30 threshold, so the result does not match again.
RulePair unifyEQ() {
    return {[](const ENode* n) {
                return n->isOp(Equal) && n->children.size() >= 2 && n->children[1] &&
                       n->children[1]->isScalarNumber() && std::fabs(n->children.back()->value) > 1e-30;
            },
            [](ENodeManager& m, ENode* n) {
                return m.newEqual(m.newSub(n->children[0], n->children.back()), m.newConstant(0.0));
            }};
}

}  // namespace zq::rules
