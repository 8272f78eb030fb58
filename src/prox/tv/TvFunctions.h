// The total-variation objective terms. TV1D is the (optionally weighted)
// total variation of one variable's elements taken as a sequence in storage
// order; TV2D the total variation of a matrix variable (stored column by
// column) along its columns and rows. Values are computed here; proximal
// steps are handed to the total-variation solvers.
//
// Function objects are self-contained: each holds copies of the parameters
// and work buffers of its own, so it outlives its function, clones share
// nothing, and calls on distinct arrays may run concurrently (a call that
// finds the buffers of its object in use works on buffers of its own).
// A proximal object whose solver fails, or that is given a negative or
// non-finite effective step, throws and leaves the array as it was.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prox/ProximalFunction.h"

namespace zq {

// w * sum_i |x[i+1] - x[i]|                      (p = 1, no weights)
// w * (sum_i |x[i+1] - x[i]|^p)^(1/p)            (p > 1, no weights)
// w * sum_i c_i |x[i+1] - x[i]|                  (difference weights c, p = 1)
class TV1D : public ProximalFunction, public ProximalFunctionHelperMixin<TV1D> {
public:
    // p below 1 throws OpMisMatchException.
    TV1D(double weight, Var x);
    TV1D(double weight, Var x, int p);
    // One finite, nonnegative weight per difference: a count other than
    // n - 1 throws DimConsistentException, a negative or non-finite weight
    // OpMisMatchException, and p other than 1 ObjNotProximable (there is no
    // solver for that form).
    TV1D(double weight, const std::vector<double>& weights, Var x, int p);
    TV1D(const TV1D&) = default;

    int p() const { return p_; }
    const std::vector<double>& differenceWeights() const { return diffWeights_; }
    bool isWeighted() const { return !diffWeights_.empty(); }
    // Element count of x, fixed at construction.
    std::uint64_t size() const { return n_; }
    // w > 0, p >= 1, one variable, and n - 1 positive difference weights when
    // there are any.
    bool isValid() const;

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "TV1D"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    // "TV1D(" (or "TV1D_w(" with difference weights), x, ", ", p, ")".
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;

private:
    void finish(bool weighted);

    int p_ = 1;
    std::vector<double> diffWeights_;
    std::uint64_t n_ = 0;
};

// For an R x C matrix x (element (i, j) at i + j * R), a_ij = x(i+1, j) - x(i, j)
// and b_ij = x(i, j+1) - x(i, j):
// w * (sum |b_ij| + sum |a_ij|)                                  (p = 1)
// w * sum_{i < R-1, j < C-1} sqrt(a_ij^2 + b_ij^2)               (p = 2, isotropic)
// w * (sum over rows ||b_i.||_p + sum over columns ||a_.j||_p)   (other p)
// The shape is read from the view of x when an operator is fetched.
class TV2D : public ProximalFunction, public ProximalFunctionHelperMixin<TV2D> {
public:
    // p below 1 throws OpMisMatchException.
    TV2D(double weight, Var x);
    TV2D(double weight, Var x, int p);
    TV2D(const TV2D&) = default;

    int p() const { return p_; }
    // w > 0, p >= 1 and one variable.
    bool isValid() const;

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "TV2D"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    void collectParams(std::set<ValuePtr>&) const override {}
    // An R x C with more than INT_MAX elements throws DimConsistentException.
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    // "TV2D(", x, ", ", p, ")".
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;

    // Stopping rules of the iterative solvers behind the proximal step: the
    // relative change at which the p = 1 iteration stops and its iteration
    // cap, and the relative duality gap of the p = 2 (isotropic) iteration.
    // The accelerated p = 1 iteration's change falls faster than its error
    // (roughly error ~ change^(2/3)): 1e-6 leaves ~3e-4 relative error in a
    // prox, 1e-7 about 3e-5, at twice the iterations.
    static constexpr double kL1ChangeTol = 1e-7;
    static constexpr int kL1MaxIters = 1000;
    static constexpr double kIsoGapTol = 1e-6;
    static constexpr int kIsoMaxIters = 2000;

private:
    int p_ = 1;
};

}  // namespace zq
