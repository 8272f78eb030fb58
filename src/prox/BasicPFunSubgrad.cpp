// Projected-subgradient maps of separable functions with scalar parameters:
// map(u, x) is the point of the subdifferential of c * h(a * x - b) at x
// nearest to u (c includes the weight). The maps copy their three numbers, so
// they do not refer to the function.
#include <cmath>

#include "prox/BasicPFun.h"
#include "prox/ScalarKernels.h"

namespace {

template <int K, class T>
T subgradient(T a, T c, T b, T u, T x) {
    const T t = a * x - b;
    const T g = c * a;
    const T v = (T(1) / g) * u;
    const T one(1), zero(0);
    if constexpr (K == 0) {
        if (t < zero) return -g;
        if (t > zero) return g;
        return g * std::fmax(-one, std::fmin(one, v));
    } else if constexpr (K == 1) {
        return std::exp(t) * g;
    } else if constexpr (K == 2) {
        return std::fmax(-one, std::fmin(one, t)) * g;
    } else if constexpr (K == 3) {
        // h(t) = max(1 - t, 0)^2 is differentiable: h'(t) = -2 (1 - t) below 1.
        return (t < one ? T(-2) * (one - t) : zero) * g;
    } else if constexpr (K == 4) {
        return g;
    } else if constexpr (K == 5) {
        if (t <= zero) return std::fmin(zero, v) * g;
        if (t >= one) return std::fmax(zero, v) * g;
        return zero * g;
    } else if constexpr (K == 6) {
        return v * g;
    } else if constexpr (K == 7) {
        return t <= zero ? std::fmin(zero, v) * g : zero * g;
    } else if constexpr (K == 8) {
        return t >= zero ? std::fmax(zero, v) * g : zero * g;
    } else if constexpr (K == 9) {
        const T e = std::exp(t);
        return g * (e / (one + e));
    } else if constexpr (K == 10) {
        if (t < zero) return zero * g;
        if (t > zero) return g;
        return g * std::fmin(one, std::fmax(zero, v));
    } else if constexpr (K == 11) {
        if (t < zero) return g;
        if (t > zero) return zero * g;
        return g * std::fmin(one, std::fmax(zero, v));
    } else if constexpr (K == 12) {
        // t log t on t > 0; the value is flat (0) below.
        return (t > zero ? std::log(t) + one : zero) * g;
    } else if constexpr (K == 13) {
        return (-one / t) * g;
    } else if constexpr (K == 14) {
        // 1/t on t > 0; the value is a flat penalty below.
        return (t > zero ? -one / (t * t) : zero) * g;
    } else if constexpr (K == 15) {
        return t * g;
    } else {
        return zero * g;
    }
}

}  // namespace

template <class T>
std::function<T(T, T)> getUProjSubgradFun(const zq::BasicPFun* f) {
    using Fn = std::function<T(T, T)>;
    const T a = static_cast<T>(f->a->getBroadcast(0, 0));
    const T b = static_cast<T>(f->b->getBroadcast(0, 0));
    const T c = static_cast<T>(f->c->getBroadcast(0, 0) * f->weight);
    if (a == T(0) || c == T(0)) return [](T, T) { return T(0); };
    return zq::pfun::dispatchKind(
        f->kind, [&]<int K>() -> Fn { return [a, c, b](T u, T x) { return subgradient<K, T>(a, c, b, u, x); }; },
        []() -> Fn { return {}; });
}

template std::function<double(double, double)> getUProjSubgradFun<double>(const zq::BasicPFun*);
template std::function<float(float, float)> getUProjSubgradFun<float>(const zq::BasicPFun*);

namespace zq {

std::function<double(double, double)> BasicPFun::getDUProjSubgradFun() const {
    return getUProjSubgradFun<double>(this);
}

}  // namespace zq
