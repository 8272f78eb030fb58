// The 17 scalar kernels h of the separable functions, as every evaluation of
// the family computes them. The indicator tests are written so that a NaN
// argument fails them; max(0, t) and max(1 - t, 0) follow fmax (a NaN operand
// yields the other one).
#pragma once

#include <cmath>
#include <limits>

namespace zq::pfun {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
// What "recipr" costs at t <= 0: a finite penalty.
inline constexpr double kReciprPenalty = 1e30;

template <int K>
inline double kernel(double t) {
    if constexpr (K == 0) {
        return std::fabs(t);
    } else if constexpr (K == 1) {
        return std::exp(t);
    } else if constexpr (K == 2) {
        return std::fabs(t) < 1.0 ? t * t * 0.5 : std::fabs(t) - 0.5;
    } else if constexpr (K == 3) {
        double m = std::fmax(1.0 - t, 0.0);
        return m * m;
    } else if constexpr (K == 4) {
        return t;
    } else if constexpr (K == 5) {
        return (t >= 0.0 && t <= 1.0) ? 0.0 : kInf;
    } else if constexpr (K == 6) {
        return std::fabs(t) <= 1e-6 ? 0.0 : kInf;
    } else if constexpr (K == 7) {
        return t >= 0.0 ? 0.0 : kInf;
    } else if constexpr (K == 8) {
        return t <= 0.0 ? 0.0 : kInf;
    } else if constexpr (K == 9) {
        return std::log(1.0 + std::exp(t));
    } else if constexpr (K == 10) {
        return std::fmax(0.0, t);
    } else if constexpr (K == 11) {
        return t < 0.0 ? t : 0.0;
    } else if constexpr (K == 12) {
        return t > 0.0 ? t * std::log(t) : 0.0;
    } else if constexpr (K == 13) {
        return -std::log(std::fmax(0.0, t));
    } else if constexpr (K == 14) {
        double u = std::fmax(0.0, t);
        return u != 0.0 ? 1.0 / u : kReciprPenalty;
    } else if constexpr (K == 15) {
        return t * t * 0.5;
    } else {
        return 0.0;
    }
}

// Runtime-kind dispatch: f.template operator()<K>() for the kind's K, or
// `otherwise()` for a number outside 0..16.
template <class F, class G>
decltype(auto) dispatchKind(int kind, F&& f, G&& otherwise) {
    switch (kind) {
    case 0: return f.template operator()<0>();
    case 1: return f.template operator()<1>();
    case 2: return f.template operator()<2>();
    case 3: return f.template operator()<3>();
    case 4: return f.template operator()<4>();
    case 5: return f.template operator()<5>();
    case 6: return f.template operator()<6>();
    case 7: return f.template operator()<7>();
    case 8: return f.template operator()<8>();
    case 9: return f.template operator()<9>();
    case 10: return f.template operator()<10>();
    case 11: return f.template operator()<11>();
    case 12: return f.template operator()<12>();
    case 13: return f.template operator()<13>();
    case 14: return f.template operator()<14>();
    case 15: return f.template operator()<15>();
    case 16: return f.template operator()<16>();
    default: return otherwise();
    }
}

}  // namespace zq::pfun
