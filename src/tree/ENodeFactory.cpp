// Node factories, shape inference, tensor constants, single-variable forms
// and the walks.
#include <algorithm>

#include "admm.h"
#include "expr/MatrixShape.h"
#include "expr/TensorShape.h"
#include "tree/ENode.h"
#include "tree/ModelMirror.h"
#include "util/FunctionKinds.h"

namespace zq {

namespace {
// Builds expression nodes and derives shapes and single-variable forms from them. Nodes come from
// newNode, which gives the id and records them in the manager; the factories then set the operator
// or function, attach children and infer the shape from the children's shapes, so trees are built
// from the leaves up. Tensor constants are also registered through the admm C interface and
// mirrored in model when there is one. The form functions read a finished tree as coefficients,
// variable and offset, and the walks go through it with an explicit stack.
constexpr const char* kENodeFactorySource = "ENode";
}

// ---------------------------------------------------------------- factories

ENode* ENodeManager::newNode(int kind) {
    auto* n = new ENode();
    n->manager = this;
    // Ids rise by one per node. ENode::dump sorts and numbers by them, so two nodes of one tree
    // must not share an id.
    n->id = nextId++;
    n->kind = kind;
    nodes.push_back(n);
    return n;
}

ENode* ENodeManager::newSumNode() {
    ENode* n = newNode(Operator);
    n->op = Sum;
    return n;
}

ENode* ENodeManager::newConstant(double x) {
    ENode* n = newNode(Number);
    n->value = x;
    return n;
}

// Takes the strings and dimensions out of the header and then clears them, since a moved-from
// string or vector has unspecified contents. The caller must not expect name or shape to survive
// the call.
ENode* ENodeManager::newNodeFromHeader(ENodeHeader&& header) {
    ENode* n = newNode(header.kind);
    n->tag = header.tag;
    n->property = header.property;
    n->name = std::move(header.name);
    n->shape = std::move(header.shape);
    header.name.clear();
    header.shape.clear();
    return n;
}

ENode* ENodeManager::newLeaf(ENodeHeader&& header, void* payload) {
    ENode* n = newNodeFromHeader(std::move(header));
    n->payload = payload;
    return n;
}

namespace {
// Appends the children one at a time and infers the shape after each. The operator or function
// type must be set before the call, because inferShape chooses its rule by it. Two-operand rules
// do nothing until the second child is there.
ENode* withChildren(ENode* n, std::initializer_list<ENode*> list) {
    for (ENode* c : list) {
        n->children.push_back(c);
        n->refreshTree();
    }
    return n;
}
}  // namespace

ENode* ENodeManager::newSub(ENode* a, ENode* b) {
    ENode* n = newNode(Operator);
    n->op = Subtract;
    return withChildren(n, {a, b});
}

ENode* ENodeManager::newNeg(ENode* a) {
    ENode* n = newNode(Operator);
    n->op = Negate;
    n->shape = a->shape;
    return withChildren(n, {a});
}

ENode* ENodeManager::newTranspose(ENode* a) {
    ENode* n = newNode(Operator);
    n->op = Transpose;
    return withChildren(n, {a});
}

// A scalar operand turns the product into a DotProduct, whose shape is broadcast; otherwise it is
// a MatProduct with the matrix rule. The choice uses the shapes as they are now, so both operands
// must be non-null and already have their shapes.
ENode* ENodeManager::newMul(ENode* a, ENode* b) {
    ENode* n = newNode(Operator);
    n->op = (a->isScalarShape() || b->isScalarShape()) ? DotProduct : MatProduct;
    return withChildren(n, {a, b});
}

ENode* ENodeManager::newSumOfElements(ENode* a) {
    ENode* n = newNode(Operator);
    n->op = SumElements;
    return withChildren(n, {a});
}

ENode* ENodeManager::newGeZero(ENode* a) {
    ENode* n = newNode(Operator);
    n->op = GeZero;
    return withChildren(n, {a});
}

ENode* ENodeManager::newGeConst(ENode* a, double c) {
    // a - c >= 0 over a new sum: a itself may be shared by other trees, so it
    // is never changed; a scalar constant among a's terms is folded into a
    // new number in the copy of the term list.
    ENode* r = newNode(Operator);
    r->op = GeZero;
    std::vector<ENode*> terms;
    bool folded = false;
    // Only the first scalar constant is folded. For a = x + 3 and c = 5 the terms x, 3 become x,
    // -2.
    if (a->isOp(Add) || a->isOp(Sum)) {
        terms = a->children;
        for (ENode*& t : terms) {
            if (t && t->isScalarConstant()) {
                t = newConstant(t->getDouble() - c);
                folded = true;
                break;
            }
        }
    } else {
        // Anything but a sum becomes a single term, so x * y with c = 2 gives the terms x * y and
        // -2.
        terms = {a};
    }
    if (!folded) terms.push_back(newConstant(-c));
    ENode* s = newSumOf(terms);
    r->children.push_back(s);
    r->refreshTree();
    return r;
}

// p travels as an integer parameter and not as a child, so shape inference sees only a.
ENode* ENodeManager::newNorm(ENode* a, int p) {
    ENode* n = newNode(Function);
    n->funType = USER_NORM;
    n->intParams = {p};
    return withChildren(n, {a});
}

ENode* ENodeManager::newDotProd(ENode* a, ENode* b) {
    ENode* n = newNode(Operator);
    n->op = DotProduct;
    return withChildren(n, {a, b});
}

ENode* ENodeManager::newDotProdOf(const std::vector<ENode*>& list) {
    ENode* n = newNode(Operator);
    n->op = DotProduct;
    n->children = list;
    n->refreshTree();
    return n;
}

ENode* ENodeManager::newSumOf(const std::vector<ENode*>& list) {
    ENode* n = newSumNode();
    n->children = list;
    n->refreshTree();
    return n;
}

// Calls inferShape and not refreshTree, so the shapes of a and b are used as they stand and are
// not worked out again.
ENode* ENodeManager::newEqual(ENode* a, ENode* b) {
    ENode* n = newNode(Operator);
    n->op = Equal;
    n->children = {a, b};
    n->inferShape();
    return n;
}

ENode* ENodeManager::newOperator(int op, const std::vector<ENode*>& list) {
    ENode* n = newNode(Operator);
    n->op = op;
    n->children = list;
    n->refreshTree();
    return n;
}

ENode* ENodeManager::newFunction(int funType, const std::vector<ENode*>& list) {
    ENode* n = newNode(Function);
    n->funType = funType;
    n->children = list;
    n->refreshTree();
    return n;
}

// The node points to a heap copy of var that is recorded in vars, so the caller's object may go
// away afterwards.
ENode* ENodeManager::newVarNode(ENodeHeader&& header, const Var& var) {
    ENode* n = newNodeFromHeader(std::move(header));
    auto* v = new Var(var);
    vars.push_back(v);
    n->payload = v;
    return n;
}

ENode* ENodeManager::newSliceNode(const SliceRange& range) {
    ENode* n = newNode(Slice);
    auto* s = new SliceRange(range);
    sliceRanges.push_back(s);
    n->payload = s;
    return n;
}

// ---------------------------------------------------------------- tensor constants

void ENodeManager::registerDenseData(ENode* node, const std::vector<double>& values,
                                     const std::vector<int>& shape) {
    // Surplus values are accepted, but too few are refused before the C interface reads the
    // buffer, which would run past its end.
    std::uint64_t count = shapeElementCount(shape);
    if (values.size() < count)
        throw OpMisMatchException(kENodeFactorySource, __LINE__, "too few values for the shape");
    SdkTensor* t = nullptr;
    int rank = static_cast<int>(shape.size());
    if (admm_create_dense(&t, rank, shape.data(), values.data()) != 0 || !t)
        throw CPythonGetError(kENodeFactorySource, __LINE__);
    int index = -1;
    // The data goes in twice: t becomes the node's payload, while this call registers the values
    // under handle and yields the index. If it fails, t must be destroyed here because no node
    // holds it yet. The node is changed only after both calls succeed.
    if (admm_add_dense(handle, rank, shape.data(), values.data(), &index) != 0 || index < 0) {
        admm_destroy_tensor(t);
        throw CPythonGetError(kENodeFactorySource, __LINE__);
    }
    node->kind = DenseTensor;
    node->property = NONE;
    node->payload = t;
    node->shape = shape;
    node->entityId = index;
    if (model) {
        EntityEntry e;
        e.tag = index;
        e.kind = DenseTensor;
        e.name = "DenseTensor_" + std::to_string(index);
        e.property = 0;
        e.shape = shape;
        // The model entry and the node's payload point to the same tensor, not to two copies.
        e.tensor = t;
        e.created = true;
        model->setDenseEntry(std::move(e));
    }
}

// An empty shape means a scalar, which becomes a plain Number node from the first value and
// registers no tensor.
ENode* ENodeManager::newDenseConstant(const std::vector<double>& values, const std::vector<int>& shape) {
    if (shape.empty()) {
        if (values.empty())
            throw OpMisMatchException(kENodeFactorySource, __LINE__,
                                      "no value for a scalar constant");
        return newConstant(values[0]);
    }
    ENode* n = newNode(DenseTensor);
    registerDenseData(n, values, shape);
    return n;
}

ENode* ENodeManager::newDiagConstant(const std::vector<double>& diagonal) {
    std::size_t n = diagonal.size();
    if (n == 0) throw OpMisMatchException(kENodeFactorySource, __LINE__, "empty diagonal");
    std::vector<double> v(n * n, 0.0);
    // Element (i, i) of an n by n matrix sits at i * n + i, so for n = 3 the diagonal fills
    // positions 0, 4 and 8.
    for (std::size_t i = 0; i < n; ++i) v[i * n + i] = diagonal[i];
    ENode* node = newDenseConstant(v, {static_cast<int>(n), static_cast<int>(n)});
    // Has to come after newDenseConstant, since registerDenseData resets the property to NONE.
    node->property = DIAG;
    return node;
}

// Copies the values of a dense tensor into a newly registered one with the given shape. Only the
// element counts must agree, so a 2 by 3 tensor can be taken over as a vector of 6.
ENode* ENodeManager::newTensorLike(SdkTensor* tensor, const std::vector<int>& shape) {
    std::uint64_t count = shapeElementCount(shape);
    int rank = 0;
    std::vector<int> dims(8);
    if (!tensor || admm_tensor_is_dense(tensor) != 1 || admm_tensor_get_shape(tensor, &rank, nullptr) != 0)
        throw CPythonGetError(kENodeFactorySource, __LINE__);
    // The first shape query passed null to learn the rank alone; dims needs that size before the
    // second query fills it.
    dims.assign(static_cast<std::size_t>(rank), 0);
    admm_tensor_get_shape(tensor, &rank, dims.data());
    if (shapeElementCount(dims) != count) throw CPythonGetError(kENodeFactorySource, __LINE__);
    std::vector<double> buf(count, 0.0);
    if (admm_tensor_get_dense(tensor, buf.data()) != 0)
        throw CPythonGetError(kENodeFactorySource, __LINE__);
    ENode* n = newNode(DenseTensor);
    registerDenseData(n, buf, shape);
    return n;
}

ENode* ENodeManager::newNamedVariable(const std::string& name) {
    Memory mem(name, 1);
    auto* v = new Var(mem);
    vars.push_back(v);
    ENode* n = newNode(Variable);
    n->name = name;
    n->payload = v;
    return n;
}

// Replaces the node's payload pointer with a recorded copy of info. The kind of the node is left
// as it is.
void ENodeManager::attachUdfInfo(ENode* node, const UdfInfo& info) {
    auto* u = new UdfInfo(info);
    udfInfos.push_back(u);
    node->payload = u;
}

// Turns this node into a shallow copy of o: the children and the payload are shared pointers to
// the same objects, not clones. The id is left out, so the node keeps its own identity in the tree
// and in dumps.
void ENode::assign(const ENode* o) {
    if (o == this) return;
    manager = o->manager;
    tag = o->tag;
    kind = o->kind;
    property = o->property;
    name = o->name;
    shape = o->shape;
    op = o->op;
    funType = o->funType;
    value = o->value;
    children = o->children;
    payload = o->payload;
    intParams = o->intParams;
    strParams = o->strParams;
    entityId = o->entityId;
}

// ---------------------------------------------------------------- shape inference

namespace {


void concatShape(ENode* n) {
    if (n->children.empty() || !n->children[0]) return;
    // Without a parameter the children are joined along axis 0; a negative axis leaves the shape
    // as it was.
    int a = n->intParams.empty() ? 0 : n->intParams[0];
    if (a < 0) return;
    std::size_t axis = static_cast<std::size_t>(a);
    n->shape = n->children[0]->shape;
    int total = 0;
    for (const ENode* c : n->children) {
        if (!c) continue;
        // The first child of the highest rank supplies the other dimensions. Joining {2, 3} and
        // {4, 3} along axis 0 totals 6 and gives {6, 3}.
        if (n->shape.size() < c->shape.size()) n->shape = c->shape;
        total += axis < c->shape.size() ? c->shape[axis] : 1;
    }
    if (axis < n->shape.size()) {
        n->shape[axis] = total;
    } else if (total > 1) {
        // Missing axes count as 1, the size of a child without that axis.
        n->shape.resize(axis + 1, 1);
        // Reached when the axis lies beyond every child: two vectors {3} joined along axis 1 total
        // 2 and give {3, 2}.
        n->shape[axis] = total;
    }
}

}  // namespace

// Works out the shape of this node alone from the current shapes of its children. Where an operand
// is missing or no rule applies, the existing shape mostly stays, so a shape set earlier by a
// header can survive.
void ENode::inferShape() {
    auto ch = [&](std::size_t i) -> const ENode* { return i < children.size() ? children[i] : nullptr; };
    if (kind == Operator) {
        switch (op) {
        case Group:
        case Negate:
        case GeZero:
            if (ch(0)) shape = ch(0)->shape;
            break;
        case Transpose:
            if (ch(0)) setTransposeShape(ch(0));
            break;
        case Index:
            // A slice that reaches past an axis keeps the shape the model gave
            // the node (the C interface clamps such stops); converting it throws.
            if (ch(0) && children.back() && children.back()->sliceRange() &&
                children.back()->sliceRange()->checkAgainstShape(ch(0)->shape))
                shape = broadcastSliceShape(ch(0)->shape, *children.back()->sliceRange());
            break;
        case Concat:
            concatShape(this);
            break;
        case Reshape:
            // The last child acts as the template: its shape is the target, and the first child's
            // shape is not consulted.
            if (!children.empty() && children.back()) shape = children.back()->shape;
            break;
        case Add:
        case Subtract:
        case Sum:
        case ElemProduct:
        case DotProduct:
            if (children.size() >= 2) {
                std::vector<int> s = ch(0) ? ch(0)->shape : std::vector<int>{};
                // Broadcasting runs pairwise from left to right, skipping null children; a null
                // first child starts it off as a scalar.
                for (std::size_t i = 1; i < children.size(); ++i)
                    if (children[i]) s = broadcastShapePair(s, children[i]->shape);
                shape = std::move(s);
            }
            break;
        case Divide:
            if (children.size() == 2 && ch(0)) shape = ch(0)->shape;
            break;
        case MatProduct:
            if (children.size() == 2 && ch(0) && ch(1)) setProductShape(ch(0), ch(1));
            break;
        case SumElements:
            shape.clear();
            break;
        case Equal:
            // A scalar left side is compared with every element of the right side, so the right
            // side then gives the shape.
            if (children.size() == 2 && ch(0) && ch(1)) shape = ch(0)->isScalarShape() ? ch(1)->shape : ch(0)->shape;
            break;
        default:
            break;
        }
        return;
    }
    if (kind != Function) return;
    const FunKindRecord* rec = findFunKind(funType);
    if (!rec) return;
    const FunShapeRule rule = rec->shape;
    if (rule == FunShapeRule::Elementwise || rule == FunShapeRule::BroadcastScalar) {
        std::vector<std::vector<int>> shapes;
        for (const ENode* c : children)
            if (c) shapes.push_back(c->shape);
        std::vector<int> b = broadcastShape(shapes);
        // BroadcastScalar goes through the same broadcast but does not use the result; its shape
        // is cleared in the switch below.
        if (rule == FunShapeRule::Elementwise) {
            shape = std::move(b);
            return;
        }
    }
    switch (rule) {
    case FunShapeRule::SameAsFirst:
        if (ch(0)) shape = ch(0)->shape;
        break;
    case FunShapeRule::BroadcastScalar:
    case FunShapeRule::Scalar:
        shape.clear();
        break;
    case FunShapeRule::Diag:
        setDiagShape();
        break;
    case FunShapeRule::ConvSame:
        if (children.size() == 2 && ch(0)) shape = ch(0)->shape;
        break;
    case FunShapeRule::ConvValid: {
        // A kernel larger than the input: the model's shape stays (its rule
        // differs from X - K + 1 there); converting such a node throws.
        std::vector<int> given = shape;
        // This call overwrites shape, hence the copy taken before it. A 3 by 3 input with a 5 by 5
        // kernel gives 3 - 5 + 1 = -1, and the copy is put back unless it was empty.
        setValidConvShape();
        if (shape.size() != 2 || shape[0] < 1 || shape[1] < 1) {
            const ENode* x = ch(0);
            const ENode* k = children.empty() ? nullptr : children.back();
            bool larger = x && k && x->shape.size() >= 2 && k->shape.size() >= 2 &&
                          (k->shape[0] > x->shape[0] || k->shape[1] > x->shape[1]);
            if (larger && !given.empty()) shape = std::move(given);
        }
        break;
    }
    default:
        break;
    }
}

// Goes one level down only: each child is inferred from its own children's present shapes, then
// this node. Changes deeper in the tree do not reach it unless the levels between are refreshed
// first.
void ENode::refreshTree() {
    for (ENode* c : children)
        if (c) c->inferShape();
    inferShape();
}

// Shapes are refreshed only for the operators listed here. After a change under another one, such
// as MatProduct, the caller has to run the inference itself.
void ENode::setChildren(std::vector<ENode*>&& list) {
    children = std::move(list);
    if (op == Add || op == Subtract || op == Sum || op == ElemProduct || op == DotProduct || op == SumElements)
        refreshTree();
}

// ---------------------------------------------------------------- single-variable forms

namespace {

bool isDenseOrScalarConstLocal(const ENode* n) { return n && (n->kind == DenseTensor || n->isScalarConstant()); }

// Yields one value for a scalar constant, which users of the result take as applying to all
// elements, and otherwise the node's values in the order of valuesTransposed.
std::vector<double> elementValues(const ENode* c) {
    if (c->isScalarConstant()) return {c->getDouble()};
    return c->valuesTransposed();
}

}  // namespace

// Reads the node as coefficients times one variable. Empty coefs mean that the node does not have
// this form. singleVarAffineOf asks isScaledVariable before it calls this.
ScaledVar ENode::scaledVarOf() const {
    ScaledVar r;
    if (kind == Variable) {
        r.coefs = {1.0};
        if (var()) r.var = *var();
        return r;
    }
    if (kind != Operator) return r;
    if ((op == ElemProduct || op == DotProduct) && children.size() == 2) {
        const ENode* a = children[0];
        const ENode* b = children[1];
        // With two factors the constant must come first and the variable second; the longer
        // products below take them in either order.
        if (!a || !b || !a->isConstant() || b->kind != Variable) return r;
        r.coefs = elementValues(a);
        if (b->var()) r.var = *b->var();
        return r;
    }
    if ((op == ElemProduct || op == DotProduct) && children.size() >= 3) {
        for (const ENode* c : children) {
            if (!c) return ScaledVar{};
            if (c->kind == Variable) {
                if (c->var()) r.var = *c->var();
            } else if (c->isConstant()) {
                if (r.coefs.empty()) {
                    r.coefs = elementValues(c);
                } else if (c->isScalarConstant()) {
                    double k = c->getDouble();
                    for (double& x : r.coefs) x *= k;
                } else {
                    std::vector<double> v = c->valuesTransposed();
                    // A lone coefficient so far is spread over the new values. In 2 * {1, 3} * x
                    // the coefs go from {2} to {2, 6}.
                    if (r.coefs.size() == 1) {
                        double k = r.coefs[0];
                        for (double& x : v) x *= k;
                        r.coefs = std::move(v);
                    } else {
                        for (std::size_t j = 0; j < r.coefs.size() && j < v.size(); ++j) r.coefs[j] *= v[j];
                    }
                }
            } else {
                return ScaledVar{};
            }
        }
        return r;
    }
    if (op == MatProduct && children.size() == 2) {
        const ENode* a = children[0];
        const ENode* b = children[1];
        // Only a scalar factor is accepted here, because a matrix product with a full matrix mixes
        // the variable's elements and has no coefficient per element.
        if (!a || !b || !a->isScalarConstant() || b->kind != Variable) return r;
        r.coefs = {a->getDouble()};
        if (b->var()) r.var = *b->var();
        return r;
    }
    if (op == Negate && !children.empty() && children[0]) {
        r = children[0]->scaledVarOf();
        for (double& x : r.coefs) x = -x;
        return r;
    }
    return r;
}

// Reads the node as coef * var + offset, with an empty result when it has no such form. For -(2x +
// 3) the Negate branch flips both parts and gives coef -2 and offset -3.
SingleVarAffine ENode::singleVarAffineOf() const {
    std::uint64_t n = shapeElementCount(shape);
    if (kind == Variable) return SingleVarAffine({1.0}, var() ? *var() : Var(), std::vector<double>(n, 0.0));
    if (kind != Operator) return {};
    if (op == Negate && !children.empty() && children[0]) {
        SingleVarAffine s = children[0]->singleVarAffineOf();
        for (double& x : s.offset) x = -x;
        for (double& x : s.coef) x = -x;
        return s;
    }
    // The constant may stand on either side of a two-term Sum. A scalar constant gives an offset
    // with a single entry, not one per element.
    if (op == Sum && children.size() == 2 && children[0] && children[1]) {
        const ENode* c = nullptr;
        const ENode* s = nullptr;
        if (isDenseOrScalarConstLocal(children[0]) && children[1]->isScaledVariable()) {
            c = children[0];
            s = children[1];
        } else if (isDenseOrScalarConstLocal(children[1]) && children[0]->isScaledVariable()) {
            c = children[1];
            s = children[0];
        }
        if (c) {
            ScaledVar sv = s->scaledVarOf();
            return SingleVarAffine(sv.coefs, sv.var, elementValues(c));
        }
    }
    if (isScaledVariable()) {
        ScaledVar sv = scaledVarOf();
        return SingleVarAffine(sv.coefs, sv.var, std::vector<double>(n, 0.0));
    }
    return {};
}

// Moves the offset across the relation and keeps the coefficients apart, without dividing by them.
// An expression 2x - 6 under the bound gives coefs {2} and values {6}.
SimpleBound ENode::boundOf() const {
    SimpleBound b;
    if (!isSimpleBound()) return b;
    SingleVarAffine s = children[0]->singleVarAffineOf();
    for (double x : s.offset) b.values.push_back(-x);
    b.var = s.var;
    b.coefs = s.coef;
    return b;
}

// Same idea for an equation, where the affine side may be left or right: 2x + 1 = 7 gives coefs
// {2} and values {7 - 1} = {6}. An empty result means that the node is not such an equation.
SimpleBound ENode::fixOf() const {
    SimpleBound b;
    if (!isSimpleEquality()) return b;
    const ENode* aff = children[0]->isSingleVarAffine() ? children[0] : children[1];
    const ENode* cst = aff == children[0] ? children[1] : children[0];
    SingleVarAffine s = aff->singleVarAffineOf();
    std::vector<double> v = elementValues(cst);
    if (v.empty()) return SimpleBound{};
    // A single constant value applies to every element of the affine side.
    for (std::size_t i = 0; i < s.offset.size(); ++i) {
        double vi = v.size() == 1 ? v[0] : (i < v.size() ? v[i] : 0.0);
        // A constant with several values but fewer than the offset cannot be matched up, so the
        // partly filled result is dropped.
        if (v.size() != 1 && i >= v.size()) return SimpleBound{};
        b.values.push_back(vi - s.offset[i]);
    }
    b.var = s.var;
    b.coefs = s.coef;
    return b;
}

// ---------------------------------------------------------------- walks

void ENode::traverse(const std::function<bool(ENode*)>& filter, const std::function<void(ENode*)>& visit,
                     const std::function<void(ENode*)>& enter, const std::function<void(ENode*)>& leave) {
    // The number beside each node is the index of the child last pushed, with -1 for a node not
    // entered yet. A node reached by several paths is visited once per path.
    std::vector<std::pair<ENode*, int>> stack{{this, -1}};
    while (!stack.empty()) {
        auto& top = stack.back();
        ENode* n = top.first;
        if (top.second == -1) {
            // A rejected node is dropped with its whole subtree and gets neither enter nor leave,
            // so those two calls stay paired.
            if (!filter(n)) {
                stack.pop_back();
                continue;
            }
            enter(n);
            visit(n);
        }
        int i = ++stack.back().second;
        if (i < static_cast<int>(n->children.size())) {
            // Null children are pushed as well, so filter must cope with null and reject it, or
            // the node would be dereferenced. The child list is read again at each step, so a
            // visit that replaces the children of n steers the walk.
            stack.push_back({n->children[i], -1});
        } else {
            leave(n);
            stack.pop_back();
        }
    }
}

void ENode::traverseWith(void* context, ENode* root, const std::function<bool(ENode*)>& filter,
                         const std::function<void(void*, ENode*)>& visit,
                         const std::function<void(void*, ENode*)>& enter,
                         const std::function<void(void*, ENode*)>& leave) {
    // The same walk as traverse from a given root, with context handed to visit, enter and leave
    // but not to filter. The root passes through filter too, so a null root is harmless if filter
    // rejects null.
    std::vector<std::pair<ENode*, int>> stack{{root, -1}};
    while (!stack.empty()) {
        ENode* n = stack.back().first;
        if (stack.back().second == -1) {
            if (!filter(n)) {
                stack.pop_back();
                continue;
            }
            enter(context, n);
            visit(context, n);
        }
        int i = ++stack.back().second;
        if (i < static_cast<int>(n->children.size())) {
            stack.push_back({n->children[i], -1});
        } else {
            // Runs after the last child has been left, or straight after visit for a node without
            // children.
            leave(context, n);
            stack.pop_back();
        }
    }
}

}  // namespace zq
