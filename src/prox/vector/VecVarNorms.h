// Euclidean norm and sum of absolute values of one or several variables:
//
//   VecVarL2Norm:  w * ||x||_2                  (single-variable mode)
//                  w * sqrt(c0 + ||x||^2)       (general mode)
//   VecVarL1Norm:  w * ||x||_1,  w * (c0 + ||x||_1)
//
// In the single-variable mode the operators act on all rows x cols elements
// of the first variable; in the general mode on all variables laid end to
// end. Operators capture copies of the numbers they need.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class VecVarL2Norm : public PrecisionGetters<VecVarL2Norm>,
                     public ProximalFunctionHelperMixin<VecVarL2Norm> {
public:
    double c0 = 0.0;        // general mode only
    bool singleVar = true;  // false: general mode

    explicit VecVarL2Norm(const std::vector<Var>& vars, double weight = 1.0);
    explicit VecVarL2Norm(const Var& x, double weight = 1.0);
    VecVarL2Norm(double weight, const Var& x) : VecVarL2Norm(x, weight) {}

    std::string name() const override { return "VarL2Norm"; }
    // Grows as the Euclidean norm of all its elements (the general form
    // smooths the norm at 0).
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // Weight above 0 and every variable a valid view.
    bool isValid() const;
    // Elements the operators act on.
    int operatorElements() const override;
    // proxFun: scaling towards 0 by max(0, 1 - t*w / (||x|| + 1e-8)); with c0 > 0 the
    // exact proximal point, the factor a solving a (1 + t*w / sqrt(c0 +
    // a^2 ||x||^2)) = 1.
    ZQ_PRECISION_OPERATORS;
};

class VecVarL1Norm : public PrecisionGetters<VecVarL1Norm>,
                     public ProximalFunctionHelperMixin<VecVarL1Norm> {
public:
    double c0 = 0.0;
    bool singleVar = true;

    explicit VecVarL1Norm(const std::vector<Var>& vars, double weight = 1.0);
    explicit VecVarL1Norm(const Var& x, double weight = 1.0);

    std::string name() const override { return "VarL1Norm"; }
    // Grows as the l1 norm of all its elements (the general form adds a
    // constant).
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool isValid() const;
    int operatorElements() const override;
    // proxFun: soft thresholding by t*w (c0 plays no part).
    ZQ_PRECISION_OPERATORS;
};

// The factor a in (0, 1] with a * (1 + tw / sqrt(c0 + a^2 * s)) = 1, for
// tw > 0, c0 > 0 and s = ||v||^2: the proximal point of tw * sqrt(c0 +
// ||x||^2) at v is a * v.
double l2ShiftedProxFactor(double tw, double c0, double s);

}  // namespace zq
