#include <cmath>
#include <type_traits>

#include "prox/ProxKernels.h"

namespace zq {

double wrightOmega(double x) {
    if (x > 100.0) {
        if (std::isinf(x)) return x;
        // The asymptotic value is good to about 6e-6 only; Newton steps on
        // w + ln w = x (its log form, free of overflow) bring it to rounding.
        const double l = std::log(x);
        double w = x - 0.36962844 - 0.97284858 * l + 1.3437973 / l;
        for (int k = 0; k < 3; ++k) {
            const double delta = (w + std::log(w) - x) * w / (w + 1.0);
            w -= delta;
            if (std::fabs(delta) <= 4e-16 * w) break;
        }
        return w;
    }
    double w;
    if (x < 0.0) {
        // Series of the Lambert function at its branch point.
        const double p = std::sqrt(2.0 * (std::exp(x + 1.0) + 1.0));
        w = ((0.1527777777777778 * p - 0.3333333333333333) * p + 1.0) * p - 1.0;
    } else {
        w = x;
        if (x > 1.09861228866811) w = x - std::log(x);
    }
    const double ex = std::exp(x);
    for (int k = 0; k < 10; ++k) {
        const double e = std::exp(w);
        const double f = w * e - ex;
        const double delta = f / (e * (w + 1.0) - (w + 2.0) * f / (2.0 * (w + 1.0)));
        w -= delta;
        if ((std::fabs(w) + 1.0) * 4e-16 > std::fabs(delta)) break;
    }
    return w;
}

namespace {

// Newton on f(u) = u^3 - t u^2 - sigma. Eight steps, then more while the
// residual is not small relative to sigma: an absolute threshold would stop
// far from the root when sigma itself is small.
template <class T>
T cubicNewton(T sigma, T t, T u) {
    const double tol = (std::is_same_v<T, float> ? 1e-6 : 1e-13) * static_cast<double>(sigma);
    auto residual = [&] { return u * u * u - t * u * u - sigma; };
    for (int k = 0; k < 40; ++k) {
        const T f = residual();
        if (k >= 8 && !(std::fabs(static_cast<double>(f)) > tol)) break;
        const T d = T(3) * u * u - T(2) * t * u;
        u -= f / d;
    }
    return u;
}

template <class T>
T newtonStart(T sigma, T t) {
    if (t <= T(0)) return T(1);
    // h: the local minimum of u^3 - t u^2.
    const T h = static_cast<T>(0.6666666666666666 * static_cast<double>(t));
    return h * h * h - h * (h * t) - sigma > T(0) ? T(0) : t;
}

}  // namespace

double cubicProxRoot(double sigma, double t) {
    // A zero step: the projection onto the kernel's domain.
    if (sigma == 0.0) return std::fmax(t, 0.0);
    const double q = std::pow(t, 3.0);
    const double D = 27.0 * sigma * sigma + 4.0 * sigma * q;
    if (D >= 0.0) {
        const double e = std::pow(5.196152422706632 * std::sqrt(D) + 27.0 * sigma + 2.0 * q,
                                  0.3333333333333333);
        return (t * t * 1.2599210498948732 / e + e / 1.2599210498948732 + t) * 0.3333333333333333;
    }
    return cubicNewton<double>(sigma, t, newtonStart<double>(sigma, t));
}

float cubicProxRoot(float sigma, float t) {
    if (sigma == 0.0f) return std::fmax(t, 0.0f);
    const float q = std::pow(t, 3.0f);
    const float D = 27.0f * sigma * sigma + 4.0f * sigma * q;
    if (D >= 0.0f) {
        const float e = std::pow(5.196152f * std::sqrt(D) + 27.0f * sigma + 2.0f * q, 0.33333334f);
        return (t * t * 1.2599211f / e + e / 1.2599211f + t) * 0.33333334f;
    }
    return cubicNewton<float>(sigma, t, newtonStart<float>(sigma, t));
}

}  // namespace zq
