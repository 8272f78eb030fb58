// Norm, cone and function recognition: composite expressions become the one
// function node a converter can take (2-norm, logistic, negative entropy,
// KL divergence, l1 norm, squared hinge), and bounds on sums of squares,
// square roots, norms and entrywise magnitudes or squares become linear
// bounds, norm bounds or cone and ball indicators.
#include <cmath>

#include "analysis/ENodeTransRules.h"
#include "analysis/RuleFactories.h"
#include "expr/TensorShape.h"

namespace zq::rules {

namespace {

bool isExactly(const ENode* n, double v) { return n && n->isScalarConstant() && n->getDouble() == v; }

bool isScalarConst(const ENode* n) { return n && n->isScalarConstant(); }

// The operand of C >= 0 when it is a sum with at least one term.
ENode* constraintSum(const ENode* n) {
    if (!n->isOp(GeZero) || n->children.empty()) return nullptr;
    ENode* s = n->children[0];
    if (!isSumNode(s) || s->children.empty()) return nullptr;
    for (const ENode* t : s->children)
        if (!t) return nullptr;
    return s;
}

// Copies a new sum over the constraint's operand, keeping the node objects.
ENode* replaceOperand(ENode* constraint, ENode* newOperand) {
    constraint->children[0]->assign(newOperand);
    constraint->inferShape();
    return constraint;
}

ENode* dot(ENodeManager& m, double c, ENode* x) { return m.newDotProd(m.newConstant(c), x); }

ENode* concatAxis0(ENodeManager& m, const std::vector<ENode*>& parts) {
    ENode* cat = m.newNode(Operator);
    cat->op = Concat;
    cat->intParams = {0};
    cat->children = parts;
    cat->refreshTree();
    return cat;
}

bool isSumOfElements(const ENode* n) { return n && (n->isOp(SumElements) || n->isFun(USER_SUM_FOR)); }

// The argument x of a squared term: square(x), gquad(x), power(x, 2), each
// possibly under a sum of elements. An entrywise square that is not summed
// is a sum of squares only for a scalar x.
ENode* squaredTermArg(const ENode* q) {
    if (!q) return nullptr;
    bool summed = false;
    if (isSumOfElements(q)) {
        if (q->children.empty() || !q->children[0]) return nullptr;
        q = q->children[0];
        summed = true;
    }
    ENode* x = nullptr;
    if (q->isFun(USER_SQUARE) && q->children.size() == 1) {
        x = q->children[0];
    } else if (q->isFun(USER_GQUAD) && q->children.size() == 1) {
        return q->children[0];
    } else if (q->isFun(USER_POWER) && q->children.size() >= 2 && isExactly(q->children[1], 2.0)) {
        x = q->children[0];
    }
    if (!x || !(summed || x->isScalarShape())) return nullptr;
    return x;
}

// x itself up to rank 2, else x reshaped to one vector: an entrywise norm
// is the same over the entries in any order, and norms take matrices at most.
ENode* entriesOf(ENodeManager& m, ENode* x) {
    if (!isTensorShape(x->shape)) return x;
    ENode* literal = m.newNode(ShapeLiteral);
    literal->shape = {static_cast<int>(shapeElementCount(x->shape))};
    ENode* r = m.newOperator(Reshape, {x, literal});
    r->intParams = {kReshapeAnyOrder};
    r->refreshTree();
    return r;
}

// The 2-norm of x: the Frobenius norm for a two-dimensional x (the matrix
// 2-norm is the spectral norm), the 2-norm of all entries above.
ENode* euclideanNorm(ENodeManager& m, ENode* x) {
    x = entriesOf(m, x);
    if (x->shape.size() == 2) {
        ENode* h = m.newNorm(x, -1);
        h->strParams = {"fro"};
        return h;
    }
    return m.newNorm(x, 2);
}

bool isNorm(const ENode* n) { return n && n->isFun(USER_NORM) && !n->children.empty(); }

// A norm that is the Euclidean norm of a vector argument.
bool isVectorTwoNorm(const ENode* n) {
    if (!isNorm(n) || n->intParams.empty()) return false;
    if (n->intParams[0] == 2) return true;
    return n->intParams[0] == -1 && !n->strParams.empty() &&
           (n->strParams[0] == "fro" || n->strParams[0] == "default");
}

bool allVectorsOrScalars(const std::vector<ENode*>& list) {
    for (const ENode* c : list)
        if (!c || c->shape.size() > 1) return false;
    return true;
}

// One argument for a norm's indicator: the converters take one argument, and
// the norm of several vectors is the norm of their stack.
ENode* stackedArg(ENodeManager& m, const ENode* norm) {
    if (norm->children.size() == 1) return norm->children[0];
    return concatAxis0(m, norm->children);
}

}  // namespace

// ---------------------------------------------------------------- 2-norm

RulePair TransformL2Norm() {
    return {[](const ENode* n) {
                return n->isFun(USER_NEG_ROOT) && n->isScalarShape() && n->children.size() == 2 &&
                       isExactly(n->children[1], 2.0) && n->children[0] && n->children[0]->isFun(USER_GQUAD) &&
                       n->children[0]->children.size() == 1 && n->children[0]->children[0];
            },
            [](ENodeManager& m, ENode* n) { return m.newNeg(euclideanNorm(m, n->children[0]->children[0])); }};
}

// ---------------------------------------------------------------- sums of squares

namespace {

// c .* Q with a scalar constant c < 0 and a squared term Q.
bool matchNegScaledSquare(const ENode* n, double& c, ENode*& x) {
    if (!isProductNode(n) || n->children.size() != 2 || !n->children[0] || !n->children[1]) return false;
    const bool firstIsCoef = n->children[0]->isScalarConstant();
    const ENode* k = firstIsCoef ? n->children[0] : n->children[1];
    if (!k->isScalarConstant()) return false;
    c = k->getDouble();
    if (!(c < 0)) return false;
    x = squaredTermArg(firstIsCoef ? n->children[1] : n->children[0]);
    return x != nullptr;
}

struct JoinPlan {
    double c = 0;
    std::vector<ENode*> args;
    std::vector<ENode*> kept;
    bool ok = false;
};

// The squared arguments to stack (each stackable with all taken before; the
// others stay as terms) and the kept terms; fails on a second coefficient.
JoinPlan planJoin(const ENode* s) {
    JoinPlan p;
    bool haveRef = false;
    for (ENode* t : s->children) {
        double c = 0;
        ENode* x = nullptr;
        if (!matchNegScaledSquare(t, c, x)) {
            p.kept.push_back(t);
            continue;
        }
        if (!haveRef) {
            p.c = c;
            haveRef = true;
        } else if (std::fabs(c - p.c) > 1e-12) {
            return p;
        }
        bool fits = true;
        for (const ENode* a : p.args)
            if (!stackableShapes(a->shape, x->shape)) fits = false;
        (fits ? p.args : p.kept).push_back(fits ? x : t);
    }
    p.ok = p.args.size() >= 2;
    return p;
}

// s - a .* sqrt(x) with x a scalar variable.
bool matchScaledNegSqrt(const ENode* n, double& a, ENode*& x) {
    const ENode* r = nullptr;
    a = 1.0;
    if (n->isFun(USER_NEG_ROOT) && n->children.size() >= 2 && isExactly(n->children[1], 2.0)) {
        r = n;
    } else {
        if (!isProductNode(n) || n->children.empty()) return false;
        for (const ENode* f : n->children) {
            if (!f) return false;
            if (f->isScalarConstant()) {
                a *= f->getDouble();
            } else if (!r && f->isFun(USER_NEG_ROOT)) {
                r = f;
            } else {
                return false;
            }
        }
        if (!r || !(a > 0) || r->children.size() < 2 || !isExactly(r->children[1], 2.0)) return false;
    }
    x = r->children[0];
    return x && x->isVariable() && x->isScalarShape();
}

struct SqrtBound {
    double s = 0;
    double a = 0;
    ENode* x = nullptr;
};

bool matchSqrtBound(const ENode* n, SqrtBound& b) {
    const ENode* sum = constraintSum(n);
    if (!sum) return false;
    int roots = 0;
    for (const ENode* t : sum->children) {
        if (t->isScalarConstant()) {
            b.s += t->getDouble();
        } else if (matchScaledNegSqrt(t, b.a, b.x)) {
            ++roots;
        } else {
            return false;
        }
    }
    return roots == 1 && b.s > 0;
}

struct SquareBound {
    double c = 0;
    double S = 0;
    ENode* x = nullptr;
};

bool matchSquareBound(const ENode* n, SquareBound& b) {
    const ENode* sum = constraintSum(n);
    if (!sum) return false;
    const ENode* t = nullptr;
    for (const ENode* term : sum->children) {
        if (term->isAffine()) continue;
        if (t) return false;
        t = term;
    }
    if (!t || !isProductNode(t) || t->children.size() != 2 || !isScalarConst(t->children[0])) return false;
    b.c = t->children[0]->getDouble();
    if (!(b.c < 0)) return false;
    b.x = squaredTermArg(t->children[1]);
    if (!b.x) return false;
    for (const ENode* term : sum->children) {
        if (term == t) continue;
        if (!term->isScalarConstant()) return false;
        b.S += term->getDouble();
    }
    return b.S > 0;
}

}  // namespace

RulePair joinNormSquaredTerms() {
    return {[](const ENode* n) {
                const ENode* s = constraintSum(n);
                return s && planJoin(s).ok;
            },
            [](ENodeManager& m, ENode* n) {
                JoinPlan p = planJoin(constraintSum(n));
                ENode* squares = m.newFunction(USER_SUM_FOR, {m.newFunction(USER_SQUARE, {concatAxis0(m, p.args)})});
                ENode* scaled = m.newDotProd(m.newConstant(p.c), squares);
                std::vector<ENode*> terms = p.kept;
                terms.push_back(scaled);
                return replaceOperand(n, m.newSumOf(terms));
            }};
}

// s - a .* sqrt(x) >= 0 holds exactly for 0 <= x <= (s/a)^2: the linear bound
// keeps the root's domain, unless x is declared non-negative anyway.
RulePair sqrtConstraintToLinear() {
    return {[](const ENode* n) {
                SqrtBound b;
                return matchSqrtBound(n, b);
            },
            [](ENodeManager& m, ENode* n) {
                SqrtBound b;
                matchSqrtBound(n, b);
                const double r = b.s / b.a;
                ENode* upper = m.newSumOf({m.newConstant(r * r), dot(m, -1.0, b.x)});
                if (b.x->property == NONNEG) return replaceOperand(n, upper);
                ENodeHeader h{b.x->tag, Variable, b.x->property, b.x->name, b.x->shape};
                ENode* lower = m.newVarNode(std::move(h), *b.x->var());
                return replaceOperand(n, concatAxis0(m, {upper, lower}));
            }};
}

RulePair normBallFromSumOfSquares() {
    return {[](const ENode* n) {
                SquareBound b;
                return matchSquareBound(n, b);
            },
            [](ENodeManager& m, ENode* n) {
                SquareBound b;
                matchSquareBound(n, b);
                ENode* h = euclideanNorm(m, b.x);
                return replaceOperand(n, m.newSumOf({m.newConstant(std::sqrt(-b.S / b.c)), dot(m, -1.0, h)}));
            }};
}

// ---------------------------------------------------------------- cones

namespace {

struct SocMatch {
    double c = 0;
    ENode* norm = nullptr;
    std::vector<ENode*> affine;
};

// affine + c .* norm(x; 2) >= 0 with c < 0, x a vector (or several stacked)
// and a scalar affine part.
bool matchSoc(const ENode* n, SocMatch& s) {
    const ENode* sum = constraintSum(n);
    if (!sum) return false;
    const ENode* t = nullptr;
    for (ENode* term : sum->children) {
        if (term->isAffine()) {
            if (!term->isScalarShape()) return false;
            s.affine.push_back(term);
            continue;
        }
        if (t) return false;
        t = term;
    }
    if (!t || s.affine.empty() || t->isFun(USER_NORM)) return false;
    if (!isProductNode(t) || t->children.size() != 2 || !isScalarConst(t->children[0])) return false;
    s.c = t->children[0]->getDouble();
    s.norm = t->children[1];
    if (!(s.c < 0) || !isVectorTwoNorm(s.norm)) return false;
    if (s.norm->children.size() == 1) {
        const ENode* x = s.norm->children[0];
        return x && x->shape.size() == 1 && !x->isScalarShape();
    }
    return allVectorsOrScalars(s.norm->children);
}

// An entrywise square of an affine argument: square(x) or power(x, 2).
bool isEntrywiseSquare(const ENode* n) {
    if (!n || n->children.empty() || !n->children[0] || !n->children[0]->isAffine()) return false;
    if (n->isFun(USER_SQUARE)) return n->children.size() == 1;
    return n->isFun(USER_POWER) && n->children.size() == 2 && isExactly(n->children[1], 2.0);
}

// k .* N with N a norm or abs node, or an entrywise square.
bool matchScaledNormOrAbs(const ENode* n, double& k) {
    auto normOrAbs = [](const ENode* x) {
        return isNorm(x) || (x && x->isFun(USER_ABS) && !x->children.empty()) || isEntrywiseSquare(x);
    };
    if (normOrAbs(n)) {
        k = 1.0;
        return true;
    }
    if (!isProductNode(n) || n->children.size() != 2 || !isScalarConst(n->children[0]) || !normOrAbs(n->children[1]))
        return false;
    k = n->children[0]->getDouble();
    return true;
}

struct BallMatch {
    double b = 0;
    double c = 0;
    const ENode* norm = nullptr;
    bool squared = false;  // b + c .* square(x) >= 0: |x_i| <= sqrt(-b / c)
};

bool matchBall(const ENode* n, BallMatch& m) {
    if (!n->isOp(GeZero) || n->children.empty() || !n->children[0]) return false;
    const ENode* q = n->children[0];
    double k = 0;
    const ENode* p = nullptr;
    if (matchScaledNormOrAbs(q, k) && k < 0) {
        p = q;
    } else {
        if (!isSumNode(q) || q->children.size() != 2 || !q->children[0] || !q->children[1]) return false;
        for (int i = 0; i < 2 && !p; ++i) {
            const ENode* b = q->children[i];
            const ENode* other = q->children[1 - i];
            if (b->isScalarConstant() && b->getDouble() > 0 && matchScaledNormOrAbs(other, k) && k < 0) {
                m.b = b->getDouble();
                p = other;
            }
        }
        if (!p) return false;
    }
    m.c = k;
    m.norm = isProductNode(p) ? p->children[1] : p;
    m.squared = isEntrywiseSquare(m.norm);
    // An entrywise bound read in a matrix cone is not a bound per entry.
    if ((m.squared || m.norm->isFun(USER_ABS)) && (n->property == PSD || n->property == NSD)) return false;
    if (m.squared) return true;
    // Several arguments are stacked into one, which only vectors and
    // scalars allow, and a nuclear norm of several arguments has no ball.
    if (m.norm->children.size() > 1) {
        if (!allVectorsOrScalars(m.norm->children)) return false;
        if (!m.norm->strParams.empty() && m.norm->strParams[0] == "nuc") return false;
    }
    return true;
}

}  // namespace

RulePair TransformSOCP() {
    return {[](const ENode* n) {
                SocMatch s;
                return matchSoc(n, s);
            },
            [](ENodeManager& m, ENode* n) {
                SocMatch s;
                matchSoc(n, s);
                ENode* r = s.affine.size() == 1 ? s.affine[0] : m.newSumOf(s.affine);
                if (s.c != -1.0) r = dot(m, -1.0 / s.c, r);
                return m.newFunction(USER_INDICATOR_SOC, {stackedArg(m, s.norm), r});
            }};
}

RulePair TransformNormIndicate() {
    return {[](const ENode* n) {
                BallMatch b;
                return matchBall(n, b);
            },
            [](ENodeManager& m, ENode* n) {
                BallMatch b;
                matchBall(n, b);
                const ENode* N = b.norm;
                const double ratio = std::fabs(b.b / b.c);
                if (b.squared) {
                    ENode* f = m.newFunction(USER_INDICATOR_NORM,
                                             {entriesOf(m, N->children[0]), m.newConstant(std::sqrt(ratio))});
                    f->strParams = {"inf"};
                    return f;
                }
                ENode* arg = stackedArg(m, N);
                if (N->isFun(USER_ABS)) arg = entriesOf(m, arg);
                ENode* f = m.newFunction(USER_INDICATOR_NORM, {arg, m.newConstant(ratio)});
                if (!N->intParams.empty()) f->intParams = {N->intParams[0]};
                if (!N->strParams.empty()) f->strParams = {N->strParams[0]};
                // |x_i| <= r for every entry is the ball of the maximum norm.
                if (N->isFun(USER_ABS) || (N->intParams.empty() && N->strParams.empty())) f->strParams.push_back("inf");
                return f;
            }};
}

// ---------------------------------------------------------------- functions

RulePair TransformLogistic() {
    // The constant term and the exp term of log(c + exp(x)), in either order.
    auto parts = [](const ENode* n, int& ci) {
        if (!n->isFun(USER_LOG) || n->children.empty() || !n->children[0]) return false;
        const ENode* s = n->children[0];
        if (!isSumNode(s) || s->children.size() != 2) return false;
        for (ci = 0; ci < 2; ++ci) {
            const ENode* k = s->children[ci];
            const ENode* e = s->children[1 - ci];
            if (isScalarConst(k) && k->getDouble() > 0 && e && e->isFun(USER_EXP) && !e->children.empty() &&
                e->children[0] && e->children[0]->isAffine())
                return true;
        }
        return false;
    };
    return {[parts](const ENode* n) {
                int ci = 0;
                return parts(n, ci);
            },
            [parts](ENodeManager& m, ENode* n) {
                int ci = 0;
                parts(n, ci);
                ENode* s = n->children[0];
                return m.newFunction(USER_LOGISTIC, {s->children[1 - ci]->children[0], s->children[ci]});
            }};
}

namespace {

// The index (0 or 1) of the log factor of a two-factor product whose other
// factor passes `fits` with the log's argument, or -1.
template <class Fits>
int logFactor(const ENode* n, Fits fits) {
    if (!isProductNode(n) || n->children.size() != 2 || !n->children[0] || !n->children[1]) return -1;
    for (int i : {1, 0}) {
        const ENode* lg = n->children[i];
        if (lg->isFun(USER_LOG) && !lg->children.empty() && lg->children[0] && fits(n->children[1 - i], lg->children[0]))
            return i;
    }
    return -1;
}

// The divisor of log(x ./ y), or of log(k .* x) with a constant k > 0 (a
// divide by a constant is a product by then), whose value is 1 / k.
struct KlDivisor {
    ENode* y = nullptr;
    double value = 0;
};

bool klDivisor(const ENode* x, const ENode* arg, KlDivisor& d) {
    if (arg->isOp(Divide) && arg->children.size() == 2 && arg->children[0] && arg->children[1] &&
        x->equals(arg->children[0])) {
        d.y = arg->children[1];
        return true;
    }
    if (!isProductNode(arg) || arg->children.size() != 2 || !arg->children[0] || !arg->children[1]) return false;
    for (int i : {0, 1}) {
        const ENode* k = arg->children[i];
        if (isScalarConst(k) && k->getDouble() > 0 && x->equals(arg->children[1 - i])) {
            d.value = 1.0 / k->getDouble();
            return true;
        }
    }
    return false;
}

}  // namespace

RulePair TransformNegEntropy() {
    auto fits = [](const ENode* other, const ENode* arg) { return other->equals(arg); };
    return {[fits](const ENode* n) { return logFactor(n, fits) >= 0; },
            [fits](ENodeManager& m, ENode* n) {
                int i = logFactor(n, fits);
                return m.newFunction(USER_NEG_ENTROPY, {n->children[1 - i]});
            }};
}

RulePair TransformKL() {
    auto fits = [](const ENode* other, const ENode* arg) {
        KlDivisor d;
        return klDivisor(other, arg, d);
    };
    return {[fits](const ENode* n) { return logFactor(n, fits) >= 0; },
            [fits](ENodeManager& m, ENode* n) {
                int i = logFactor(n, fits);
                ENode* x = n->children[1 - i];
                KlDivisor d;
                klDivisor(x, n->children[i]->children[0], d);
                return m.newFunction(USER_KL_DIV, {x, d.y ? d.y : m.newConstant(d.value)});
            }};
}

namespace {

struct L1Plan {
    std::vector<ENode*> args;
    double k = 1.0;  // the common weight of the abs terms
    double constant = 0;
    double count = 1;  // entries a summed value adds up
};

// abs(x), or k .* abs(x) with a scalar constant k: x, else null.
ENode* absTerm(const ENode* t, double& k) {
    auto arg = [](const ENode* a) -> ENode* {
        return a && a->isFun(USER_ABS) && !a->children.empty() ? a->children[0] : nullptr;
    };
    k = 1.0;
    if (ENode* x = arg(t)) return x;
    if (!isProductNode(t) || t->children.size() != 2 || !isScalarConst(t->children[0])) return nullptr;
    k = t->children[0]->getDouble();
    return arg(t->children[1]);
}

// Abs terms with one common weight (two at least) and scalar constants:
// non-negative ones when the weight is 1, as they then join the norm. The
// sum is entrywise and the norm a scalar: they agree when the abs arguments
// are scalars, or when the value is summed; then an argument or a constant
// broadcast over the entries counts once per entry.
bool planL1(const ENode* n, L1Plan& p) {
    const ENode* s = n;
    bool summed = false;
    if (isSumOfElements(n)) {
        if (n->children.size() != 1) return false;
        s = n->children[0];
        summed = true;
    }
    if (!isSumNode(s) || s->children.empty()) return false;
    p.count = summed ? static_cast<double>(s->numElements()) : 1.0;
    bool haveWeight = false;
    bool negativeConstant = false;
    for (ENode* t : s->children) {
        double k = 1.0;
        if (ENode* x = absTerm(t, k)) {
            if (haveWeight && k != p.k) return false;
            p.k = k;
            haveWeight = true;
            const bool scalar = x->isScalarShape();
            if (!summed && !scalar) return false;
            // A 1-norm argument is a matrix at most.
            if (isTensorShape(x->shape)) return false;
            if (!scalar && static_cast<double>(x->numElements()) != p.count) return false;
            p.args.push_back(x);
        } else if (isScalarConst(t)) {
            p.constant += t->getDouble();
            if (t->getDouble() < 0) negativeConstant = true;
        } else {
            return false;
        }
    }
    if (p.args.size() < 2 || (p.k == 1.0 && negativeConstant)) return false;
    p.constant *= p.count;
    return true;
}

}  // namespace

RulePair TransformL1Norm() {
    return {[](const ENode* n) {
                L1Plan p;
                return planL1(n, p);
            },
            [](ENodeManager& m, ENode* n) {
                L1Plan p;
                planL1(n, p);
                std::vector<ENode*> children;
                for (ENode* x : p.args) children.push_back(x->isScalarShape() && p.count != 1.0 ? dot(m, p.count, x) : x);
                const bool inside = p.k == 1.0 && p.constant != 0;
                if (inside) children.push_back(m.newConstant(p.constant));
                ENode* norm = m.newFunction(USER_NORM, children);
                norm->intParams = {1};
                if (p.k == 1.0) return norm;
                // k |x1| + k |x2| + b = b + k norm(x1, x2; 1).
                ENode* scaled = dot(m, p.k, norm);
                if (p.constant == 0) return scaled;
                return m.newSumOf({m.newConstant(p.constant), scaled});
            }};
}

namespace {

struct NegAffine {
    double c = 0;
    ENode* y = nullptr;                // the other factor, or null
    std::vector<ENode*> rest;          // the factors of y when there are several
};

bool matchNegatedAffine(const ENode* n, NegAffine& r) {
    if (n->isOp(Negate)) {
        if (n->children.empty() || !n->children[0]) return false;
        r.c = -1.0;
        r.y = n->children[0];
        return r.y->isAffine();
    }
    if (!isProductNode(n) || n->children.empty()) return false;
    for (const ENode* f : n->children)
        if (!f) return false;
    const auto& f = n->children;
    for (int end : {0, 1}) {
        const std::size_t at = end == 0 ? 0 : f.size() - 1;
        if (!isMinusOneFactor(f[at]) || f.size() < 2) continue;
        const std::size_t other = end == 0 ? f.size() - 1 : 0;
        r.c = -1.0;
        if (!f[other]->isAffine()) return false;
        for (std::size_t i = 0; i < f.size(); ++i)
            if (i != at) r.rest.push_back(f[i]);
        if (r.rest.size() == 1) r.y = r.rest[0];
        return true;
    }
    if (f.size() != 2) return false;
    for (int i : {0, 1}) {
        const ENode* k = f[i];
        if (isScalarConst(k) && k->getDouble() < 0 && f[1 - i]->isAffine()) {
            r.c = k->getDouble();
            r.y = f[1 - i];
            return true;
        }
    }
    return false;
}

struct HingeMatch {
    bool summed = false;
    double b = 0;
    NegAffine neg;
};

bool matchHinge(const ENode* n, HingeMatch& h) {
    if (!n->isFunction() || n->children.empty()) return false;
    const ENode* m = nullptr;
    if (n->isFun(USER_POWER) && n->children.size() == 2 && isExactly(n->children[1], 2.0)) {
        m = n->children[0];
    } else if (n->isFun(USER_GQUAD) && n->children.size() == 1) {
        m = n->children[0];
        h.summed = true;
    } else {
        return false;
    }
    if (!m || !m->isFun(USER_MAXIMUM) || m->children.size() < 2 || !m->children[0] || !m->children[1]) return false;
    const ENode* s = nullptr;
    if (isExactly(m->children[0], 0.0)) {
        s = m->children[1];
        if (isExactly(s, 0.0)) return false;
    } else if (isExactly(m->children[1], 0.0)) {
        s = m->children[0];
    } else {
        return false;
    }
    // gquad sums its argument's squares; the squared hinge is entrywise.
    h.summed = h.summed && !m->isScalarShape();
    if (!isSumNode(s) || s->children.size() != 2 || !s->children[0] || !s->children[1]) return false;
    for (int i : {0, 1}) {
        const ENode* b = s->children[i];
        h.neg = NegAffine{};
        if (isScalarConst(b) && b->getDouble() > 0 && matchNegatedAffine(s->children[1 - i], h.neg)) {
            h.b = b->getDouble();
            return true;
        }
    }
    return false;
}

}  // namespace

RulePair TransformSquaredHinge() {
    return {[](const ENode* n) {
                HingeMatch h;
                return matchHinge(n, h);
            },
            [](ENodeManager& m, ENode* n) {
                HingeMatch h;
                matchHinge(n, h);
                ENode* y = h.neg.y ? h.neg.y : m.newDotProdOf(h.neg.rest);
                const double e = -h.neg.c;
                const double d = 1.0 - h.b;
                // max(0, b + c y) = max(0, 1 - (e y + d)).
                ENode* z = std::fabs(e - 1.0) < 1e-12 ? y : dot(m, e, y);
                if (std::fabs(d) >= 1e-12) z = m.newSumOf({z, m.newConstant(d)});
                ENode* f = m.newFunction(USER_SQUARED_HINGE, {z});
                return h.summed ? m.newSumOfElements(f) : f;
            }};
}

}  // namespace zq::rules
