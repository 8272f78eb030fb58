// The data term of a signal that is filtered in the frequency domain and then
// sampled with a stride. The signal x has one entry per variable (n distinct
// scalar variables, sorted); with y = forwardDft(H .* inverseDft(x)),
//
//   f(x) = w * 1/2 * sum_m (Re y_(1 + m c) - t_m)^2
//
// over the sample positions 1 + m c < n (position 0 is never sampled). Re y
// is x filtered by the symmetric part of H, so f is the least-squares term
// w/2 ||A x - t||^2 and its proximal point solves (I + rho A^T A) x =
// v + rho A^T t, rho = step * w. In the frequency domain that system splits
// into the groups of bins that alias under the sampling (k, k + n/c, ...):
// each group is a rank-one update of the identity, and a stride of 1 (every
// position but 0) adds one rank-one correction over all bins. No dense solve.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class L2DownConv : public PrecisionGetters<L2DownConv>,
                   public ProximalFunctionHelperMixin<L2DownConv> {
public:
    std::vector<double> filter;  // H, one real factor per frequency bin
    int stride = 1;              // c
    std::vector<double> target;  // t, entry m for position 1 + m c

    // Throws DimConsistentException for a variable that is not 1 x 1, a
    // stride below 1, an n that is not a multiple of the stride, fewer than n
    // filter entries or fewer target entries than samples. Longer vectors are
    // kept (and printed); only their first n, respectively K, entries act.
    L2DownConv(const std::vector<Var>& vars, std::vector<double>&& filter, int stride, std::vector<double>&& target);

    static constexpr const char* kName = "L2DownConv";
    std::string name() const override { return kName; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;

    // Number of sample positions 1 + m c < n.
    static int sampleCount(int n, int stride);
    // proxFun: v itself when step * w = 0.
    ZQ_PRECISION_OPERATORS;
};

}  // namespace zq
