// Two functions over a list of scalar variables (one element per variable, n
// the number of distinct variables):
//
//   Maximum:     w * max_i x_i            (w * -1e30 for n = 0)
//   L2Positive:  w * ||x||_2 for x >= 0,  +inf when some x_i < 0
//
// No converter creates them; code that builds raw-model terms directly does.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class Maximum : public PrecisionGetters<Maximum>, public ProximalFunctionHelperMixin<Maximum> {
public:
    // The variables sorted, each once; one that is not 1 x 1 throws
    // DimConsistentException.
    explicit Maximum(const std::vector<Var>& vars);

    std::string name() const override { return "Maximum"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // valueFun: a NaN element makes the value NaN.
    // proxFun: every element is clipped from above at the level theta at which the
    // amount clipped away is t * w. The work array is kept per thread, so a
    // call allocates only when n grows; NaN elements stay NaN and take no part
    // in the level.
    ZQ_PRECISION_OPERATORS;
};

class L2Positive : public PrecisionGetters<L2Positive>,
                   public ProximalFunctionHelperMixin<L2Positive> {
public:
    explicit L2Positive(const std::vector<Var>& vars);

    std::string name() const override { return "L2Positive"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // valueFun: +inf for a negative element whatever the weight; NaN for a NaN element.
    // proxFun: negative elements become 0, then the vector is scaled by
    // max(0, 1 - t * w / (||x|| + 1e-8)).
    ZQ_PRECISION_OPERATORS;
};

}  // namespace zq
