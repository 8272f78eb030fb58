// Node basics, predicates, values, equality, order and collection.
#include "tree/ENode.h"

#include <execinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <unordered_map>
#include <utility>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "admm.h"
#include "expr/TensorShape.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"
#include "util/Format.h"
#include "util/Log.h"

namespace zq {

namespace {
// Passed with __LINE__ to the exceptions thrown below, so an error can be traced to the statement
// that raised it.
constexpr const char* kENodeSource = "ENode";
// An absolute tolerance, not scaled to the operands: 1 and 1.000000005 match, and two values near
// 1e9 still have to agree to within 1e-8.
constexpr double kTol = 1e-8;

// Whether values[first, last) holds a NaN: on x86-64 four a step, the or of
// unordered compares of each value with itself, without a branch per value.
bool anyNaN(const double* values, std::uint64_t first, std::uint64_t last) {
    // Needs first <= last: last - i is unsigned, so a reversed range would wrap to a huge count
    // and read past the array.
    std::uint64_t i = first;
    bool nan = false;
#if defined(__x86_64__)
    __m128d a = _mm_setzero_pd(), b = a;
    // Each round loads two pairs without any alignment demand and only gathers the result. For 10
    // values two rounds cover 0 to 7 and the loop below takes 8 and 9.
    for (; last - i >= 4; i += 4) {
        const __m128d u = _mm_loadu_pd(values + i), v = _mm_loadu_pd(values + i + 2);
        a = _mm_or_pd(a, _mm_cmpunord_pd(u, u));
        b = _mm_or_pd(b, _mm_cmpunord_pd(v, v));
    }
    // Each NaN left its lane with all bits set, so one sign bit in the merged mask is enough.
    nan = _mm_movemask_pd(_mm_or_pd(a, b)) != 0;
#endif
    // Finishes the tail of up to three values; on other platforms it starts at first and does the
    // whole range. Only a NaN differs from itself.
    for (; i < last; ++i) nan |= values[i] != values[i];
    return nan;
}
}  // namespace

const char* enodeOpLabel(int op) {
    // The position in the table is the numeric value of op, so the entries must follow the order
    // of the operator codes. A code outside 0 to 15 gives an empty string instead of reading past
    // the end.
    static const char* const labels[] = {"( )", "-", ".T", "[]", "concat", ".reshape( )", "+", "-",
                                         "sum", "/", ".*", ".*", "*", "sum_for", ">=0", "=="};
    return op >= 0 && op <= 15 ? labels[op] : "";
}

// ---------------------------------------------------------------- basics

std::uint64_t ENode::numElements() const { return shapeElementCount(shape); }

// Turns the node in place into a plain number. The empty shape is what marks it as a scalar;
// payload is only unhooked, not deleted here, and children, op and property keep their old values.
void ENode::setScalar(double x) {
    kind = Number;
    value = x;
    shape.clear();
    intParams.clear();
    strParams.clear();
    payload = nullptr;
}

// Shape {2, 3} gives "@[2,3]", while printShape writes the same shape as "@[2*3]". Both give
// nothing for an empty shape.
std::string ENode::shapeText() const {
    if (shape.empty()) return {};
    std::string s = "@[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ",";
        s += std::to_string(shape[i]);
    }
    return s + "]";
}

void ENode::printShape(std::ostream& os) const {
    if (shape.empty()) return;
    os << "@[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) os << "*";
        os << shape[i];
    }
    os << "]";
}

// ---------------------------------------------------------------- predicates

bool ENode::isScalarConstant() const {
    // A tensor of shape {1, 1} counts as a scalar constant just as a number does, so callers may
    // use getDouble on either.
    if (kind == Number) return true;
    return (kind == SparseTensor || kind == DenseTensor) && numElements() == 1;
}

// Looks at the shape and not at the value: a variable of shape {} or {1, 1} is scalar here though
// it is no constant.
bool ENode::isScalarShape() const {
    if (shape.empty() || isScalarConstant()) return true;
    return std::all_of(shape.begin(), shape.end(), [](int d) { return d == 1; });
}

// Scalars count as square. Axes after the second must be 1, so {3, 3, 1} is square while {3, 3, 2}
// and {3} are not.
bool ENode::isSquareShape() const {
    if (isScalarShape()) return true;
    if (shape.size() < 2 || shape[0] != shape[1]) return false;
    return std::all_of(shape.begin() + 2, shape.end(), [](int d) { return d == 1; });
}

// Dense tensors count at any size, but a sparse one counts only when it has a single element; null
// children are skipped.
int ENode::countConstantChildren() const {
    int n = 0;
    for (const ENode* c : children)
        if (c && (c->kind == DenseTensor || c->isScalarConstant())) ++n;
    return n;
}

int ENode::countScalarConstantChildren() const {
    int n = 0;
    for (const ENode* c : children)
        if (c && c->isScalarConstant()) ++n;
    return n;
}

namespace {

// Memoised recursive query over a DAG: each shared node answered once.
template <typename F>
bool memoQuery(const ENode* n, std::unordered_map<const ENode*, bool>& memo, const F& f) {
    // The answer is stored only after f returns, so the graph must be free of cycles. The
    // recursion may grow the map and invalidate the iterator, which is why the result is written
    // through a new lookup.
    auto it = memo.find(n);
    if (it != memo.end()) return it->second;
    bool r = f(n, memo);
    memo[n] = r;
    return r;
}

// Stops at the first GeZero node found. An Equal node is not an inequality itself, but its
// children are still searched.
bool inequalityIn(const ENode* n, std::unordered_map<const ENode*, bool>& memo) {
    return memoQuery(n, memo, [](const ENode* m, auto& mm) {
        if (!m) return false;
        if (m->isOp(GeZero)) return true;
        for (const ENode* c : m->children)
            if (inequalityIn(c, mm)) return true;
        return false;
    });
}

bool affineOf(const ENode* n, std::unordered_map<const ENode*, bool>& memo);

// Decides by structure alone, without evaluating anything: 3 .* x + 1 is a Sum whose product has
// one constant factor and one affine factor, so it passes, while x .* x has no constant factor and
// fails. A null node or an unlisted kind, operator or function answers false.
bool affineImpl(const ENode* n, std::unordered_map<const ENode*, bool>& memo) {
    if (!n) return false;
    // Gives null for a missing child, which affineOf then answers with false, so malformed nodes
    // need no separate size checks.
    auto ch = [&](std::size_t i) -> const ENode* { return i < n->children.size() ? n->children[i] : nullptr; };
    switch (n->kind) {
    case Number:
    case SparseTensor:
    case DenseTensor:
    case Variable:
        return true;
    case Operator:
        switch (n->op) {
        case Add:
        case Subtract:
        case Sum:
        case Concat:
            for (const ENode* c : n->children)
                if (!affineOf(c, memo)) return false;
            return true;
        // Only a one-element constant divisor is accepted; a larger constant tensor or any
        // variable in the divisor makes the answer false.
        case Divide: {
            const ENode* d = ch(1);
            if (!d || !d->isScalarConstant()) return false;
            return affineOf(ch(0), memo);
        }
        case ElemProduct:
        case MatProduct: {
            const ENode* a = ch(0);
            const ENode* b = ch(1);
            // Either side may be the constant one. When the left is constant but the right is not
            // affine, the test still goes on to the right side.
            if (a && a->isConstant() && affineOf(b, memo)) return true;
            if (b && b->isConstant()) return affineOf(a, memo);
            return false;
        }
        // Takes any number of factors: constants are skipped, each remaining factor must be
        // affine, and at most one may remain. With 2, x and 5 one remains and the node is affine;
        // with x and y two remain and it is not.
        case DotProduct: {
            int nonConst = 0;
            for (const ENode* c : n->children) {
                if (c && c->isConstant()) continue;
                if (!affineOf(c, memo)) return false;
                ++nonConst;
            }
            return nonConst <= 1;
        }
        case Group:
        case Negate:
        case Transpose:
        case Index:
        case Reshape:
        case SumElements:
            // Only the first child is asked, since these operators rearrange, negate or add up its
            // elements.
            return affineOf(ch(0), memo);
        default:
            return false;
        }
    case Function:
        if (n->funType == USER_SUM_FOR || n->funType == USER_TRACE || n->funType == USER_DIAG)
            return affineOf(ch(0), memo);
        // A range test on the enumerator values: the convolution and correlation types must stay
        // contiguous between these two ends. Like a product, they need one constant operand and
        // one affine operand.
        if (n->funType >= int(USER_CONV2D_SAME) && n->funType <= int(USER_CORR2D_FULL)) {
            const ENode* a = ch(0);
            const ENode* b = ch(1);
            if (a && a->isConstant() && affineOf(b, memo)) return true;
            if (b && b->isConstant()) return affineOf(a, memo);
            return false;
        }
        return false;
    default:
        return false;
    }
}

bool affineOf(const ENode* n, std::unordered_map<const ENode*, bool>& memo) {
    return memoQuery(n, memo, affineImpl);
}

bool isElementwiseFunType(int t) {
    // Listed by raw funType number, so renumbering the function types or adding an elementwise one
    // has to be matched here.
    return (t >= 0 && t <= 12) || t == 14 || t == 15 || t == 26 || t == 38 || t == 39 || t == 40;
}

bool separableOf(const ENode* n, std::unordered_map<const ENode*, bool>& memo,
                 std::unordered_map<const ENode*, bool>& affine);

bool separableImpl(const ENode* n, std::unordered_map<const ENode*, bool>& memo,
                   std::unordered_map<const ENode*, bool>& affine) {
    // Walks down the last factor in a loop and recurses only where a sum branches. Nodes passed on
    // the way are not put in the memo; separableOf stores the answer for the node it was asked
    // about.
    while (true) {
        if (!n) return false;
        // Affine and scalar expressions are settled first, so the cases below see only non-affine
        // nodes with more than one element.
        if (affineOf(n, affine) || n->isScalarShape()) return true;
        if (n->kind == Function) return isElementwiseFunType(n->funType);
        if (n->kind != Operator || n->children.empty()) return false;
        switch (n->op) {
        case Negate:
        case DotProduct:
        case MatProduct:
            // Negate has a single child, so this loop checks nothing for it and the walk goes
            // straight to the operand.
            for (std::size_t i = 0; i + 1 < n->children.size(); ++i)
                if (!affineOf(n->children[i], affine)) return false;
            // A matrix product mixes the elements of its right factor: only
            // an elementwise right factor that is itself affine stays separable,
            // and that case was answered above.
            if (n->op == MatProduct) return false;
            n = n->children.back();
            break;
        case ElemProduct:
            // The non-constant factor has to stand last: 2 .* f(x) goes on with f(x), whereas f(x)
            // .* 2 with a non-affine f stops here with false.
            for (std::size_t i = 0; i + 1 < n->children.size(); ++i)
                if (!n->children[i] || !n->children[i]->isConstant()) return false;
            n = n->children.back();
            break;
        case Add:
        case Subtract:
        case Sum:
            for (const ENode* c : n->children)
                if (!separableOf(c, memo, affine)) return false;
            return true;
        default:
            return false;
        }
    }
}

bool separableOf(const ENode* n, std::unordered_map<const ENode*, bool>& memo,
                 std::unordered_map<const ENode*, bool>& affine) {
    // Separability and affinity are different questions about the same node, so each needs its own
    // map; sharing one would return the answer to the wrong question.
    auto it = memo.find(n);
    if (it != memo.end()) return it->second;
    bool r = separableImpl(n, memo, affine);
    memo[n] = r;
    return r;
}

bool quadOf(const ENode* n, std::unordered_map<const ENode*, bool>& memo,
            std::unordered_map<const ENode*, bool>& affine);

bool quadImpl(const ENode* n, std::unordered_map<const ENode*, bool>& memo,
              std::unordered_map<const ENode*, bool>& affine) {
    while (true) {
        // Tested again for each node the loop moves to, so descending into a factor with several
        // elements ends in false unless a case below has already settled it.
        if (!n || !n->isScalarShape()) return false;
        if (affineOf(n, affine)) return true;
        if (n->isLeaf()) return n->isConstant() || n->kind == Variable;
        if (n->kind != Operator) return false;
        switch (n->op) {
        case Divide:
            // Dividing by a one-element constant only rescales, so the numerator alone decides.
            if (n->children.size() < 2 || !n->children[1] || !n->children[1]->isScalarConstant()) return false;
            n = n->children[0];
            break;
        case Group:
        case Negate:
        case Transpose:
        case Index:
        case Reshape:
        case Add:
        case Subtract:
        case Sum:
            // Each child must itself be scalar and quadratic. An Index into a vector therefore
            // passes only when the whole expression was affine and has been answered above.
            for (const ENode* c : n->children)
                if (!quadOf(c, memo, affine)) return false;
            return true;
        case ElemProduct:
        case DotProduct:
        case MatProduct: {
            // Constant factors cannot raise the degree, so only the others count: none leaves a
            // constant, one continues the walk, two must both be affine, and more give false. 2 *
            // x * y keeps x and y and passes; x * y * z keeps three and fails.
            std::vector<const ENode*> others;
            for (const ENode* c : n->children)
                if (!c || !c->isConstant()) others.push_back(c);
            if (others.empty()) return true;
            if (others.size() == 1) {
                n = others[0];
                break;
            }
            // Asks affineOf and not quadOf because the two factors may be vectors: a row times a
            // column is a scalar product although neither factor has a scalar shape.
            if (others.size() == 2) return affineOf(others[0], affine) && affineOf(others[1], affine);
            return false;
        }
        default:
            return false;
        }
    }
}

bool quadOf(const ENode* n, std::unordered_map<const ENode*, bool>& memo,
            std::unordered_map<const ENode*, bool>& affine) {
    auto it = memo.find(n);
    if (it != memo.end()) return it->second;
    bool r = quadImpl(n, memo, affine);
    memo[n] = r;
    return r;
}

// Accepts null and answers false for it. A sparse tensor with more than one element is not
// accepted, although a dense one is.
bool isDenseOrScalarConst(const ENode* n) { return n && (n->kind == DenseTensor || n->isScalarConstant()); }

}  // namespace

bool ENode::containsInequality() const {
    // The memo lives for this call only, so the answer follows the tree as it is now and edits
    // between calls need no invalidation. The price is a full walk per call.
    std::unordered_map<const ENode*, bool> memo;
    return inequalityIn(this, memo);
}

bool ENode::childContainsInequality() const {
    // One memo serves all children, so a subtree they share is searched once. The node itself is
    // not tested, unlike in containsInequality.
    std::unordered_map<const ENode*, bool> memo;
    for (const ENode* c : children)
        if (inequalityIn(c, memo)) return true;
    return false;
}

bool ENode::isAffine() const {
    std::unordered_map<const ENode*, bool> memo;
    return affineOf(this, memo);
}

bool ENode::isSeparable() const {
    std::unordered_map<const ENode*, bool> memo, affine;
    return separableOf(this, memo, affine);
}

bool ENode::isScalarQuadratic() const {
    std::unordered_map<const ENode*, bool> memo, affine;
    return quadOf(this, memo, affine);
}

// Accepts a bare variable or a constant multiple of one, under any number of negations, which the
// loop peels off one at a time.
bool ENode::isScaledVariable() const {
    const ENode* n = this;
    while (true) {
        if (n->kind == Variable) return true;
        if (n->kind != Operator) return false;
        const auto& ch = n->children;
        switch (n->op) {
        case ElemProduct:
        case DotProduct:
            // With two factors the constant must come first: 3 .* x passes and x .* 3 does not.
            // With three or more the order is free, but exactly one factor may be a variable.
            if (ch.size() == 2) return isDenseOrScalarConst(ch[0]) && ch[1] && ch[1]->kind == Variable;
            if (ch.size() >= 3) {
                int vars = 0;
                for (const ENode* c : ch) {
                    if (c && c->kind == Variable)
                        ++vars;
                    else if (!isDenseOrScalarConst(c))
                        return false;
                }
                return vars == 1;
            }
            return false;
        case MatProduct:
            // The left factor must be a single element: a real matrix times a variable mixes its
            // elements and is no plain scaling.
            return ch.size() == 2 && ch[0] && ch[0]->isScalarConstant() && ch[1] && ch[1]->kind == Variable;
        case Negate:
            if (ch.empty() || !ch[0]) return false;
            n = ch[0];
            break;
        default:
            return false;
        }
    }
}

// Accepts a scaled variable plus at most one constant term. -(2 .* x + 1) passes: the negation is
// peeled off, then the Sum has a constant and a scaled variable. A Sum of three terms fails, and
// so does a Subtract.
bool ENode::isSingleVarAffine() const {
    const ENode* n = this;
    while (true) {
        if (n->kind == Variable) return true;
        if (n->kind != Operator) return false;
        if (n->op == Negate) {
            if (n->children.empty() || !n->children[0]) return false;
            n = n->children[0];
            continue;
        }
        if (n->op == Sum) {
            if (n->children.size() != 2) return false;
            const ENode* a = n->children[0];
            const ENode* b = n->children[1];
            // The constant may be either term of the sum; unlike a product of two factors, the
            // order does not matter here.
            if (isDenseOrScalarConst(a) && b && b->isScaledVariable()) return true;
            return isDenseOrScalarConst(b) && a && a->isScaledVariable();
        }
        return n->isScaledVariable();
    }
}

// Expects the bound already gathered into one child that is compared with zero: x >= 3 qualifies
// as the Sum of -3 and x.
bool ENode::isSimpleBound() const {
    return isOp(GeZero) && property <= 2 && children.size() == 1 && children[0] &&
           children[0]->isSingleVarAffine();
}

// Unlike GeZero, an Equal node keeps both sides, so the constant is looked for on the right and
// then on the left.
bool ENode::isSimpleEquality() const {
    if (!isOp(Equal) || property > 2 || children.size() != 2 || !children[0] || !children[1]) return false;
    const ENode* a = children[0];
    const ENode* b = children[1];
    if (a->isSingleVarAffine() && isDenseOrScalarConst(b)) return true;
    return b->isSingleVarAffine() && isDenseOrScalarConst(a);
}

bool ENode::isL2NormTerm() const {
    // The order of the norm is read from the first integer parameter; a norm without parameters is
    // not taken for a 2-norm.
    auto isNorm2 = [](const ENode* n) {
        return n && n->isFun(USER_NORM) && !n->intParams.empty() && n->intParams[0] == 2;
    };
    if (isNorm2(this)) return true;
    // A one-element constant on either side still counts, so 3 .* norm(x) is a norm term; a tensor
    // factor is not accepted.
    if ((isOp(ElemProduct) || isOp(DotProduct)) && children.size() == 2) {
        const ENode* a = children[0];
        const ENode* b = children[1];
        if (a && a->isScalarConstant() && isNorm2(b)) return true;
        if (b && b->isScalarConstant() && isNorm2(a)) return true;
    }
    return false;
}

bool ENode::isNormConstraint() const {
    if (children.size() == 2) {
        const ENode* a = children[0];
        if (a && a->isFun(USER_NORM) && !a->intParams.empty() && a->intParams[0] == 2) return true;
    }
    // Finds the norm after the constraint was moved to one side: as either operand of a Subtract
    // or as any term of a Sum.
    if (isOp(GeZero) && children.size() == 1 && children[0] && children[0]->kind == Operator) {
        const ENode* c = children[0];
        if (c->op == Subtract && c->children.size() == 2)
            return (c->children[0] && c->children[0]->isL2NormTerm()) ||
                   (c->children[1] && c->children[1]->isL2NormTerm());
        if (c->op == Sum)
            for (const ENode* s : c->children)
                if (s && s->isL2NormTerm()) return true;
    }
    return false;
}

bool ENode::isConstantConstraint() const {
    // Tells only that no variable is involved; whether the constraint holds is decided by
    // isConstantTrue, which reads the values.
    if (isOp(GeZero)) return children.size() == 1 && children[0] && children[0]->isConstant();
    if (isOp(Equal))
        return children.size() == 2 && children[0] && children[1] && children[0]->isConstant() &&
               children[1]->isConstant();
    return false;
}

// ---------------------------------------------------------------- shape helpers

void ENode::setProductShape(const ENode* a, const ENode* b) {
    // A scalar factor takes over the shape of the other one, so only two non-scalar shapes go to
    // the matrix rule: {2, 3} and {3, 4} are combined there, while {} and {4} give {4}. Both
    // operands must be non-null.
    if (a->isScalarShape())
        shape = b->shape;
    else if (b->isScalarShape())
        shape = a->shape;
    else
        shape = matmulShape(a->shape, b->shape);
}

// Scalars, including shape {1, 1}, become the empty shape and a vector keeps its shape. From two
// axes on only the last two swap, so {5, 2, 3} becomes {5, 3, 2}; the earlier branches guarantee
// that both axes exist.
void ENode::setTransposeShape(const ENode* operand) {
    if (operand->isScalarShape()) {
        shape.clear();
    } else if (operand->shape.size() == 1) {
        shape = operand->shape;
    } else {
        shape = operand->shape;
        std::swap(shape[shape.size() - 1], shape[shape.size() - 2]);
    }
}

// Works in both directions: a vector {3} gives {3, 3}, and a square {3, 3} gives {3}. For any
// other shape, or without a child, the current shape is left as it was.
void ENode::setDiagShape() {
    if (children.empty() || !children[0]) return;
    const ENode* c = children[0];
    if (c->isScalarShape())
        shape.clear();
    else if (c->shape.size() == 1)
        shape = {c->shape[0], c->shape[0]};
    else if (c->shape.size() == 2 && c->shape[0] == c->shape[1])
        shape = {c->shape[0]};
}

void ENode::setValidConvShape() {
    const ENode* f = children.empty() ? nullptr : children.front();
    const ENode* k = children.empty() ? nullptr : children.back();
    if (f && k && f->shape.size() >= 2 && k->shape.size() >= 2) {
        // The count of positions where the kernel lies fully inside: a 5 x 5 input with a 3 x 3
        // kernel gives 5 - 3 + 1 = 3 on each axis. Zero is kept as a dimension; a negative count
        // falls through to the empty shape.
        int r = f->shape[0] - k->shape[0] + 1;
        int c = f->shape[1] - k->shape[1] + 1;
        if (r >= 0 && c >= 0) {
            shape = {r, c};
            return;
        }
    }
    shape.clear();
}

// ---------------------------------------------------------------- values

namespace {

std::vector<double> denseEntries(SdkTensor* t, std::uint64_t count) {
    // The library call fills the whole tensor, so the buffer must hold the larger of the two
    // counts: for a tensor of 6 and a node of 4, 6 are written and then cut to 4. Without a tensor
    // the result is all zeros.
    std::vector<double> out(std::max<std::uint64_t>(count, t ? t->elementCount() : 0), 0.0);  // all it writes
    if (t && count > 0 && admm_tensor_get_dense(t, out.data()) != 0)
        throw CPythonGetError(kENodeSource, __LINE__);
    out.resize(count); return out;  // the node's own elements
}

// Asks twice: the first call with null arrays gives only the number of entries, the second fills
// arrays of that size. A null tensor leaves both vectors empty, and a failing call becomes an
// exception.
void sparseEntries(SdkTensor* t, std::vector<std::int64_t>& idx, std::vector<double>& vals) {
    idx.clear();
    vals.clear();
    if (!t) return;
    std::int64_t nnz = 0;
    if (admm_tensor_get_sparse(t, &nnz, nullptr, nullptr) != 0)
        throw CPythonGetError(kENodeSource, __LINE__);
    idx.resize(static_cast<std::size_t>(nnz));
    vals.resize(static_cast<std::size_t>(nnz));
    if (nnz > 0 && admm_tensor_get_sparse(t, &nnz, idx.data(), vals.data()) != 0)
        throw CPythonGetError(kENodeSource, __LINE__);
}

}  // namespace

// Works for one-element constants only and throws for the rest, so callers test isScalarConstant
// first.
double ENode::getDouble() const {
    if (kind == Number) return value;
    if (isScalarConstant()) {
        if (kind == DenseTensor) return denseEntries(tensorHandle(), 1)[0];
        std::vector<std::int64_t> idx;
        std::vector<double> vals;
        sparseEntries(tensorHandle(), idx, vals);
        // A sparse tensor stores no entry for a zero, so an empty list means the value 0.
        return vals.empty() ? 0.0 : vals[0];
    }
    std::string text = util::format(
        "ERROR: getDouble() called on non-constant node! type=%d, exprOP=%d, funType=%d, shape_size=%zu\n", kind,
        kind == Operator ? op : -1, kind == Function ? funType : -1, shape.size());
    // The report names the caller through a short backtrace.
    std::string report = text;
    void* frames[20];
    int depth = backtrace(frames, 20);
    // backtrace_symbols allocates the array and its strings as one block, so a single free
    // releases them all. On failure it returns null and the report is logged without the frames.
    if (char** symbols = backtrace_symbols(frames, depth)) {
        for (int i = 0; i < depth; ++i) report += std::string(symbols[i]) + "\n";
        std::free(symbols);
    }
    util::logText(util::LogLevel::Error, report);
    // The exception carries the short text; the stack frames go only to the log.
    throw OpMisMatchException(kENodeSource, __LINE__, text);
}

// Elements in flat order with the last axis fastest, the layout that valuesTransposed relies on.
// Any kind other than the three constant ones throws.
std::vector<double> ENode::values() const {
    if (kind == Number) return {value};
    std::uint64_t n = numElements();
    if (kind == DenseTensor) return denseEntries(tensorHandle(), n);
    if (kind == SparseTensor) {
        std::vector<double> out(n, 0.0);
        std::vector<std::int64_t> idx;
        std::vector<double> vals;
        sparseEntries(tensorHandle(), idx, vals);
        // Positions without an entry keep the 0 from the initialisation. An index outside the
        // node's own elements is ignored, which keeps the write inside the buffer.
        for (std::size_t k = 0; k < idx.size(); ++k)
            if (idx[k] >= 0 && static_cast<std::uint64_t>(idx[k]) < n) out[idx[k]] = vals[k];
        return out;
    }
    throw OpMisMatchException(kENodeSource, __LINE__);
}

bool ENode::hasNaN() const {
    if (kind == Number) return std::isnan(value);
    // Goes through values(), so a sparse tensor is expanded first and a non-constant node throws
    // instead of answering false.
    if (kind != DenseTensor) {
        for (double v : values())
            if (std::isnan(v)) return true;
        return false;
    }
    const SdkTensor* t = tensorHandle();
    const SdkDenseData* d = t ? t->denseEntries() : nullptr;
    // Without dense entries to read in place, the values are copied out and tested one by one.
    if (!d) {
        for (double v : values())
            if (std::isnan(v)) return true;
        return false;
    }
    // Stored values the store found free of NaNs when they were added.
    if (d->withoutNaN) return false;
    // The node's own elements: the first numElements() of the tensor, in
    // blocks tested without a branch per element.
    const std::uint64_t n = std::min<std::uint64_t>(numElements(), d->count());
    // The exit is taken only between blocks, which keeps the inner test free of branches yet stops
    // early on a NaN near the front. 600 elements are scanned as 0 to 256, 256 to 512 and 512 to
    // 600.
    constexpr std::uint64_t kBlock = 256;
    for (std::uint64_t first = 0; first < n; first += kBlock)
        if (anyNaN(d->values, first, std::min(n, first + kBlock))) return true;
    return false;
}

std::vector<double> ENode::valuesTransposed() const {
    std::vector<double> v = values();
    if (kind == Number || shape.size() < 2) return v;
    // All axes reversed: the first axis runs fastest.
    std::vector<double> out;
    out.reserve(v.size());
    std::vector<int> strides(shape.size(), 1);
    // Strides of the stored order, last axis fastest: shape {2, 3} gives {3, 1}.
    for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i) strides[i] = strides[i + 1] * shape[i + 1];
    std::vector<int> idx(shape.size(), 0);
    for (std::size_t k = 0; k < v.size(); ++k) {
        std::size_t flat = 0;
        for (std::size_t a = 0; a < shape.size(); ++a) flat += static_cast<std::size_t>(idx[a]) * strides[a];
        out.push_back(v[flat]);
        // Counts like an odometer whose first axis turns fastest and carries into the next. For
        // shape {2, 3} the flat positions read are 0, 3, 1, 4, 2, 5, which is the order of the
        // transposed 3 x 2 matrix.
        for (std::size_t a = 0; a < shape.size(); ++a) {
            if (++idx[a] < shape[a]) break;
            idx[a] = 0;
        }
    }
    return out;
}

// Flat positions of the stored entries; any other kind gives an empty list and no error.
std::vector<std::int64_t> ENode::sparseTensorIndices() const {
    std::vector<std::int64_t> idx;
    std::vector<double> vals;
    if (kind == SparseTensor) sparseEntries(tensorHandle(), idx, vals);
    return idx;
}

SdkTensor ENode::toTensor() const {
    if (kind == Number) {
        // A number has no payload; its value is the tensor.
        SdkTensor* t = nullptr;
        if (admm_create_dense(&t, 0, nullptr, &value) != 0 || !t)
            throw CPythonGetError(kENodeSource, __LINE__);
        // The contents are moved out before the library object is destroyed; in the other order
        // the move would read freed memory. The same holds for the copy below.
        SdkTensor out(std::move(*t));
        admm_destroy_tensor(t);
        return out;
    }
    // A node that holds no tensor gives a default SdkTensor, where values() would throw, so
    // callers have to expect an empty result.
    if (!payload || (kind != DenseTensor && kind != SparseTensor)) return SdkTensor();
    SdkTensor* copy = nullptr;
    if (admm_tensor_copy(&copy, tensorHandle()) != 0 || !copy)
        throw CPythonGetError(kENodeSource, __LINE__);
    SdkTensor out(std::move(*copy));
    admm_destroy_tensor(copy);
    return out;
}

bool ENode::isZero() const {
    if (kind == DenseTensor && payload) {
        // The zero attribute's test on the values in place: every element
        // within the zero threshold (a NaN is not).
        if (const SdkDenseData* d = tensorHandle()->denseEntries()) {
            const double eps = sdk::zeroThreshold();
            // Written as a negated <= because any comparison with NaN is false: fabs(v) > eps
            // would let a NaN pass as zero.
            for (std::uint64_t i = 0, n = d->count(); i < n; ++i)
                if (!(std::fabs(d->values[i]) <= eps)) return false;
            return true;
        }
    }
    // Reached by sparse tensors and by dense ones whose entries cannot be read in place; a tensor
    // without payload is not zero.
    if (kind == SparseTensor || kind == DenseTensor)
        return payload && admm_tensor_has_attr(tensorHandle(), 128, nullptr) != 0;
    // The scalar test must come first, since getDouble throws on a non-constant node. A number is
    // compared exactly, without the threshold used for tensors.
    return isScalarConstant() && getDouble() == 0.0;
}

bool ENode::isOne() const {
    // Tensors are judged by the library's attribute, a number by exact comparison with 1.
    if (kind == SparseTensor || kind == DenseTensor)
        return payload && admm_tensor_has_attr(tensorHandle(), 64, nullptr) != 0;
    return isScalarConstant() && getDouble() == 1.0;
}

namespace {

// Both comparisons fail when either side is NaN, so a NaN matches nothing, not even another NaN.
bool within(double a, double b) { return b >= a - kTol && b <= a + kTol; }

// Constants are equal only with equal shapes: a 2 x 3 and a 3 x 2 constant,
// or a row and a column, with one element list are different values.
bool sameElementShape(const ENode* a, const ENode* b) {
    // One-element constants match whatever their shape: a plain number can equal a {1, 1} tensor.
    if (a->isScalarConstant() && b->isScalarConstant()) return true;
    return a->shape == b->shape;
}

}  // namespace

// False means "not shown to be true": a node with variables gives it as well as a constant
// constraint that is violated.
bool ENode::isConstantTrue() const {
    if (kind != Operator) return false;
    if (op == GeZero) {
        if (children.size() != 1 || !children[0]) return false;
        const ENode* a = children[0];
        // The inequality has no tolerance, so -1e-12 fails, while the equality below accepts
        // differences up to kTol.
        if (a->isScalarConstant()) return a->getDouble() >= 0;
        if (!a->isConstant()) return false;
        for (double v : a->values())
            if (!(v >= 0)) return false;
        return true;
    }
    if (op == Equal) {
        if (children.size() != 2 || !children[0] || !children[1]) return false;
        const ENode* a = children[0];
        const ENode* b = children[1];
        if (!a->isConstant() || !b->isConstant()) return false;
        if (a->isScalarConstant() && b->isScalarConstant()) return within(a->getDouble(), b->getDouble());
        // A one-element side is compared with each element of the other, so a scalar against a
        // tensor needs no equal shapes.
        if (b->isScalarConstant()) {
            double s = b->getDouble();
            for (double v : a->values())
                if (!within(s, v)) return false;
            return true;
        }
        if (a->isScalarConstant()) {
            double s = a->getDouble();
            for (double v : b->values())
                if (!within(s, v)) return false;
            return true;
        }
        if (!sameElementShape(a, b)) return false;
        std::vector<double> va = a->values(), vb = b->values();
        if (va.size() != vb.size()) return false;
        for (std::size_t i = 0; i < va.size(); ++i)
            if (!within(va[i], vb[i])) return false;
        return true;
    }
    return false;
}

namespace {

// Only equal pairs are remembered. The first unequal pair ends the whole comparison, as each
// caller returns false at once, so a negative answer is never asked for again. The set keeps
// shared subtrees from being compared once per path.
bool equalsRec(const ENode* a, const ENode* b, std::set<std::pair<const ENode*, const ENode*>>& known) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (known.count({a, b})) return true;
    bool r;
    if (a->isScalarConstant() && b->isScalarConstant()) {
        r = within(a->getDouble(), b->getDouble());
    } else if (a->isConstant()) {
        // Constants are compared by value and not by kind, so a dense and a sparse tensor with the
        // same shape and elements are equal.
        if (!b->isConstant() || !sameElementShape(a, b)) return false;
        std::vector<double> va = a->values(), vb = b->values();
        if (va.size() != vb.size()) return false;
        for (std::size_t i = 0; i < va.size(); ++i)
            if (!within(va[i], vb[i])) return false;
        r = true;
    } else if (a->kind != b->kind) {
        return false;
    } else if (a->isLeaf()) {
        switch (a->kind) {
        case Slice:
            r = a->sliceRange() && b->sliceRange() && *a->sliceRange() == *b->sliceRange();
            break;
        case ShapeLiteral:
            r = a->shape == b->shape;
            break;
        case Variable:
            r = a->var() && b->var() && *a->var() == *b->var();
            break;
        default:
            // Leaves of other kinds are equal only when they are the same node, which the pointer
            // test at the top has already answered.
            r = false;
        }
    } else {
        if (a->kind == Operator && a->op != b->op) return false;
        if (a->kind == Function && a->funType != b->funType) return false;
        if (a->kind != Operator && a->kind != Function) return false;
        // These cheap tests come before the recursion. Children are then compared in order, so x +
        // y and y + x are not equal.
        if (a->property != b->property || a->shape != b->shape || a->intParams != b->intParams ||
            a->strParams != b->strParams || a->children.size() != b->children.size())
            return false;
        for (std::size_t i = 0; i < a->children.size(); ++i)
            if (!equalsRec(a->children[i], b->children[i], known)) return false;
        r = true;
    }
    if (r) known.insert({a, b});
    return r;
}

// A leaf has height 1 and null has 0. For 3 .* x + 1 the product has 2 and the sum 3. The memo
// keeps shared nodes from being measured once per path.
int heightOf(const ENode* n, std::unordered_map<const ENode*, int>& memo) {
    if (!n) return 0;
    auto it = memo.find(n);
    if (it != memo.end()) return it->second;
    int h = 1;
    for (const ENode* c : n->children) h = std::max(h, 1 + heightOf(c, memo));
    memo[n] = h;
    return h;
}

// Keyed by the ordered pair, because "a before b" and "b before a" are separate questions. Entries
// hold only while the nodes stay unchanged, so lessThan builds a new cache for each call.
struct OrderCache {
    std::map<std::pair<const ENode*, const ENode*>, bool> less;
    std::unordered_map<const ENode*, int> heights;
};

bool lessRec(const ENode* a, const ENode* b, OrderCache& cache) {
    if (a == b) return false;
    // Null sorts before any node; two nulls were already caught by the pointer test.
    if (!a || !b) return !a && b;
    auto key = std::make_pair(a, b);
    auto it = cache.less.find(key);
    if (it != cache.less.end()) return it->second;
    auto result = [&]() -> bool {
        // Compares the cheapest properties first: kind, then operator or function type, then
        // parameters and number of children. Only nodes that tie on all of these go on to the
        // children.
        if (a->kind != b->kind) return a->kind < b->kind;
        switch (a->kind) {
        case Number:
            return a->value < b->value;
        case Slice:
            if (a->sliceRange() && b->sliceRange()) return *a->sliceRange() < *b->sliceRange();
            return false;
        case ShapeLiteral:
            return a->shape < b->shape;
        case Variable:
            if (a->var() && b->var()) return *a->var() < *b->var();
            return false;
        case Operator:
            if (a->op != b->op) return a->op < b->op;
            break;
        case Function:
            if (a->funType != b->funType) return a->funType < b->funType;
            break;
        default:
            break;
        }
        if (a->intParams != b->intParams) return a->intParams < b->intParams;
        if (a->strParams != b->strParams) return a->strParams < b->strParams;
        if (a->children.size() != b->children.size()) return a->children.size() < b->children.size();
        for (std::size_t i = 0; i < a->children.size(); ++i) {
            // Both directions are asked because a single false cannot tell "equal" from "greater".
            // The first child pair that differs decides, as in a dictionary.
            if (lessRec(a->children[i], b->children[i], cache)) return true;
            if (lessRec(b->children[i], a->children[i], cache)) return false;
        }
        return heightOf(a, cache.heights) < heightOf(b, cache.heights);
    }();
    cache.less[key] = result;
    return result;
}

}  // namespace

bool ENode::equals(const ENode* other) const {
    std::set<std::pair<const ENode*, const ENode*>> known;
    return equalsRec(this, other, known);
}

int ENode::height() const {
    std::unordered_map<const ENode*, int> memo;
    return heightOf(this, memo);
}

bool ENode::lessThan(const ENode* other) const {
    OrderCache cache;
    return lessRec(this, other, cache);
}

// ---------------------------------------------------------------- collection

void ENode::collectNodes(std::set<const ENode*>& out) const {
    // An explicit stack instead of recursion, so a deep tree cannot exhaust the call stack.
    std::vector<const ENode*> stack{this};
    while (!stack.empty()) {
        const ENode* n = stack.back();
        stack.pop_back();
        // The output set also serves as the visited mark: a node already in it on entry is skipped
        // together with its subtree. A null child is inserted too, so readers of the set must test
        // for null.
        if (!out.insert(n).second || !n) continue;
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
    }
}

void ENode::collectNodes(std::set<ENode*>& out) {
    std::set<const ENode*> tmp;
    // Collects into a fresh set, so nodes already in out do not cut the walk short, unlike in the
    // const overload. The cast back is sound because the walk started from a non-const node.
    static_cast<const ENode*>(this)->collectNodes(tmp);
    for (const ENode* n : tmp) out.insert(const_cast<ENode*>(n));
}

void ENode::collectVars(std::set<Var>& out) const {
    std::set<const ENode*> all;
    collectNodes(all);
    // Nodes that refer to equal variables leave a single entry, since the set holds Var objects
    // and not pointers.
    for (const ENode* n : all)
        if (n && n->kind == Variable && n->var()) out.insert(*n->var());
}

void ENode::collectMemories(std::set<Memory>& out) const {
    std::set<const ENode*> all;
    collectNodes(all);
    // A variable node without a Var still contributes a default Memory, where collectVars leaves
    // such a node out.
    for (const ENode* n : all)
        if (n && n->kind == Variable) out.insert(n->var() ? n->var()->memory() : Memory());
}

void ENode::collectPreorder(std::vector<ENode*>& out) {
    // Keeps no visited mark: a node shared by two parents is listed twice, and null children
    // appear as null entries. For x + x with one shared x the list is the sum, x, x.
    std::vector<ENode*> stack{this};
    while (!stack.empty()) {
        ENode* n = stack.back();
        stack.pop_back();
        out.push_back(n);
        if (!n) continue;
        // Pushed in reverse so that the first child is popped first, which gives the left-to-right
        // preorder.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
    }
}

// ---------------------------------------------------------------- manager

ENodeManager::~ENodeManager() {
    // Frees what the lists hold and does not follow child pointers, so a node shared by several
    // parents is deleted once. Each pointer may therefore stand only once in its list and must not
    // be deleted elsewhere.
    for (ENode* n : nodes) delete n;
    for (Var* v : vars) delete v;
    for (SliceRange* s : sliceRanges) delete s;
    for (UdfInfo* u : udfInfos) delete u;
}

}  // namespace zq
