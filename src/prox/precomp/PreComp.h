// Precomposition wrappers: a proximal function f of a scaled and shifted
// argument, g(x) = f(t * x + b), presented as an object of f's own class.
//
// PreComp<Fun, Args...> derives from Fun and builds Fun from Args; every
// operation other than the value and proximal getters (name, parameters,
// convexity, printing, weight, variables) stays Fun's, so the rest of the
// solver sees a function of the wrapped kind. PreBathScalarComp does the same
// for the separable (batch-scalar) classes and adds the per-element-step
// proximal operators. The proximal operators use
//
//   prox(l * g; v) = (prox(t^2 * l * f; t * v + b) - b) / t.
//
// Getters call Fun's own getter (not the virtual one), keep its result, and
// return a function object that holds only the wrapper's address: the wrapper
// must outlive it, and a wrapper with its function objects is used by one
// thread at a time (the objects share the wrapper's work buffers). The form
// (no offset / offset, t == 1 / t != 1, t == 0) is fixed when the getter runs,
// so a call tests nothing and allocates nothing. Float objects keep t and b in
// double: each element is widened, combined in double and rounded once.
//
// - An empty inner operator gives an empty function object.
// - A proximal operator maps the point into a work buffer, so an inner
//   operator that throws leaves the caller's array as it was.
// - t == 0 (either sign): g is the constant f(b) (f(0) without an offset);
//   its proximal operators are the identity.
//
// The member definitions live in PreCompImpl.h, included only by the sources
// that instantiate the wrappers (compiled without contracted multiply-adds);
// PreCompInstances.h lists the instances that exist.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "prox/ProximalFunction.h"

namespace zq {

namespace precomp {

// The form of a wrapper's operators.
enum class Variant {
    Pass,           // no offset, t == 1: Fun's operators on the caller's array
    Scaled,         // no offset, t != 1 (NaN included)
    Shifted,        // offset, t == 1
    ScaledShifted,  // offset, t != 1
    Constant,       // t == 0
};

inline Variant chooseVariant(double t, bool hasOffset) {
    if (t == 1.0) return hasOffset ? Variant::Shifted : Variant::Pass;
    if (t == 0.0) return Variant::Constant;
    return hasOffset ? Variant::ScaledShifted : Variant::Scaled;
}

// The offset as stored: empty, or exactly n values; any other length throws
// DimConsistentException.
std::vector<double> checkedOffset(std::span<const double> offset, int n);

struct Bodies;  // the operator bodies shared by both wrappers

}  // namespace precomp

template <class Fun, class... Args>
class PreComp : public Fun {
public:
    // `offset`: empty for no offset, otherwise one value per element of the
    // variables Fun's constructor installs (their elements in list order).
    PreComp(double scale, std::span<const double> offset, Args... args);
    // Fun's part and t, b, n; the buffers and inner operators start empty
    // (the getters fill them before any use).
    PreComp(const PreComp& other);
    PreComp& operator=(const PreComp&) = delete;
    ~PreComp() override = default;

    std::shared_ptr<ProximalFunction> clone() const override;
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;

    double scale() const { return scale_; }
    const std::vector<double>& offset() const { return offset_; }
    int elementCount() const { return elementCount_; }
    precomp::Variant variant() const { return precomp::chooseVariant(scale_, !offset_.empty()); }

private:
    friend struct precomp::Bodies;

    double scale_;
    std::vector<double> offset_;
    int elementCount_;
    mutable std::vector<double> dValueBuf_;
    mutable std::vector<float> sValueBuf_;
    mutable std::vector<double> dPointBuf_;  // mapped point of the proximal operators
    mutable std::vector<float> sPointBuf_;
    mutable DVecProxFun innerDVecProxFun_;
    mutable DVecFun innerDVecFun_;
    mutable SVecProxFun innerSVecProxFun_;
    mutable SVecFun innerSVecFun_;
};

template <class Fun, class... Args>
class PreBathScalarComp : public Fun {
public:
    PreBathScalarComp(double scale, std::span<const double> offset, Args... args);
    PreBathScalarComp(const PreBathScalarComp& other);
    PreBathScalarComp& operator=(const PreBathScalarComp&) = delete;
    ~PreBathScalarComp() override = default;

    std::shared_ptr<ProximalFunction> clone() const override;
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    // Per element: (prox of t^2 * steps[i] at t * v[i] + b[i], minus b[i]) / t.
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;

    double scale() const { return scale_; }
    const std::vector<double>& offset() const { return offset_; }
    int elementCount() const { return elementCount_; }
    precomp::Variant variant() const { return precomp::chooseVariant(scale_, !offset_.empty()); }

private:
    friend struct precomp::Bodies;

    double scale_;
    std::vector<double> offset_;
    int elementCount_;
    mutable std::vector<double> dStepBuf_;
    mutable std::vector<float> sStepBuf_;
    mutable std::vector<double> dValueBuf_;
    mutable std::vector<float> sValueBuf_;
    mutable std::vector<double> dPointBuf_;
    mutable std::vector<float> sPointBuf_;
    mutable DVecProxFun innerDVecProxFun_;
    mutable DMLamVecProxFun innerDMLamVecProxFun_;
    mutable DVecFun innerDVecFun_;
    mutable SVecProxFun innerSVecProxFun_;
    mutable SMLamVecProxFun innerSMLamVecProxFun_;
    mutable SVecFun innerSVecFun_;
};

}  // namespace zq
