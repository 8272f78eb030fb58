// What the infeasibility and unboundedness certificates need to know of one
// block's objective term f: the support function of its domain,
//     support(v)   = sup over x in dom f of v'x,
// and its recession function,
//     recession(d) = lim_{t -> inf} (f(x + t d) - f(x)) / t
// (+inf when d leaves the recession cone of the domain). Classes the tests do
// not know are treated as functions of the whole space that grow faster than
// linearly in every direction: a support that is finite only at 0 and a
// recession that is finite only at 0. Both overstate the truth, so an unknown
// term can only delay a certificate, never make a false one.
#pragma once

#include <memory>

namespace zq {

class ProximalFunction;

class BlockGeometry {
public:
    virtual ~BlockGeometry() = default;
    // Entries with |v_i| <= tol[i] along which the domain is unbounded count
    // as 0 (the differences of the iterates only tend to an exact
    // certificate); `forgiven` is raised to the largest such |v_i| / tol[i].
    virtual double support(const double* v, const double* tol, double& forgiven) const = 0;
    // d normalised to a largest entry of 1; a step out of the recession cone
    // of at most tol is forgiven (`forgiven` raised to the largest step / tol).
    // `magnitude` grows by the absolute contributions of the linear rates.
    virtual double recession(const double* d, double tol, double& magnitude, double& forgiven) const = 0;
    // Whether the class was recognised (an unknown one gives the cautious
    // answers above).
    virtual bool known() const { return true; }
    // Whether f is constant on its domain (an indicator, or zero): then the
    // multipliers that reach the block measure no gradient of the objective.
    virtual bool constantOnDomain() const { return false; }
};

// The geometry of a block term over `length` elements, laid out as the
// block's values are.
std::unique_ptr<BlockGeometry> makeBlockGeometry(const std::shared_ptr<ProximalFunction>& f, int length);

}  // namespace zq
