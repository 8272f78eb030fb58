// What the infeasibility and unboundedness certificates need to know of one
// block's objective term f: the support function of its domain,
//     support(v)   = sup over x in dom f of v'x,
// and its recession function,
//     recession(d) = lim_{t -> inf} (f(x + t d) - f(x)) / t
// (+inf when d leaves the recession cone of the domain). Each function class
// answers for itself (ProximalFunction::geometry); a class that does not is
// treated as a function of the whole space that grows faster than linearly
// in every direction: a support that is finite only at 0 and a recession
// that is finite only at 0. Both overstate the truth, so an unknown term can
// only delay a certificate, never make a false one.
#pragma once

namespace zq {

// What a support or a recession left out of an exact answer: the largest
// departure it forgave, as a share of its tolerance, and what the forgiven
// departures may be worth. For a support, v'x may exceed it by up to
// slope * R within |x|_inf <= R; for a recession, the departure of d from
// the recession cone meets the block's multipliers w by up to
// slope * |w|_inf.
struct Forgiven {
    double share = 0.0;
    double slope = 0.0;
};

class BlockGeometry {
public:
    virtual ~BlockGeometry() = default;
    // Entries with |v_i| <= tol[i] along which the domain is unbounded count
    // as 0 (the differences of the iterates only tend to an exact
    // certificate); `forgiven` records them.
    virtual double support(const double* v, const double* tol, Forgiven& forgiven) const = 0;
    // d normalised to a largest entry of 1; a step out of the recession cone
    // of at most tol is forgiven (`forgiven` records it). `magnitude` grows
    // by the absolute contributions of the linear rates.
    virtual double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const = 0;
    // Whether the class was recognised (an unknown one gives the cautious
    // answers above).
    virtual bool known() const { return true; }
    // Whether f is constant on its domain (an indicator, or zero): then the
    // multipliers that reach the block measure no gradient of the objective.
    virtual bool constantOnDomain() const { return false; }
};

}  // namespace zq
