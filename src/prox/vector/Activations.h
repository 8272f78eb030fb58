// Two functions over a list of scalar variables (one element per variable)
// whose proximal operators at unit step are activation functions:
//
//   SoftmaxActi: prox(v) = softmax(v) - 1. Its value, with c = x + 1, is
//     sum c_i ln c_i - 0.5 * sum c_i^2 + sum x_i on the set c >= 0,
//     |sum c_i - 1| <= tolerance, +inf elsewhere (the weight is not applied).
//   Squashing: prox(v) = b * ||v|| / (||v||^2 + 1) * v. Its value, with
//     r = ||x||, is w * (b * atan(sqrt(r / (b - r))) - sqrt((b - r) * r) - r^2 / 2)
//     for r < b, w * (pi - b) * b / 2 at r = b and +inf beyond.
//
// Both proximal operators are the unit-step operators of their values and
// ignore the step and the weight they are given. The default b is where the
// squashing value stops being convex (b * max_a d/da [a^2 / (a^2 + 1)] = 1).
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class SoftmaxActi : public PrecisionGetters<SoftmaxActi>,
                    public ProximalFunctionHelperMixin<SoftmaxActi> {
public:
    double tolerance = 1e-10;  // allowed distance of sum(x + 1) from 1 in the value

    // The variables sorted, each once; one that is not 1 x 1 throws
    // DimConsistentException.
    explicit SoftmaxActi(const std::vector<Var>& vars);
    SoftmaxActi(const std::vector<Var>& vars, double tolerance);

    static constexpr const char* kName = "SoftmaxActi";
    std::string name() const override { return kName; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // proxFun: computed in place with the largest element subtracted first, so no
    // exponential overflows and nothing is allocated.
    ZQ_PRECISION_OPERATORS;
};

class Squashing : public PrecisionGetters<Squashing>,
                  public ProximalFunctionHelperMixin<Squashing> {
public:
    static constexpr double kDefaultBound = 1.539600717839002;
    double bound = kDefaultBound;  // b

    explicit Squashing(const std::vector<Var>& vars);
    Squashing(const std::vector<Var>& vars, double bound);

    static constexpr const char* kName = "Squashing";
    std::string name() const override { return kName; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // A NaN element makes the value NaN.
    ZQ_PRECISION_OPERATORS;
};

}  // namespace zq
