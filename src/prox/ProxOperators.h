// The proximal operators of the separable scalar function, as templates over
// the working precision: the one-step operator and the operator with one step
// per element. Included by the two precision sources only.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "prox/BasicPFun.h"
#include "prox/BasicPFunProx.h"
#include "prox/ParamAccess.h"
#include "prox/ProxKernels.h"

namespace zq::pfun {

template <class T>
struct UniformT {
    T u;
    T operator[](int) const { return u; }
};

template <class T>
struct StridedT {
    const T* p;
    std::ptrdiff_t step;
    T operator[](int i) const { return p[i * step]; }
};

// What an operator keeps from its function: the element count, the scale and
// shift (read at every call), the curvature factors s_i = c_i * a_i^2 and the
// coefficients c_i (fixed at creation) and the weight. A negative weight is
// folded into the signs of s and c, so the kept weight is never negative and
// an element is convex exactly when its s_i is not negative.
template <class T>
struct ProxData {
    int n = 0;
    ParamSource a, b;
    std::shared_ptr<const std::vector<T>> s, c;
    bool uniform = false;  // s and c have one entry serving every element
    double w = 1.0;
};

// roundC: the scalar-step operators round c_i to the working precision
// before they form s_i; the per-element-step operators form s_i from the
// double c_i.
template <class T>
ProxData<T> makeProxData(const BasicPFun& f, const std::shared_ptr<const Value>& A,
                         const std::shared_ptr<const Value>& B, const std::shared_ptr<const Value>& C,
                         double w, bool roundC) {
    ProxData<T> d;
    d.n = f.operatorSize();
    d.a = ParamSource::make(A, d.n);
    d.b = ParamSource::make(B, d.n);
    ParamSource::make(C, d.n);  // refuses a coefficient shorter than n
    const bool uniA = A->numeric && A->rows == 1 && A->cols == 1;
    const bool uniC = C->numeric && C->rows == 1 && C->cols == 1;
    d.uniform = uniA && uniC;
    const int m = d.uniform ? 1 : d.n;
    const double sign = w < 0.0 ? -1.0 : 1.0;
    auto s = std::make_shared<std::vector<T>>(static_cast<std::size_t>(std::max(m, 0)));
    auto c = std::make_shared<std::vector<T>>(static_cast<std::size_t>(std::max(m, 0)));
    for (int i = 0; i < m; ++i) {
        const double ai = broadcastCoeff(*A, i);
        double ci = broadcastCoeff(*C, i);
        if (roundC) ci = static_cast<double>(static_cast<T>(ci));
        (*s)[i] = static_cast<T>(sign * (ai * (ci * ai)));
        (*c)[i] = static_cast<T>(sign * ci);
    }
    d.s = std::move(s);
    d.c = std::move(c);
    d.w = w * sign;
    return d;
}

// ---- one step for every element -------------------------------------------

// Element i: closed form when s_i >= 0 (an element whose scale is 0 does not
// take part in the function and keeps its value), the nonconvex step
// otherwise.
template <int K, class T, class RA, class RB, class RS, class RC>
void scalarStepLoop(int n, T lambda, double w, const RA& a, const RB& b, const RS& s, const RC& c, T* v) {
    if constexpr (std::is_same_v<T, double>) {
        const double ell = lambda * w;
        for (int i = 0; i < n; ++i) {
            const double si = s[i], ai = a[i], bi = b[i];
            if (si >= 0.0) {
                if (ai == 0.0) continue;
                const double t = ai * v[i] - bi;
                v[i] = (closedForm<K, double>(t, ell * si) + bi) / ai;
            } else {
                v[i] = nonconvexStep<K, double>(v[i], ell, ai, bi, c[i]);
            }
        }
    } else {
        const float ell = lambda * static_cast<float>(w);
        for (int i = 0; i < n; ++i) {
            const float si = s[i];
            const double ai = a[i], bi = b[i];
            if (si >= 0.0f) {
                if (ai == 0.0) continue;
                const float t = static_cast<float>(ai * static_cast<double>(v[i]) - bi);
                const float tp = closedForm<K, float>(t, ell * si);
                v[i] = static_cast<float>((static_cast<double>(tp) + bi) / ai);
            } else {
                v[i] = nonconvexStep<K, float>(v[i], ell, static_cast<float>(ai), static_cast<float>(bi), c[i]);
            }
        }
    }
}

// All parameters one number: the branch is taken once for the whole array.
template <int K, class T>
void scalarStepUniform(int n, T lambda, double w, double a, double b, T s, T c, T* v) {
    if (s >= T(0)) {
        if (a == 0.0) return;
        if constexpr (std::is_same_v<T, double>) {
            const double sigma = lambda * w * s;
            for (int i = 0; i < n; ++i) v[i] = (closedForm<K, double>(a * v[i] - b, sigma) + b) / a;
        } else {
            const float sigma = lambda * static_cast<float>(w) * s;
            for (int i = 0; i < n; ++i) {
                const float t = static_cast<float>(a * static_cast<double>(v[i]) - b);
                v[i] = static_cast<float>((static_cast<double>(closedForm<K, float>(t, sigma)) + b) / a);
            }
        }
    } else {
        scalarStepLoop<K, T>(n, lambda, w, UniformT<double>{a}, UniformT<double>{b}, UniformT<T>{s},
                             UniformT<T>{c}, v);
    }
}

template <int K, class T>
std::function<void(T, T*)> scalarStepOperator(ProxData<T> d) {
    return [d = std::move(d)](T lambda, T* v) {
        withReaders(d.a, d.b, [&](const auto& ra, const auto& rb) {
            using RA = std::decay_t<decltype(ra)>;
            if constexpr (std::is_same_v<RA, UniformReader>) {
                if (d.uniform) {
                    scalarStepUniform<K, T>(d.n, lambda, d.w, ra.u, rb.u, (*d.s)[0], (*d.c)[0], v);
                    return;
                }
            }
            const std::ptrdiff_t step = d.uniform ? 0 : 1;
            scalarStepLoop<K, T>(d.n, lambda, d.w, ra, rb, StridedT<T>{d.s->data(), step},
                                 StridedT<T>{d.c->data(), step}, v);
        });
    };
}

// ---- one step per element -----------------------------------------------------

// sigma_i = (s_i * w) * lambda_i. Elements with s_i > 0 take the closed form;
// s_i = 0: indicators still project (they do not read c), everything else is
// unchanged; s_i < 0: the linear kernels take their closed form (valid for
// either sign), the others the nonconvex step with step lambda_i * w; a NaN
// s_i leaves the element unchanged.
template <int K, class T, class RA, class RB, class RS, class RC>
void elementStepLoop(int n, const T* lambda, double w, const RA& a, const RB& b, const RS& s, const RC& c,
                     T* v) {
    for (int i = 0; i < n; ++i) {
        const T si = s[i];
        T sigma;
        if (si > T(0)) {
            sigma = static_cast<T>((static_cast<double>(si) * w) * static_cast<double>(lambda[i]));
        } else if (si == T(0)) {
            if constexpr (!isIndicatorKind(K)) {
                continue;
            }
            sigma = T(0);
        } else if (si < T(0)) {
            if constexpr (closedFormAnySign(K)) {
                sigma = static_cast<T>((static_cast<double>(si) * w) * static_cast<double>(lambda[i]));
            } else {
                const T ell = static_cast<T>(static_cast<double>(lambda[i]) * w);
                v[i] = nonconvexStep<K, T>(v[i], ell, static_cast<T>(a[i]), static_cast<T>(b[i]), c[i]);
                continue;
            }
        } else {
            continue;  // NaN
        }
        const double ai = a[i], bi = b[i];
        if (ai == 0.0) continue;
        const T t = static_cast<T>(ai * static_cast<double>(v[i]) - bi);
        v[i] = static_cast<T>((static_cast<double>(closedForm<K, T>(t, sigma)) + bi) / ai);
    }
}

// All parameters one number and s > 0: the closed form on every element.
template <int K, class T>
void elementStepUniform(int n, const T* lambda, double w, double a, double b, T s, T c, T* v) {
    if (!(s > T(0))) {
        elementStepLoop<K, T>(n, lambda, w, UniformT<double>{a}, UniformT<double>{b}, UniformT<T>{s},
                              UniformT<T>{c}, v);
        return;
    }
    const double sw = static_cast<double>(s) * w;
    for (int i = 0; i < n; ++i) {
        const T sigma = static_cast<T>(sw * static_cast<double>(lambda[i]));
        const T t = static_cast<T>(a * static_cast<double>(v[i]) - b);
        v[i] = static_cast<T>((static_cast<double>(closedForm<K, T>(t, sigma)) + b) / a);
    }
}

template <int K, class T>
std::function<void(const T*, T*)> elementStepOperator(ProxData<T> d) {
    return [d = std::move(d)](const T* lambda, T* v) {
        withReaders(d.a, d.b, [&](const auto& ra, const auto& rb) {
            using RA = std::decay_t<decltype(ra)>;
            if constexpr (std::is_same_v<RA, UniformReader>) {
                if (d.uniform) {
                    elementStepUniform<K, T>(d.n, lambda, d.w, ra.u, rb.u, (*d.s)[0], (*d.c)[0], v);
                    return;
                }
            }
            const std::ptrdiff_t step = d.uniform ? 0 : 1;
            elementStepLoop<K, T>(d.n, lambda, d.w, ra, rb, StridedT<T>{d.s->data(), step},
                                  StridedT<T>{d.c->data(), step}, v);
        });
    };
}

// ---- builders -------------------------------------------------------------------

template <class T>
std::function<void(T, T*)> buildScalarStep(const BasicPFun& f, const std::shared_ptr<const Value>& A,
                                           const std::shared_ptr<const Value>& B,
                                           const std::shared_ptr<const Value>& C) {
    using Fn = std::function<void(T, T*)>;
    if (f.kind < 0 || f.kind >= PFUN_KIND_COUNT) return {};
    ProxData<T> d = makeProxData<T>(f, A, B, C, f.weight, true);
    return dispatchKind(
        f.kind, [&]<int K>() -> Fn { return scalarStepOperator<K, T>(std::move(d)); }, []() -> Fn { return {}; });
}

template <class T>
std::function<void(const T*, T*)> buildElementStep(double w, const BasicPFun& f,
                                                   const std::shared_ptr<const Value>& A,
                                                   const std::shared_ptr<const Value>& B,
                                                   const std::shared_ptr<const Value>& C) {
    using Fn = std::function<void(const T*, T*)>;
    if (f.kind < 0 || f.kind >= PFUN_KIND_COUNT) return {};
    ProxData<T> d = makeProxData<T>(f, A, B, C, w, false);
    return dispatchKind(
        f.kind, [&]<int K>() -> Fn { return elementStepOperator<K, T>(std::move(d)); }, []() -> Fn { return {}; });
}

}  // namespace zq::pfun

namespace zq {

template <class T, class PA, class PB, class PC>
std::function<void(T, T*)> GetProxFunGen3<T, PA, PB, PC>::operator()(const BasicPFun* f, PA a, PB b,
                                                                     PC c) const {
    return pfun::buildScalarStep<T>(*f, a, b, c);
}

template <class T, class PA, class PB, class PC>
std::function<void(const T*, T*)> getMProxFun3Impl(double w, const BasicPFun* f, PA a, PB b, PC c) {
    return pfun::buildElementStep<T>(w, *f, a, b, c);
}

template <class T>
std::function<void(T, T*)> getProxFun3(const BasicPFun& f) {
    using CValue = std::shared_ptr<const Value>;
    CValue a = f.a, b = f.b, c = f.c;
    return GetProxFunGen3<T, CValue, CValue, CValue>()(&f, a, b, c);
}

template <class T>
std::function<void(const T*, T*)> getMProxFun3(const BasicPFun& f, double w) {
    ValuePtr a = f.a, b = f.b, c = f.c;
    return getMProxFun3Impl<T, ValuePtr, ValuePtr, ValuePtr>(w, &f, a, b, c);
}

}  // namespace zq
