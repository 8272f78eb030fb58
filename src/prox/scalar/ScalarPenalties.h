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

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

// scaleCoef of a penalty: the coefficient after folding in s (see
// scalarprox::foldCoef); `who` names the class in the exceptions.
ValuePtr foldPenaltyCoef(const ProximalFunction& f, const ValuePtr& current, const ValuePtr& s,
                         const char* who);

// What the seven classes share: the coefficient, the name (X::kName), no
// parameter values, and construction from the weight and the variable. Each
// class X defines valueFun, proxFun and mlamProxFun (PrecisionGetters.h).
template <class X>
class ScalarPenalty : public BatchPrecisionGetters<X>, public ProximalFunctionHelperMixin<X> {
public:
    ValuePtr coef;

    std::string name() const override { return X::kName; }
    void collectParams(std::set<ValuePtr>&) const override {}
    void scaleCoef(const ValuePtr& s) override { coef = foldPenaltyCoef(*this, coef, s, X::kName); }

protected:
    ScalarPenalty(double w, const Var& x) {
        this->weight = w;
        this->vars.push_back(x);
    }
};

class Huber : public ScalarPenalty<Huber> {
public:
    static constexpr const char* kName = "Huber";
    double delta = 1.0;

    Huber(double w, const Var& x, double delta = 1.0) : ScalarPenalty(w, x), delta(delta) {}

    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool paramsValid() const { return true; }

    ZQ_BATCH_PRECISION_OPERATORS;
};

class SquaredHinge : public ScalarPenalty<SquaredHinge> {
public:
    static constexpr const char* kName = "SquaredHinge";

    SquaredHinge(double w, const Var& x) : ScalarPenalty(w, x) {}
    explicit SquaredHinge(const Var& x) : SquaredHinge(1.0, x) {}

    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool paramsValid() const { return true; }

    ZQ_BATCH_PRECISION_OPERATORS;
};

class SquaredBathtub : public ScalarPenalty<SquaredBathtub> {
public:
    static constexpr const char* kName = "SquaredBathtub";
    double c = 0.0;  // half-width of the flat bottom

    SquaredBathtub(double w, const Var& x, double c) : ScalarPenalty(w, x), c(c) {}

    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool paramsValid() const { return !(c <= 0.0); }

    ZQ_BATCH_PRECISION_OPERATORS;
};

class Bathtub : public ScalarPenalty<Bathtub> {
public:
    static constexpr const char* kName = "Bathtub";
    double d = 0.0;  // half-width of the flat bottom

    Bathtub(double w, const Var& x, double d) : ScalarPenalty(w, x), d(d) {}

    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool paramsValid() const { return !(d <= 0.0); }

    ZQ_BATCH_PRECISION_OPERATORS;
};

// Convex for c <= d; the proximal formula is applied for every c and d.
class Thresholder : public ScalarPenalty<Thresholder> {
public:
    static constexpr const char* kName = "Thresholder";
    double c = 0.0;  // slope for negative arguments
    double d = 0.0;  // slope for positive arguments

    Thresholder(double w, const Var& x, double c, double d) : ScalarPenalty(w, x), c(c), d(d) {}

    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool paramsValid() const { return !(c > d); }

    ZQ_BATCH_PRECISION_OPERATORS;
};

// Closed forms for p = 1, 4/3, 3/2, 2, 3 and 4 (exact comparison); every other
// exponent solves the stationarity equation per element by a safeguarded
// Newton search. A zero step returns the input.
class Power : public ScalarPenalty<Power> {
public:
    static constexpr const char* kName = "Power";
    double p = 1.0;

    Power(double w, const Var& x, double p) : ScalarPenalty(w, x), p(p) {}

    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool paramsValid() const { return !(p < 1.0); }

    ZQ_BATCH_PRECISION_OPERATORS;
};

// Closed form for p = 1; otherwise a safeguarded Newton search per element.
// A zero step projects onto x >= 0.
class NegativeRoot : public ScalarPenalty<NegativeRoot> {
public:
    static constexpr const char* kName = "NegativeRoot";
    double p = 1.0;

    NegativeRoot(double w, const Var& x, double p) : ScalarPenalty(w, x), p(p) {}

    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool paramsValid() const { return !(p < 1.0); }

    ZQ_BATCH_PRECISION_OPERATORS;
};

// The elementwise product of two coefficient Values (what scaleCoef folds).
ValuePtr multiplyCoefs(const ValuePtr& a, const ValuePtr& b);

}  // namespace zq
