// Quadratic-form recognition: squared expressions become the entrywise
// square or the sum of squares (gquad), with a non-negative weight moved
// inside as its square root; powers in (0, 1] become negative roots.
#include <cmath>

#include "analysis/ENodeTransRules.h"
#include "analysis/RuleFactories.h"

namespace zq::rules {

namespace {

// The comparison is exact, so an exponent of 2.0000001 does not count as 2. Null and non-constant
// nodes give false, which lets callers pass a child they have not checked.
bool isExactly(const ENode* n, double v) { return n && n->isScalarConstant() && n->getDouble() == v; }

// The rewrites reach through children[0]->children[0], so the abs node must also have an operand.
bool firstIsAbs(const ENode* n) {
    return !n->children.empty() && n->children[0] && n->children[0]->isFun(USER_ABS) &&
           !n->children[0]->children.empty();
}

// Written as !(v >= 0) so that NaN is refused along with negative values; either would turn into
// NaN under the square root taken later. An empty list passes.
bool allNonNegative(const ENode* c) {
    for (double v : c->values())
        if (!(v >= 0)) return false;
    return true;
}

ENode* square(ENodeManager& m, ENode* x) { return m.newFunction(USER_SQUARE, {x}); }

// The constant must be the first of exactly two factors: 2 * x matches, x * 2 does not. matchGquad
// depends on that order when it reads the weight from children[0] and the operand from
// children[1].
bool isScaledByScalar(const ENode* n) {
    return isProductNode(n) && n->children.size() == 2 && n->children[0] && n->children[0]->isScalarConstant();
}

// A column: one dimension, or n x 1.
bool isColumn(const ENode* x) {
    const auto& s = x->shape;
    if (s.size() <= 1) return true;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] != 1) return false;
    return true;
}

// Filled by matchGquad, possibly in part before it returns false, so the fields mean something
// only after a true result. f is the total weight in front of x.T * x.
struct GquadMatch {
    ENode* x = nullptr;
    bool scaled = false;
    double f = 1.0;
};

// x.T * x with scalar weights on either side, for a column x and a
// non-negative total weight; anything else is left alone.
bool matchGquad(const ENode* n, GquadMatch& g) {
    if (!n->isOp(MatProduct) || n->children.size() != 2 || !n->children[0] || !n->children[1]) return false;
    const ENode* L = n->children[0];
    const ENode* R = n->children[1];
    // The right-hand weight is peeled off first, so both branches below compare the transposed
    // operand with the bare right operand.
    bool rScaled = isScaledByScalar(R);
    const ENode* r = rScaled ? R->children[1] : R;
    if (L->isOp(Transpose) && !L->children.empty()) {
        if (!L->children[0] || !L->children[0]->equals(r)) return false;
        g.x = L->children[0];
        g.scaled = rScaled;
        g.f = rScaled ? R->children[0]->getDouble() : 1.0;
    } else {
        // Here the left side must carry a weight: (3 * x.T) * (2 * x) gives f = 3 * 2 = 6, and an
        // unweighted right side contributes 1.
        if (!isScaledByScalar(L)) return false;
        const ENode* t = L->children[1];
        if (!t || !t->isOp(Transpose) || t->children.empty() || !t->children[0] || !t->children[0]->equals(r))
            return false;
        g.x = t->children[0];
        g.scaled = true;
        g.f = L->children[0]->getDouble() * (rScaled ? R->children[0]->getDouble() : 1.0);
    }
    // For an n x k matrix with k > 1, x.T * x is a matrix and not a single sum of squares. The
    // test on f also fails for NaN, so the square root in the rewrite stays real.
    return isColumn(g.x) && g.f >= 0;
}

}  // namespace

// Decides whether two arguments can be joined along dimension 0. {3, 2} and {5, 2} stack because
// their second dimensions agree, and two one-dimensional shapes stack at any length. An empty
// shape, a scalar, joins {4} or {4, 1} but not {4, 2}; {4} and {4, 1} are not mixed.
bool stackableShapes(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.size() == b.size()) {
        if (a.empty() || a == b || a.size() == 1) return true;
        return a[1] == b[1];
    }
    if (a.empty() || b.empty()) {
        const auto& o = a.empty() ? b : a;
        return o.size() == 1 || o[1] == 1;
    }
    if (a.size() == 1 || b.size() == 1) return false;
    return a[1] == b[1];
}

namespace {

bool mergeable(const ENode* t) { return t && t->isFun(USER_GQUAD) && t->children.size() == 1 && t->children[0]; }

}  // namespace

// For real x, |x|^2 equals x^2, so the abs is dropped. Unlike pow2ToQUAD, this does not ask for an
// affine operand.
RulePair powerAbsEven() {
    return {[](const ENode* n) {
                return n->isFun(USER_POWER) && n->children.size() >= 2 && isExactly(n->children[1], 2.0) &&
                       firstIsAbs(n);
            },
            [](ENodeManager& m, ENode* n) { return square(m, n->children[0]->children[0]); }};
}

RulePair quadOfAbs() {
    return {[](const ENode* n) { return n->isFun(USER_SQUARE) && firstIsAbs(n); },
            [](ENodeManager& m, ENode* n) { return square(m, n->children[0]->children[0]); }};
}

RulePair norm1OfAbs() {
    return {[](const ENode* n) {
                return n->isFun(USER_NORM) && !n->intParams.empty() && n->intParams[0] == 1 &&
                       n->children.size() == 1 && firstIsAbs(n);
            },
            [](ENodeManager& m, ENode* n) { return m.newNorm(n->children[0]->children[0], 1); }};
}

// Matches u .* u, or w .* u .* u with the weight in first place. The weight moves inside as its
// root: 9 .* u .* u becomes square(3 .* u), and a dense [4, 9] becomes [2, 3] entry by entry. A
// negative weight has no real root and is left alone.
RulePair dotMultiToQUAD() {
    return {[](const ENode* n) {
                if (!isProductNode(n)) return false;
                const auto& c = n->children;
                for (const ENode* f : c)
                    if (!f) return false;
                if (c.size() == 2) return c[0]->equals(c[1]);
                if (c.size() != 3 || !c[1]->equals(c[2])) return false;
                if (c[0]->isScalarConstant()) return c[0]->getDouble() >= 0;
                return c[0]->isDenseTensor() && allNonNegative(c[0]);
            },
            [](ENodeManager& m, ENode* n) {
                const auto& c = n->children;
                if (c.size() == 2) return square(m, c[1]);
                ENode* s;
                if (c[0]->isScalarConstant()) {
                    s = m.newConstant(std::sqrt(c[0]->getDouble()));
                } else {
                    std::vector<double> v = c[0]->values();
                    for (double& x : v) x = std::sqrt(x);
                    s = m.newDenseConstant(v, c[0]->shape);
                }
                return square(m, m.newDotProd(s, c[2]));
            }};
}

// Keeps the dense weight outside the square, so its signs do not matter: [-1, 4] .* u .* u becomes
// [-1, 4] .* square(u). Non-negative dense weights match here as well as in dotMultiToQUAD, so the
// rule tried first decides the form.
RulePair splitConstFromSquaredProd() {
    return {[](const ENode* n) {
                if (!isProductNode(n) || n->children.size() != 3) return false;
                const auto& c = n->children;
                return c[0] && c[1] && c[2] && c[0]->isDenseTensor() && !c[0]->isScalarConstant() &&
                       c[1]->equals(c[2]);
            },
            [](ENodeManager& m, ENode* n) { return m.newDotProd(n->children[0], square(m, n->children[1])); }};
}

RulePair matMultiToGQUAD() {
    return {[](const ENode* n) {
                GquadMatch g;
                return matchGquad(n, g);
            },
            [](ENodeManager& m, ENode* n) {
                // The match is computed again because the test and the rewrite share no state. The
                // node must be unchanged since the test, as the result of this second call is not
                // checked.
                GquadMatch g;
                matchGquad(n, g);
                // A total weight of 1, as from 0.5 and 2, adds no product node; a weight of 4
                // gives gquad(2 * x).
                ENode* arg = (!g.scaled || g.f == 1.0) ? g.x : m.newDotProd(m.newConstant(std::sqrt(g.f)), g.x);
                return m.newFunction(USER_GQUAD, {arg});
            }};
}

RulePair pow2ToQUAD() {
    return {[](const ENode* n) {
                return n->isFun(USER_POWER) && n->children.size() >= 2 && n->children[0] &&
                       n->children[0]->isAffine() && isExactly(n->children[1], 2.0);
            },
            [](ENodeManager& m, ENode* n) { return square(m, n->children[0]); }};
}

// Squaring cancels the root in the norm: norm(x; 2)^2 becomes the sum of square(x). Order -1 is
// accepted only together with the name "fro" or "default", so another named norm such as "nuc"
// under -1 is not rewritten.
RulePair normSquaredToSumOfSquares() {
    return {[](const ENode* n) {
                if (!n->isFun(USER_POWER) || n->children.size() < 2 || !isExactly(n->children[1], 2.0)) return false;
                const ENode* nn = n->children[0];
                if (!nn || !nn->isFun(USER_NORM) || nn->intParams.empty() || nn->children.empty()) return false;
                if (nn->intParams[0] == 2) return true;
                return nn->intParams[0] == -1 && !nn->strParams.empty() &&
                       (nn->strParams[0] == "fro" || nn->strParams[0] == "default");
            },
            [](ENodeManager& m, ENode* n) {
                return m.newFunction(USER_SUM_FOR, {square(m, n->children[0]->children[0])});
            }};
}

// On a scalar the entrywise square and the sum of squares are the same number. The gquad form lets
// mergeGQUAD gather the term with others.
RulePair QuadToGQUAD() {
    return {[](const ENode* n) { return n->isFun(USER_SQUARE) && !n->children.empty() && n->isScalarShape(); },
            [](ENodeManager& m, ENode* n) { return m.newFunction(USER_GQUAD, {n->children[0]}); }};
}

// Joins gquad terms of a sum into one, since gquad(x) + gquad(y) is the sum of squares over x
// stacked on y. The first mergeable term sets the reference shape; terms that do not stack with it
// stay separate. At least two must fit, otherwise the rewrite would only wrap a single term again.
RulePair mergeGQUAD() {
    return {[](const ENode* n) {
                if (!isSumNode(n)) return false;
                const std::vector<int>* ref = nullptr;
                int count = 0;
                for (const ENode* t : n->children) {
                    if (!mergeable(t)) continue;
                    if (!ref) {
                        ref = &t->children[0]->shape;
                        count = 1;
                    } else if (stackableShapes(*ref, t->children[0]->shape)) {
                        ++count;
                    }
                }
                return count >= 2;
            },
            [](ENodeManager& m, ENode* n) {
                std::vector<ENode*> list = n->children;
                std::vector<int> ref;
                bool haveRef = false;
                auto merged = [&](const ENode* t) {
                    if (!mergeable(t)) return false;
                    if (!haveRef) {
                        ref = t->children[0]->shape;
                        haveRef = true;
                        return true;
                    }
                    return stackableShapes(ref, t->children[0]->shape);
                };
                // Partitions the list in place, kept terms before i and merged ones from i on. The
                // first left scan reaches the first mergeable term before the right scan starts,
                // so the reference is the one the test used. With [g1, a, g2], g1 and a are
                // swapped, giving i = 1 and the order a, g1, g2. Term order may therefore change,
                // which a sum permits.
                std::size_t i = 0, j = list.size();
                while (true) {
                    while (i < j && !merged(list[i])) ++i;
                    while (i < j && merged(list[j - 1])) --j;
                    if (i >= j) break;
                    std::swap(list[i], list[j - 1]);
                    ++i;
                    --j;
                }
                std::vector<ENode*> front(list.begin(), list.begin() + static_cast<long>(i));
                std::vector<ENode*> args;
                for (std::size_t k = i; k < list.size(); ++k) args.push_back(list[k]->children[0]);
                ENode* cat = m.newNode(Operator);
                cat->op = Concat;
                cat->intParams = {0};
                cat->children = args;
                // The fields above were set directly on the new node, so the tree is refreshed
                // before gquad is built on it.
                cat->refreshTree();
                front.push_back(m.newFunction(USER_GQUAD, {cat}));
                n->setChildren(std::move(front));
                return n;
            }};
}

// A power in (0, 1] is concave on its domain, and the root node stands for its negative, hence the
// outer negation. The root order is 1 / p: p = 0.5 gives order 2 and p = 0.25 gives order 4.
// Excluding p = 0 avoids a division by zero.
RulePair pow2ToNegRoot() {
    return {[](const ENode* n) {
                if (!n->isFun(USER_POWER) || n->children.size() != 2 || !n->children[0] || !n->children[1]) return false;
                if (!n->children[0]->isAffine() || !n->children[1]->isScalarConstant()) return false;
                double p = n->children[1]->getDouble();
                return p > 0 && p <= 1;
            },
            [](ENodeManager& m, ENode* n) {
                double p = n->children[1]->getDouble();
                return m.newNeg(m.newFunction(USER_NEG_ROOT, {n->children[0], m.newConstant(1.0 / p)}));
            }};
}

}  // namespace zq::rules
