// Precomposition wrappers: a proximal function f of a scaled and shifted
// argument, g(x) = f(t * x + b), presented as an object of f's own class.
//
// PreComp<Fun, Args...> derives from Fun and builds Fun from Args; every
// operation other than the value and proximal getters (name, parameters,
// convexity, printing, weight, variables) stays Fun's, so the rest of the
// solver sees a function of the wrapped kind. PreBathScalarComp does the same
// for the separable (batch-scalar) classes and adds the per-element-step
// proximal operators. Both are written once, as precomp::Wrapper<Fun>, the
// part they share: neither wrapper derives from the other. The proximal
// operators use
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

// What a wrapper keeps per precision T: work buffers and Fun's operators as
// the last getter call fetched them.
template <class T>
struct State {
    std::vector<T> valueBuf;  // the value functions' mapped point
    std::vector<T> pointBuf;  // the proximal operators' mapped point
    std::vector<T> stepBuf;   // the per-element steps (PreBathScalarComp)
    VecProxFun<T> innerProx;
    MLamVecProxFun<T> innerMLamProx;  // PreBathScalarComp
    VecFun<T> innerValue;
};

struct Bodies;  // the operator bodies

// The part both wrappers share: t, b, n, the per-precision state, and the
// value and one-step proximal getters.
template <class Fun>
class Wrapper : public Fun {
public:
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;
    // Fun's geometry carried through t and b when Fun's composes, else an
    // unknown one.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    // The operators are no longer the kernel's.
    const BasicPFun* separableKernel() const override { return nullptr; }

    double scale() const { return scale_; }
    const std::vector<double>& offset() const { return offset_; }
    int elementCount() const { return elementCount_; }
    Variant variant() const { return chooseVariant(scale_, !offset_.empty()); }

protected:
    // `offset`: empty for no offset, otherwise one value per element of the
    // variables Fun's constructor installs (their elements in list order).
    template <class... A>
    Wrapper(double scale, std::span<const double> offset, A&&... args);
    // Fun's part and t, b, n; the buffers and inner operators start empty
    // (the getters fill them before any use).
    Wrapper(const Wrapper& other);
    Wrapper& operator=(const Wrapper&) = delete;

private:
    friend struct Bodies;

    double scale_;
    std::vector<double> offset_;
    int elementCount_;
    mutable State<double> d_;
    mutable State<float> s_;
};

}  // namespace precomp

template <class Fun, class... Args>
class PreComp : public precomp::Wrapper<Fun> {
public:
    PreComp(double scale, std::span<const double> offset, Args... args);
    PreComp(const PreComp&) = default;

    std::shared_ptr<ProximalFunction> clone() const override;
};

template <class Fun, class... Args>
class PreBathScalarComp : public precomp::Wrapper<Fun> {
public:
    PreBathScalarComp(double scale, std::span<const double> offset, Args... args);
    PreBathScalarComp(const PreBathScalarComp&) = default;

    std::shared_ptr<ProximalFunction> clone() const override;
    // Per element: (prox of t^2 * steps[i] at t * v[i] + b[i], minus b[i]) / t.
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
};

}  // namespace zq
