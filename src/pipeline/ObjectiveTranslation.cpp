#include "pipeline/ObjectiveTranslation.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "analysis/ASTProblem.h"
#include "analysis/ENodeTransRules.h"
#include "analysis/VarDirectory.h"
#include "vars/FunctionNames.h"
#include "expr/IdAble.h"
#include "matrix/ValueAlgebra.h"
#include "pipeline/ErrorSites.h"
#include "pipeline/ModelEntityTables.h"
#include "pipeline/ReadBack.h"
#include "prox/ProximalFunction.h"
#include "rawmodel/RawModel.h"
#include "tree/ENode.h"
#include "util/Log.h"
#include "util/MyException.h"
#include "util/RunDeadline.h"
#include "linear/Constraint.h"

namespace zq {
namespace {

// Bounds the recursion: a subtree nested deeper is kept as one term.
constexpr int kMaxSplitDepth = 10000;

// What a subtree stands for under the sums above it: itself (not summed), or
// the sum over its elements (those of one matrix `slice` of a tensor of rank
// above 2) of context .* node (no context: factor 1 everywhere).
struct Scope {
    bool summed = false;
    ValuePtr context;
    SliceRange slice;
};

// The sum of a value's entries.
double sumOfEntries(const Value& v) {
    double t = 0;
    for (int j = 0; j < v.cols; ++j)
        for (int i = 0; i < v.rows; ++i) t += v.getBroadcast(i, j);
    return t;
}

// The number of elements a term covers: the node's, or one matrix's.
std::size_t coveredCount(const ENode* n, const SliceRange& slice) {
    if (slice.empty() || n->shape.size() < 2) return elementCount(n->shape);
    return static_cast<std::size_t>(n->shape[n->shape.size() - 2]) * static_cast<std::size_t>(n->shape.back());
}

// A context of one entry is a plain factor.
void foldScalarContext(double& weight, ValuePtr& context) {
    if (context && context->numeric && context->rows == 1 && context->cols == 1) {
        weight *= context->getBroadcast(0, 0);
        context.reset();
    }
}

// The sum of a constant node's entries (of its slice), each times its
// context entry.
double constantTermValue(const ENode* n, bool summed, const ValuePtr& context, const SliceRange& slice) {
    if (summed && (context || !slice.empty())) {
        ValuePtr v = n->toValue(slice);
        return sumOfEntries(context ? *elementwiseProduct(context, v) : *v);
    }
    double total = 0;
    for (double v : n->values()) total += v;
    return total;
}

void append(ProxTerms& out, ProxTerms&& part) {
    out.functions.insert(out.functions.end(), std::make_move_iterator(part.functions.begin()),
                         std::make_move_iterator(part.functions.end()));
    out.offset += part.offset;
}

// Products whose scale became 0 carry nothing.
void appendProducts(QuadProductSum& acc, std::vector<QuadProduct>&& products, double weight) {
    for (QuadProduct& p : products) {
        p.scale *= weight;
        if (p.scale == 0.0) p.left = p.right = p.offset = Linear();
        acc.products.push_back(std::move(p));
    }
}

// The sum over the elements of A * B (or A .* B) of two affine forms: one
// row-times-column (element-times-element) product per element.
void appendElementProducts(const ENode* n, double weight, QuadProductSum& acc) {
    Linear a = nodeToLinear(n->children[0]);
    Linear b = nodeToLinear(n->children[1]);
    std::vector<QuadProduct> products;
    if (n->isOp(MatProduct)) {
        // A one-axis operand is a row on the left and a column on the right.
        if (a.cols() == 1 && b.rows() > 1) transposeTerms(a);
        if (a.cols() > 1 && b.rows() == 1) transposeTerms(b);
        const int R = a.rows(), C = b.cols();
        for (int i = 0; i < R; ++i) {
            const Linear row = Linear::rowAt(a, i);
            for (int j = 0; j < C; ++j) products.push_back(QuadProduct{1.0, row, Linear::colAt(b, j), Linear()});
        }
    } else {
        for (int j = 0; j < a.cols(); ++j)
            for (int i = 0; i < a.rows(); ++i)
                products.push_back(
                    QuadProduct{1.0, Linear::elementAt(a, i, j), Linear::elementAt(b, i, j), Linear()});
    }
    appendProducts(acc, std::move(products), weight);
}

// A square of an affine form as products of two affine forms: gquad(a) =
// a'a, square(a) of a scalar a, and under a sum the squares of a's entries
// (each times its context entry). False for anything else.
bool squareProducts(const ENode* n, bool summed, const ValuePtr& context, const SliceRange& slice, double weight,
                    QuadProductSum& acc) {
    if (!n->isFunction() || n->children.size() != 1 || !n->children[0]) return false;
    const ENode* arg = n->children[0];
    if (n->funType == USER_SUM_FOR && !summed && arg->isFun(USER_SQUARE) && arg->children.size() == 1)
        return squareProducts(arg, true, nullptr, SliceRange{}, weight, acc);
    if (!arg->isAffine() || (context && !context->numeric)) return false;
    if (n->funType == USER_GQUAD && !context) {
        Linear left = nodeToLinear(arg);
        const Linear right = left;
        if (left.rows() > 1) transposeTerms(left);
        appendProducts(acc, {QuadProduct{1.0, std::move(left), right, Linear()}}, weight);
        return true;
    }
    if (n->funType != USER_SQUARE) return false;
    if (!summed) {
        if (!arg->isScalarShape() || context) return false;
        const Linear a = nodeToLinear(arg);
        appendProducts(acc, {QuadProduct{1.0, a, a, Linear()}}, weight);
        return true;
    }
    const Linear a = arg->toLinear(slice);
    if (context && (context->rows != a.rows() || context->cols != a.cols())) return false;
    std::vector<QuadProduct> products;
    for (int j = 0; j < a.cols(); ++j)
        for (int i = 0; i < a.rows(); ++i) {
            const Linear e = Linear::elementAt(a, i, j);
            products.push_back(QuadProduct{context ? context->getBroadcast(i, j) : 1.0, e, e, Linear()});
        }
    appendProducts(acc, std::move(products), weight);
    return true;
}

// Whether a product of two non-constant affine forms occurs in the tree.
bool hasAffineProduct(const ENode* tree) {
    std::set<const ENode*> nodes;
    tree->collectNodes(nodes);
    for (const ENode* n : nodes) {
        if (!n || !(n->isOp(ElemProduct) || n->isOp(DotProduct) || n->isOp(MatProduct))) continue;
        int affine = 0;
        for (const ENode* c : n->children) {
            if (!c || c->isConstant()) continue;
            if (!c->isAffine()) {
                affine = 0;
                break;
            }
            ++affine;
        }
        if (affine >= 2) return true;
    }
    return false;
}

void walk(ENode* n, double weight, Scope scope, RawModel& model, QuadProductSum& acc, std::int64_t& counter,
          ProxTerms& out, int depth);

void walkChildren(ENode* n, double weight, const Scope& scope, RawModel& model, QuadProductSum& acc,
                  std::int64_t& counter, ProxTerms& out, int depth) {
    const std::size_t count = coveredCount(n, scope.slice);
    const auto& ch = n->children;
    // Whether c stands element for element for n under the sum.
    auto covers = [&](const ENode* c) {
        return scope.slice.empty() ? elementCount(c->shape) == count : c->shape == n->shape;
    };
    // Under a sum, the total factor of something constant across the elements.
    auto total = [&](const ValuePtr& ctx) { return ctx ? sumOfEntries(*ctx) : static_cast<double>(count); };
    auto leaf = [&] {
        append(out, translateTerm(scope.summed, scope.context, n, scope.slice, model, weight, acc, counter));
    };
    // A child that covers every element of n keeps the sum and the context; a
    // scalar child under a sum counts once per element.
    auto part = [&](ENode* c, double w) {
        if (!scope.summed || covers(c)) {
            walk(c, w, scope, model, acc, counter, out, depth + 1);
        } else if (c->isScalarShape()) {
            walk(c, w * total(scope.context), Scope{}, model, acc, counter, out, depth + 1);
        } else {
            util::logErr("***Obj is not proximal fun\n");
            throw ObjNotProximable(pipeline_error::kSummandShape,
                                   "A summand of another shape under a sum over elements is not supported: " +
                                       treeText(n));
        }
    };
    if ((n->isOp(Add) || n->isOp(Sum)) && !ch.empty()) {
        for (ENode* c : ch) part(c, weight);
        return;
    }
    if (n->isOp(Subtract) && ch.size() == 2) {
        part(ch[0], weight);
        part(ch[1], -weight);
        return;
    }
    if ((n->isOp(Negate) || n->isOp(Group)) && ch.size() == 1)
        return walk(ch[0], n->isOp(Negate) ? -weight : weight, scope, model, acc, counter, out, depth + 1);
    if (n->isOp(SumElements) && ch.size() == 1) {
        // An outer context of more than one entry cannot reach a scalar node.
        if (scope.context) return leaf();
        for (const SliceRange& s : matrixSliceRanges(ch[0]->shape))
            walk(ch[0], weight, Scope{true, nullptr, s}, model, acc, counter, out, depth + 1);
        return;
    }
    if ((n->isOp(ElemProduct) || n->isOp(MatProduct) || n->isOp(DotProduct)) && ch.size() >= 2) {
        // All factors but one constant: scalar ones scale the weight; under a
        // sum elementwise tensor ones join the context.
        int varying = -1;
        for (std::size_t i = 0; i < ch.size(); ++i) {
            if (ch[i]->isConstant()) continue;
            if (varying >= 0) {
                // Under a plain sum, a product of two affine forms of n's
                // shape is a sum of products of their entries.
                if (scope.summed && !scope.context && scope.slice.empty() && ch.size() == 2 &&
                    (n->isOp(MatProduct) || ch[0]->shape == ch[1]->shape) && ch[0]->isAffine() &&
                    ch[1]->isAffine())
                    return appendElementProducts(n, weight, acc);
                return leaf();
            }
            varying = static_cast<int>(i);
        }
        if (varying < 0) return leaf();
        double w = weight;
        ValuePtr ctx = scope.context;
        for (std::size_t i = 0; i < ch.size(); ++i) {
            if (static_cast<int>(i) == varying) continue;
            if (ch[i]->isScalarConstant()) {
                w *= ch[i]->getDouble();
            } else if (scope.summed && !n->isOp(MatProduct) && (scope.slice.empty() || ch[i]->shape == n->shape)) {
                ValuePtr v = ch[i]->toValue(scope.slice);
                ctx = ctx ? elementwiseProduct(ctx, v) : v;
            } else {
                return leaf();
            }
        }
        ENode* f = ch[static_cast<std::size_t>(varying)];
        if (!scope.summed || covers(f))
            return walk(f, w, Scope{scope.summed, ctx, scope.slice}, model, acc, counter, out, depth + 1);
        if (f->isScalarShape()) {
            // A scalar factor broadcast over the product: the context's total.
            if (ctx && static_cast<std::size_t>(ctx->rows) * static_cast<std::size_t>(ctx->cols) != count)
                return leaf();
            return walk(f, w * total(ctx), Scope{}, model, acc, counter, out, depth + 1);
        }
        return leaf();
    }
    leaf();
}

void walk(ENode* n, double weight, Scope scope, RawModel& model, QuadProductSum& acc, std::int64_t& counter,
          ProxTerms& out, int depth) {
    if (weight == 0.0) return;
    foldScalarContext(weight, scope.context);
    // Affine, scalar quadratic and function nodes are terms of their own.
    if (depth > kMaxSplitDepth || n->isConstant() || n->isAffine() || n->isFunction() ||
        (!scope.context && n->isScalarQuadratic()))
        return append(out, translateTerm(scope.summed, scope.context, n, scope.slice, model, weight, acc, counter));
    walkChildren(n, weight, scope, model, acc, counter, out, depth);
}

// The constraint node compares this shape: its own, else its first operand's.
const std::vector<int>& constraintShape(const ENode* c) {
    if (c->shape.size() <= 2 && !c->children.empty()) return c->children[0]->shape;
    return c->shape;
}

// `what` names the row, built only when it is refused: the text of a
// constraint over large data is as large as the data.
template <class What>
void addOrFail(RawModel& model, const Constraint& row, const What& what) {
    util::checkRunDeadline(static_cast<std::size_t>(row.rows()));
    if (!model.addConstraint(row))
        throw ObjNotProximable(pipeline_error::kConstraintRefused, "The solver model refused " + what());
}

// The constraint rows in this order: every constraint node (one row block per
// matrix of a tensor of rank above 2), the bounds the analysis keeps per
// element, then the equalities that symmetric and diagonal variables imply.
void addConstraintRows(const ASTProblem& problem, RawModel& model) {
    for (ENode* c : problem.constraints)
        for (const SliceRange& slice : matrixSliceRanges(constraintShape(c)))
            addOrFail(model, c->toConstraint(slice), [c] { return "the constraint " + treeText(c); });
    addBoundConstraints(model, problem);
    if (!problem.directory) return;
    for (int property : {SYM, DIAG}) {
        for (const auto& entry : problem.directory->declarations) {
            // Plain references: a lambda below captures decl.
            const auto& index = entry.first;
            const auto& decl = entry.second;
            if (decl.property != property) continue;
            // Squareness is checked when the variables are read.
            const int n = decl.shape.empty() ? 1 : decl.shape.back();
            const Var X(problem.directory->memories.at(index),
                        RangeList{IndexRange(0, static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n))}, n, n);
            for (const Constraint& row : property == SYM ? symmetryConstraints(X) : diagonalConstraints(X))
                addOrFail(model, row, [&] { return (property == SYM ? "the symmetry of " : "the diagonal form of ") + decl.name; });
        }
    }
}

}  // namespace

ProxTerms translateTerm(bool summed, const ValuePtr& context, const ENode* node, const SliceRange& slice,
                        RawModel& model, double weight, QuadProductSum& acc, std::int64_t& counter) {
    if (!summed && !node->isScalarShape())
        throw ObjNotScalarError(pipeline_error::kTermNotScalar, "An objective term is not a scalar: " + treeText(node));
    if (node->isConstant()) return ProxTerms{{}, weight * constantTermValue(node, summed, context, slice)};
    if (node->isAffine()) {
        Linear form = node->toLinear(summed ? slice : SliceRange{});
        if (summed) {
            if (context) form.multiplyByValue(context, Elementwise);
            form = Linear::sumAll(form);
        }
        form *= weight;
        acc.linear += form;
        return ProxTerms{};
    }
    if (!context && node->isScalarQuadratic()) {
        appendProducts(acc, node->toQuadratic(), weight);
        return ProxTerms{};
    }
    // A sum of squares with a negative weight has no convex proximal step; as
    // a quadratic it takes the solver's non-convex path.
    const bool concaveSquares = weight < 0 && node->isFun(USER_GQUAD);
    if ((acc.absorbSquares || concaveSquares) && squareProducts(node, summed, context, slice, weight, acc))
        return ProxTerms{};
    for (const auto& entry : getTermTransTable())
        if (entry->isApplicable(summed, node)) return entry->apply(summed, weight, context, node, slice, model, counter);
    util::logErr("***Obj is not proximal fun\n");
    throw ObjNotProximable(pipeline_error::kTermNotProximable,
                           "Objective term is neither affine nor a function with a proximal operator: " +
                               treeText(node));
}

ProxTerms translatePlainTerm(const ENode* node, RawModel& model, QuadProductSum& acc, std::int64_t& counter,
                             double weight) {
    return translateTerm(false, nullptr, node, SliceRange{}, model, weight, acc, counter);
}

ProxTerms translateObjectiveNode(ENode* node, RawModel& model, QuadProductSum& acc, std::int64_t& counter,
                                 double weight) {
    ProxTerms out;
    walk(node, weight, Scope{}, model, acc, counter, out, 0);
    return out;
}

ProxTerms translateObjective(ENode* node, RawModel& model, QuadProductSum& acc, std::int64_t& counter,
                             double weight) {
    if (weight == 0.0 || !node) return ProxTerms{};
    return translateObjectiveNode(node, model, acc, counter, weight);
}

void addBoundConstraints(RawModel& model, const ASTProblem& problem) {
    for (const auto& entry : problem.varBounds) {
        // Plain references: a lambda below captures mem.
        const auto& mem = entry.first;
        const auto& b = entry.second;
        const std::size_t n =
            std::min<std::size_t>(b.used.size(), static_cast<std::size_t>(std::max<std::int64_t>(mem.size, 0)));
        std::size_t i = 0;
        while (i < n) {
            if (!b.used[i] || !b.isBounded(i)) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < n && b.used[j] && b.isBounded(j) && b.lower[j] == b.lower[i] && b.upper[j] == b.upper[i]) ++j;
            const Var x = i == 0 && j == static_cast<std::size_t>(mem.size) ? Var(mem) : Var(mem, RangeList{IndexRange(i, j)});
            const double lo = b.lower[i], up = b.upper[i];
            const auto what = [&mem] { return "a bound of " + mem.name(); };
            if (b.hasLower(i) && b.hasUpper(i))
                addOrFail(model, lo == up ? Constraint({LinTerm(x)}, kSenseEqual, lo) : Constraint(x, lo, up), what);
            else if (b.hasLower(i))
                addOrFail(model, Constraint({LinTerm(x)}, kSenseGreater, lo), what);
            else
                addOrFail(model, Constraint({LinTerm(x, -1.0)}, kSenseGreater, -up), what);
            i = j;
        }
    }
}

RawModel astToRawModel(const ASTProblem& problem, bool minimise) {
    RawModel model;
    model.objSense = 0;
    // Ids above every value and memory made so far are free for new variables.
    std::int64_t counter = IdAbleMixin<Value>::peekNextId();
    if (problem.objective) {
        QuadProductSum acc;
        acc.absorbSquares = hasAffineProduct(problem.objective);
        ProxTerms r = translateObjective(problem.objective, model, acc, counter, minimise ? 1.0 : -1.0);
        ProxTerms q = quadraticToTerms(acc, 1.0);
        append(r, std::move(q));
        for (const auto& f : r.functions) {
            if (!f)
                throw ObjNotScalarError(pipeline_error::kFunctionNotConverted,
                                        "An objective function could not be converted");
            if (!model.addProximalFunction(f))
                throw ObjNotProximable(pipeline_error::kTermRefused, "The solver model refused the term " + f->name());
        }
        model.objConstant = r.offset;
    }
    addConstraintRows(problem, model);
    return model;
}

}  // namespace zq
