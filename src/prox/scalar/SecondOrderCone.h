// Indicator of a second-order-cone constraint, in two forms.
//
// Two-variable form (twoVarForm): arguments [x, t], t 1 x 1; the set
// ||x|| <= t. The operators' array holds x's n elements, then t.
//
// General form: any list of variables, their elements laid end to end.
//   ball (isCone false): ||v||^2 + c0^2 <= c1^2 over all elements v, that is
//        ||v|| <= sqrt(c1^2 - c0^2). With c1 < |c0| (or a NaN) the set is
//        empty: the value is +inf everywhere, the projection leaves the
//        point where it is, and isEmptySet() reports it, so that the builder
//        can declare the problem infeasible.
//   cone (isCone true): sqrt(||x||^2 + c0^2) <= t, where t is the last
//        element of the array (the last variable's last element) and x all
//        elements before it.
//
// Value: 0 inside, +inf outside, with 1e-8 added to the bound. The
// projection is the Euclidean one and ignores the step; neither operator
// applies the weight. Float operators compute in double and round the
// result into the set (see BallRounding.h). Function objects copy the sizes
// and constants when the getter runs and may run concurrently.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class SOC : public PrecisionGetters<SOC>, public ProximalFunctionHelperMixin<SOC> {
public:
    double c0 = 0.0;
    double c1 = 0.0;
    bool twoVarForm = true;
    bool isCone = true;

    // The cone ||x|| <= t with the given weight.
    SOC(const Var& x, const Var& t, double weight);
    // A general form over the list (both flags true, c0 = c1 = 0); the
    // builder sets the fields.
    explicit SOC(std::vector<Var> list);

    std::string name() const override { return "SOC"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;

    // The general ball form with c1 < |c0|: no point satisfies it.
    bool isEmptySet() const;
    // Two variables, the second 1 x 1; or at least one variable.
    bool isValid() const;
    // The cone over (x, t), or the ball the general form bounds.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;

    ZQ_PRECISION_OPERATORS;
};

}  // namespace zq
