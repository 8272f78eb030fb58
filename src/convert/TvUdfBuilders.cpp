// Builders of "TV1D", "TV2D" and "UDF_PO": total variation (the argument's
// scale folded into the weight when there is no offset) and user-defined
// functions over the registered callbacks, bare or wrapped as f(t * x + b).
#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "convert/Builders.h"
#include "prox/precomp/PreCompInstances.h"
#include "prox/scalar/UDFProxFun.h"
#include "prox/tv/TvFunctions.h"
#include "rawmodel/RawModel.h"
#include "tree/ENode.h"

namespace zq {

namespace {

std::span<const double> shiftOf(const Decomposed& d) {
    return d.noOffsetByForm ? std::span<const double>() : std::span<const double>(d.b);
}

// One term coef * x with no factors, plus the scalar constant.
bool isScaledVarPlusConstant(const Linear& f) {
    Linear copy = f;
    copy.constant = 0.0;
    return isScaledVar(copy);
}

Linear tiedToNewVar(const Linear& form, RawModel& model, std::int64_t& nextId) {
    Linear copy = form;
    Var w = model.newVarForLinear(copy, nextId);
    ++nextId;
    return Linear(w);
}

}  // namespace

BuildResult buildTV1D(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const Linear& a = c.args[0];
    const int p = c.node->intParams.front();
    const ValuePtr W = Linear::toValue(c.args[1]);
    const bool scalarWeight = W->rows == 1 && W->cols == 1 && W->isConstant();
    const double w = scalarWeight ? W->getBroadcast(0, 0) : 0.0;
    const double scalarPart = p == 1 ? w : std::pow(std::fabs(w), 1.0 / p);
    // Difference weights have a solver for p = 1 only.
    if (!scalarWeight && p != 1) return c.refuse("TV1D with difference weights needs p = 1");

    // The per-difference weights: W's entries column by column; entries past
    // the n - 1 differences are not used, missing ones are 0.
    auto weightList = [&](const Var& x) {
        const long n = static_cast<long>(x.rows()) * x.cols();
        std::vector<double> v(static_cast<std::size_t>(std::max(n - 1, 0L)), 0.0);
        std::size_t k = 0;
        for (int j = 0; j < W->cols && k < v.size(); ++j)
            for (int i = 0; i < W->rows && k < v.size(); ++i) v[k++] = W->getBroadcast(i, j);
        return v;
    };
    auto bare = [&](const Var& x, double factor) -> std::shared_ptr<ProximalFunction> {
        if (!scalarWeight) return std::make_shared<TV1D>(factor, weightList(x), x, p);
        if (p == 1) return std::make_shared<TV1D>(scalarPart * factor, x);
        return std::make_shared<TV1D>(scalarPart * factor, x, p);
    };

    if (a.vars().empty()) {
        // The total variation of the constant.
        const std::vector<double> point = constantEntries(a);
        return {{}, valueAt(*bare(scratchVar(a.rows(), a.cols()), 1.0), point)};
    }
    const Decomposed d = decompose(a);
    if (d.noOffsetByForm) return {{bare(d.x, d.u == 1.0 ? 1.0 : std::fabs(d.u))}, 0.0};
    const std::span<const double> b = shiftOf(d);
    if (!scalarWeight)
        return {{std::make_shared<PreComp<TV1D, double, const std::vector<double>&, Var, int>>(d.u, b, 1.0,
                                                                                                weightList(d.x), d.x, p)},
                0.0};
    if (p == 1) return {{std::make_shared<PreComp<TV1D, double, Var>>(d.u, b, scalarPart, d.x)}, 0.0};
    return {{std::make_shared<PreComp<TV1D, double, Var, int>>(d.u, b, scalarPart, d.x, p)}, 0.0};
}

BuildResult buildTV2D(ENodeConverterCore& c, RawModel&, std::int64_t&) {
    const Linear& a = c.args[0];
    int p = 1;
    if (c.args.size() >= 2) {
        const double q = c.args[1].constant;
        if (!(std::fabs(q) < 3.0)) return c.refuse("TV2D order must be 1 or 2");
        p = static_cast<int>(q);
    }
    if (p != 1 && p != 2) return c.refuse("TV2D order " + std::to_string(p) + " is not supported (1 or 2)");
    const std::vector<Var> vars = a.vars();
    if (vars.empty()) {
        Var s = scratchVar(a.rows(), a.cols());
        const auto f = p == 1 ? std::make_shared<TV2D>(1.0, s) : std::make_shared<TV2D>(1.0, s, 2);
        return {{}, valueAt(*f, constantEntries(a))};
    }
    if (vars.size() != 1) return c.refuse("TV2D needs an argument over one variable");
    const Decomposed d = decompose(a);
    if (d.noOffsetByForm) {
        if (p == 1) return {{std::make_shared<TV2D>(std::fabs(d.u), d.x)}, 0.0};
        return {{std::make_shared<TV2D>(std::fabs(d.u), d.x, 2)}, 0.0};
    }
    if (p == 1) return {{std::make_shared<PreComp<TV2D, double, Var>>(d.u, shiftOf(d), 1.0, d.x)}, 0.0};
    return {{std::make_shared<PreComp<TV2D, double, Var, int>>(d.u, shiftOf(d), 1.0, d.x, 2)}, 0.0};
}

BuildResult buildUdfPo(ENodeConverterCore& c, RawModel& model, std::int64_t& nextId) {
    const UdfInfo* info = c.node->udfInfo();
    if (info == nullptr) return c.refuse("the node carries no user-function descriptor");

    // The wrapper holds one scale: a constant argument, one that is not a
    // single scaled variable plus a constant, or arguments of unequal scales
    // go through auxiliary variables tied to them, so the callbacks see the
    // arguments' own values.
    std::vector<Linear> forms = c.args;
    for (Linear& f : forms)
        if (f.vars().empty() || !isScaledVarPlusConstant(f)) f = tiedToNewVar(f, model, nextId);
    bool equalScales = true;
    for (const Linear& f : forms) equalScales = equalScales && f.terms[0].coef == forms.front().terms[0].coef;
    if (!equalScales)
        for (Linear& f : forms)
            if (!(isScaledVar(f) && f.terms[0].coef == 1.0)) f = tiedToNewVar(f, model, nextId);

    std::vector<Var> vars;
    bool exact = true;
    for (const Linear& f : forms) {
        vars.push_back(f.terms[0].x);
        exact = exact && isScaledVar(f) && f.terms[0].coef == 1.0;
    }
    if (exact)
        return {{std::make_shared<UDFProxFun>(info->name, info->context, vars, info->argNdims, info->argDims,
                                              info->valueFn, info->proxFn, info->gradFn)},
                0.0};
    const double t = forms.front().terms[0].coef;
    std::vector<double> b;
    bool anyOffset = false;
    for (const Linear& f : forms) {
        const std::vector<double> part = valuesOverVar(f.terms[0].x, Linear::constantValue(f));
        for (double e : part) anyOffset = anyOffset || e != 0.0;
        b.insert(b.end(), part.begin(), part.end());
    }
    const std::span<const double> shift = anyOffset ? std::span<const double>(b) : std::span<const double>();
    return {{std::make_shared<UdfPreComp>(t, shift, info->name, info->context, vars, info->argNdims, info->argDims,
                                          info->valueFn, info->proxFn, info->gradFn)},
            0.0};
}

}  // namespace zq
