// Builders of the proximal operators of the separable scalar function.
//
// The one-step operator (step lambda, values v) replaces every v_i by the
// minimiser of w * c_i * h(a_i * x - b_i) + (x - v_i)^2 / (2 * lambda): a
// closed form for a nonnegative coefficient, the nonconvex step otherwise.
// The per-element-step operator (steps lambda_i, values v) does the same with
// one step per element. Both include the weight, in double and float alike.
// They co-own the scale and shift (read at every call) and keep the
// curvature factors c_i * a_i^2 computed when they were made.
#pragma once

#include <functional>
#include <memory>

#include "prox/BasicPFun.h"

namespace zq {

// Call operator: the one-step operator of f's kind over the parameters a, b,
// c; empty for a kind outside 0..16. Instantiated for T = double and float
// with std::shared_ptr<const Value> parameters.
template <class T, class PA, class PB, class PC>
struct GetProxFunGen3 {
    std::function<void(T, T*)> operator()(const BasicPFun* f, PA a, PB b, PC c) const;
};

// The per-element-step operator with weight w. Instantiated for T = double
// and float with std::shared_ptr<Value> parameters.
template <class T, class PA, class PB, class PC>
std::function<void(const T*, T*)> getMProxFun3Impl(double w, const BasicPFun* f, PA a, PB b, PC c);

// The same over f's own parameters (and, for the per-element form, the given
// weight).
template <class T>
std::function<void(T, T*)> getProxFun3(const BasicPFun& f);
template <class T>
std::function<void(const T*, T*)> getMProxFun3(const BasicPFun& f, double w);

}  // namespace zq
