// Safeguarded scalar root search for the proximal steps without closed form:
// Newton steps kept inside a bracket that every evaluation shrinks, and a
// bisection step wherever Newton would leave the bracket or is not finite.
// Each element (or pair) is solved on its own and stops on its own test, so
// one element never holds another at a bound or keeps it iterating.
#pragma once

#include <cmath>

namespace zq::scalarprox {

struct ValueSlope {
    double g;  // g(u)
    double d;  // g'(u)
};

inline constexpr int kNewtonMaxSteps = 100;
// Relative size of the last step at which the search stops; Newton's error
// after such a step is far below double rounding.
inline constexpr double kNewtonRelTol = 1e-12;

// A root of g in [lo, hi], where g(lo) <= 0 <= g(hi) (g may be -inf at lo or
// +inf at hi; neither end is evaluated unless a step lands there), starting at
// u inside the bracket. f(u) returns g(u) and g'(u).
template <class F>
inline double bracketedNewton(const F& f, double lo, double hi, double u) {
    for (int k = 0; k < kNewtonMaxSteps; ++k) {
        const ValueSlope e = f(u);
        if (e.g < 0.0) {
            lo = u;
        } else if (e.g > 0.0) {
            hi = u;
        } else if (e.g == 0.0) {
            return u;
        }
        double next = u - e.g / e.d;
        // A step lost in rounding: u is the root to double precision (the
        // bracket's end may sit at u itself, which must not send it away).
        if (next == u) return u;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        const double step = std::fabs(next - u);
        if (step <= kNewtonRelTol * std::fabs(next) || !(hi - lo > 4e-16 * std::fabs(hi))) return next;
        u = next;
    }
    return u;
}

}  // namespace zq::scalarprox
