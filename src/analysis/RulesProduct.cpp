// Product and coefficient collection rules: one leading constant per product,
// n-ary dot products, cancelled opposite terms and merged coefficients.
// The sum rules find partner terms through a structural hash, so a sum of n
// terms costs about n operations rather than n² comparisons.
#include <functional>
#include <unordered_map>

#include "analysis/ENodeTransRules.h"
#include "analysis/RuleFactories.h"

namespace zq {

namespace {

using rules::isProductNode;
using rules::isSumNode;
using rules::NodeHasher;

// Folds v into h in an order-sensitive way, so x .* y and y .* x normally get different keys. That
// fits the factor-by-factor comparisons that confirm a match later.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

bool isDot(const ENode* n) { return n && n->isOp(DotProduct); }

// Base and coefficient of a sum term; false when the term takes no part.
bool baseOf(ENode* t, ENode*& base, double& coef) {
    // Only a two-factor product led by a scalar constant is split: 3 .* x gives base x and
    // coefficient 3. The base may come back null, which callers check after the call.
    if (isDot(t) && t->children.size() == 2 && t->children[0] && t->children[0]->isScalarConstant()) {
        base = t->children[1];
        coef = t->children[0]->getDouble();
        return true;
    }
    if (t && t->isOp(Negate) && t->children.size() == 1) {
        base = t->children[0];
        coef = -1.0;
        return true;
    }
    // Longer products such as 2 .* x .* y end up here and take no part in merging. Anything else
    // counts as itself with coefficient 1.
    if (!t || isDot(t) || t->isOp(Negate)) return false;
    base = t;
    coef = 1.0;
    return true;
}

// Keys under which a term can be found as the partner of an opposite term.
struct OppositeKeys {
    // These flags say whether negated and coefRest were filled in. Test them rather than the keys,
    // because 0 is a possible hash value.
    bool hasNeg = false, hasCoef = false;
    std::uint64_t self = 0;     // the term itself
    std::uint64_t negated = 0;  // what (-1) .* rest would cancel
    std::uint64_t coefRest = 0; // c .* rest with a scalar constant c
};

OppositeKeys keysOf(NodeHasher& h, ENode* t) {
    OppositeKeys k;
    k.self = h(t);
    if (isProductNode(t) && t->children.size() >= 2 && isMinusOneFactor(t->children[0])) {
        k.hasNeg = true;
        // With two factors the partner is the bare second child, so that child is hashed directly.
        // With more, the partner is a shorter dot product, and dotOf computes its key without
        // building the node: (-1) .* x .* y yields the key of x .* y.
        k.negated = t->children.size() == 2 ? h(t->children[1]) : h.dotOf(t->children, 1);
    }
    if (isDot(t) && t->children.size() >= 2 && t->children[0] && t->children[0]->isScalarConstant()) {
        k.hasCoef = true;
        // The constant's value stays out of the key, so 3 .* x and -3 .* x land in the same
        // bucket. areOppositeTerms then checks that the two constants really cancel.
        k.coefRest = mix(h.dotOf(t->children, 1), t->children.size());
    }
    return k;
}

// Index of every term under each key kind.
struct OppositeIndex {
    // Positions are appended in rising order by the constructor, and partner relies on that order
    // to stop scanning early. They refer to sum->children, so the child list must not change while
    // the index is in use.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> bySelf, byNeg, byCoef;
    std::vector<OppositeKeys> keys;

    explicit OppositeIndex(const ENode* sum) {
        NodeHasher h;
        keys.reserve(sum->children.size());
        bySelf.reserve(sum->children.size());
        for (std::size_t i = 0; i < sum->children.size(); ++i) {
            OppositeKeys k = keysOf(h, sum->children[i]);
            bySelf[k.self].push_back(i);
            if (k.hasNeg) byNeg[k.negated].push_back(i);
            if (k.hasCoef) byCoef[k.coefRest].push_back(i);
            keys.push_back(k);
        }
    }

    // First j > k, not removed, opposite to term k.
    long partner(const ENode* sum, std::size_t k, const std::vector<bool>& removed) const {
        // Smallest matching position over up to three lookups, or -1 when there is none.
        long best = -1;
        auto scan = [&](const std::unordered_map<std::uint64_t, std::vector<std::size_t>>& map, std::uint64_t key) {
            auto it = map.find(key);
            if (it == map.end()) return;
            for (std::size_t j : it->second) {
                if (j <= k || removed[j]) continue;
                // The list is ascending, so no later entry in it can beat a partner already found
                // through another map.
                if (best >= 0 && static_cast<long>(j) >= best) break;
                // A shared key only nominates a candidate. This structural check decides, so a
                // hash collision cannot cancel unrelated terms.
                if (areOppositeTerms(sum->children[k], sum->children[j])) {
                    best = static_cast<long>(j);
                    break;
                }
            }
        };
        const OppositeKeys& kk = keys[k];
        // Three ways to pair: term k is (-1) .* rest and the plain rest follows; term k is plain
        // and its (-1) product follows; or both carry constants c and -c over the same factors.
        if (kk.hasNeg) scan(bySelf, kk.negated);
        scan(byNeg, kk.self);
        if (kk.hasCoef) scan(byCoef, kk.coefRest);
        return best;
    }
};

// Shared ending of both sum rewrites. No terms left means the sum is 0, and a single term replaces
// the sum node itself, so callers must use the returned node. Otherwise the sum is updated in
// place.
ENode* termsResult(ENodeManager& m, ENode* sum, std::vector<ENode*>&& terms) {
    if (terms.empty()) return m.newConstant(0.0);
    if (terms.size() == 1) return terms[0];
    sum->setChildren(std::move(terms));
    return sum;
}

bool sumHasOppositePair(const ENode* n) {
    if (!isSumNode(n) || n->children.empty()) return false;
    // Every opposite pair holds a product led by a negative constant.
    bool negativeLead = false;
    for (const ENode* c : n->children) {
        // A sum with a missing child is left alone.
        if (!c) return false;
        if (isProductNode(c) && c->children.size() >= 2 && c->children[0] && c->children[0]->isScalarConstant() &&
            (c->children[0]->getDouble() < 0 || isMinusOneFactor(c->children[0])))
            negativeLead = true;
    }
    // Cheap exit that avoids hashing the whole sum when no term could be the negative half of a
    // pair.
    if (!negativeLead) return false;
    OppositeIndex index(n);
    std::vector<bool> none(n->children.size(), false);
    for (std::size_t k = 0; k + 1 < n->children.size(); ++k)
        if (index.partner(n, k, none) >= 0) return true;
    return false;
}

// Tells whether two terms share a base, as 2 .* x and x do. It splits terms with baseOf, just as
// collectScalarCoefficients does, so both agree on what can merge.
bool sumHasEqualBases(const ENode* n) {
    if (!isSumNode(n) || n->children.size() < 2) return false;
    NodeHasher h;
    std::unordered_map<std::uint64_t, std::vector<ENode*>> seen;
    seen.reserve(n->children.size());
    for (ENode* t : n->children) {
        ENode* base = nullptr;
        double coef = 0;
        if (!t || !baseOf(t, base, coef) || !base) continue;
        auto& bucket = seen[h(base)];
        for (ENode* b : bucket)
            if (b->equals(base)) return true;
        // Reached only when no equal base was seen, so a bucket holds distinct bases whose hashes
        // collide.
        bucket.push_back(base);
    }
    return false;
}

}  // namespace

namespace rules {

// Equal nodes must get equal keys or a partner would be missed, while unequal nodes may share one
// at the cost of an extra comparison. When adding detail here, mix in only what equals also
// distinguishes.
std::uint64_t NodeHasher::hash(const ENode* n, int depth) {
    if (!n) return 0x51ull;
    std::uint64_t h;
    if (n->isConstant()) {
        // All constants share one key whatever their value, so 2 .* x and 5 .* x hash alike as
        // whole terms. Telling them apart is left to the comparison that follows a lookup.
        h = 0xC0Full;
    } else {
        h = mix(0x1234ull, static_cast<std::uint64_t>(n->kind));
        switch (n->kind) {
        case Variable:
            if (n->var()) {
                const Var& v = *n->var();
                h = mix(h, v.memory().keyWord());
                h = mix(h, static_cast<std::uint64_t>(v.rows()));
                h = mix(h, static_cast<std::uint64_t>(v.cols()));
                for (const IndexRange& r : v.normalizedRanges()) h = mix(mix(h, r.start), r.end);
            }
            break;
        case Slice:
            if (n->sliceRange()) h = mix(h, std::hash<std::string>{}(n->sliceRange()->toString()));
            break;
        case ShapeLiteral:
            for (int d : n->shape) h = mix(h, static_cast<std::uint64_t>(d));
            break;
        case Operator:
        case Function:
            h = mix(h, static_cast<std::uint64_t>(n->kind == Operator ? n->op : n->funType));
            // The child count is mixed in even at depth 0, where the children themselves are
            // skipped. Trees that differ only below the depth limit therefore collide.
            h = mix(h, n->children.size());
            if (depth > 0)
                for (const ENode* c : n->children) h = mix(h, hash(c, depth - 1));
            break;
        default:
            break;
        }
    }
    return h;
}

// Key of the dot product formed by factors[from..], without creating it. The seed, the mixing
// order (kind, operator, count, children) and the reduced child depth must mirror the Operator
// branch of hash, or lookups of a shortened product against real terms fail. Requires from <=
// factors.size(), since the subtraction is unsigned.
std::uint64_t NodeHasher::dotOf(const std::vector<ENode*>& factors, std::size_t from) {
    std::uint64_t h = mix(0x1234ull, static_cast<std::uint64_t>(Operator));
    h = mix(h, static_cast<std::uint64_t>(DotProduct));
    h = mix(h, factors.size() - from);
    for (std::size_t i = from; i < factors.size(); ++i) h = mix(h, hash(factors[i], kDepth - 1));
    return h;
}

RulePair collectConstantProductRule() {
    // Needs at least two scalar constants. 2 .* x .* 3 becomes 6 .* x: the other factors keep
    // their order and the constant goes to the front, the position where baseOf and keysOf look
    // for it.
    return {[](const ENode* n) { return isProductNode(n) && n->countScalarConstantChildren() > 1; },
            [](ENodeManager& m, ENode* n) {
                std::vector<ENode*> rest;
                double product = 1.0;
                for (ENode* c : n->children) {
                    if (c && c->isScalarConstant())
                        product *= c->getDouble();
                    else
                        rest.push_back(c);
                }
                if (!(product == 1.0)) rest.insert(rest.begin(), m.newConstant(product));
                n->setChildren(std::move(rest));
                return n;
            }};
}

RulePair replaceScalarMatProdToDotProd() {
    return {[](const ENode* n) {
                return n->isOp(MatProduct) && n->children.size() == 2 && n->children[0] && n->children[1] &&
                       (n->children[0]->isScalarShape() || n->children[1]->isScalarShape());
            },
            [](ENodeManager&, ENode* n) {
                // A scalar equals its own transpose, so a transposed scalar operand is replaced by
                // what it transposes before the operator changes.
                for (ENode* c : n->children)
                    if (c->isOp(Transpose) && c->isScalarShape() && !c->children.empty() && c->children[0])
                        c->assign(c->children[0]);
                n->op = DotProduct;
                n->refreshTree();
                return n;
            }};
}

RulePair replaceDotMultToDotProduct() {
    return {[](const ENode* n) { return n->isOp(ElemProduct); },
            [](ENodeManager&, ENode* n) {
                n->op = DotProduct;
                return n;
            }};
}

// Splices the factors of nested dot products into the parent, keeping their order. One pass
// removes one level: a .* (b .* (c .* d)) becomes a .* b .* (c .* d), which still matches the
// condition.
RulePair dotMultChainRule() {
    return {[](const ENode* n) {
                if (!isDot(n)) return false;
                for (const ENode* c : n->children)
                    if (isDot(c)) return true;
                return false;
            },
            [](ENodeManager&, ENode* n) {
                std::vector<ENode*> list;
                for (ENode* c : n->children) {
                    if (isDot(c))
                        list.insert(list.end(), c->children.begin(), c->children.end());
                    else
                        list.push_back(c);
                }
                n->setChildren(std::move(list));
                return n;
            }};
}

RulePair removeOneChildfromProd() {
    // Exact comparison, unlike the tolerance in isMinusOneFactor: a factor merely close to 1 is
    // kept. Condition and rewrite share this test, so a match always removes something.
    auto unit = [](const ENode* c) { return c && c->isScalarConstant() && c->getDouble() == 1.0; };
    return {[unit](const ENode* n) {
                if (!isProductNode(n)) return false;
                for (const ENode* c : n->children)
                    if (unit(c)) return true;
                return false;
            },
            [unit](ENodeManager& m, ENode* n) -> ENode* {
                std::vector<ENode*> kept;
                for (ENode* c : n->children)
                    if (!unit(c)) kept.push_back(c);
                // A product made only of ones collapses to the constant 1. With one factor left,
                // that factor stands in for the product node.
                if (kept.empty()) return m.newConstant(1.0);
                if (kept.size() == 1) return kept[0];
                n->setChildren(std::move(kept));
                return n;
            }};
}

RulePair cancelOppositeTermsInSum() { return {sumHasOppositePair, cancelOppositeTerms}; }

RulePair collectScalarCoeffInSum() { return {sumHasEqualBases, collectScalarCoefficients}; }

}  // namespace rules

bool isMinusOneFactor(const ENode* n) {
    if (!n || !n->isScalarConstant()) return false;
    double v = n->getDouble();
    // Accepts values within about 1e-8 of -1: -1.000000005 passes, -1.0000001 does not.
    return v - 1e-8 <= -1.0 && v + 1e-8 >= -1.0;
}

bool areOppositeTerms(const ENode* a, const ENode* b) {
    if (!a || !b) return false;
    // True when p is (-1) times q. A two-factor p is compared through its second child; a longer
    // one needs q to be a dot product with exactly one factor fewer, matched with an offset of
    // one.
    auto negOf = [](const ENode* p, const ENode* q) {
        if (!isProductNode(p) || p->children.size() < 2 || !isMinusOneFactor(p->children[0])) return false;
        if (p->children.size() == 2) return p->children[1]->equals(q);
        if (!isDot(q) || q->children.size() + 1 != p->children.size()) return false;
        for (std::size_t i = 0; i < q->children.size(); ++i)
            if (!p->children[i + 1]->equals(q->children[i])) return false;
        return true;
    };
    if (negOf(a, b) || negOf(b, a)) return true;
    if (!isDot(a) || !isDot(b) || a->children.size() != b->children.size() || a->children.size() < 2) return false;
    const ENode* ca = a->children[0];
    const ENode* cb = b->children[0];
    if (!ca || !cb || !ca->isScalarConstant() || !cb->isScalarConstant()) return false;
    double va = ca->getDouble(), vb = cb->getDouble();
    // Here the constants must cancel exactly, as 2 and -2 do. Zero is excluded because two 0 .* x
    // terms would otherwise pass as opposites.
    if (va == 0.0 || va + vb != 0.0) return false;
    for (std::size_t i = 1; i < a->children.size(); ++i)
        if (!a->children[i]->equals(b->children[i])) return false;
    return true;
}

// Pairs each term with its first later opposite, and the removed flags let a term cancel only
// once. For x, (-1) .* x, x the first two go and the last x is returned alone.
ENode* cancelOppositeTerms(ENodeManager& m, ENode* node) {
    const std::size_t n = node->children.size();
    std::vector<bool> removed(n, false);
    // Built once: children stay untouched until termsResult, so the stored positions hold
    // throughout the loop.
    OppositeIndex index(node);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (removed[k]) continue;
        long j = index.partner(node, k, removed);
        if (j >= 0) removed[k] = removed[static_cast<std::size_t>(j)] = true;
    }
    std::vector<ENode*> terms;
    for (std::size_t i = 0; i < n; ++i)
        if (!removed[i]) terms.push_back(node->children[i]);
    return termsResult(m, node, std::move(terms));
}

// Merges terms with equal bases at the position of the first one: 2 .* x + y + 3 .* x becomes 5 .*
// x + y. Terms that baseOf rejects pass through unchanged.
ENode* collectScalarCoefficients(ENodeManager& m, ENode* node) {
    const std::size_t n = node->children.size();
    std::vector<ENode*> bases(n, nullptr);
    std::vector<double> coefs(n, 0.0);
    std::vector<bool> has(n, false), used(n, false);
    NodeHasher h;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byBase;
    for (std::size_t i = 0; i < n; ++i) {
        has[i] = node->children[i] && baseOf(node->children[i], bases[i], coefs[i]) && bases[i];
        if (has[i]) byBase[h(bases[i])].push_back(i);
    }
    std::vector<ENode*> terms;
    for (std::size_t i = 0; i < n; ++i) {
        if (used[i]) continue;
        ENode* t = node->children[i];
        if (!has[i]) {
            terms.push_back(t);
            continue;
        }
        // f is this term's own coefficient, g the total over all later terms with the same base.
        double f = coefs[i], g = f;
        for (std::size_t k : byBase[h(bases[i])]) {
            if (k <= i || used[k] || !has[k]) continue;
            if (!bases[k]->equals(bases[i])) continue;
            used[k] = true;
            g += coefs[k];
        }
        // The last term has no later partner, so it stays unless its coefficient is 0. For the
        // others, a total of 0 drops the group, an unchanged total reuses the existing node (x + 2
        // .* x + -2 .* x keeps x), and a total of 1 leaves the bare base, as in 3 .* x + -2 .* x.
        if (i + 1 == n) {
            if (f != 0.0) terms.push_back(t);
        } else if (g == 0.0) {
        } else if (g == f) {
            terms.push_back(t);
        } else if (g != 1.0) {
            terms.push_back(m.newDotProdOf({m.newConstant(g), bases[i]}));
        } else {
            terms.push_back(bases[i]);
        }
    }
    return termsResult(m, node, std::move(terms));
}

}  // namespace zq
