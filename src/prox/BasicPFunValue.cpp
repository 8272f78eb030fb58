// Value operators of the separable scalar function, and its getters of both
// precisions (the proximal operators are built in BasicPFunProx*.cpp). Every
// object is a snapshot: it co-owns the parameters it reads and copies the
// weight, so it stays valid after the function is gone.
#include <memory>
#include <type_traits>
#include <vector>

#include "prox/BasicPFun.h"
#include "prox/BasicPFunProx.h"
#include "prox/ParamAccess.h"
#include "prox/PrecisionGettersImpl.h"
#include "prox/ScalarKernels.h"

namespace zq {

namespace {

using pfun::ParamSource;

// w * sum_i c_i * h_K(a_i * x_i - b_i), the sum kept in T.
template <int K, class T, class RA, class RB, class RC>
T perKindSum(int n, double w, const RA& a, const RB& b, const RC& c, const T* x) {
    if constexpr (std::is_same_v<T, double>) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) {
            double t = a[i] * x[i] - b[i];
            s = pfun::kernel<K>(t) * c[i] + s;
        }
        return s * w;
    } else {
        // Terms in double, the running sum rounded to float after each step.
        float s = 0.0f;
        for (int i = 0; i < n; ++i) {
            double t = a[i] * static_cast<double>(x[i]) - b[i];
            s = static_cast<float>(pfun::kernel<K>(t) * c[i] + static_cast<double>(s));
        }
        return static_cast<float>(static_cast<double>(s) * w);
    }
}

// Linear part v^T x plus the constant part, times the weight captured at
// creation. The sum is kept in double in both precisions.
template <class T>
std::function<T(const T*)> linearForm(std::shared_ptr<const std::vector<double>> v, double constant,
                                      double w) {
    return [v = std::move(v), constant, w](const T* x) -> T {
        const std::vector<double>& coef = *v;
        double s = 0.0;
        for (std::size_t i = 0; i < coef.size(); ++i) s += coef[i] * static_cast<double>(x[i]);
        return static_cast<T>((s + constant) * w);
    };
}

template <class T>
std::function<T(const T*)> valueFunction(const BasicPFun& f) {
    if (f.isZero()) return [](const T*) -> T { return T(0); };
    if (f.isLinear()) {
        auto v = std::make_shared<const std::vector<double>>(f.linearCoefficients());
        return linearForm<T>(std::move(v), f.constantPart(), f.weight);
    }
    return getFun<T>(f.weight, &f);
}

}  // namespace

template <class T>
VecFun<T> BasicPFun::valueFun() const {
    return valueFunction<T>(*this);
}

template <class T>
VecProxFun<T> BasicPFun::proxFun() const {
    return getProxFun3<T>(*this);
}

template <class T>
MLamVecProxFun<T> BasicPFun::mlamProxFun() const {
    return getMProxFun3<T>(*this, weight);
}

template class PrecisionGetters<BasicPFun, BatchScalarProxFun>;
template class BatchPrecisionGetters<BasicPFun>;

}  // namespace zq

template <class T>
std::function<T(const T*)> getFun(double w, const zq::BasicPFun* f) {
    using zq::pfun::ParamSource;
    using Fn = std::function<T(const T*)>;
    const int n = f->operatorSize();
    const ParamSource a = ParamSource::make(f->a, n);
    const ParamSource b = ParamSource::make(f->b, n);
    const ParamSource c = ParamSource::make(f->c, n);
    return zq::pfun::dispatchKind(
        f->kind,
        [&]<int K>() -> Fn {
            return [n, w, a, b, c](const T* x) -> T {
                return zq::pfun::withReaders(a, b, c, [&](const auto& ra, const auto& rb, const auto& rc) {
                    return zq::perKindSum<K, T>(n, w, ra, rb, rc, x);
                });
            };
        },
        []() -> Fn { return {}; });
}

template std::function<double(const double*)> getFun<double>(double, const zq::BasicPFun*);
template std::function<float(const float*)> getFun<float>(double, const zq::BasicPFun*);
