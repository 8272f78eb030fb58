// Member definitions of the precomposition wrappers. Included only by the
// sources that instantiate them; those are compiled with -ffp-contract=off, so
// t * x + b is a rounded product followed by a rounded sum.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "prox/GeometryShapes.h"
#include "prox/PrecisionGetters.h"
#include "prox/precomp/PreComp.h"

namespace zq {
namespace precomp {

// Element i of the mapped point, computed in double, rounded once to T.
template <Variant V, class T>
inline void mapForward(const T* x, T* y, double t, const double* b, int n) {
    // Elements are independent, and b is read only by the forms that add an offset, so Scaled
    // accepts a null b. With t = 2, b = 1 and x = 3 the mapped value is 7.
    for (int i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        double r;
        if constexpr (V == Variant::Scaled) {
            r = t * v;
        } else if constexpr (V == Variant::Shifted) {
            r = v + b[i];
        } else {
            // Pass and Constant have no map, so instantiating this function for them stops the
            // build instead of applying the wrong formula.
            static_assert(V == Variant::ScaledShifted);
            r = t * v + b[i];
        }
        y[i] = static_cast<T>(r);
    }
}

// The inverse map: (y - b) / t, a true division.
template <Variant V, class T>
inline void mapBack(const T* y, T* x, double t, const double* b, int n) {
    // There is no test for t == 0 here: the proximal bodies below call this only for the three
    // mapping forms, not for Constant. With t = 2 and b = 1, a mapped value of 7 comes back as (7
    // - 1) / 2 = 3.
    for (int i = 0; i < n; ++i) {
        const double v = static_cast<double>(y[i]);
        double r;
        if constexpr (V == Variant::Scaled) {
            r = v / t;
        } else if constexpr (V == Variant::Shifted) {
            r = v - b[i];
        } else {
            static_assert(V == Variant::ScaledShifted);
            r = (v - b[i]) / t;
        }
        x[i] = static_cast<T>(r);
    }
}

// Operator bodies shared by both wrapper classes. A getter stores Fun's operator and sizes buffers
// in the wrapper's State, then returns a callable that holds only the wrapper's address, so the
// wrapper must outlive it. Calls write those buffers: two calls that share one must not overlap in
// time, and the one-step and per-element proximal operators of one precision share pointBuf.
struct Bodies {
    template <class Fun>
    using W = Wrapper<Fun>;

    // T picks between d_ and s_. The reference is writable although w is const, because the const
    // getters and the callables they return fill this state.
    template <class T, class Fun>
    static State<T>& state(const W<Fun>* w) {
        return byPrecision<T>(w->d_, w->s_);
    }

    // make(form) with the wrapper's form as a compile-time constant: each form
    // gets its own operator body, so a call tests nothing.
    template <Variant V>
    using Form = std::integral_constant<Variant, V>;

    // The return type is deduced from several returns, so make must give the same type for every
    // form; the callers' lambdas therefore spell out theirs.
    template <class Fun, class Make>
    static auto forVariant(const W<Fun>* w, Make make) {
        switch (w->variant()) {
            case Variant::Pass:
                return make(Form<Variant::Pass>{});
            case Variant::Scaled:
                return make(Form<Variant::Scaled>{});
            case Variant::Shifted:
                return make(Form<Variant::Shifted>{});
            case Variant::ScaledShifted:
                return make(Form<Variant::ScaledShifted>{});
            case Variant::Constant:
                break;
        }
        // Constant leaves the switch by break and is handled here, so that each path ends in a
        // return.
        return make(Form<Variant::Constant>{});
    }

    // ---- value functions ---------------------------------------------------------
    template <Variant V, class T, class Fun>
    static T value(const W<Fun>* w, const T* x) {
        State<T>& st = state<T>(w);
        if constexpr (V == Variant::Pass) {
            return st.innerValue(x);
        } else {
            T* buf = st.valueBuf.data();
            const int n = w->elementCount_;
            if constexpr (V == Variant::Constant) {
                // x is not read: the inner function is evaluated at the offset alone, rounded to
                // T. An empty offset stands for zeros and must not be indexed.
                if (w->offset_.empty()) {
                    std::fill(buf, buf + n, T(0));
                } else {
                    for (int i = 0; i < n; ++i)
                        buf[i] = static_cast<T>(w->offset_[static_cast<std::size_t>(i)]);
                }
            } else {
                mapForward<V>(x, buf, w->scale_, w->offset_.data(), n);
            }
            return st.innerValue(buf);
        }
    }

    template <class T, class Fun>
    static VecFun<T> valueFun(const W<Fun>* w) {
        return forVariant(w, [w](auto form) -> VecFun<T> {
            constexpr Variant V = decltype(form)::value;
            return [w](const T* x) -> T { return value<V, T>(w, x); };
        });
    }

    // ---- proximal operators with one step ------------------------------------------
    // The step passed on: (t * t) * lambda in double, rounded once to T.
    template <class T>
    static T innerStep(double t, T lambda) {
        // With y = t * x + b, a step lambda in x becomes a step t * t * lambda in y, so a negative
        // t still gives a positive step. For t = -3 and lambda = 0.5 it is 4.5.
        return static_cast<T>((t * t) * static_cast<double>(lambda));
    }

    template <Variant V, class T, class Fun>
    static void prox(const W<Fun>* w, T lambda, T* x) {
        State<T>& st = state<T>(w);
        if constexpr (V == Variant::Pass) {
            st.innerProx(lambda, x);
        } else if constexpr (V != Variant::Constant) {
            const int n = w->elementCount_;
            const double t = w->scale_;
            const double* b = w->offset_.data();
            // The inner operator works in place on this buffer and x is written only by mapBack,
            // so x keeps its values if that operator throws.
            T* y = st.pointBuf.data();
            mapForward<V>(x, y, t, b, n);
            // A pure shift passes lambda on unchanged. For t = 2, b = 1, x = 3 and lambda = 0.5, y
            // is 7 and the step is 2; an inner result of 5 then maps back to x = 2.
            st.innerProx(V == Variant::Shifted ? lambda : innerStep(t, lambda), y);
            mapBack<V>(y, x, t, b, n);
        }
    }

    // t == 0: the identity.
    template <class T, class Fun>
    static VecProxFun<T> proxFun(const W<Fun>* w) {
        // For Constant the chosen prox has an empty body: the function does not depend on x, so x
        // is its own proximal point.
        return forVariant(w, [w](auto form) -> VecProxFun<T> {
            constexpr Variant V = decltype(form)::value;
            return [w](T lambda, T* x) { prox<V, T>(w, lambda, x); };
        });
    }

    // ---- proximal operators with one step per element ---------------------------------
    template <Variant V, class T, class Fun>
    static void mlamProx(const W<Fun>* w, const T* lambda, T* x) {
        State<T>& st = state<T>(w);
        if constexpr (V == Variant::Pass) {
            st.innerMLamProx(lambda, x);
        } else if constexpr (V != Variant::Constant) {
            const int n = w->elementCount_;
            const double t = w->scale_;
            const double* b = w->offset_.data();
            T* y = st.pointBuf.data();
            mapForward<V>(x, y, t, b, n);
            if constexpr (V == Variant::Shifted) {
                st.innerMLamProx(lambda, y);
            } else {
                // The caller's lambda is const, so the scaled steps get a buffer of their own. The
                // product is taken in the same order as in innerStep and so rounds the same way.
                T* s = st.stepBuf.data();
                const double tt = t * t;
                for (int i = 0; i < n; ++i)
                    s[i] = static_cast<T>(tt * static_cast<double>(lambda[i]));
                st.innerMLamProx(s, y);
            }
            mapBack<V>(y, x, t, b, n);
        }
    }

    template <class T, class Fun>
    static MLamVecProxFun<T> mlamProxFun(const W<Fun>* w) {
        return forVariant(w, [w](auto form) -> MLamVecProxFun<T> {
            constexpr Variant V = decltype(form)::value;
            return [w](const T* lambda, T* x) { mlamProx<V, T>(w, lambda, x); };
        });
    }

    // The proximal operators' mapped point; not needed without a map.
    template <class T, class Fun>
    static void sizePointBuf(const W<Fun>* w) {
        // The operators fetch data() at each call, so a getter that is called again and resizes
        // the buffer leaves no stale pointer in an earlier callable.
        const Variant v = w->variant();
        const bool used = v != Variant::Pass && v != Variant::Constant;
        state<T>(w).pointBuf.resize(used ? static_cast<std::size_t>(w->elementCount_) : 0);
    }

    // ---- getter frames ------------------------------------------------------------
    // Stores Fun's operator, sizes the buffers, and hands out the wrapper's one
    // (empty when Fun's is).
    template <class T, class Fun>
    static VecFun<T> getValue(const W<Fun>* w, VecFun<T>&& fromFun) {
        State<T>& st = state<T>(w);
        // The callable looks up innerValue when it runs, so it depends on this assignment, and a
        // repeated getter call also replaces the operator behind callables handed out earlier.
        st.innerValue = std::move(fromFun);
        st.valueBuf.resize(static_cast<std::size_t>(w->elementCount_));
        if (!st.innerValue) return {};
        return valueFun<T>(w);
    }

    template <class T, class Fun>
    static VecProxFun<T> getProx(const W<Fun>* w, VecProxFun<T>&& fromFun) {
        State<T>& st = state<T>(w);
        st.innerProx = std::move(fromFun);
        sizePointBuf<T>(w);
        // This comes before the empty check because the identity needs nothing from Fun: a
        // constant form has a proximal operator even where Fun gives none. getValue has no such
        // shortcut, since a constant form still needs Fun's value at the offset.
        if (w->variant() == Variant::Constant) return proxFun<T>(w);
        if (!st.innerProx) return {};
        return proxFun<T>(w);
    }

    template <class T, class Fun>
    static MLamVecProxFun<T> getMLamProx(const W<Fun>* w, MLamVecProxFun<T>&& fromFun) {
        State<T>& st = state<T>(w);
        st.innerMLamProx = std::move(fromFun);
        sizePointBuf<T>(w);
        st.stepBuf.resize(static_cast<std::size_t>(w->elementCount_));
        // As in getProx, the identity is handed out even when Fun has no per-element operator.
        if (w->variant() == Variant::Constant) return mlamProxFun<T>(w);
        if (!st.innerMLamProx) return {};
        return mlamProxFun<T>(w);
    }
};

// ---- the shared part ---------------------------------------------------------------
// Each getter hands Bodies the result of Fun's own getter (a qualified call,
// not a virtual one).

template <class Fun>
template <class... A>
Wrapper<Fun>::Wrapper(double scale, std::span<const double> offset, A&&... args)
    : Fun(std::forward<A>(args)...),
      scale_(scale),
      offset_(checkedOffset(offset, this->numElements())),
      elementCount_(this->numElements()) {}

// The operator states d_ and s_ are not taken from other: callables made by other hold its address
// and keep using its buffers. The copy gets operators of its own once its getters are called.
template <class Fun>
Wrapper<Fun>::Wrapper(const Wrapper& other)
    : Fun(other),
      scale_(other.scale_),
      offset_(other.offset_),
      elementCount_(other.elementCount_) {}

// The qualified call matters: an unqualified one would be dispatched back to this override and
// recurse without end.
template <class Fun>
DVecProxFun Wrapper<Fun>::getDVecProxFun() const {
    return Bodies::getProx<double>(this, Fun::getDVecProxFun());
}

template <class Fun>
DVecFun Wrapper<Fun>::getDVecFun() const {
    return Bodies::getValue<double>(this, Fun::getDVecFun());
}

template <class Fun>
SVecProxFun Wrapper<Fun>::getSVecProxFun() const {
    return Bodies::getProx<float>(this, Fun::getSVecProxFun());
}

template <class Fun>
SVecFun Wrapper<Fun>::getSVecFun() const {
    return Bodies::getValue<float>(this, Fun::getSVecFun());
}

// Fun::geometry is asked only when Fun says its geometry survives the map; otherwise the answer is
// unknownGeometry. The composed case needs the scale and offset as well as Fun's own geometry.
template <class Fun>
std::unique_ptr<BlockGeometry> Wrapper<Fun>::geometry(int n) const {
    if (!Fun::geometryComposes()) return unknownGeometry(n);
    return composedGeometry(Fun::geometry(n), scale_, offset_, elementCount_, n);
}

}  // namespace precomp

// ---- the two wrappers -----------------------------------------------------------------

template <class Fun, class... Args>
PreComp<Fun, Args...>::PreComp(double scale, std::span<const double> offset, Args... args)
    : precomp::Wrapper<Fun>(scale, offset, std::forward<Args>(args)...) {}

// The copy goes through the Wrapper copy constructor, so the clone has the same map but must have
// its own getters called before it can be evaluated.
template <class Fun, class... Args>
std::shared_ptr<ProximalFunction> PreComp<Fun, Args...>::clone() const {
    return std::make_shared<PreComp>(*this);
}

template <class Fun, class... Args>
PreBathScalarComp<Fun, Args...>::PreBathScalarComp(double scale, std::span<const double> offset,
                                                   Args... args)
    : precomp::Wrapper<Fun>(scale, offset, std::forward<Args>(args)...) {}

template <class Fun, class... Args>
std::shared_ptr<ProximalFunction> PreBathScalarComp<Fun, Args...>::clone() const {
    return std::make_shared<PreBathScalarComp>(*this);
}

template <class Fun, class... Args>
DMLamVecProxFun PreBathScalarComp<Fun, Args...>::getDMLamVecProxFun() const {
    return precomp::Bodies::getMLamProx<double>(this, Fun::getDMLamVecProxFun());
}

template <class Fun, class... Args>
SMLamVecProxFun PreBathScalarComp<Fun, Args...>::getSMLamVecProxFun() const {
    return precomp::Bodies::getMLamProx<float>(this, Fun::getSMLamVecProxFun());
}

}  // namespace zq
