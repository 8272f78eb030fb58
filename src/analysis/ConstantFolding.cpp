// Folding of operator and function nodes over constant operands. A value
// outside a function's domain, a division by zero or a NaN entry gives the
// constant-false constraint; operands whose sizes do not pair up are left
// unfolded (the predicate refuses them, so the rule never fires in vain).
#include <array>
#include <cmath>
#include <optional>

#include "analysis/ConstantFolding.h"
#include "analysis/FunctionValue.h"
#include "analysis/RuleFactories.h"
#include "expr/TensorShape.h"
#include "util/FunctionKinds.h"

namespace zq {

namespace {

// The two kinds of leaf whose entries the folds below can read as plain numbers.
bool isConstArg(const ENode* n) { return n && (n->isDenseTensor() || n->isScalarConstant()); }
bool isScalarConst(const ENode* n) { return n && n->isScalarConstant(); }
// Looks at the shape only: a variable with one element passes too, so a true result does not mean
// that a value can be read.
bool scalarShaped(const ENode* n) { return n && n->isScalarShape(); }

std::size_t elementCount(const ENode* n) { return static_cast<std::size_t>(shapeElementCount(n->shape)); }

// Value list of a constant argument broadcast to n entries; empty when the
// sizes do not pair up.
std::vector<double> broadcastList(const ENode* c, std::size_t n) {
    // A number is repeated, so 3 over n = 4 gives 3, 3, 3, 3. A tensor must already have n
    // entries.
    if (c->isScalarConstant()) return std::vector<double>(n, c->getDouble());
    std::vector<double> v = c->values();
    if (v.size() != n) return {};
    return v;
}

// The same size test as broadcastList. Predicates run it first, because foldFunction takes an
// empty parameter list to mean that the fixed parameter applies.
bool pairsWith(const ENode* c, std::size_t n) { return c->isScalarConstant() || c->values().size() == n; }

bool squareMatrix(const ENode* c) { return c->shape.size() == 2 && c->shape[0] == c->shape[1]; }

bool allConstArgs(const ENode* n) {
    for (const ENode* c : n->children)
        if (!isConstArg(c)) return false;
    return true;
}

// Parameters (a, b) of functionValueAt for a matched function node.
void functionParams(const ENode* n, double& a, double& b) {
    a = b = 0.0;
    const FunKindRecord* rec = findFunKind(n->funType);
    if (!rec) return;
    // LastOrOne falls back to 1 when there is no trailing number. Last and SecondThird read their
    // children unchecked, so the predicate of such a kind must have settled their count and type
    // beforehand. The by-entry rules leave a and b at 0, since foldFunction reads those arguments
    // as lists.
    switch (rec->params) {
    case FunParamRule::LastOrOne:
        a = 1.0;
        if (n->children.size() >= 2 && isScalarConst(n->children.back())) a = n->children.back()->getDouble();
        break;
    case FunParamRule::Last:
        a = n->children.back()->getDouble();
        break;
    case FunParamRule::SecondThird:
        a = n->children[1]->getDouble();
        b = n->children[2]->getDouble();
        break;
    case FunParamRule::None:
    case FunParamRule::SecondByEntry:
    case FunParamRule::SecondThirdByEntry:
        break;
    }
}

// Has to refuse whatever foldOperator cannot compute, because the fold indexes children and values
// without checking again.
bool operatorFoldable(const ENode* n) {
    const auto& ch = n->children;
    switch (n->op) {
    case Negate:
        return !ch.empty() && isConstArg(ch[0]);
    case Transpose:
        // A scalar-shaped operand need not be constant: its transpose is itself, and the fold just
        // hands the child back. The same holds for the sum of its elements.
        return !ch.empty() && (scalarShaped(ch[0]) || (isConstArg(ch[0]) && ch[0]->shape.size() <= 2));
    case SumElements:
        return !ch.empty() && (scalarShaped(ch[0]) || isConstArg(ch[0]));
    case Add:
    case Sum: {
        // Folding gathers the constants into one leaf. With a single constant there is nothing to
        // gain, and the rule would match its own result again and again.
        if (n->countConstantChildren() <= 1) return false;
        std::size_t count = elementCount(n);
        for (const ENode* c : ch)
            if (c && c->isDenseTensor() && !c->isScalarShape() && c->values().size() != count) return false;
        return true;
    }
    case Divide:
        // A zero divisor is let through on purpose; the fold turns it into the constant-false
        // constraint.
        return ch.size() == 2 && isConstArg(ch[0]) && isScalarConst(ch.back());
    case ElemProduct:
    case DotProduct:
        if (ch.size() != 2 || !isConstArg(ch[0]) || !isConstArg(ch[1])) return false;
        // Two tensors need equal entry counts, since the fold walks both lists with one index.
        return ch[0]->isScalarConstant() || ch[1]->isScalarConstant() ||
               ch[0]->values().size() == ch[1]->values().size();
    case MatProduct: {
        if (ch.size() != 2 || !isConstArg(ch[0]) || !isConstArg(ch[1])) return false;
        if (ch[0]->isScalarConstant() || ch[1]->isScalarConstant()) return true;
        const auto& a = ch[0]->shape;
        const auto& b = ch[1]->shape;
        // The left operand needs two axes, while a right operand with one axis is read as a
        // column: 2 x 3 times a list of 3 is allowed, times a list of 2 is not.
        if (a.size() != 2 || (b.size() != 1 && b.size() != 2)) return false;
        return a[1] == b[0];
    }
    default:
        return false;
    }
}

// Which constant arguments each kind folds over; count is the node's entry count.
bool foldsEntrywise(const ENode* n, std::size_t count) {
    return isConstArg(n->children[0]) && pairsWith(n->children[0], count);
}
bool foldsTrace(const ENode* n, std::size_t) {
    const ENode* c0 = n->children[0];
    // The trace of a scalar-shaped operand is the operand, constant or not; otherwise a square
    // constant matrix is needed.
    return scalarShaped(c0) || (c0->isDenseTensor() && squareMatrix(c0));
}
bool foldsDiag(const ENode* n, std::size_t) {
    const ENode* c0 = n->children[0];
    // A list is accepted besides a square matrix, because foldDiag works in both directions.
    return scalarShaped(c0) || (c0->isDenseTensor() && (c0->shape.size() == 1 || squareMatrix(c0)));
}
bool foldsWithConstParam(const ENode* n, std::size_t count) {
    const auto& ch = n->children;
    // The parameter must be a single number, while the first argument may be a number or a tensor
    // with one value per entry of the node.
    return ch.size() == 2 && isConstArg(ch[0]) && isScalarConst(ch.back()) && pairsWith(ch[0], count);
}
bool foldsPair(const ENode* n, std::size_t count) {
    const auto& ch = n->children;
    // Either argument may be the number that is spread over the other's entries.
    return ch.size() == 2 && allConstArgs(n) && pairsWith(ch[0], count) && pairsWith(ch[1], count);
}
bool foldsSquare(const ENode* n, std::size_t count) {
    const auto& ch = n->children;
    return ch.size() == 1 && isConstArg(ch[0]) && pairsWith(ch[0], count);
}
bool foldsInRange(const ENode* n, std::size_t count) {
    const auto& ch = n->children;
    return ch.size() == 3 && allConstArgs(n) && pairsWith(ch[0], count) && pairsWith(ch[1], count) &&
           pairsWith(ch[2], count);
}
bool foldsScalene(const ENode* n, std::size_t count) {
    const auto& ch = n->children;
    return ch.size() == 3 && isConstArg(ch[0]) && isScalarConst(ch[1]) && isScalarConst(ch[2]) &&
           pairsWith(ch[0], count);
}
bool foldsLogistic(const ENode* n, std::size_t count) {
    // A second argument may be left out or be the number 1; with any other the node stays as it
    // is.
    const auto& ch = n->children;
    return isConstArg(ch[0]) && pairsWith(ch[0], count) &&
           (ch.size() < 2 || (isScalarConst(ch[1]) && ch[1]->getDouble() == 1.0));
}

// Declared ahead because the rule table below stores their addresses.
ENode* foldTrace(ENodeManager& m, ENode* n);
ENode* foldDiag(ENodeManager& m, ENode* n);

// The fold of each kind, indexed like the kind records: when it applies, and
// its own fold where the kind is not folded entry by entry through its value.
struct FoldRule {
    // Null means that the kind is never folded.
    bool (*applies)(const ENode*, std::size_t) = nullptr;
    // Null means that foldFunction computes the result entry by entry.
    ENode* (*fold)(ENodeManager&, ENode*) = nullptr;
};

// Fills the table at compile time. A kind not set here keeps two null pointers, and
// functionFoldable refuses it.
constexpr std::array<FoldRule, kFunKindCount> makeFoldRules() {
    std::array<FoldRule, kFunKindCount> r{};
    for (unsigned k : {USER_ABS, USER_EXP, USER_HUBER, USER_SQUARED_HINGE, USER_LOG, USER_NEG_LOG, USER_NEG_ENTROPY,
                       USER_INVERSE, USER_SQRT})
        r[k].applies = foldsEntrywise;
    r[USER_TRACE] = {foldsTrace, foldTrace};
    r[USER_DIAG] = {foldsDiag, foldDiag};
    for (unsigned k : {USER_POWER, USER_NEG_ROOT, USER_BATHTUB, USER_SQUARED_BATHTUB}) r[k].applies = foldsWithConstParam;
    r[USER_MAXIMUM].applies = foldsPair;
    r[USER_KL_DIV].applies = foldsPair;
    r[USER_SQUARE].applies = foldsSquare;
    r[USER_IN_RANGE].applies = foldsInRange;
    r[USER_SCALENE].applies = foldsScalene;
    r[USER_LOGISTIC].applies = foldsLogistic;
    return r;
}

constexpr std::array<FoldRule, kFunKindCount> kFoldRules = makeFoldRules();

const FoldRule* foldRuleOf(const ENode* n) {
    // The range test comes before the lookup, so a negative or too large kind gives null rather
    // than a read outside the table.
    return n->funType >= 0 && n->funType < static_cast<int>(kFunKindCount) ? &kFoldRules[n->funType] : nullptr;
}

bool functionFoldable(const ENode* n) {
    const auto& ch = n->children;
    // The predicates in the table read child 0 without a test of their own, so an empty or null
    // first argument has to stop here.
    if (ch.empty() || !ch[0]) return false;
    std::size_t count = elementCount(n);
    const FoldRule* rule = foldRuleOf(n);
    return rule && rule->applies && rule->applies(n, count);
}

// A number for a scalar result, else a dense leaf of the shape; the
// constant-false constraint when an entry has no value.
ENode* resultLeaf(ENodeManager& m, const std::vector<double>& v, const std::vector<int>& shape, bool scalar) {
    // Only NaN is refused; an infinite entry stays a value. A single entry becomes a plain number
    // whatever its shape, and an empty list in the scalar case becomes 0.
    for (double x : v)
        if (std::isnan(x)) return newFalseConstraint(m);
    if (scalar || shape.empty() || v.size() == 1) return m.newConstant(v.empty() ? 0.0 : v[0]);
    return m.newDenseConstant(v, shape);
}

// Builds a new leaf or hands back a child, except for Add and Sum, which keep the node and replace
// its children. Call it only on a node that operatorFoldable accepted.
ENode* foldOperator(ENodeManager& m, ENode* n) {
    auto& ch = n->children;
    switch (n->op) {
    case Negate: {
        std::vector<double> v = ch[0]->values();
        for (double& x : v) x = -x;
        return resultLeaf(m, v, n->shape, ch[0]->isScalarConstant());
    }
    case Transpose:
        if (scalarShaped(ch[0])) return ch[0];
        return resultLeaf(m, ch[0]->valuesTransposed(), n->shape, false);
    case SumElements: {
        if (scalarShaped(ch[0])) return ch[0];
        double s = 0;
        for (double x : ch[0]->values()) s += x;
        return resultLeaf(m, {s}, {}, true);
    }
    case Add:
    case Sum: {
        std::size_t count = elementCount(n);
        // Numbers are added up in s and tensors in acc, and s is spread over acc at the end. For x
        // + 2 + [1, 3] + 4, s is 6 and acc is [1, 3], which leaves x + [7, 9] with the constant as
        // last child.
        std::vector<double> acc(count, 0.0);
        double s = 0;
        std::vector<ENode*> others;
        for (ENode* c : ch) {
            if (c && c->isScalarConstant()) {
                s += c->getDouble();
            } else if (c && c->isDenseTensor() && !c->isScalarShape()) {
                std::vector<double> v = c->values();
                for (std::size_t i = 0; i < count; ++i) acc[i] += v[i];
            } else {
                // Terms that are not folded keep their order.
                others.push_back(c);
            }
        }
        for (double& x : acc) x += s;
        ENode* leaf = resultLeaf(m, acc, n->shape, n->shape.empty());
        // resultLeaf gives a constraint instead of a value when an entry is NaN. It must replace
        // the entire sum, not become one of its terms.
        if (leaf->isOp(GeZero)) return leaf;
        others.push_back(leaf);
        n->setChildren(std::move(others));
        return n;
    }
    case Divide: {
        double d = ch.back()->getDouble();
        // Tested before dividing, because 1 / 0 gives infinity, which resultLeaf would accept as a
        // value.
        if (d == 0.0 || std::isnan(d)) return newFalseConstraint(m);
        std::vector<double> v = ch[0]->values();
        for (double& x : v) x /= d;
        return resultLeaf(m, v, n->shape, ch[0]->isScalarConstant());
    }
    case ElemProduct:
    case DotProduct:
    case MatProduct: {
        ENode* a = ch[0];
        ENode* b = ch[1];
        if (a->isScalarConstant() && b->isScalarConstant())
            return resultLeaf(m, {a->getDouble() * b->getDouble()}, {}, true);
        // One number scales the other operand and keeps that operand's shape, for the matrix
        // product as well.
        if (a->isScalarConstant() || b->isScalarConstant()) {
            double s = a->isScalarConstant() ? a->getDouble() : b->getDouble();
            ENode* t = a->isScalarConstant() ? b : a;
            std::vector<double> v = t->values();
            for (double& x : v) x *= s;
            return resultLeaf(m, v, t->shape, false);
        }
        std::vector<double> va = a->values(), vb = b->values();
        if (n->op != MatProduct) {
            for (std::size_t i = 0; i < va.size(); ++i) va[i] *= vb[i];
            return resultLeaf(m, va, a->shape, false);
        }
        int rows = a->shape[0], inner = a->shape[1];
        int cols = b->shape.size() == 1 ? 1 : b->shape[1];
        // Entries are indexed row by row: (i, j) is at i * cols + j. For 2 x 3 times 3 x 2, result
        // entry (1, 0) is at index 2 and sums left entries 3, 4, 5 times right entries 0, 2, 4.
        std::vector<double> out(static_cast<std::size_t>(rows) * cols, 0.0);
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < inner; ++k) {
                double x = va[static_cast<std::size_t>(i) * inner + k];
                for (int j = 0; j < cols; ++j)
                    out[static_cast<std::size_t>(i) * cols + j] += x * vb[static_cast<std::size_t>(k) * cols + j];
            }
        return resultLeaf(m, out, {rows, cols}, false);
    }
    default:
        return n;
    }
}

ENode* foldTrace(ENodeManager& m, ENode* n) {
    ENode* c0 = n->children[0];
    if (scalarShaped(c0)) return c0;
    std::vector<double> v = c0->values();
    std::size_t d = static_cast<std::size_t>(c0->shape[0]);
    double s = 0;
    // The step d + 1 walks the diagonal: for d = 3 it reads entries 0, 4 and 8.
    for (std::size_t i = 0; i < d; ++i) s += v[i * (d + 1)];
    return resultLeaf(m, {s}, {}, true);
}

ENode* foldDiag(ENodeManager& m, ENode* n) {
    ENode* c0 = n->children[0];
    if (scalarShaped(c0)) return c0;
    std::vector<double> v = c0->values();
    // A list becomes the diagonal of a new matrix; a square matrix goes the other way and gives
    // its diagonal as a d x 1 column.
    if (c0->shape.size() == 1) return m.newDiagConstant(v);
    std::size_t d = static_cast<std::size_t>(c0->shape[0]);
    std::vector<double> diag(d);
    for (std::size_t i = 0; i < d; ++i) diag[i] = v[i * (d + 1)];
    return resultLeaf(m, diag, {static_cast<int>(d), 1}, false);
}

// Kinds with a fold of their own leave at once. The others are evaluated entry by entry, each
// parameter being either one fixed number or a list with a value per entry.
ENode* foldFunction(ENodeManager& m, ENode* n) {
    const FoldRule* rule = foldRuleOf(n);
    if (rule && rule->fold) return rule->fold(m, n);
    auto& ch = n->children;
    ENode* c0 = ch[0];
    double a = 0, b = 0;
    functionParams(n, a, b);
    std::size_t count = elementCount(n);
    const FunKindRecord* rec = findFunKind(n->funType);
    const FunParamRule params = rec ? rec->params : FunParamRule::None;
    const bool second =
        params == FunParamRule::SecondByEntry || params == FunParamRule::SecondThirdByEntry;
    const bool third = params == FunParamRule::SecondThirdByEntry;
    // When each argument read by entry is a number, one evaluation is enough and the result is a
    // number. If the first is a number but the second a list of 3, the first is repeated and 3
    // entries are computed.
    bool scalar = c0->isScalarConstant();
    if (second)
        for (const ENode* c : ch) scalar = scalar && c->isScalarConstant();
    std::size_t entries = scalar ? 1 : count;
    std::vector<double> x = broadcastList(c0, entries);
    std::vector<double> p1, p2;
    if (second) p1 = broadcastList(ch[1], entries);
    if (third) p2 = broadcastList(ch[2], entries);
    std::vector<double> out(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        // An empty list selects the fixed parameter from functionParams. By-entry lists are not
        // empty here, since the predicate has checked that their sizes pair up.
        double pa = p1.empty() ? a : p1[i];
        double pb = p2.empty() ? b : p2[i];
        std::optional<double> r = functionValueAt(n->funType, x[i], pa, pb);
        // One entry without a value is enough to make the whole node the constant-false
        // constraint.
        if (!r) return newFalseConstraint(m);
        out[i] = *r;
    }
    return resultLeaf(m, out, n->shape, scalar);
}

}  // namespace

// States -1 >= 0, which no assignment of the variables can satisfy.
ENode* newFalseConstraint(ENodeManager& m) { return m.newGeConst(m.newConstant(-1.0), 0.0); }

bool isFoldable(const ENode* n) {
    if (!n) return false;
    if (n->isOperator()) return operatorFoldable(n);
    if (n->isFunction()) return functionFoldable(n);
    return false;
}

// Expects a node that isFoldable has accepted; neither branch checks children or sizes again.
ENode* foldConstantNode(ENodeManager& m, ENode* n) { return n->isOperator() ? foldOperator(m, n) : foldFunction(m, n); }

namespace rules {
// The predicate guards the rewrite, so the two must change together: a case added to one needs its
// counterpart in the other.
RulePair functionWithConstantArg() { return {isFoldable, foldConstantNode}; }
}  // namespace rules

}  // namespace zq
