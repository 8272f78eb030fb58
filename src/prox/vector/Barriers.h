// Logarithmic barriers over a list of scalar variables (one element per
// variable, n the number of distinct variables), w the weight:
//
//   AffineBarrier:    -w log(b - a.x)                     on a.x < b
//   HyperslabBarrier: -w (log(hi - a.x) + log(a.x - lo))  on lo < a.x < hi
//   L2BallBarrier:    -w log(r - ||x - c||^2)             on ||x - c||^2 < r
//
// +inf outside the open domain (boundary included) whatever the weight; NaN
// for a NaN element. The proximal operators reduce the problem to one scalar
// equation: a closed form for the affine barrier, a bounded Newton search on
// a cubic for the hyperslab and the ball, checked and, where the search
// stopped away from the root, finished by bisection on the bracket.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

// Bounded scalar Newton iteration: from x = x0, at most maxIter times
//   y = x - f(x) / (f'(x) + 1e-20); y = y > lo ? y : lo; y = hi < y ? hi : y;
//   stop with y when |y - x| < 1e-8, else x = y;
// the last y when the iterations run out, x0 when maxIter <= 0. The lower
// clamp turns a NaN candidate into lo; the upper clamp comes second and wins
// when lo > hi. The float instance uses the constants in float.
template <class T>
T newtonSolve(const std::function<T(T)>& f, const std::function<T(T)>& df, int maxIter, T x0, T lo, T hi);

// Coefficients (and centres) belong to the variables they were given with:
// they are reordered with the variables, and the coefficients of a variable
// listed more than once are added up. The vector must hold one entry per given
// variable, and every variable must be 1 x 1 (DimConsistentException).
class AffineBarrier : public PrecisionGetters<AffineBarrier>,
                      public ProximalFunctionHelperMixin<AffineBarrier> {
public:
    std::vector<double> coef;  // a, one entry per variable of the list
    double bound = 0.0;        // b

    AffineBarrier(const std::vector<Var>& vars, std::vector<double>&& coef, double bound);

    static constexpr const char* kName = "AffineBarrier";
    std::string name() const override { return kName; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // proxFun: v + a * (delta - sqrt(delta^2 + 4 rho q)) / (2q), delta = b - a.v,
    // q = ||a||^2, rho = t * w; v itself when a = 0.
    ZQ_PRECISION_OPERATORS;
};

class HyperslabBarrier : public PrecisionGetters<HyperslabBarrier>,
                         public ProximalFunctionHelperMixin<HyperslabBarrier> {
public:
    std::vector<double> coef;  // a
    double lower = 0.0;        // lo
    double upper = 0.0;        // hi

    HyperslabBarrier(const std::vector<Var>& vars, std::vector<double>&& coef, double lower, double upper);

    static constexpr const char* kName = "HyperslabBarrier";
    std::string name() const override { return kName; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // proxFun: v + a * (s - a.v) / q with s the root in (lo, hi) of the stationarity
    // cubic; with t * w = 0 the projection onto lo <= a.x <= hi; v when a = 0.
    ZQ_PRECISION_OPERATORS;
};

// A variable listed twice is refused (its two centre entries have no single
// meaning).
class L2BallBarrier : public PrecisionGetters<L2BallBarrier>,
                      public ProximalFunctionHelperMixin<L2BallBarrier> {
public:
    std::vector<double> center;  // c
    double sqRadius = 0.0;       // r

    L2BallBarrier(const std::vector<Var>& vars, std::vector<double>&& center, double sqRadius);

    static constexpr const char* kName = "L2BallBarrier";
    std::string name() const override { return kName; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // proxFun: c + (v - c) * t / ||v - c|| with t the root in [0, sqrt(r)) of the
    // stationarity cubic; with t * w = 0 the projection onto the closed ball;
    // c when r <= 0.
    ZQ_PRECISION_OPERATORS;
};

}  // namespace zq
