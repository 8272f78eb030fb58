// The separable penalties of one variable x with n elements,
//
//   F(x) = w * sum_i c_i * h(x_i),
//
// with the optional per-element coefficient c (`coef`, folded in by
// scaleCoef; c_i = 1 without one) and one scalar penalty h per class:
//
//   Huber          x^2/2 for |x| <= delta, delta*|x| - delta^2/2 beyond
//   SquaredHinge   max(0, 1 - x)^2
//   SquaredBathtub max(0, |x| - c)^2 / 2
//   Bathtub        max(0, |x| - d)
//   Thresholder    c * min(x, 0) + d * max(x, 0)
//   Power          |x|^p
//   NegativeRoot   -x^(1/p) for x >= 0; 1e30 per element outside (or NaN)
//
// The proximal operators replace x_i by argmin_u t_i * h(u) + (u - x_i)^2 / 2
// with t_i = lambda * w * c_i (or lambda_i * w * c_i per element). Float
// operators widen to double, compute in double and round each result.
// Function objects are snapshots of the object when the getter ran: they own
// everything they use, outlive the object, and may run concurrently.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "prox/ProximalFunction.h"

namespace zq {

class Huber : public BatchScalarProxFun, public ProximalFunctionHelperMixin<Huber> {
public:
    double delta = 1.0;
    ValuePtr coef;

    Huber(double w, const Var& x, double delta = 1.0);

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "Huber"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
    void scaleCoef(const ValuePtr& s) override;
    bool paramsValid() const { return true; }
};

class SquaredHinge : public BatchScalarProxFun, public ProximalFunctionHelperMixin<SquaredHinge> {
public:
    ValuePtr coef;

    SquaredHinge(double w, const Var& x);
    explicit SquaredHinge(const Var& x) : SquaredHinge(1.0, x) {}

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "SquaredHinge"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
    void scaleCoef(const ValuePtr& s) override;
    bool paramsValid() const { return true; }
};

class SquaredBathtub : public BatchScalarProxFun, public ProximalFunctionHelperMixin<SquaredBathtub> {
public:
    double c = 0.0;  // half-width of the flat bottom
    ValuePtr coef;

    SquaredBathtub(double w, const Var& x, double c);

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "SquaredBathtub"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
    void scaleCoef(const ValuePtr& s) override;
    bool paramsValid() const { return !(c <= 0.0); }
};

class Bathtub : public BatchScalarProxFun, public ProximalFunctionHelperMixin<Bathtub> {
public:
    double d = 0.0;  // half-width of the flat bottom
    ValuePtr coef;

    Bathtub(double w, const Var& x, double d);

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "Bathtub"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
    void scaleCoef(const ValuePtr& s) override;
    bool paramsValid() const { return !(d <= 0.0); }
};

// Convex for c <= d; the proximal formula is applied for every c and d.
class Thresholder : public BatchScalarProxFun, public ProximalFunctionHelperMixin<Thresholder> {
public:
    double c = 0.0;  // slope for negative arguments
    double d = 0.0;  // slope for positive arguments
    ValuePtr coef;

    Thresholder(double w, const Var& x, double c, double d);

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "Thresholder"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
    void scaleCoef(const ValuePtr& s) override;
    bool paramsValid() const { return !(c > d); }
};

// Closed forms for p = 1, 4/3, 3/2, 2, 3 and 4 (exact comparison); every other
// exponent solves the stationarity equation per element by a safeguarded
// Newton search. A zero step returns the input.
class Power : public BatchScalarProxFun, public ProximalFunctionHelperMixin<Power> {
public:
    double p = 1.0;
    ValuePtr coef;

    Power(double w, const Var& x, double p);

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "Power"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
    void scaleCoef(const ValuePtr& s) override;
    bool paramsValid() const { return !(p < 1.0); }
};

// Closed form for p = 1; otherwise a safeguarded Newton search per element.
// A zero step projects onto x >= 0.
class NegativeRoot : public BatchScalarProxFun, public ProximalFunctionHelperMixin<NegativeRoot> {
public:
    double p = 1.0;
    ValuePtr coef;

    NegativeRoot(double w, const Var& x, double p);

    std::shared_ptr<ProximalFunction> clone() const override;
    std::string name() const override { return "NegativeRoot"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
    void scaleCoef(const ValuePtr& s) override;
    bool paramsValid() const { return !(p < 1.0); }
};

// The elementwise product of two coefficient Values (what scaleCoef folds).
ValuePtr multiplyCoefs(const ValuePtr& a, const ValuePtr& b);

}  // namespace zq
