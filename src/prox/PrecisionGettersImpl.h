// Member definitions of PrecisionGetters and BatchPrecisionGetters; included
// only by the sources that instantiate them (see PrecisionGetters.h).
#pragma once

#include <memory>

#include "prox/PrecisionGetters.h"

namespace zq {

// X's copy constructor makes the clone, so X's members decide what is shared and what is
// duplicated. A class derived further from X is cut down to its X part unless it overrides this.
template <class X, class Base>
std::shared_ptr<ProximalFunction> PrecisionGetters<X, Base>::clone() const {
    return std::make_shared<X>(static_cast<const X&>(*this));
}

template <class X, class Base>
DVecProxFun PrecisionGetters<X, Base>::getDVecProxFun() const {
    // The cast is unchecked: it holds only if the object really is an X, the class that named
    // itself as the template argument.
    return static_cast<const X&>(*this).template proxFun<double>();
}

template <class X, class Base>
DVecFun PrecisionGetters<X, Base>::getDVecFun() const {
    return static_cast<const X&>(*this).template valueFun<double>();
}

template <class X, class Base>
SVecProxFun PrecisionGetters<X, Base>::getSVecProxFun() const {
    return static_cast<const X&>(*this).template proxFun<float>();
}

template <class X, class Base>
SVecFun PrecisionGetters<X, Base>::getSVecFun() const {
    return static_cast<const X&>(*this).template valueFun<float>();
}

template <class X>
DMLamVecProxFun BatchPrecisionGetters<X>::getDMLamVecProxFun() const {
    // Only the two batch getters name mlamProxFun, so a class deriving from PrecisionGetters alone
    // need not define it.
    return static_cast<const X&>(*this).template mlamProxFun<double>();
}

template <class X>
SMLamVecProxFun BatchPrecisionGetters<X>::getSMLamVecProxFun() const {
    return static_cast<const X&>(*this).template mlamProxFun<float>();
}

}  // namespace zq
