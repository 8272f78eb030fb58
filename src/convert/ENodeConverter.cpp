/*
 * Turns one function node of an expression tree into solver terms, and holds the form and scaling
 * steps the builders share. A factory picks the converter for a kind; its convert() makes linear
 * forms from the node's children, validates them, swaps composite arguments for auxiliary
 * variables, runs the builder and multiplies in the weight and scale. Builders report refusal
 * through a null function plus a stored reason, which convert() turns into the failure text. The
 * model and the id counter are passed through by reference, so variables added before a late
 * failure remain.
 */
#include "convert/ENodeConverter.h"

#include <array>
#include <cmath>
#include <sstream>
#include <utility>

#include "convert/Builders.h"
#include "vars/FunctionNames.h"
#include "matrix/ValueAlgebra.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "tree/ENode.h"
#include "util/MyException.h"
#include "util/FunctionKinds.h"

namespace zq {

namespace {

constexpr const char* kENodeConverterSource = "ENodeConverter";
constexpr int kUnsupportedKindLine = 2086;

template <unsigned N>
std::shared_ptr<ENodeConverterAble> make() {
    return std::make_shared<ENodeConverter<N>>();
}

using Maker = std::shared_ptr<ENodeConverterAble> (*)();

template <std::size_t... N>
constexpr std::array<Maker, sizeof...(N)> makers(std::index_sequence<N...>) {
    // Position N holds make<N>, which is what lets a kind be used directly as the index.
    return {&make<static_cast<unsigned>(N)>...};
}

// Indexed by kind; called only for the kinds whose record says converted.
constexpr std::array<Maker, kFunKindCount> kMakers =
    makers(std::make_index_sequence<kFunKindCount>{});

std::string kindLabel(unsigned kind) {
    std::ostringstream os;
    os << "function \"" << funTypeName(kind) << "\" (kind " << kind << ")";
    return os.str();
}

}  // namespace

std::shared_ptr<ENodeConverterAble> makeENodeConverter(unsigned kind) {
    const FunKindRecord* r = findFunKind(kind);
    // The record test comes first because it keeps a code outside the table from indexing kMakers.
    if (r && r->converted) return kMakers[kind]();
    throw CPythonGetError(kENodeConverterSource, kUnsupportedKindLine,
                          kindLabel(kind) + " cannot be converted into solver terms");
}

BuildResult ENodeConverterCore::refuse(const std::string& reason) {
    buildRefusal_ = reason;
    // The null entry is what signals failure; an empty list would count as a successful term made
    // of its constant alone.
    return {{nullptr}, 0.0};
}

bool ENodeConverterCore::convert(bool isSum, double w, std::shared_ptr<Value> s, const ENode* n,
                                 const SliceRange& range, RawModel& model, std::int64_t& nextId) {
    // Everything from an earlier call is cleared, so a reused converter cannot carry over old
    // results or an old refusal reason.
    node = nullptr;
    scale.reset();
    weight = 1.0;
    args.clear();
    results.clear();
    succeeded = false;
    constant = 0.0;
    failure.clear();
    buildRefusal_.clear();

    is_sum = isSum;
    weight = w;
    node = n;
    scale = std::move(s);

    if (node != nullptr)
        for (const ENode* child : node->children) args.push_back(child->toLinear(range));

    std::string reason;
    if (!validate(&reason)) {
        failure = kindLabel(kind_) + " cannot be converted: " + reason;
        return false;
    }

    // These two kinds get their arguments as built; the cone builder inspects the rows and matrix
    // factors itself and adds variables only where it needs them.
    if (kind_ != USER_GQUAD && kind_ != USER_INDICATOR_SOC)
        for (Linear& a : args)
            if (!isPlainArgument(a)) a = substituteNewVar(a, model, nextId);

    Builder build = builderOf(kind_);
    BuildResult built = build != nullptr ? build(*this, model, nextId) : refuse("no builder for this kind yet");

    // Success is assumed until a null turns up, so a builder that returns no functions still
    // succeeds with just a constant.
    succeeded = true;
    for (auto& f : built.first) {
        if (!f) {
            succeeded = false;
            failure = kindLabel(kind_) + " cannot be converted: " +
                      (buildRefusal_.empty() ? std::string("no function could be built") : buildRefusal_);
            return false;
        }
        if (!(weight == 1.0)) applyWeight(*f, weight);
        if (scale)
            if (auto* b = f->asBatchScalar()) applyScale(*b, scale);
        results.push_back(std::move(f));
    }
    // Builders work at weight 1: a constant argument 3 squared gives 9, and weight 2 makes it 18.
    constant = built.second * weight;
    return succeeded;
}

std::exception_ptr conversionFailureError(const ENodeConverterAble& converter) {
    std::string text = converter.failure.empty() ? std::string("a function term could not be converted")
                                                 : converter.failure;
    return std::make_exception_ptr(ObjNotScalarError("ASTToRawModel", 958, std::move(text)));
}

// ---- shared steps -------------------------------------------------------------

bool isScaledVar(const Linear& form) {
    // A zero coefficient passes this test, so callers that divide by it must check it themselves.
    if (form.constant != 0.0 || form.terms.size() != 1) return false;
    const LinTerm& t = form.terms[0];
    return t.hasVar() && !t.left && !t.right && t.leftOp == TermOp::MatrixProduct && t.isLeftProductForm();
}

bool isPlainArgument(const Linear& form) {
    if (form.vars().size() > 1) return false;
    // Constant terms (a matrix offset) may carry factors; variable terms may not.
    for (const LinTerm& t : form.terms)
        if (t.hasVar() && (t.left || t.right)) return false;
    return true;
}

Linear substituteNewVar(const Linear& form, RawModel& model, std::int64_t& nextId) {
    if (!form.hasVarTerm() || isScaledVar(form)) return form;
    Linear copy = form;
    for (LinTerm& t : copy.terms) {
        if (t.structureKind() != TermKind::TwoSided) continue;
        // L * x * R is split in two: u takes the left part with the coefficient, then the term
        // becomes u * R with coefficient 1. The right factor and its operator must be saved before
        // they are cleared. With nextId 7 and one such term, u takes 7, w takes 8 and 9 is left.
        ValuePtr right = std::move(t.right);
        const TermOp rightOp = t.rightOp;
        t.right.reset();
        t.rightOp = TermOp::MatrixProduct;
        Linear single;
        single.terms.push_back(t);
        Var u = model.newVarForLinear(single, nextId);
        ++nextId;
        t = LinTerm(nullptr, TermOp::MatrixProduct, u, rightOp, std::move(right), 1.0);
    }
    Var w = model.newVarForLinear(copy, nextId);
    ++nextId;
    return Linear(w);
}

std::vector<double> valuesOverVar(const Var& x, const ValuePtr& value) {
    if (!x.hasView()) return {};
    const int rows = x.rows();
    const int cols = x.cols();
    std::vector<double> out(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    const int vr = value->rows;
    const int vc = value->cols;
    const long count = static_cast<long>(vr) * vc;
    if (count == static_cast<long>(out.size())) {
        // Equal counts pair by column-major position, whatever the shapes: for a 2 x 3 value over
        // a 3 x 2 variable, k = 2 reads entry (0, 1) and fills element (2, 0).
        for (long k = 0; k < count; ++k) out[k] = value->getBroadcast(static_cast<int>(k % vr), static_cast<int>(k / vr));
        return out;
    }
    // The size test comes first to keep the remainders from dividing by zero.
    if (vr <= 0 || vc <= 0 || rows % vr != 0 || cols % vc != 0)
        throw DimConsistentException(kENodeConverterSource, __LINE__,
                                     "a value cannot be laid over the variable's shape");
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j)
            out[static_cast<std::size_t>(i) * rows + j] = value->getBroadcast(j % vr, i % vc);
    return out;
}

void setMainVar(ProximalFunction& f, const Var& x) {
    if (f.vars.empty())
        f.vars.push_back(x);
    else
        f.vars[0] = x;
    // Runs after the variable is in place, since preparation may depend on it.
    f.prepare();
}

void applyScale(BatchScalarProxFun& f, const ValuePtr& s) {
    if (!s) return;
    if (s->numeric && s->rows == 1 && s->cols == 1)
        f.weight *= s->getBroadcast(0, 0);
    else
        // The function reads its argument's entries as one column (column-major).
        f.scaleCoef(s->cols > 1 ? vec(s) : s);
}

void applyWeight(ProximalFunction& f, double w) {
    auto* b = f.asBasicPFun();
    if (b == nullptr) {
        f.weight *= w;
        return;
    }
    // Uses w * max(0, t) = -w * min(-t, 0), so the coefficient's factor stays positive: with w =
    // -2 and t = 3 both sides are -6. Negating t means negating both scale and shift.
    if (w < 0.0 && (b->kind == PFUN_MAX_POS0 || b->kind == PFUN_MIN_NEG0)) {
        b->kind = b->kind == PFUN_MAX_POS0 ? PFUN_MIN_NEG0 : PFUN_MAX_POS0;
        b->setScale(constantTimes(ValuePtr(b->a), -1.0));
        b->setShift(constantTimes(ValuePtr(b->b), -1.0));
        b->setCoef(constantTimes(ValuePtr(b->c), -w));
        return;
    }
    b->setCoef(constantTimes(ValuePtr(b->c), w));
}

}  // namespace zq
