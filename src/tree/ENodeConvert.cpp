// Conversion of trees to values, linear and quadratic forms and constraints;
// node labels, the objective check and the well-formedness rules.
#include <array>
#include <cmath>
#include <iterator>
#include <sstream>

#include "linear/Conv2D.h"
#include "vars/FunctionNames.h"
#include "expr/MatrixShape.h"
#include "expr/StorageOrder.h"
#include "expr/TensorShape.h"
#include "expr/Value.h"
#include "matrix/ValueAlgebra.h"
#include "linear/LinCoefTable.h"
#include "matrix/MatrixConstruction.h"
#include "tree/CModelHelper.h"
#include "tree/ENode.h"
#include "util/Log.h"
#include "util/FunctionKinds.h"

namespace zq {

namespace {
constexpr const char* kENodeConvertSource = "ENode";
// Numbers given to the exceptions thrown below. Many refusals in the linear, quadratic and
// constraint conversions share the first one, so the message text or the node label is what tells
// them apart.
constexpr int kToLinearRefused = 1830;
constexpr int kToValueRefused = 1567;

// Maps an operator code to the number thrown when toValue meets that operator. The table is
// indexed by the ENodeOp value with no range check, so the caller must pass 0 to 15, and a new
// operator needs an entry here. The entries don't rise steadily: Divide (9) gives 1541 and
// ElemProduct (10) gives 1538.
int toValueLine(int op) {
    static const int lines[] = {0,    1512, 1515, 1518, 1521, 1525, 1528, 1531,
                                1534, 1541, 1538, 1551, 1544, 1548, 1554, 1557};
    return lines[op];
}
}  // namespace

void transposeTerms(Linear& form) {
    for (LinTerm& t : form.terms) t.transpose();
}

SliceRange sliceRangeFromIndices(const std::vector<int>& indices) {
    // The number of indices becomes the number of axes: {2, 0} gives a two-axis range that starts
    // at 2 on the first axis and at 0 on the second.
    SliceRange s;
    for (int i : indices) s.push(i, -1, 1, 1);
    return s;
}

void scaleQuadProduct(QuadProduct& p, double factor) {
    // The scale stands in front of the offset as well as the product, so changing the sign of a
    // product touches only this number and leaves the three forms as they are.
    p.scale *= factor;
    // A product whose scale has become zero is emptied too, so no variable terms or constants
    // linger in an entry that contributes nothing.
    if (p.scale == 0.0) {
        for (Linear* l : {&p.left, &p.right, &p.offset}) {
            l->terms.clear();
            l->constant = 0.0;
            l->flag = false;
        }
    }
}

void scaleQuadProducts(std::vector<QuadProduct>& list, double factor) {
    // A zero factor drops the entries altogether, unlike appendScaledQuadProducts, which appends
    // emptied entries with scale zero.
    if (factor == 0.0) {
        list.clear();
        return;
    }
    if (factor == 1.0) return;
    for (QuadProduct& p : list) scaleQuadProduct(p, factor);
}

void appendScaledQuadProducts(std::vector<QuadProduct>& list, const std::vector<QuadProduct>& other,
                              double factor) {
    // Works on a copy of each product, so the source list keeps its scales. The two lists must be
    // different vectors, because push_back may reallocate the one being read.
    for (const QuadProduct& p : other) {
        QuadProduct q = p;
        scaleQuadProduct(q, factor);
        list.push_back(std::move(q));
    }
}

// ---------------------------------------------------------------- toValue

std::shared_ptr<Value> ENode::toValue(const SliceRange& context) const {
    // Only constants, and groups around them, have a value. A scalar ignores the context, while
    // tensors are looked up by entityId and cut to the context. A node without a manager passes
    // null for both the handle and the model.
    switch (kind) {
    case Number:
        return std::make_shared<ScalarValue>(getDouble());
    case SparseTensor:
        return getSparseValue(manager ? manager->handle : nullptr, entityId, manager ? manager->model : nullptr,
                              context);
    case DenseTensor:
        return getDenseValue(manager ? manager->handle : nullptr, entityId, manager ? manager->model : nullptr,
                             context);
    case Operator:
        // A group is transparent, so its child answers for it. A group with no child, or a null
        // one, leaves the switch and gets the general refusal at the end.
        if (op == Group && !children.empty() && children[0]) return children[0]->toValue(context);
        if (op >= 1 && op <= 15) throw CPythonGetError(kENodeConvertSource, toValueLine(op));
        break;
    default:
        break;
    }
    throw OpMisMatchException(kENodeConvertSource, kToValueRefused);
}

// ---------------------------------------------------------------- toLinear

namespace {

// Recursion goes through here wherever a child may be null, which turns a missing operand into an
// exception instead of a null dereference.
Linear linearOf(const ENode* n, const SliceRange& ctx) {
    if (!n) throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
    return n->toLinear(ctx);
}

// An empty range means the whole operand. The conversions test ctx.empty() to choose the paths
// that work only on an unsliced node.
const SliceRange kWhole{};

// x * y with both operands read over ctx: a one-axis operand is a row on the
// left and a column on the right.
Linear productOfOperands(const ENode* x, const ENode* y, const SliceRange& ctx) {
    // The right operand is converted first because its row count decides how the left one is
    // turned.
    Linear b = linearOf(y, ctx);
    if (x->isConstant()) {
        ValuePtr v = x->toValue(ctx);
        // With x of shape {3} and y of shape {3, 2}, v arrives as 3x1 and is turned to 1x3, giving
        // a 1x2 result. If b has a single row, v stays a column and the product is an outer one.
        if (v->cols == 1 && b.rows() > 1) v = transpose(v);
        // The opposite case: a 2x3 value times a form read as 1x3 needs that form as a 3x1 column.
        // This can't follow a turn on the line above, since that one requires b to have more than
        // one row.
        if (v->cols > 1 && b.rows() == 1) transposeTerms(b);
        b.multiplyByValue(v, MatrixProduct);
        return b;
    }
    // The same two orientation rules apply when the left side is not a constant. Here both
    // operands are forms, and the product is left to Linear::multiply.
    Linear a = linearOf(x, ctx);
    if (a.cols() == 1 && b.rows() > 1) transposeTerms(a);
    if (a.cols() > 1 && b.rows() == 1) transposeTerms(b);
    a.multiply(MatrixProduct, b);
    return a;
}

Linear permutedForm(const Linear& form, const MatrixShape& from, const MatrixShape& to, const std::vector<int>& flat);

// The form of a matrix product node in the node's own orientation: a result
// of one axis is a column however the operands were read (v' X as well as
// X' v), so constraints, bounds and objective terms read it element by
// element alike. A slice of a product of at most two axes takes the slice of
// the whole product; the operands of a batch of products are sliced alike.
Linear matProductForm(const ENode* n, const SliceRange& ctx) {
    const ENode* x = n->children[0];
    const ENode* y = n->children[1];
    if (n->shape.size() > 2 || x->shape.size() > 2 || y->shape.size() > 2) return productOfOperands(x, y, ctx);
    // The operands are read whole, not through ctx: a range over the result's axes does not
    // describe the operands' axes, so the slice is taken from the finished product.
    Linear whole = productOfOperands(x, y, kWhole);
    const MatrixShape want(n->shape);
    // For v of shape {3} and X of shape {3, 2}, the product comes out 1x2 while the node's shape
    // {2} wants 2x1, so it is turned here.
    if (whole.shape() != want && whole.rows() == want.cols && whole.cols() == want.rows) transposeTerms(whole);
    // A one-element product is returned whatever the context, as there is nothing left to select
    // from it.
    if (ctx.empty() || whole.shape().isScalarShape()) return whole;
    if (whole.shape() != want) throw DimConsistentException(kENodeConvertSource, __LINE__);
    // The flat positions refer to the node's own row-major order, which is why the shape had to be
    // matched before this call.
    return permutedForm(whole, want, sliceMatrixShape(ctx, n->shape), sliceFlatIndices(n->shape, ctx));
}

Linear convForm(const ENode* n, const SliceRange& ctx) {
    // The node is dereferenced freely after this test, and the kernel must be constant because its
    // values become the filter matrix.
    if (n->children.size() != 2 || !n->children[0] || !n->children[1] || !n->children[0]->isAffine() ||
        !n->children[1]->isConstant())
        throw OpMisMatchException(
            kENodeConvertSource, kToLinearRefused,
            "conv2d/corr2d needs an affine argument and a constant kernel: " + n->label());
    const ENode* x = n->children[0];
    const ENode* k = n->children[1];
    // The kind record is used without a null test: toLinear calls this function only after
    // findFunKind has returned a record with a filter mode for the same funType.
    if (findFunKind(n->funType)->filter == FunFilterMode::Valid) {
        // A kernel larger than the input has no valid placement: the shape
        // the model gives such a node cannot be produced by the form algebra.
        if (x->shape.size() < 2 || k->shape.size() < 2 || k->shape[0] > x->shape[0] || k->shape[1] > x->shape[1])
            throw DimConsistentException(kENodeConvertSource, __LINE__);
    }
    Linear f = linearOf(x, ctx);
    auto m = brask::toMatrix(k->toValue(ctx), true);
    // The six filter kinds are consecutive: conv2d same, valid, full, then corr2d.
    using Filter = Linear (*)(const Linear&, std::shared_ptr<brask::Matrix>);
    // The order here must follow the order of the enumerators, because the funType offset is the
    // index. The static_assert below checks only that there are six of them, not that they line
    // up.
    static constexpr Filter kFilters[] = {conv2DSame, conv2DValid, conv2DFull, corr2DSame, corr2DValid, corr2DFull};
    static_assert(USER_CORR2D_FULL - USER_CONV2D_SAME + 1 == std::size(kFilters));
    const int at = n->funType - USER_CONV2D_SAME;
    return kFilters[at >= 0 && at < 6 ? at : 5](f, m);
}

// Whether every row-major position has the same storage index in both shapes
// (same element count assumed): a reshape between them reinterprets storage.
bool sameStorageOrder(const std::vector<int>& a, const std::vector<int>& b) {
    // Past this test, both shapes need at least two axes and the same last two. {2, 3, 4} and {1,
    // 2, 3, 4} qualify because their matrix blocks coincide, while {2, 6} and {3, 4} do not.
    if (storedRowMajor(a) && storedRowMajor(b)) return true;
    return a.size() >= 2 && b.size() >= 2 && a[a.size() - 2] == b[b.size() - 2] && a.back() == b.back();
}

// A reshaped variable whose storage order differs from the target's: one view
// gathering, for each entry of the selected target matrix (column by column),
// the storage element at the same row-major position.
Var reshapedVarView(const Memory& mem, const std::vector<int>& from, const std::vector<int>& to,
                    const SliceRange& ctx) {
    const MatrixShape m = sliceMatrixShape(ctx, to);
    const std::vector<int> flat = sliceFlatIndices(to, ctx);
    // The product is formed in long long so that large dimensions can't overflow int before the
    // comparison. A selection that spans several matrix blocks has more entries than one matrix
    // holds and is refused here.
    if (static_cast<long long>(m.rows) * m.cols != static_cast<long long>(flat.size()))
        throw DimConsistentException(
            kENodeConvertSource, __LINE__,
            "Variable \"" + mem.name() +
                "\" is reshaped and sliced over more than one matrix block; use slices of "
                "at most two dimensions");
    RangeList gather;
    // Columns form the outer loop because the view lists its elements column by column, whereas
    // flat is row-major, hence the i * cols + j index.
    for (int j = 0; j < m.cols; ++j)
        for (int i = 0; i < m.rows; ++i) {
            const auto at = static_cast<std::uint64_t>(storageIndex(from, flat[static_cast<std::size_t>(i) * m.cols + j]));
            // An element that directly follows the last range extends it; otherwise a new range
            // starts. Storage indices 4, 5, 6, 2 become [4, 7) and [2, 3). The ranges must not be
            // sorted or merged further, since their sequence is the order of the view's entries.
            if (!gather.empty() && gather.back().end == at)
                ++gather.back().end;
            else
                gather.emplace_back(at, at + 1);
        }
    return Var(mem, std::move(gather), m.rows, m.cols);
}

// The entries of a form at the row-major positions `flat` of its own shape,
// placed row by row into `to`: one pass over the form's coefficients.
Linear permutedForm(const Linear& form, const MatrixShape& from, const MatrixShape& to, const std::vector<int>& flat) {
    // Each target position needs exactly one source position, or the k / cols and k % cols
    // placement below would not fill the target.
    if (static_cast<long long>(to.rows) * to.cols != static_cast<long long>(flat.size()))
        throw DimConsistentException(kENodeConvertSource, __LINE__);
    const std::size_t n = static_cast<std::size_t>(from.rows) * static_cast<std::size_t>(from.cols);
    // Result positions reading each source position, as linked lists.
    std::vector<int> head(n, -1), next(flat.size(), -1);
    // Built from the back so that each list runs in ascending order. For flat = {2, 0, 2}, head[2]
    // is 0 and next[0] is 2, so source entry 2 goes to results 0 and 2, entry 0 goes to result 1,
    // and entry 1 is dropped.
    for (std::size_t k = flat.size(); k-- > 0;) {
        const std::size_t f = static_cast<std::size_t>(flat[k]);
        // A negative position becomes a huge number in the cast to size_t, so this one comparison
        // catches both ends of the range.
        if (f >= n) throw DimConsistentException(kENodeConvertSource, __LINE__);
        next[k] = head[f];
        head[f] = static_cast<int>(k);
    }
    const LinCoefTable source = form.toCoefTable();
    LinCoefTable out(to.rows, to.cols);
    // Only a starting size: a source position that is read several times is written several times,
    // so the output can hold more entries than the source.
    out.entries.reserve(source.entries.size());
    for (const LinCoefEntry& e : source.entries) {
        const std::size_t f = static_cast<std::size_t>(e.row) * static_cast<std::size_t>(from.cols) +
                              static_cast<std::size_t>(e.col);
        for (int k = head[f]; k >= 0; k = next[static_cast<std::size_t>(k)])
            out.entries.emplace_back(k / to.cols, k % to.cols, e.memory, e.index, e.coef);
    }
    // Entries were appended in the order of the source table, not of the result, so the table is
    // normalized before a form is made from it.
    out.normalize();
    return Linear::fromCoefTable(out);
}

// Tries the cheap routes first: same shape, a direct view of a variable, a vector that at most
// needs turning, then one permutation of the whole form. What remains is assembled entry by entry.
// Each route relies on a reshape keeping row-major positions.
Linear reshapeForm(const ENode* n, const SliceRange& ctx) {
    const ENode* x = n->children[0];
    const ENode* lit = n->children[1];
    if (!x || !lit) throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
    // The target is the shape of the second child, not of the node itself; reshapeConsistent is
    // the rule that requires the two to agree.
    const std::vector<int>& t = lit->shape;
    if (x->shape == t) return linearOf(x, ctx);
    if (x->kind == Variable) {
        Memory mem = x->var() ? x->var()->memory() : Memory();
        // Ignoring the order is allowed only for an unsliced read: a slice picks particular
        // entries, so there the order decides which ones are taken.
        const bool anyOrder = n->intParams.size() == 1 && n->intParams[0] == kReshapeAnyOrder && ctx.empty();
        if (anyOrder || sameStorageOrder(x->shape, t)) return Linear(getSliceVar(mem, t, ctx));
        return Linear(reshapedVarView(mem, x->shape, t, ctx));
    }
    if (x->shape.empty()) throw DimConsistentException(kENodeConvertSource, __LINE__);
    if (ctx.empty() && x->shape.size() <= 2 && t.size() <= 2 && storedRowMajor(x->shape) && storedRowMajor(t)) {
        // A vector to a vector, a row or a column: the form of the whole
        // operand, turned when its orientation differs.
        Linear l = linearOf(x, ctx);
        const MatrixShape want(t);
        // A form that matches neither orientation is not an error here; it falls through to the
        // general routes below.
        if (l.rows() == want.rows && l.cols() == want.cols) return l;
        if (l.rows() == want.cols && l.cols() == want.rows) {
            transposeTerms(l);
            return l;
        }
    }
    MatrixShape m = sliceMatrixShape(ctx, t);
    std::vector<int> flat = sliceFlatIndices(t, ctx);
    if (x->shape.size() <= 2) {
        Linear whole = linearOf(x, kWhole);
        const MatrixShape from(x->shape);
        // The permutation reads flat against the operand's matrix shape, so a form that came back
        // in another orientation must take the slower route below instead.
        if (whole.shape() == from) return permutedForm(whole, from, m, flat);
    }
    std::vector<Linear> parts;
    parts.reserve(flat.size());
    // Position i in the target is also position i in the operand, so the same number selects the
    // element there. The operand is converted once per selected entry: 12 entries mean 12
    // conversions.
    for (int i : flat) parts.push_back(linearOf(x, elementSliceRange(x->shape, i)));
    return Linear::blocks(parts, m, false);
}

// A slice of a stack (the per-matrix slices of a tensor of rank above 2
// among them), entry by entry from the part that holds each entry.
Linear concatSliceForm(const ENode* n, const SliceRange& ctx) {
    const std::vector<int>& shape = n->shape;
    const int a = n->intParams.empty() ? 0 : n->intParams[0];
    const std::size_t axis = static_cast<std::size_t>(a < 0 ? 0 : a);
    // This always throws, and the code after each call depends on it: part is dereferenced below
    // without another null test.
    auto refuse = [] {
        throw OpMisMatchException(
            kENodeConvertSource, kToLinearRefused,
            "a slice of a stack of parts of another rank or shape is not supported");
    };
    // Must come before the loop over the parts and the later indexing, which use axis as a
    // subscript.
    if (axis >= shape.size()) refuse();
    for (const ENode* c : n->children) {
        if (!c || c->shape.size() != shape.size()) refuse();
        for (std::size_t d = 0; d < shape.size(); ++d)
            if (d != axis && c->shape[d] != shape[d]) refuse();
    }
    const MatrixShape m = sliceMatrixShape(ctx, shape);
    const std::vector<int> flat = sliceFlatIndices(shape, ctx);
    std::vector<Linear> parts;
    parts.reserve(flat.size());
    std::vector<int> idx(shape.size(), 0);
    for (int f : flat) {
        // Splits the row-major position into one index per axis, last axis first. In a {2, 5}
        // stack, position 8 gives column 3 and row 1. The loop variable is a copy, so flat stays
        // intact.
        for (std::size_t d = shape.size(); d-- > 0;) {
            idx[d] = f % shape[d];
            f /= shape[d];
        }
        int pos = idx[axis];
        const ENode* part = nullptr;
        // Walks the parts along the stacking axis, taking off the length of each one passed. With
        // parts {2, 2} and {2, 3} and column 3, the first part is skipped and column 1 of the
        // second is meant.
        for (const ENode* c : n->children) {
            if (pos < c->shape[axis]) {
                part = c;
                break;
            }
            pos -= c->shape[axis];
        }
        if (!part) refuse();
        int at = 0;
        // Rebuilds the row-major position in the part's own shape: row 1, column 1 of the {2, 3}
        // part is 1 * 3 + 1 = 4.
        for (std::size_t d = 0; d < shape.size(); ++d) at = at * part->shape[d] + (d == axis ? pos : idx[d]);
        parts.push_back(linearOf(part, elementSliceRange(part->shape, at)));
    }
    return Linear::blocks(parts, m, false);
}

}  // namespace

// Builds the affine form of the part of this node that context selects. The context travels down
// the tree and is rewritten wherever an operator moves entries, so the operands are mostly read
// already sliced. Whatever has no affine form ends at the exception at the bottom, which names the
// node by its label.
Linear ENode::toLinear(const SliceRange& context) const {
    if (isConstant()) return Linear(toValue(context));
    // Guards against a missing or null operand. Some cases below call it just for that check and
    // discard the result.
    auto ch = [&](std::size_t i) -> const ENode* {
        if (i >= children.size() || !children[i])
            throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
        return children[i];
    };
    if (kind == Operator) {
        switch (op) {
        case Group:
            return linearOf(ch(0), context);
        case Negate: {
            Linear l = linearOf(ch(0), context);
            l *= -1.0;
            return l;
        }
        case Transpose: {
            // A slice of a transpose is the transpose of the swapped slice, so the range is
            // swapped on the way down and the form is turned on the way back.
            Linear l = linearOf(ch(0), transposedSliceRange(context));
            transposeTerms(l);
            return l;
        }
        case Index: {
            const ENode* s = ch(1);
            if (s->kind != Slice || !s->sliceRange())
                throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
            // Two selections become one: the node's own range within the child, then the context
            // within that result. The child is therefore read just once.
            return linearOf(ch(0), composeSliceRanges(ch(0)->shape, *s->sliceRange(), context));
        }
        case Concat: {
            if (!context.empty()) return concatSliceForm(this, context);
            std::vector<Linear> parts;
            for (const ENode* c : children) parts.push_back(linearOf(c, kWhole));
            return Linear::concat(parts, intParams.empty() ? 0 : intParams[0]);
        }
        case Reshape:
            // Makes sure that two children exist, since reshapeForm subscripts both directly; it
            // tests the first one for null itself.
            ch(1);
            return reshapeForm(this, context);
        case Add: {
            Linear b = linearOf(ch(1), context);
            Linear a = linearOf(ch(0), context);
            return a + b;
        }
        case Subtract: {
            Linear b = linearOf(ch(1), context);
            Linear a = linearOf(ch(0), context);
            b *= -1.0;
            return a + b;
        }
        case Sum: {
            Linear s;
            for (const ENode* c : children) s += linearOf(c, context);
            return s;
        }
        case Divide: {
            // getDouble throws unless the divisor is a scalar constant, so division by an
            // expression is refused here, and a zero is refused before the numerator is converted.
            double d = ch(1)->getDouble();
            if (d == 0.0)
                throw OpMisMatchException(kENodeConvertSource, __LINE__, "division by zero");
            Linear l = linearOf(ch(0), context);
            l *= 1.0 / d;
            return l;
        }
        case ElemProduct: {
            // A constant left factor is applied as a plain value to the other side's form. In the
            // other order, the left form takes in the right one as a form.
            if (ch(0)->isConstant()) {
                Linear l = linearOf(ch(1), context);
                l.multiplyByValue(ch(0)->toValue(context), Elementwise);
                return l;
            }
            Linear a = linearOf(ch(0), context);
            a.multiply(Elementwise, linearOf(ch(1), context));
            return a;
        }
        case DotProduct: {
            // Starts from the constant 1 so that a product of constants alone still gives their
            // value. At most one child may be non-constant, because such a child replaces the form
            // instead of multiplying it. Children 2, x and 3 leave x in the form and the combined
            // constants in v.
            Linear a;
            a.constant = 1.0;
            ValuePtr v;
            for (const ENode* c : children) {
                if (!c) throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
                if (!c->isConstant()) {
                    a = c->toLinear(context);
                } else {
                    ValuePtr w = c->toValue(context);
                    v = v ? dotTimes(0, v, 0, w, 1.0) : w;
                }
            }
            if (v) a.multiplyByValue(v, Elementwise);
            return a;
        }
        case MatProduct:
            ch(0);
            ch(1);
            return matProductForm(this, context);
        case SumElements: {
            Linear s;
            // Sums one matrix block at a time, which lets operands of rank above 2 be read as
            // forms. The context plays no part, as the result is a single element.
            for (const SliceRange& r : matrixSliceRanges(ch(0)->shape)) s += Linear::sumAll(linearOf(ch(0), r));
            return s;
        }
        default:
            break;
        }
    } else if (kind == Function) {
        if ((funType == USER_DIAG || funType == USER_TRACE) && !children.empty() && children[0] &&
            children[0]->isAffine()) {
            if (isTensorShape(children[0]->shape))
                throw OpMisMatchException(
                    kENodeConvertSource, kToLinearRefused,
                    std::string(funType == USER_DIAG ? "diag" : "trace") +
                        " of a stack of matrices (rank above 2) is not supported");
            // Reached only with an affine argument; a non-affine one goes on to the refusal at the
            // end of the function.
            Linear l = children[0]->toLinear(context);
            return funType == USER_DIAG ? Linear::diag(l) : Linear::trace(l);
        }
        if (const FunKindRecord* r = findFunKind(funType); r && r->filter != FunFilterMode::None)
            return convForm(this, context);
    } else if (kind == Variable) {
        Memory mem = var() ? var()->memory() : Memory();
        return Linear(getSliceVar(mem, shape, context));
    }
    throw OpMisMatchException(
        kENodeConvertSource, kToLinearRefused,
        "Not affine, where an affine expression is needed (a function's argument, a "
        "linear part): " +
            label());
}

// ---------------------------------------------------------------- toQuadratic

std::vector<QuadProduct> ENode::toQuadratic() const {
    // An affine subtree becomes a single entry with just its offset filled in, which ends the
    // recursion. A non-affine node that is no operator, such as a norm, returns an empty list
    // instead of throwing. A sum above it simply appends nothing, so the caller must establish
    // that the tree is quadratic beforehand.
    if (isAffine()) {
        QuadProduct p;
        p.scale = 1.0;
        p.offset = toLinear(kWhole);
        return {p};
    }
    if (kind != Operator) return {};
    auto ch = [&](std::size_t i) -> const ENode* {
        if (i >= children.size() || !children[i])
            throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
        return children[i];
    };
    auto product = [](const ENode* a, const ENode* b, double scale) {
        QuadProduct p;
        p.scale = 1.0;
        p.left = a->toLinear(kWhole);
        p.right = b->toLinear(kWhole);
        // The factor goes through scaleQuadProduct instead of being stored directly, so a zero
        // factor also empties the forms.
        scaleQuadProduct(p, scale);
        return p;
    };
    std::vector<QuadProduct> out;
    switch (op) {
    case Group:
        return ch(0)->toQuadratic();
    case Negate:
        out = ch(0)->toQuadratic();
        for (QuadProduct& p : out) scaleQuadProduct(p, -1.0);
        return out;
    case Add:
    case Subtract:
        out = ch(0)->toQuadratic();
        // Only the right side takes the sign. Its entries join the list unmerged, so the same pair
        // of forms may appear more than once.
        appendScaledQuadProducts(out, ch(1)->toQuadratic(), op == Add ? 1.0 : -1.0);
        return out;
    case Sum:
        for (const ENode* c : children) {
            if (!c) throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
            appendScaledQuadProducts(out, c->toQuadratic(), 1.0);
        }
        return out;
    case Divide:
        out = ch(0)->toQuadratic();
        scaleQuadProducts(out, 1.0 / ch(1)->getDouble());
        return out;
    case ElemProduct:
        if (!(ch(0)->isScalarConstant() && ch(1)->isScalarConstant())) {
            // A constant beside a quadratic must be a single number: getDouble throws for a larger
            // tensor, whichever side it stands on.
            if (!ch(0)->isConstant() && ch(1)->isConstant()) {
                out = ch(0)->toQuadratic();
                scaleQuadProducts(out, ch(1)->getDouble());
                return out;
            }
            if (ch(0)->isConstant()) {
                out = ch(1)->toQuadratic();
                scaleQuadProducts(out, ch(0)->getDouble());
                return out;
            }
            return {product(ch(0), ch(1), 1.0)};
        }
        [[fallthrough]];
    case DotProduct: {
        // Scalar constants are gathered into one factor and the rest are kept in order. Children
        // 2, x, 3, y give k = 6 and the pair x, y, hence one product with scale 6.
        double k = 1.0;
        std::vector<const ENode*> others;
        for (const ENode* c : children) {
            if (!c) throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
            if (c->isScalarConstant())
                k *= c->getDouble();
            else
                others.push_back(c);
        }
        if (others.size() == 1) {
            out = others[0]->toQuadratic();
            scaleQuadProducts(out, k);
            return out;
        }
        if (others.size() == 2) return {product(others[0], others[1], k)};
        [[fallthrough]];
    }
    case MatProduct: {
        const ENode* a = ch(0);
        const ENode* b = ch(1);
        if (a->isScalarConstant()) {
            out = b->toQuadratic();
            scaleQuadProducts(out, a->getDouble());
            return out;
        }
        if (b->isScalarConstant()) {
            out = a->toQuadratic();
            scaleQuadProducts(out, b->getDouble());
            return out;
        }
        QuadProduct p;
        p.left = a->toLinear(kWhole);
        p.right = b->toLinear(kWhole);
        // Lays the left vector out as a row and the right one as a column, so the pair multiplies
        // to a single number. A 3x1 left form becomes 1x3, and a 3x1 right form stays as it is.
        if (p.left.rows() > 1) transposeTerms(p.left);
        if (p.right.cols() > 1) transposeTerms(p.right);
        return {p};
    }
    default:
        // A transpose, reshape or index of a one-element quadratic is that
        // quadratic itself; of anything larger, and a concatenation, it has
        // no quadratic form here.
        if ((op == Transpose || op == Reshape || op == Index) && ch(0)->isScalarShape()) return ch(0)->toQuadratic();
        // A range test on operator codes 2 to 5, so it depends on Transpose, Index, Concat and
        // Reshape staying next to each other in ENodeOp. Other operators that get this far return
        // an empty list.
        if (op >= Transpose && op <= Reshape)
            throw OpMisMatchException(
                kENodeConvertSource, kToLinearRefused,
                "Transpose, index, concatenation or reshape of a non-affine expression has no "
                "quadratic form: " +
                    label());
        return {};
    }
}

// ---------------------------------------------------------------- toConstraint

Constraint ENode::toConstraint(const SliceRange& context) const {
    if (kind != Operator || (op != GeZero && op != Equal))
        throw OpMisMatchException(kENodeConvertSource, __LINE__);
    auto ch = [&](std::size_t i) -> const ENode* {
        if (i >= children.size() || !children[i])
            throw OpMisMatchException(kENodeConvertSource, kToLinearRefused);
        return children[i];
    };
    if (op == GeZero) return ch(0)->toLinear(context) >= 0.0;
    const ENode* a = ch(0);
    const ENode* b = ch(1);
    // A scalar constant on either side becomes the right-hand side directly, so 3 == x is stored
    // as x == 3. Otherwise, also for a vector constant, the sides are subtracted: x == y turns
    // into x - y == 0.
    if (b->isScalarConstant()) return a->toLinear(context) == b->getDouble();
    if (a->isScalarConstant()) return b->toLinear(context) == a->getDouble();
    Linear lb = b->toLinear(context);
    Linear la = a->toLinear(context);
    lb *= -1.0;
    return (la + lb) == 0.0;
}

// ---------------------------------------------------------------- labels and the objective check

std::string ENode::label() const {
    std::string s = shapeText();
    // Kinds that hold no readable name get a one-letter prefix before the shape text. Sparse
    // tensors and unknown kinds give an empty label, so messages that end with the label may stop
    // short.
    switch (kind) {
    case Number:
        return std::to_string(value) + s;
    case Slice:
        return sliceRange() ? sliceRange()->toString() : std::string();
    case ShapeLiteral:
        return s;
    case SparseTensor:
        return {};
    case DenseTensor:
        return "D" + s;
    case OpaqueLeaf:
        return "S" + s;
    case Variable:
        return name + s;
    case Operator:
        return enodeOpLabel(op) + s;
    case Function:
        return funTypeName(static_cast<unsigned>(funType)) + s;
    default:
        return {};
    }
}

bool ENode::checkScalarObjective() const {
    // The test is on the kind, not the shape, so even a one-element tensor is rejected as an
    // objective. This is the only failure reported on the console; a broken rule below just
    // returns false.
    if (kind == SparseTensor || kind == DenseTensor) {
        std::ostringstream os;
        os << "[ERROR] Objective or subexpression is a tensor (not a scalar)!\n";
        os << "  Node: " << label() << "\n";
        os << "  Shape: ";
        printShape(os);
        os << "\n";
        os << "  Values: ";
        for (double v : values()) os << v << ", ";
        os << "\n";
        os << "  The objective must be a scalar. Please check your model export or objective construction.\n";
        // A console report (standard output), written in one piece.
        util::logText(util::LogLevel::Summary, os.str());
        util::logFlush();
        return false;
    }
    return allNodesSatisfy(wellFormednessChecks());
}

// ---------------------------------------------------------------- well-formedness

bool ENode::allNodesSatisfy(const std::vector<ENodeCheck>& rules) const {
    // The set holds a shared node once, so the rules run once per node however many paths lead to
    // it. It may also hold a null pointer, which the first rule has to catch.
    std::set<const ENode*> all;
    collectNodes(all);
    for (const ENode* n : all)
        for (const ENodeCheck& r : rules)
            if (!r(n)) return false;
    return true;
}

bool isNonNull(const ENode* n) { return n != nullptr; }
bool isNotOpaqueLeaf(const ENode* n) { return n->kind != OpaqueLeaf; }

bool hasPositiveDims(const ENode* n) {
    // A node with an empty shape passes, as a scalar has no dimensions to test. A zero or a
    // negative dimension fails.
    for (int d : n->shape)
        if (d < 1) return false;
    return true;
}

// Kinds above 6 are Operator and Function, so this depends on the leaf kinds coming first in
// ENodeKind.
bool leafHasNoChildren(const ENode* n) { return n->kind > 6 || n->children.empty(); }

bool hasRequiredPayload(const ENode* n) {
    switch (n->kind) {
    case Slice:
    case SparseTensor:
    case DenseTensor:
    case OpaqueLeaf:
    case Variable:
        return n->payload != nullptr;
    case Function:
        // Among functions, only the user-defined kind carries a payload that is required.
        return n->funType != USER_UDF_PO || n->payload != nullptr;
    default:
        return true;
    }
}

bool hasValidArity(const ENode* n) {
    std::size_t c = n->children.size();
    if (n->kind == Operator) {
        switch (n->op) {
        case Group:
        case Negate:
        case Transpose:
        case SumElements:
        case GeZero:
            return c == 1;
        case Index:
        case Reshape:
        case Add:
        case Subtract:
        case Divide:
        case ElemProduct:
        case MatProduct:
        case Equal:
            return c == 2;
        case Sum:
        case DotProduct:
            return c >= 2;
        case Concat:
            return c >= 2 && !n->intParams.empty();
        default:
            return true;
        }
    }
    // The one function kind whose argument count is fixed here. For the others, the shape rules
    // further down test the count where they need it.
    if (n->kind == Function && n->funType == USER_INDICATOR_SOC) return c == 2;
    return true;
}

bool divisorNotNearZero(const ENode* n) {
    if (!n->isOp(Divide) || n->children.size() < 2 || !n->children[1] || !n->children[1]->isScalarConstant())
        return true;
    double x = n->children[1]->getDouble();
    // NaN would fail both comparisons below and be taken for a near-zero divisor, so it is let
    // through explicitly.
    if (std::isnan(x)) return true;
    // Both bounds are strict: 0.5 and -0.5 pass, while 1e-9 and 0 fail.
    return x - 1e-8 > 0 || x + 1e-8 < 0;
}

bool tensorIsRegistered(const ENode* n) {
    // entityId is -1 until a tensor is given one, and toValue uses it as the lookup key.
    return (n->kind != SparseTensor && n->kind != DenseTensor) || n->entityId >= 0;
}

bool sumForArgsSeparable(const ENode* n) {
    if (!n->isFun(USER_SUM_FOR)) return true;
    for (const ENode* c : n->children)
        if (!c || !(c->isScalarShape() || c->isSeparable())) return false;
    return true;
}

namespace {

bool scalarShape(const std::vector<int>& s) {
    // An empty shape counts as scalar, and so do {1} and {1, 1}.
    for (int d : s)
        if (d != 1) return false;
    return true;
}

bool squareOrScalar(const std::vector<int>& s) { return scalarShape(s) || (s.size() == 2 && s[0] == s[1]); }

// What the argument checks of a function node read.
struct ShapeArgs {
    // The shape members are references to locals of functionShapesConsistent, so an instance must
    // not outlive that call. With no children, c0 and cl are null and first and last refer to an
    // empty vector.
    const ENode* n;
    const std::vector<std::vector<int>>& shapes;
    const std::vector<int>& e;  // the broadcast shape, for kinds that broadcast
    const std::vector<int>& first;
    const std::vector<int>& last;
    const ENode* c0;
    const ENode* cl;

    bool inRangeShapes() const {
        // The size test must come first, since children 1 and 2 are subscripted next. Each of the
        // two bounds may be a single value or match the first argument's shape.
        if (shapes.size() < 3) return false;
        return (n->children[1]->isScalarShape() || shapes[1] == first) &&
               (n->children[2]->isScalarShape() || shapes[2] == first);
    }

    bool normShapes() const {
        // The broadcast shape is empty for kinds that do not broadcast, and then this test holds
        // by itself.
        return e.size() <= 2;
    }

    bool squareShapes() const {
        return c0 && (c0->isScalarShape() || squareOrScalar(first));
    }

    bool normBallShapes() const {
        return c0 && first.size() <= 2;
    }

    bool socShapes() const {
        // A first argument without a second axis does not fit the cone.
        if (!c0 || !cl || !cl->isScalarShape()) return false;
        if (first.size() == 2 || first.size() == 1) return true;
        return first.size() >= 2 && first[1] == 1;
    }

    bool klDivShapes() const {
        return c0 && cl && (c0->isScalarShape() || cl->isScalarShape() || first == last);
    }

    bool tv1dShapes() const {
        // Two arguments are established first, so last and cl both describe the second one. The
        // single integer parameter must be at least 1.
        return shapes.size() == 2 && first.size() == 1 && (last.size() == 1 || cl->isScalarShape()) &&
               n->intParams.size() == 1 && n->intParams[0] > 0;
    }

    bool tv2dShapes() const {
        if (shapes.size() == 1) return first.size() == 2;
        if (shapes.size() == 2) return first.size() == 2 && cl->isScalarShape();
        return false;
    }

    bool diagShapes() const {
        return c0 && (first.size() == 1 || c0->isScalarShape() || squareOrScalar(first));
    }

    bool filterShapes() const {
        if (shapes.size() < 2) return false;
        return (shapes[0].size() == 2 || n->children[0]->isScalarShape()) &&
               (shapes[1].size() == 2 || n->children[1]->isScalarShape());
    }
};

using ShapeRule = bool (ShapeArgs::*)() const;

// The argument check of each kind, indexed like the kind records; the kinds
// without one take any shapes their shape rule accepts.
constexpr std::array<ShapeRule, kFunKindCount> makeShapeRules() {
    // Value-initialised, so a kind not listed below keeps a null pointer, which the caller reads
    // as having no check. Assigning by enumerator keeps the table right if the kinds are
    // reordered.
    std::array<ShapeRule, kFunKindCount> r{};
    r[USER_IN_RANGE] = &ShapeArgs::inRangeShapes;
    r[USER_NORM] = &ShapeArgs::normShapes;
    r[USER_INDICATOR_PSD] = &ShapeArgs::squareShapes;
    r[USER_TRACE] = &ShapeArgs::squareShapes;
    r[USER_LOG_DET] = &ShapeArgs::squareShapes;
    r[USER_INDICATOR_NORM] = &ShapeArgs::normBallShapes;
    r[USER_INDICATOR_SOC] = &ShapeArgs::socShapes;
    r[USER_KL_DIV] = &ShapeArgs::klDivShapes;
    r[USER_TV1D] = &ShapeArgs::tv1dShapes;
    r[USER_TV2D] = &ShapeArgs::tv2dShapes;
    r[USER_DIAG] = &ShapeArgs::diagShapes;
    r[USER_CONV2D_SAME] = &ShapeArgs::filterShapes;
    r[USER_CONV2D_VALID] = &ShapeArgs::filterShapes;
    r[USER_CONV2D_FULL] = &ShapeArgs::filterShapes;
    r[USER_CORR2D_SAME] = &ShapeArgs::filterShapes;
    r[USER_CORR2D_VALID] = &ShapeArgs::filterShapes;
    r[USER_CORR2D_FULL] = &ShapeArgs::filterShapes;
    return r;
}

// Evaluated at compile time, so an enumerator outside the table stops the build instead of writing
// past the array.
constexpr std::array<ShapeRule, kFunKindCount> kShapeRules = makeShapeRules();

bool functionShapesConsistent(const ENode* n) {
    int t = n->funType;
    // Types beyond the table are accepted without a check, which also keeps the subscript below in
    // range. Negative types get a null rule further down.
    if (t >= static_cast<int>(kFunKindCount)) return true;
    std::vector<std::vector<int>> shapes;
    for (const ENode* c : n->children) {
        if (!c) return false;
        shapes.push_back(c->shape);
    }
    const FunKindRecord* rec = findFunKind(t);
    const bool broadcastSet =
        rec && (rec->shape == FunShapeRule::Elementwise || rec->shape == FunShapeRule::BroadcastScalar);
    std::vector<int> e;
    if (broadcastSet) {
        // Compatibility is settled before the common shape is computed, so broadcastShape is asked
        // only about shapes that fit together.
        if (!areBroadcastCompatible(shapes)) return false;
        e = broadcastShape(shapes);
    }
    // A named empty vector, so that first and last have something to refer to when there are no
    // children.
    const std::vector<int> none;
    const std::vector<int>& first = shapes.empty() ? none : shapes.front();
    const std::vector<int>& last = shapes.empty() ? none : shapes.back();
    const ENode* c0 = n->children.empty() ? nullptr : n->children.front();
    const ENode* cl = n->children.empty() ? nullptr : n->children.back();
    const ShapeRule rule = t >= 0 ? kShapeRules[static_cast<std::size_t>(t)] : nullptr;
    return !rule || (ShapeArgs{n, shapes, e, first, last, c0, cl}.*rule)();
}

}  // namespace

bool shapesConsistent(const ENode* n) {
    if (n->kind == Function) return functionShapesConsistent(n);
    // Operators with a single child pass here unchecked, and the switch can then rely on at least
    // two children.
    if (n->kind != Operator || n->children.size() < 2) return true;
    for (const ENode* c : n->children)
        if (!c) return false;
    switch (n->op) {
    case Add:
    case Subtract:
    case Sum:
    case ElemProduct:
    case DotProduct: {
        std::vector<const std::vector<int>*> s;
        for (const ENode* c : n->children)
            if (!c->shape.empty()) s.push_back(&c->shape);
        // Empty shapes were left out above, so a product such as 2 * x has one shape left and
        // passes without its own shape being compared.
        if (s.size() <= 1) return true;
        // Folds the shapes from left to right and tests each against the result so far, because
        // shapes that fit pairwise must also fit together. The node's stored shape has to equal
        // the final one.
        std::vector<int> run = *s[0];
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (!isBroadcastCompatible(run, *s[i])) return false;
            run = broadcastShapePair(run, *s[i]);
        }
        return n->shape == run;
    }
    case Divide:
        // Only the divisor may be scalar: the quotient keeps the numerator's shape exactly, with
        // no broadcasting.
        return n->children[1]->isScalarShape() && n->shape == n->children[0]->shape;
    case MatProduct:
        return isMatmulCompatible(n->children[0]->shape, n->children[1]->shape) &&
               n->shape == matmulShape(n->children[0]->shape, n->children[1]->shape);
    default:
        return true;
    }
}

bool reshapeConsistent(const ENode* n) {
    if (!n->isOp(Reshape)) return true;
    if (n->children.size() < 2 || !n->children[0] || !n->children[1]) return false;
    // {2, 6} to {3, 4} passes with 12 elements on both sides. The node must also carry the
    // literal's shape, because reshapeForm builds from the literal while parent nodes read the
    // node.
    return shapeElementCount(n->children[0]->shape) == shapeElementCount(n->children[1]->shape) &&
           n->shape == n->children[1]->shape;
}

std::vector<ENodeCheck> wellFormednessChecks() {
    // isNonNull has to stay first: the rules run in this order for each node and stop at the first
    // failure, and the others dereference the pointer. A parent may be visited before its null
    // child, which is why several rules test their children for null as well.
    return {isNonNull,          isNotOpaqueLeaf,      hasPositiveDims,    leafHasNoChildren,
            hasRequiredPayload, hasValidArity,        divisorNotNearZero, tensorIsRegistered,
            sumForArgsSeparable, shapesConsistent,    reshapeConsistent};
}

}  // namespace zq
