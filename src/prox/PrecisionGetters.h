// Each proximal class writes its operators once, over the scalar type. A
// class X derives from PrecisionGetters<X, Base> (Base ProximalFunction or a
// subclass of it) and defines the public member templates
//
//   template <class T> VecFun<T> valueFun() const;
//   template <class T> VecProxFun<T> proxFun() const;
//
// for T = double and float; a separable class derives from
// BatchPrecisionGetters<X> and also defines
//
//   template <class T> MLamVecProxFun<T> mlamProxFun() const;
//
// (ZQ_PRECISION_OPERATORS and ZQ_BATCH_PRECISION_OPERATORS declare them). The
// virtual getters of both precisions call them, and clone copies X. The
// members are defined in PrecisionGettersImpl.h, which only the source that
// defines X's templates includes, followed by the explicit instantiations
// `template class PrecisionGetters<X, Base>;` (and, for a separable class,
// `template class BatchPrecisionGetters<X>;`).
#pragma once

#include <memory>
#include <type_traits>

#include "prox/ProximalFunction.h"

// The member templates a class of PrecisionGetters declares (above), and
// those of a class of BatchPrecisionGetters.
#define ZQ_PRECISION_OPERATORS  \
    template <class T>          \
    VecFun<T> valueFun() const; \
    template <class T>          \
    VecProxFun<T> proxFun() const
#define ZQ_BATCH_PRECISION_OPERATORS \
    ZQ_PRECISION_OPERATORS;          \
    template <class T>               \
    MLamVecProxFun<T> mlamProxFun() const

namespace zq {

// The member of precision T among a double and a float twin (the members a
// class keeps per precision, such as the operators it last fetched).
template <class T, class D, class S>
auto& byPrecision(D& d, S& s) {
    if constexpr (std::is_same_v<T, double>) {
        return d;
    } else {
        return s;
    }
}

template <class X, class Base = ProximalFunction>
class PrecisionGetters : public Base {
public:
    std::shared_ptr<ProximalFunction> clone() const override;
    DVecProxFun getDVecProxFun() const override;
    DVecFun getDVecFun() const override;
    SVecProxFun getSVecProxFun() const override;
    SVecFun getSVecFun() const override;

protected:
    using Base::Base;
};

template <class X>
class BatchPrecisionGetters : public PrecisionGetters<X, BatchScalarProxFun> {
public:
    DMLamVecProxFun getDMLamVecProxFun() const override;
    SMLamVecProxFun getSMLamVecProxFun() const override;
};

}  // namespace zq
