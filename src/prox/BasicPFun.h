// The separable scalar function of one variable x with n elements,
//
//   F(x) = w * sum_i c_i * h_kind(a_i * x_i - b_i),
//
// with one of 17 scalar kernels h and the shared constant parameters a
// (scale), b (shift) and c (coefficient), each 1 x 1 (the same number for
// every element) or a column with one entry per element.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "prox/FixedMaps.h"
#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"
#include "util/BasicPFunKinds.h"

namespace zq {

class Linear;

// h_kind(t); 0 for kind 16 and every other number.
double basicPFunValue(int kind, double t);

class BasicPFun : public BatchPrecisionGetters<BasicPFun>,
                  public ProximalFunctionHelperMixin<BasicPFun> {
public:
    int kind = PFUN_ZERO;
    ValuePtr a;  // scale
    ValuePtr b;  // shift
    ValuePtr c;  // coefficient

    // Every constructor starts from weight 1, kind 16, a = 1, b = 0, c = 1.
    // Parameter values given here are stored as double matrices of their
    // entries; a null value throws OpMisMatchException.
    BasicPFun();
    explicit BasicPFun(int kind);
    BasicPFun(int kind, const Var& x);
    BasicPFun(int kind, const ValuePtr& a, const Var& x);
    BasicPFun(int kind, const ValuePtr& a, const ValuePtr& b, const Var& x);
    // Without a variable (the list then holds one empty Var).
    BasicPFun(int kind, const ValuePtr& a, const ValuePtr& b, const ValuePtr& c);
    // Base part copied (views cloned); a, b, c shared with the source.
    BasicPFun(const BasicPFun&) = default;
    BasicPFun& operator=(const BasicPFun&) = default;
    ~BasicPFun() override = default;

    // ---- setters (the value itself is stored, shared) ---------------------
    void setScale(const ValuePtr& v);
    // A value that is not 1 x 1 and differs from the variable's shape is
    // reshaped to it (same element count) or tiled to it.
    void setShift(const ValuePtr& v);
    void setCoef(const ValuePtr& v);
    void setScale(double x);
    void setShift(double x);
    void setCoef(double x);
    void resetParams();
    // Scale and variable, then the shape normalisation.
    void bind(const ValuePtr& scale, const Var& x);
    void bind(const Var& x, double scale);
    // A matrix-shaped variable becomes its column-stacked view; parameters
    // that are not 1 x 1 are reshaped to that column.
    void normalizeShape();
    // Number of terms: the largest row count of the variable and a, b, c.
    int size() const;
    // Parameters valid, constant and of the variable's shape or 1 x 1; the
    // variable a valid view; indicator coefficients not negative.
    bool isWellFormed() const;

    // ---- interface ----------------------------------------------------------
    std::string name() const override;
    void collectParams(std::set<ValuePtr>& out) const override;
    // w * c_i >= 0 for every element (w * c_i <= 0 for the concave kernel
    // minNeg0); always true for the linear kinds identity and zero.
    bool isConvex() const override;
    void prepare() override { normalizeShape(); }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    void scaleCoef(const ValuePtr& s) override;
    // The proximal operators of BasicPFunProx.h with the function's weight.
    ZQ_BATCH_PRECISION_OPERATORS;
    // Element by element: the kernel's domain and growth rates through
    // a, b, c and the weight (BasicPFunGeometry.cpp).
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    const BasicPFun* separableKernel() const override { return this; }

    // ---- analysis (the weight is not consulted unless stated) -------------
    bool isTriviallyZero() const;
    bool isConstant() const;
    bool isZero() const;
    bool isLinear() const;
    bool isAffine() const { return isLinear(); }
    bool isLinearOnAnyOf(const std::vector<Var>& list) const;
    // Constant part of an identity term, -w * sum_i c_i * b_i, weight
    // included: add it to the objective constant as it is, then clearShift.
    // 0 for every other kind and for a zero shift.
    double linearConstant() const;
    // Identity kind with a nonzero shift: the shift becomes 0.
    void clearShift();
    // Folds c into a and b where the kernel allows.
    void absorbCoef();
    bool hasFixedElements(const FixedIndexMap& fixed) const;
    // w * sum of c_i * h(a_i * v_i - b_i) over the elements fixed to v_i,
    // weight included; 0 when the variable's storage is not in the map.
    double fixedPartValue(const FixedValueMap& fixed) const;
    // Restricts the term to its free elements; true when none is left (the
    // term is then unchanged).
    bool dropFixedElements(const FixedValueMap& fixed);
    // Interval of x implied by an indicator term with 1 x 1 parameters; no
    // bound (-inf, +inf) for other kinds and for a zero scale.
    std::pair<double, double> impliedBounds() const;
    // The coefficient vector of the linear part: a_i * c_i for an identity
    // term, zeros otherwise.
    std::vector<double> linearCoefficients() const;
    // The part of the body that does not depend on x, weight not applied:
    // -sum c_i * b_i for an identity term, sum c_i * h(-b_i) for a term that
    // does not depend on x, 0 otherwise.
    double constantPart() const;
    // F as a linear form, weight included (the term must be linear, else
    // OpMisMatchException ("BasicPFun", 460)).
    Linear toLinear() const;

    // ---- whole-storage test and builders ----------------------------------
    using ProximalFunction::coversWholeMemory;
    // The variables of f all use one storage and cover it exactly, joined in
    // list order.
    static bool coversWholeMemory(const ProximalFunction& f);
    // Kind 16 on the other function's first variable.
    static std::shared_ptr<BasicPFun> zeroOnVarOf(const BasicPFun& other);
    // Indicator of lower <= x <= upper on f's first variable; bounds at or
    // beyond 1e30 are absent, bounds closer than 1e-8 equal, crossed bounds
    // give the indicator of the empty set.
    static std::shared_ptr<BasicPFun> boundIndicatorOn(const ProximalFunction& f, double lower,
                                                       double upper);
    // Indicator of lower <= s * x + o <= upper.
    static std::shared_ptr<BasicPFun> boundIndicator(const Var& x, double s, double o, double lower,
                                                     double upper);

    // The point of the subdifferential of F (weight included) at x nearest
    // to u, for functions with 1 x 1 parameters: map(u, x).
    std::function<double(double, double)> getDUProjSubgradFun() const;

    // Elements the operators act on: the first variable's row count, or, for a
    // function without a variable view, the row count of its parameters.
    int operatorSize() const;
    int operatorElements() const override { return operatorSize(); }
    const BasicPFun* asBasicPFun() const final { return this; }
    using ProximalFunction::asBasicPFun;

private:
    void setMainVar(const Var& x);
};

using BasicPFunPtr = std::shared_ptr<BasicPFun>;

// Kind-4 terms of a linear form and the form's constant (a multi-entry form
// counts its constant once per entry).
std::pair<std::vector<BasicPFun>, double> linearToBasicPFunList(const Linear& form);
// Kind-4 terms whose sum is the form's value, constant included.
std::vector<BasicPFunPtr> linearToProxFuns(const Linear& form);

}  // namespace zq

// Per-kind value operators of a separable function with the given weight; an
// empty object for a kind outside 0..16.
template <class T>
std::function<T(const T*)> getFun(double w, const zq::BasicPFun* f);

// Projected-subgradient map (u, x) of a separable function from the first
// entries of its parameters; 0 for a zero scale or coefficient, an empty
// object for a kind outside 0..16.
template <class T>
std::function<T(T, T)> getUProjSubgradFun(const zq::BasicPFun* f);
