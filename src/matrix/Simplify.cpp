/*
 * Rewrites an expression tree bottom-up into a smaller equivalent one by folding constants,
 * cancelling nested transposes and scalings, and dropping neutral operands. A node's operands are
 * simplified and stored back into it first, so the rules that follow test the reduced operands. A
 * rule either returns a replacement or ends in kept(), whose mark lets later passes return at
 * once. Nodes are changed in place, so callers must use the returned pointer and expect the tree
 * they passed in to be altered.
 */
#include "matrix/Simplify.h"

#include "matrix/BinaryOp.h"
#include "matrix/MultiArgOp.h"
#include "matrix/UnitaryOp.h"
#include "matrix/ValueAlgebra.h"
#include "matrix/StructuredMatrix.h"

namespace zq {

namespace {

bool oneByOne(const Value& v) { return v.rows == 1 && v.cols == 1; }
bool constantScalar(const Value& v) { return oneByOne(v) && v.isConstant(); }
double entry0(const Value& v) { return v.getBroadcast(0, 0); }
ValuePtr scalar(double x) { return makeChecked<ScalarValue>(x); }

// The node itself, marked so that later passes skip its subtree.
ValuePtr kept(const ValuePtr& v) {
    v->simplifiedMark = true;
    return v;
}

// `other` standing in for the whole node: tiled back to the node's shape when
// the node broadcast it.
ValuePtr inShapeOf(const Value& node, ValuePtr other) {
    // The operand is reduced before its shape is compared, so a tile is wrapped around the final
    // form. A 1 x 1 operand added to a 3 x 4 zero has to come back as 3 x 4, or the parent would
    // see another shape.
    other = simplify(other);
    if (other->rows == node.rows && other->cols == node.cols) return other;
    return tile(node.rows, node.cols, std::move(other));
}

ValuePtr simplifyBinary(const std::shared_ptr<BinaryOp>& n) {
    n->setLhs(simplify(n->lhs));
    n->setRhs(simplify(n->rhs));
    return nullptr;
}

}  // namespace

// Null is returned as it is. The tests are tried in order and each matching branch returns, so a
// node is handled by one branch only.
ValuePtr simplify(const ValuePtr& v) {
    if (!v || v->simplifiedMark) return v;
    if (dynamic_cast<const ScalarValue*>(v.get())) return v;

    if (auto c = std::dynamic_pointer_cast<ConstantTimesOp>(v)) {
        c->setOperand(simplify(c->operand));
        const ValuePtr& o = c->operand;
        if (constantScalar(*o)) return scalar(c->factor * entry0(*o));
        // Nested factors merge into one: 2 * (3 * X) becomes 6 * X.
        if (auto inner = std::dynamic_pointer_cast<ConstantTimesOp>(o))
            return constantTimes(inner->operand, c->factor * inner->factor);
        return kept(c);
    }
    if (auto t = std::dynamic_pointer_cast<TransposeOp>(v)) {
        t->setOperand(simplify(t->operand));
        const ValuePtr& o = t->operand;
        // A single entry is its own transpose.
        if (oneByOne(*t)) return o;
        // Two transposes cancel, leaving the inner operand.
        if (auto inner = std::dynamic_pointer_cast<TransposeOp>(o)) return simplify(inner->operand);
        // A constant vector turned on its side is still one repeated value, so only the dimensions
        // are swapped and no transpose node remains.
        if (auto cv = std::dynamic_pointer_cast<brask::ConsVec>(o))
            return std::make_shared<brask::OneValueMatrix>(o->cols, o->rows, cv->v);
        if (auto ov = std::dynamic_pointer_cast<brask::OneValueMatrix>(o))
            return std::make_shared<brask::OneValueMatrix>(o->cols, o->rows, ov->v);
        if (std::dynamic_pointer_cast<brask::ZeroMat>(o)) return std::make_shared<brask::ZeroMat>(o->cols, o->rows);
        return kept(t);
    }
    if (auto n = std::dynamic_pointer_cast<TitleOp>(v)) {
        n->setOperand(simplify(n->operand));
        const ValuePtr& o = n->operand;
        // Tiling to the shape the operand already has changes nothing.
        if (o->rows == n->rows && o->cols == n->cols) return simplify(o);
        return kept(n);
    }
    if (auto p = std::dynamic_pointer_cast<PlusOp>(v)) {
        simplifyBinary(p);
        const ValuePtr &l = p->lhs, &r = p->rhs;
        if (constantScalar(*l) && constantScalar(*r)) return scalar(entry0(*l) + entry0(*r));
        // isZero() is consulted only for operands free of variables and parameters, since the
        // value of others can still change.
        const bool lFree = l->isVarParamFree();
        if (lFree && l->isZero()) return inShapeOf(*p, r);
        const bool rFree = r->isVarParamFree();
        if (rFree && r->isZero()) return inShapeOf(*p, l);
        // One operand was found to be a non-zero constant: so is the sum.
        if (lFree || rFree) p->knownNonZero = true;
        return kept(p);
    }
    if (auto m = std::dynamic_pointer_cast<MinusOp>(v)) {
        simplifyBinary(m);
        const ValuePtr &l = m->lhs, &r = m->rhs;
        if (constantScalar(*l) && constantScalar(*r)) return scalar(entry0(*l) - entry0(*r));
        if (r->isVarParamFree() && r->isZero()) return simplify(l);
        return kept(m);
    }
    if (auto m = std::dynamic_pointer_cast<TimesOp>(v)) {
        simplifyBinary(m);
        const ValuePtr &l = m->lhs, &r = m->rhs;
        // The zero takes the shape of the product, not of the operand: a 2 x 3 zero times a 3 x 5
        // matrix is a 2 x 5 zero.
        if ((l->isConstant() && l->isZero()) || (r->isConstant() && r->isZero())) return zeroOfShape(m->shape());
        if (constantScalar(*l) && entry0(*l) == 1.0) return simplify(r);
        if (constantScalar(*r) && entry0(*r) == 1.0) return simplify(l);
        if (constantScalar(*l) && constantScalar(*r)) return scalar(entry0(*l) * entry0(*r));
        return kept(m);
    }
    if (auto m = std::dynamic_pointer_cast<DotTimesOp>(v)) {
        simplifyBinary(m);
        const ValuePtr &l = m->lhs, &r = m->rhs;
        // The node's shape is used here too, because the zero operand may be smaller than the
        // result when it is broadcast.
        if ((l->isConstant() && l->isZero()) || (r->isConstant() && r->isZero())) return zeroOfShape(m->shape());
        return kept(m);
    }
    if (auto n = std::dynamic_pointer_cast<RowBlockOp>(v)) {
        // The list may be empty even though construction demands an operand, since
        // BlockOp::simplify() removes operands without entries. A single operand is already the
        // whole stack and replaces the node.
        std::vector<ValuePtr> ops = n->children();
        if (ops.empty()) return scalar(0.0);
        if (ops.size() == 1) return simplify(ops[0]);
        n->simplify();
        return kept(n);
    }
    // Any other value is returned as it is; marked, so the next call on it
    // (a factor is simplified again with every change of its term) skips the
    // casts above.
    return kept(v);
}

}  // namespace zq
