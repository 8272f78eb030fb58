// Closed forms of the proximal steps of the 17 scalar kernels, the two root
// solvers they use, and the step for elements with a negative coefficient.
//
// For one element the separable function's term is c * h(a * x - b). With
// t = a * v - b and sigma = step * c * a^2 >= 0, the minimiser of
// sigma * h(u) + (u - t)^2 / 2 is the argument t' after the step, and
// x = (t' + b) / a. Every form exists in double and float; the float forms use
// the float mathematical functions.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "prox/ScalarKernels.h"

namespace zq {

// The Wright omega function: the w with w + ln w = x. Above 100 the
// asymptotic expansion is returned without refinement.
double wrightOmega(double x);

// The positive root u of u^3 - t * u^2 - sigma = 0 (sigma > 0); max(t, 0) for
// sigma = 0.
double cubicProxRoot(double sigma, double t);
float cubicProxRoot(float sigma, float t);

namespace pfun {

// Bracket tolerance of the logistic step.
template <class T>
inline constexpr T kLogisticTol = std::is_same_v<T, float> ? T(1e-5) : T(1e-10);

// Root u of sigma / (1 + e^-u) + u - t = 0, in [t - sigma, t].
template <class T>
T logisticStep(T t, T sigma) {
    if (sigma == T(0)) return t;
    // 1/sigma enters in double in both precisions.
    const double inv = 1.0 / static_cast<double>(sigma);
    T lo = t - sigma, hi = t;
    T m;
    if (t < T(-2.5)) {
        m = t;
    } else if (t > T(2.5) + sigma) {
        m = t - sigma;
    } else {
        m = static_cast<T>(static_cast<double>(t / sigma - T(0.5)) / (inv + 0.2));
    }
    for (int k = 0; k < 5; ++k) {
        T p = T(1) / (std::exp(-m) + T(1));
        T r = (m - t) / sigma + p;
        if (r < T(0)) {
            lo = m;
        } else {
            hi = m;
        }
        T newton = m - static_cast<T>(static_cast<double>(r) / (static_cast<double>((T(1) - p) * p) + inv));
        m = std::fmax(std::fmin(newton, hi), lo);
    }
    if (hi - lo > kLogisticTol<T>) {
        for (int k = 0; k < 100; ++k) {
            T r = sigma / (T(1) + std::exp(-m)) + (m - t);
            if (r > T(0)) {
                lo = std::fmax(lo, m - r);
                hi = m;
            } else {
                hi = std::fmin(hi, m - r);
                lo = m;
            }
            m = (lo + hi) * T(0.5);
            if (hi - lo <= kLogisticTol<T>) break;
        }
    }
    return m;
}

// Wright omega in double on the widened argument.
template <class T>
inline T omega(T x) {
    return static_cast<T>(wrightOmega(static_cast<double>(x)));
}

// min(max(t, 0), 1) on the float's bit pattern, bit for bit the select form
// (a NaN t is returned as it is, -0 becomes +0). Written as selects on the
// float, the compiler threads them into compare-and-jump, which mispredicts on
// data of either sign and stops vectorisation; integer min/max need no branch.
// For a non-NaN float the signed bit pattern orders like the value when
// positive and is <= 0 otherwise.
inline float clampUnitFloat(float t) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(t);
    const std::int32_t one = 0x3f800000;  // 1.0f
    const std::int32_t lo = bits > 0 ? bits : 0;
    const std::int32_t clamped = lo < one ? lo : one;
    const bool nan = (bits & 0x7fffffff) > 0x7f800000;
    return std::bit_cast<float>(nan ? bits : clamped);
}

// t' for sigma >= 0.
template <int K, class T>
inline T closedForm(T t, T sigma) {
    if constexpr (K == 0) {
        // fmax would turn a NaN t into 0: a NaN stays NaN.
        const T shrunk = std::fmax(T(0), t - sigma) - std::fmax(T(0), -(t + sigma));
        return std::isnan(t) ? t : shrunk;
    } else if constexpr (K == 1) {
        return t - omega<T>(std::log(sigma) + t);
    } else if constexpr (K == 2) {
        if (T(1) + sigma > std::fabs(t)) return t / (T(1) + sigma);
        return t >= T(0) ? t - sigma : t + sigma;
    } else if constexpr (K == 3) {
        return t >= T(1) ? t : (t + T(2) * sigma) / (T(1) + T(2) * sigma);
    } else if constexpr (K == 4) {
        return t - sigma;
    } else if constexpr (K == 5) {
        if constexpr (std::is_same_v<T, float>) {
            return clampUnitFloat(t);
        } else {
            // Two selects rather than nested branches: in double the compiler
            // keeps them branch-free (a NaN t stays NaN).
            const T upper = t >= T(1) ? T(1) : t;
            return t <= T(0) ? T(0) : upper;
        }
    } else if constexpr (K == 6) {
        return T(0);
    } else if constexpr (K == 7) {
        return t <= T(0) ? T(0) : t;
    } else if constexpr (K == 8) {
        return t >= T(0) ? T(0) : t;
    } else if constexpr (K == 9) {
        return logisticStep<T>(t, sigma);
    } else if constexpr (K == 10) {
        return t >= sigma ? t - sigma : (!(t > T(0)) ? t : T(0));  // a NaN t stays NaN
    } else if constexpr (K == 11) {
        return t <= sigma / T(2) ? t - sigma : t;
    } else if constexpr (K == 12) {
        // sigma = 0: the limit of the form, the projection onto t >= 0.
        if (sigma == T(0)) return std::fmax(t, T(0));
        return sigma * omega<T>(t / sigma - T(1) - std::log(sigma));
    } else if constexpr (K == 13) {
        return (t + std::sqrt(t * t + T(4) * sigma)) / T(2);
    } else if constexpr (K == 14) {
        return cubicProxRoot(sigma, t);
    } else if constexpr (K == 15) {
        return t / (T(1) + sigma);
    } else {
        return t;
    }
}

inline constexpr bool isIndicatorKind(int k) { return k >= 5 && k <= 8; }
// Kernels whose closed form is the proximal step for a coefficient of either
// sign: the linear ones.
inline constexpr bool closedFormAnySign(int k) { return k == 4 || k == 16; }
// Kernels of the three-candidate rule: piecewise linear.
inline constexpr bool isPiecewiseLinear(int k) { return k == 0 || k == 4 || k == 10 || k == 11 || k == 16; }

// Slopes of the piecewise-linear kernels where u < 0 and where u > 0.
template <int K>
inline constexpr double slopeBelow = K == 0 ? -1.0 : K == 4 ? 1.0 : K == 11 ? 1.0 : 0.0;
template <int K>
inline constexpr double slopeAbove = K == 0 ? 1.0 : K == 4 ? 1.0 : K == 10 ? 1.0 : 0.0;

// h'(u) and h''(u) of the kernels of the Newton rule.
template <int K, class T>
inline void derivatives(T u, T& d1, T& d2) {
    if constexpr (K == 1) {
        d1 = d2 = std::exp(u);
    } else if constexpr (K == 2) {
        d1 = u > T(1) ? T(1) : (u < T(-1) ? T(-1) : u);
        d2 = std::fabs(u) < T(1) ? T(1) : T(0);
    } else if constexpr (K == 3) {
        d1 = u < T(1) ? T(-2) * (T(1) - u) : T(0);
        d2 = u < T(1) ? T(2) : T(0);
    } else if constexpr (K == 9) {
        T p = T(1) / (T(1) + std::exp(-u));
        d1 = p;
        d2 = p * (T(1) - p);
    } else if constexpr (K == 12) {
        d1 = u > T(0) ? std::log(u) + T(1) : T(0);
        d2 = u > T(0) ? T(1) / u : T(0);
    } else if constexpr (K == 13) {
        d1 = u > T(0) ? T(-1) / u : T(0);
        d2 = u > T(0) ? T(1) / (u * u) : T(0);
    } else if constexpr (K == 14) {
        d1 = u > T(0) ? T(-1) / (u * u) : T(0);
        d2 = u > T(0) ? T(2) / (u * u * u) : T(0);
    } else if constexpr (K == 15) {
        d1 = u;
        d2 = T(1);
    } else {
        d1 = d2 = T(0);  // indicators
    }
}

// The kernel in the working precision, for the comparisons of the step below.
template <int K, class T>
inline T kernelT(T u) {
    if constexpr (std::is_same_v<T, double>) {
        return kernel<K>(u);
    } else if constexpr (K == 0) {
        return std::fabs(u);
    } else if constexpr (K == 4) {
        return u;
    } else if constexpr (K == 10) {
        return std::fmax(T(0), u);
    } else if constexpr (K == 11) {
        return u < T(0) ? u : T(0);
    } else if constexpr (K == 16) {
        return T(0);
    } else {
        return static_cast<T>(kernel<K>(static_cast<double>(u)));
    }
}

// Proximal point of the element's term when its coefficient is negative:
// the minimiser of phi(x) = c * h(a * x - b) + (x - v)^2 / (2 * ell).
// Piecewise-linear kernels compare the kink with the stationary points of
// the two pieces; the others run at most 40 Newton iterations on phi' and
// keep v when the iterate ends up worse than v.
template <int K, class T>
T nonconvexStep(T v, T ell, T a, T b, T c) {
    if (!(ell > T(0))) return v;  // a zero step moves nothing
    const T invEll = T(1) / ell;
    auto phi = [&](T x) {
        T d = x - v;
        return c * kernelT<K, T>(a * x - b) + T(0.5) * invEll * d * d;
    };
    if constexpr (isPiecewiseLinear(K)) {
        const T kink = std::fabs(a) > T(1e-30) ? b / a : v;
        const T xm = v - (c * a * T(slopeBelow<K>)) / invEll;
        const T xp = v - (c * a * T(slopeAbove<K>)) / invEll;
        T pm, pp;
        if (a > T(0)) {
            pm = std::fmin(xm, kink);
            pp = std::fmax(xp, kink);
        } else {
            pm = std::fmax(xm, kink);
            pp = std::fmin(xp, kink);
        }
        const T fk = phi(kink), fm = phi(pm), fp = phi(pp);
        T best = kink, fbest = fk;
        if (fk > fm) {
            best = pm;
            fbest = fm;
        }
        if (fp < std::fmin(fk, fm)) best = pp;
        (void)fbest;
        return best;
    } else {
        T x = v;
        const T tol = T(1e-12) * (T(1) + std::fabs(v) * invEll);
        for (int k = 0; k < 40; ++k) {
            T d1, d2;
            derivatives<K, T>(a * x - b, d1, d2);
            T g = (x - v) * invEll + c * a * d1;
            T h = c * a * a * d2 + invEll;
            x = std::fabs(h) < T(1e-15) ? x - g / invEll : x - g / h;
            if (tol > std::fabs(g)) break;
        }
        // Where phi is not convex the iteration may stop at a maximum.
        if (phi(v) < phi(x)) return v;
        return x;
    }
}

}  // namespace pfun
}  // namespace zq
