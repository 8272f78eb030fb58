// Instantiation of the user-defined function wrapper listed in PreCompInstances.h.
#include <type_traits>

#include "prox/precomp/PreCompImpl.h"
#include "prox/precomp/PreCompInstances.h"
#include "util/MyException.h"

namespace zq {

namespace {

// Every argument a vector (or empty): the callbacks read the solver's layout.
bool vectorArguments(const std::vector<Var>& args) {
    for (const Var& a : args)
        if (a.hasView() && a.rows() > 1 && a.cols() > 1) return false;
    return true;
}

template <class Make>
auto byVariant(precomp::Variant v, Make make) {
    using precomp::Variant;
    switch (v) {
        case Variant::Scaled: return make(std::integral_constant<Variant, Variant::Scaled>{});
        case Variant::Shifted: return make(std::integral_constant<Variant, Variant::Shifted>{});
        default: return make(std::integral_constant<Variant, Variant::ScaledShifted>{});
    }
}

bool mapsPoint(precomp::Variant v) { return v != precomp::Variant::Pass && v != precomp::Variant::Constant; }

}  // namespace

template <>
DVecFun UdfPreComp::getDVecFun() const {
    if (valueCb == nullptr || !mapsPoint(variant()) || !vectorArguments(vars))
        return precomp::Bodies::getValue<double>(this, UDFProxFun::getDVecFun());
    innerDVecFun_ = UDFProxFun::getDVecFun();
    dValueBuf_.resize(static_cast<std::size_t>(elementCount_));
    return byVariant(variant(), [this](auto v) -> DVecFun {
        return [this](const double* x) {
            double* y = dValueBuf_.data();
            precomp::mapForward<decltype(v)::value>(x, y, scale_, offset_.data(), elementCount_);
            double r = 0.0;
            if (valueCb(udfCtx, static_cast<int>(vars.size()), const_cast<int*>(argNdims.data()),
                        const_cast<int*>(argDims.data()), y, &r) != 0)
                throw UDFArgminError();
            return weight == 1.0 ? r : weight * r;
        };
    });
}

template <>
DVecProxFun UdfPreComp::getDVecProxFun() const {
    if (proxCb == nullptr || !mapsPoint(variant()) || !vectorArguments(vars))
        return precomp::Bodies::getProx<double>(this, UDFProxFun::getDVecProxFun());
    innerDVecProxFun_ = UDFProxFun::getDVecProxFun();
    dPointBuf_.resize(static_cast<std::size_t>(elementCount_));
    return byVariant(variant(), [this](auto v) -> DVecProxFun {
        return [this](double lambda, double* x) {
            constexpr precomp::Variant V = decltype(v)::value;
            double* y = dPointBuf_.data();
            precomp::mapForward<V>(x, y, scale_, offset_.data(), elementCount_);
            double step = V == precomp::Variant::Shifted ? lambda : (scale_ * scale_) * lambda;
            if (weight != 1.0) step *= weight;
            // A failing callback leaves the caller's array as it was.
            if (proxCb(udfCtx, step, static_cast<int>(vars.size()), const_cast<int*>(argNdims.data()),
                       const_cast<int*>(argDims.data()), y) != 0)
                throw UDFArgminError();
            precomp::mapBack<V>(y, x, scale_, offset_.data(), elementCount_);
        };
    });
}

template class PreComp<UDFProxFun, const std::string&, void*, std::vector<Var>, std::vector<int>, std::vector<int>,
                       admm_udf_value_fn, admm_udf_prox_fn, admm_udf_grad_fn>;

}  // namespace zq
