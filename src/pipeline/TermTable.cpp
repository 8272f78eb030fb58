#include "pipeline/TermTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "analysis/ENodeTransRules.h"
#include "analysis/FunctionValue.h"
#include "convert/ENodeConverter.h"
#include "vars/FunctionNames.h"
#include "matrix/ValueAlgebra.h"
#include "pipeline/ErrorSites.h"
#include "prox/BasicPFun.h"
#include "prox/ProximalFunction.h"
#include "rawmodel/RawModel.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkTensor.h"
#include "admm.h"
#include "tree/ENode.h"
#include "util/Log.h"
#include "util/MyException.h"

namespace zq {
namespace {

// The catalogue code that evaluates a function kind over a whole constant
// argument, and the sign of the kind against it (the kind of log_det is its
// negation). Elementwise kinds are evaluated entry by entry instead.
struct CatalogueCall {
    int code;
    double sign = 1.0;
};

std::optional<CatalogueCall> catalogueCallOf(const ENode* fun) {
    switch (fun->funType) {
    case USER_NORM: {
        const int p = fun->intParams.empty() ? -1 : fun->intParams[0];
        const std::string name = fun->strParams.empty() ? std::string() : fun->strParams.back();
        if (name.empty() && p == 1) return CatalogueCall{103};
        if (name.empty() && p == 2) return CatalogueCall{104};
        if (name == "fro") return CatalogueCall{105};
        if (name == "inf") return CatalogueCall{116};
        if (name == "default") return CatalogueCall{117};
        if (name == "nuc") return CatalogueCall{121};
        return std::nullopt;
    }
    case USER_SUM_FOR: return CatalogueCall{111};
    case USER_LOG_DET: return CatalogueCall{113, -1.0};
    case USER_TRACE: return CatalogueCall{114};
    case USER_MAX: return CatalogueCall{118};
    case USER_MIN: return CatalogueCall{119};
    case USER_VAPNIK: return CatalogueCall{209};
    case USER_TV2D: return CatalogueCall{223};
    case USER_TV1D: return CatalogueCall{302};
    default: return std::nullopt;
    }
}

// The catalogue's value of a function of constants (summed over the entries
// of a batch of matrices), the one evaluation that the C interface's tensor
// functions and the folds of the model use too; nullopt when the catalogue
// refuses the arguments.
std::optional<double> catalogueValue(const ENode* fun, const CatalogueCall& call) {
    std::vector<SdkTensor> owned;
    owned.reserve(fun->children.size() + 1);
    for (const ENode* c : fun->children) owned.push_back(c->toTensor());
    if (fun->funType == USER_TV1D) {
        // The order of tv1d is kept on the node.
        const double p = fun->intParams.empty() ? 1.0 : fun->intParams[0];
        SdkTensor order(SdkDenseData::copyOf(SdkShape(), &p));
        owned.push_back(std::move(order));
    }
    std::vector<SdkTensor*> args;
    for (SdkTensor& t : owned) args.push_back(&t);
    SdkTensor result;
    if (evaluateFunction(call.code, args, result) != ADMM_OKAY) return std::nullopt;
    const double v = SdkTensor::sum(result);
    if (std::isnan(v)) return std::nullopt;
    return call.sign * v;
}

// The value of a function node over constant arguments, summed over the
// elements of its first argument (of one matrix slice, when given), each
// times its entry of `factors` when given; nullopt when it cannot be
// evaluated here, +infinity when an element lies outside the domain.
std::optional<double> constantFunctionValue(const ENode* fun, const ValuePtr& factors, const SliceRange& slice) {
    if (fun->children.empty()) return std::nullopt;
    for (const ENode* c : fun->children)
        if (!c->isConstant()) return std::nullopt;
    if (std::optional<CatalogueCall> call = catalogueCallOf(fun)) {
        // A function over whole matrices is not weighed or sliced entry by entry.
        if (factors || !slice.empty()) return std::nullopt;
        return catalogueValue(fun, *call);
    }
    std::vector<double> xs, k;
    if (!factors && slice.empty()) {
        xs = fun->children[0]->values();
    } else {
        const ValuePtr x = fun->children[0]->toValue(slice);
        if (!x || !x->numeric) return std::nullopt;
        if (factors && (!factors->numeric || factors->rows != x->rows || factors->cols != x->cols))
            return std::nullopt;
        for (int j = 0; j < x->cols; ++j)
            for (int i = 0; i < x->rows; ++i) {
                xs.push_back(x->getBroadcast(i, j));
                k.push_back(factors ? factors->getBroadcast(i, j) : 1.0);
            }
    }
    if (k.empty()) k.assign(xs.size(), 1.0);
    if (!hasFunctionValue(fun->funType)) return std::nullopt;
    double a = 0, b = 0;
    if (fun->children.size() > 1) {
        if (!fun->children[1]->isScalarConstant()) return std::nullopt;
        a = fun->children[1]->getDouble();
    }
    if (fun->children.size() > 2) {
        if (!fun->children[2]->isScalarConstant()) return std::nullopt;
        b = fun->children[2]->getDouble();
    }
    double value = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        std::optional<double> v = functionValueAt(fun->funType, xs[i], a, b);
        if (!v) return std::numeric_limits<double>::infinity();
        value += k[i] * *v;
    }
    return value;
}

// A product of two non-constant operands inside a function's argument is not
// affine; the linear forms cannot hold it, so it is refused by name.
void refuseVariableProducts(const ENode* fun) {
    std::set<const ENode*> nodes;
    for (const ENode* c : fun->children)
        if (c) c->collectNodes(nodes);
    for (const ENode* n : nodes) {
        if (!n || !(n->isOp(ElemProduct) || n->isOp(DotProduct) || n->isOp(MatProduct))) continue;
        const auto varying = std::count_if(n->children.begin(), n->children.end(),
                                           [](const ENode* c) { return c && !c->isConstant(); });
        if (varying >= 2)
            throw ObjNotProximable(pipeline_error::kTermNotProximable,
                                   "The argument of " + treeText(fun) + " is not affine: " + treeText(n) +
                                       " multiplies two non-constant expressions");
    }
}

std::shared_ptr<ProximalTransFun> getConstTrans() {
    return std::make_shared<ProximalTransFun>(
        [](bool, const ENode* n) { return n->isScalarConstant(); },
        [](bool, double weight, ValuePtr, const ENode* n, SliceRange, RawModel&, std::int64_t&) {
            return ProxTerms{{}, weight * n->getDouble()};
        });
}

std::shared_ptr<ProximalTransFun> getLinearTrans() {
    return std::make_shared<ProximalTransFun>(
        [](bool, const ENode* n) { return n->isAffine(); },
        [](bool, double weight, ValuePtr context, const ENode* n, const SliceRange& slice, RawModel&,
           std::int64_t&) {
            Linear L = n->toLinear(slice);
            L *= weight;
            if (context) L.multiplyByValue(context, Elementwise);
            return linearToIdentityTerms(L);
        });
}

std::shared_ptr<ProximalTransFun> getQPTrans() {
    return std::make_shared<ProximalTransFun>(
        [](bool, const ENode* n) { return n->isScalarQuadratic(); },
        [](bool, double weight, ValuePtr, const ENode* n, SliceRange, RawModel&, std::int64_t&) {
            return quadraticToTerms(QuadProductSum{n->toQuadratic(), Linear()}, weight);
        });
}

std::shared_ptr<ProximalTransFun> getBaseFunTrans() {
    return std::make_shared<ProximalTransFun>(
        [](bool summed, const ENode* n) { return n->isFunction() && (summed || n->isScalarShape()); },
        [](bool summed, double weight, ValuePtr context, const ENode* n, const SliceRange& slice, RawModel& model,
           std::int64_t& counter) { return functionNodeTerms(summed, weight, context, n, slice, model, counter); });
}

}  // namespace

std::vector<std::shared_ptr<ProximalTransFun>> getTermTransTable() {
    static const std::vector<std::shared_ptr<ProximalTransFun>> table{getConstTrans(), getLinearTrans(),
                                                                      getQPTrans(), getBaseFunTrans()};
    return table;
}

ProxTerms functionNodeTerms(bool summed, double weight, const ValuePtr& context, const ENode* fun,
                            const SliceRange& slice, RawModel& model, std::int64_t& counter) {
    // A function of constants adds its value; outside its domain the problem
    // has no feasible point, whatever the sign in front.
    if (std::optional<double> v = constantFunctionValue(fun, summed ? context : nullptr, slice)) {
        if (std::isinf(*v) && *v > 0) return ProxTerms{{}, *v};
        return ProxTerms{{}, weight * *v};
    }
    refuseVariableProducts(fun);
    auto conv = makeENodeConverter(static_cast<unsigned>(fun->funType));
    if (!conv->convert(summed, weight, summed ? context : nullptr, fun, slice, model, counter))
        std::rethrow_exception(conversionFailureError(*conv));
    ProxTerms out;
    for (auto& f : conv->results) {
        // Only elementwise functions take a per-element context; dropping it
        // for any other would solve a different problem.
        if (summed && context && !isBatchScalar(f)) {
            util::logErr("***Obj is not proximal fun\n");
            throw ObjNotProximable(pipeline_error::kConstantFactorNotElementwise,
                                   "A constant tensor factor applies only to an elementwise function: " +
                                       treeText(fun));
        }
        out.functions.push_back(f);
    }
    out.offset = conv->constant;
    return out;
}

ProxTerms linearToIdentityTerms(Linear form) {
    form.simplify();
    ProxTerms out;
    if (std::none_of(form.terms.begin(), form.terms.end(), [](const LinTerm& t) { return t.hasVar(); })) {
        out.offset = form.constant * static_cast<double>(form.rows()) * static_cast<double>(form.cols());
        return out;
    }
    auto [list, constant] = linearToBasicPFunList(form);
    for (BasicPFun& f : list) out.functions.push_back(std::make_shared<BasicPFun>(std::move(f)));
    out.offset = constant;
    return out;
}

ValuePtr elementwiseProduct(const ValuePtr& a, const ValuePtr& b) { return dotTimes(0, a, 0, b, 1.0); }

MatrixShape termMatrixShape(const std::vector<int>& dims) {
    switch (dims.size()) {
    case 0:
        return MatrixShape(1, 1);
    case 1:
        return MatrixShape(dims[0], 1);
    default:
        return MatrixShape(dims[dims.size() - 2], dims.back());
    }
}

}  // namespace zq
