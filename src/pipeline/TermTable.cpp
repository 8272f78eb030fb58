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
#include "tree/ENode.h"
#include "util/Log.h"
#include "util/MyException.h"

namespace zq {
namespace {

// The value of a function node over constant arguments, summed over the
// elements of its first argument (of one matrix slice, when given), each
// times its entry of `factors` when given; nullopt when it cannot be
// evaluated here, +infinity when an element lies outside the domain.
std::optional<double> constantFunctionValue(const ENode* fun, const ValuePtr& factors, const SliceRange& slice) {
    if (fun->children.empty()) return std::nullopt;
    for (const ENode* c : fun->children)
        if (!c->isConstant()) return std::nullopt;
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
    if (fun->funType == USER_NORM) {
        const int p = fun->intParams.empty() ? 2 : fun->intParams[0];
        if (factors || !slice.empty() || !fun->strParams.empty() || (p != 1 && p != 2)) return std::nullopt;
        double t = 0;
        for (double x : xs) t += p == 1 ? std::fabs(x) : x * x;
        return p == 1 ? t : std::sqrt(t);
    }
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
