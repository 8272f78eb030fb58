// Member definitions of the precomposition wrappers. Included only by the
// sources that instantiate them; those are compiled with -ffp-contract=off, so
// t * x + b is a rounded product followed by a rounded sum.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "prox/precomp/PreComp.h"

namespace zq {
namespace precomp {

// Element i of the mapped point, computed in double, rounded once to T.
template <Variant V, class T>
inline void mapForward(const T* x, T* y, double t, const double* b, int n) {
    for (int i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        double r;
        if constexpr (V == Variant::Scaled) {
            r = t * v;
        } else if constexpr (V == Variant::Shifted) {
            r = v + b[i];
        } else {
            static_assert(V == Variant::ScaledShifted);
            r = t * v + b[i];
        }
        y[i] = static_cast<T>(r);
    }
}

// The inverse map: (y - b) / t, a true division.
template <Variant V, class T>
inline void mapBack(const T* y, T* x, double t, const double* b, int n) {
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

struct Bodies {
    template <class T>
    static constexpr bool kDouble = std::is_same_v<T, double>;

    // ---- precision-indexed members ---------------------------------------------
    template <class T, class W>
    static std::vector<T>& valueBuf(const W* w) {
        if constexpr (kDouble<T>)
            return w->dValueBuf_;
        else
            return w->sValueBuf_;
    }
    template <class T, class W>
    static std::vector<T>& pointBuf(const W* w) {
        if constexpr (kDouble<T>)
            return w->dPointBuf_;
        else
            return w->sPointBuf_;
    }
    template <class T, class W>
    static std::vector<T>& stepBuf(const W* w) {
        if constexpr (kDouble<T>)
            return w->dStepBuf_;
        else
            return w->sStepBuf_;
    }
    template <class T, class W>
    static auto& innerValue(const W* w) {
        if constexpr (kDouble<T>)
            return w->innerDVecFun_;
        else
            return w->innerSVecFun_;
    }
    template <class T, class W>
    static auto& innerProx(const W* w) {
        if constexpr (kDouble<T>)
            return w->innerDVecProxFun_;
        else
            return w->innerSVecProxFun_;
    }
    template <class T, class W>
    static auto& innerMLamProx(const W* w) {
        if constexpr (kDouble<T>)
            return w->innerDMLamVecProxFun_;
        else
            return w->innerSMLamVecProxFun_;
    }

    // ---- value functions ---------------------------------------------------------
    template <Variant V, class T, class W>
    static T value(const W* w, const T* x) {
        const auto& inner = innerValue<T>(w);
        if constexpr (V == Variant::Pass) {
            return inner(x);
        } else {
            T* buf = valueBuf<T>(w).data();
            const int n = w->elementCount_;
            if constexpr (V == Variant::Constant) {
                if (w->offset_.empty()) {
                    std::fill(buf, buf + n, T(0));
                } else {
                    for (int i = 0; i < n; ++i)
                        buf[i] = static_cast<T>(w->offset_[static_cast<std::size_t>(i)]);
                }
            } else {
                mapForward<V>(x, buf, w->scale_, w->offset_.data(), n);
            }
            return inner(buf);
        }
    }

    template <Variant V, class T, class W>
    static std::function<T(const T*)> valueOf(const W* w) {
        return [w](const T* x) -> T { return value<V, T>(w, x); };
    }

    template <class T, class W>
    static std::function<T(const T*)> valueFun(const W* w) {
        switch (w->variant()) {
            case Variant::Pass:
                return valueOf<Variant::Pass, T>(w);
            case Variant::Scaled:
                return valueOf<Variant::Scaled, T>(w);
            case Variant::Shifted:
                return valueOf<Variant::Shifted, T>(w);
            case Variant::ScaledShifted:
                return valueOf<Variant::ScaledShifted, T>(w);
            case Variant::Constant:
                break;
        }
        return valueOf<Variant::Constant, T>(w);
    }

    // ---- proximal operators with one step ------------------------------------------
    // The step passed on: (t * t) * lambda in double, rounded once to T.
    template <class T>
    static T innerStep(double t, T lambda) {
        return static_cast<T>((t * t) * static_cast<double>(lambda));
    }

    template <Variant V, class T, class W>
    static void prox(const W* w, T lambda, T* x) {
        const auto& inner = innerProx<T>(w);
        if constexpr (V == Variant::Pass) {
            inner(lambda, x);
        } else if constexpr (V != Variant::Constant) {
            const int n = w->elementCount_;
            const double t = w->scale_;
            const double* b = w->offset_.data();
            T* y = pointBuf<T>(w).data();
            mapForward<V>(x, y, t, b, n);
            inner(V == Variant::Shifted ? lambda : innerStep(t, lambda), y);
            mapBack<V>(y, x, t, b, n);
        }
    }

    template <Variant V, class T, class W>
    static std::function<void(T, T*)> proxOf(const W* w) {
        return [w](T lambda, T* x) { prox<V, T>(w, lambda, x); };
    }

    template <class T, class W>
    static std::function<void(T, T*)> proxFun(const W* w) {
        switch (w->variant()) {
            case Variant::Pass:
                return proxOf<Variant::Pass, T>(w);
            case Variant::Scaled:
                return proxOf<Variant::Scaled, T>(w);
            case Variant::Shifted:
                return proxOf<Variant::Shifted, T>(w);
            case Variant::ScaledShifted:
                return proxOf<Variant::ScaledShifted, T>(w);
            case Variant::Constant:
                break;
        }
        return [](T, T*) {};
    }

    // ---- proximal operators with one step per element ---------------------------------
    template <Variant V, class T, class W>
    static void mlamProx(const W* w, const T* lambda, T* x) {
        const auto& inner = innerMLamProx<T>(w);
        if constexpr (V == Variant::Pass) {
            inner(lambda, x);
        } else if constexpr (V != Variant::Constant) {
            const int n = w->elementCount_;
            const double t = w->scale_;
            const double* b = w->offset_.data();
            T* y = pointBuf<T>(w).data();
            mapForward<V>(x, y, t, b, n);
            if constexpr (V == Variant::Shifted) {
                inner(lambda, y);
            } else {
                T* s = stepBuf<T>(w).data();
                const double tt = t * t;
                for (int i = 0; i < n; ++i)
                    s[i] = static_cast<T>(tt * static_cast<double>(lambda[i]));
                inner(s, y);
            }
            mapBack<V>(y, x, t, b, n);
        }
    }

    template <Variant V, class T, class W>
    static std::function<void(const T*, T*)> mlamProxOf(const W* w) {
        return [w](const T* lambda, T* x) { mlamProx<V, T>(w, lambda, x); };
    }

    template <class T, class W>
    static std::function<void(const T*, T*)> mlamProxFun(const W* w) {
        switch (w->variant()) {
            case Variant::Pass:
                return mlamProxOf<Variant::Pass, T>(w);
            case Variant::Scaled:
                return mlamProxOf<Variant::Scaled, T>(w);
            case Variant::Shifted:
                return mlamProxOf<Variant::Shifted, T>(w);
            case Variant::ScaledShifted:
                return mlamProxOf<Variant::ScaledShifted, T>(w);
            case Variant::Constant:
                break;
        }
        return [](const T*, T*) {};
    }

    // The proximal operators' mapped point; not needed without a map.
    template <class T, class W>
    static void sizePointBuf(const W* w) {
        const Variant v = w->variant();
        const bool used = v != Variant::Pass && v != Variant::Constant;
        pointBuf<T>(w).resize(used ? static_cast<std::size_t>(w->elementCount_) : 0);
    }

    // ---- getter frames ------------------------------------------------------------
    // Stores Fun's operator, sizes the buffers, and hands out the wrapper's one
    // (empty when Fun's is).
    template <class T, class W, class Inner>
    static std::function<T(const T*)> getValue(const W* w, Inner&& fromFun) {
        auto& inner = innerValue<T>(w);
        inner = std::forward<Inner>(fromFun);
        valueBuf<T>(w).resize(static_cast<std::size_t>(w->elementCount_));
        if (!inner) return {};
        return valueFun<T>(w);
    }

    template <class T, class W, class Inner>
    static std::function<void(T, T*)> getProx(const W* w, Inner&& fromFun) {
        auto& inner = innerProx<T>(w);
        inner = std::forward<Inner>(fromFun);
        sizePointBuf<T>(w);
        if (w->variant() == Variant::Constant) return proxFun<T>(w);
        if (!inner) return {};
        return proxFun<T>(w);
    }

    template <class T, class W, class Inner>
    static std::function<void(const T*, T*)> getMLamProx(const W* w, Inner&& fromFun) {
        auto& inner = innerMLamProx<T>(w);
        inner = std::forward<Inner>(fromFun);
        sizePointBuf<T>(w);
        stepBuf<T>(w).resize(static_cast<std::size_t>(w->elementCount_));
        if (w->variant() == Variant::Constant) return mlamProxFun<T>(w);
        if (!inner) return {};
        return mlamProxFun<T>(w);
    }
};

}  // namespace precomp

// ---- PreComp ----------------------------------------------------------------------

template <class Fun, class... Args>
PreComp<Fun, Args...>::PreComp(double scale, std::span<const double> offset, Args... args)
    : Fun(std::forward<Args>(args)...),
      scale_(scale),
      offset_(precomp::checkedOffset(offset, this->numElements())),
      elementCount_(this->numElements()) {}

template <class Fun, class... Args>
PreComp<Fun, Args...>::PreComp(const PreComp& other)
    : Fun(other),
      scale_(other.scale_),
      offset_(other.offset_),
      elementCount_(other.elementCount_) {}

template <class Fun, class... Args>
std::shared_ptr<ProximalFunction> PreComp<Fun, Args...>::clone() const {
    return std::make_shared<PreComp>(*this);
}

template <class Fun, class... Args>
DVecProxFun PreComp<Fun, Args...>::getDVecProxFun() const {
    return precomp::Bodies::getProx<double>(this, Fun::getDVecProxFun());
}

template <class Fun, class... Args>
DVecFun PreComp<Fun, Args...>::getDVecFun() const {
    return precomp::Bodies::getValue<double>(this, Fun::getDVecFun());
}

template <class Fun, class... Args>
SVecProxFun PreComp<Fun, Args...>::getSVecProxFun() const {
    return precomp::Bodies::getProx<float>(this, Fun::getSVecProxFun());
}

template <class Fun, class... Args>
SVecFun PreComp<Fun, Args...>::getSVecFun() const {
    return precomp::Bodies::getValue<float>(this, Fun::getSVecFun());
}

// ---- PreBathScalarComp --------------------------------------------------------------

template <class Fun, class... Args>
PreBathScalarComp<Fun, Args...>::PreBathScalarComp(double scale, std::span<const double> offset,
                                                   Args... args)
    : Fun(std::forward<Args>(args)...),
      scale_(scale),
      offset_(precomp::checkedOffset(offset, this->numElements())),
      elementCount_(this->numElements()) {}

template <class Fun, class... Args>
PreBathScalarComp<Fun, Args...>::PreBathScalarComp(const PreBathScalarComp& other)
    : Fun(other),
      scale_(other.scale_),
      offset_(other.offset_),
      elementCount_(other.elementCount_) {}

template <class Fun, class... Args>
std::shared_ptr<ProximalFunction> PreBathScalarComp<Fun, Args...>::clone() const {
    return std::make_shared<PreBathScalarComp>(*this);
}

template <class Fun, class... Args>
DVecProxFun PreBathScalarComp<Fun, Args...>::getDVecProxFun() const {
    return precomp::Bodies::getProx<double>(this, Fun::getDVecProxFun());
}

template <class Fun, class... Args>
DVecFun PreBathScalarComp<Fun, Args...>::getDVecFun() const {
    return precomp::Bodies::getValue<double>(this, Fun::getDVecFun());
}

template <class Fun, class... Args>
SVecProxFun PreBathScalarComp<Fun, Args...>::getSVecProxFun() const {
    return precomp::Bodies::getProx<float>(this, Fun::getSVecProxFun());
}

template <class Fun, class... Args>
SVecFun PreBathScalarComp<Fun, Args...>::getSVecFun() const {
    return precomp::Bodies::getValue<float>(this, Fun::getSVecFun());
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
