// The getters' common path for the penalties that read their coefficient
// Value at every call: element count, coefficient check, and the choice
// between the object with and without the coefficient.
#pragma once

#include <functional>
#include <memory>

#include "prox/ProximalFunction.h"
#include "prox/scalar/ScalarFrame.h"

namespace zq::scalarprox {

inline int countFor(const ProximalFunction& f) { return f.vars.empty() ? 0 : elementCount(f.vars.front()); }

// n, after checking that a coefficient fits it.
inline int checkedCount(const ProximalFunction& f, const ValuePtr& coef, const char* who) {
    const int n = countFor(f);
    if (coef) requireCoefFits(*coef, n, who);
    return n;
}

template <class T, class H>
std::function<T(const T*)> valueFor(const ProximalFunction& f, const ValuePtr& coef, const char* who, H h) {
    const int n = checkedCount(f, coef, who);
    if (coef) return valueObject<T, SumRule::DoubleTimesW>(f.weight, n, ValueCoef{coef}, h);
    return valueObject<T, SumRule::Double>(f.weight, n, NoCoef{}, h);
}

template <class T, class K>
std::function<void(T, T*)> proxFor(const ProximalFunction& f, const ValuePtr& coef, const char* who, K k) {
    const int n = checkedCount(f, coef, who);
    if (coef) return proxObject<T>(f.weight, n, ValueCoef{coef}, k);
    return proxObject<T>(f.weight, n, NoCoef{}, k);
}

template <class T, bool Round, class K>
std::function<void(const T*, T*)> mlamFor(const ProximalFunction& f, const ValuePtr& coef, const char* who, K k) {
    const int n = checkedCount(f, coef, who);
    if (coef) return mlamProxObject<T, Round>(f.weight, n, ValueCoef{coef}, k);
    return mlamProxObject<T, Round>(f.weight, n, NoCoef{}, k);
}

}  // namespace zq::scalarprox
