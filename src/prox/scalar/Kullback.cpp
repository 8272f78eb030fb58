#include "prox/scalar/Kullback.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <type_traits>

#include "prox/PrecisionGettersImpl.h"
#include "prox/scalar/SafeNewton.h"
#include "prox/scalar/ScalarFrame.h"
#include "prox/scalar/ScalarGetters.h"

namespace zq {

using namespace scalarprox;

namespace {

constexpr double kOutOfDomain = 1e30;

template <class T>
inline T finiteOrZero(double r) {
    const T v = static_cast<T>(r);
    return std::isfinite(v) ? v : T(0);
}

// The proximal point (x, y) of the pair (a, b) for step t.
//
// Stationarity gives x = a - t + t r and y = b + t e^-r with r = log(y / x),
// and r solves G(r) = e^r (r + c) - e^-r - b/t = 0, c = a/t - 1. On the domain
// r > -c (where x > 0) G rises strictly, so the pair has an interior solution
// exactly when G(-c) < 0, that is exp(a/t - 1) >= -b/t; otherwise it goes to
// (0, 0). The search brackets r between -c (tightened by y = x e^r, which caps
// e^-r) and a point where G >= 0, and takes Newton steps on G written through
// h = e^-r G, whose sign is G's.
inline void kullbackPair(double a, double b, double t, double& x, double& y) {
    if (!(t > 0.0)) {
        // Zero step: the nearest point of the domain x, y >= 0.
        x = a > 0.0 ? a : (a == a ? 0.0 : a);
        y = b > 0.0 ? b : (b == b ? 0.0 : b);
        return;
    }
    const double at = a / t, bt = b / t;
    const bool active = b >= 0.0 ? a == a : at - 1.0 >= std::log(-bt);
    if (!active) {
        x = 0.0;
        y = 0.0;
        return;
    }
    const double c = at - 1.0;
    const double zmax = std::fmax(1.0, 0.5 * (-bt + std::sqrt(bt * bt + 4.0 * std::fmax(c, 0.0))));
    const double lo = std::fmax(-c, -std::log(zmax));
    double hi = std::fmax(1.0 - c, 0.0);
    if (bt > 0.0) hi = std::fmax(hi, std::log1p(bt));
    auto f = [=](double r) {
        const double z = std::exp(-r);
        return ValueSlope{r + c - z * z - bt * z, r + c + 1.0 + z * z};
    };
    const double r = bracketedNewton(f, lo, hi, hi);
    x = t * (r + c);
    y = b + t * std::exp(-r);
}

// The proximal point of x -> t * x log(x / b) at a, with y = b held: the root
// of x - a + t (log(x / b) + 1) = 0. Solved in u = log x, where the equation
// is increasing and convex, and is bracketed exactly by x in (0, max(a, b)]:
// u = log b - 1 + (a - x) / t.
inline double kullbackHeldY(double a, double b, double t) {
    if (!(b > 0.0) || !(a == a)) return 0.0;  // x > 0 needs y > 0
    const double L = std::log(b);
    const double top = std::fmax(a, b);
    double hi = std::fmin(L - 1.0 + a / t, std::log(top));
    if (!(hi > -std::numeric_limits<double>::infinity())) return 0.0;
    auto f = [=](double u) {
        const double e = std::exp(u);
        return ValueSlope{(e - a) / t + u - L + 1.0, e / t + 1.0};
    };
    double lo = L - 1.0 + (a - top) / t;
    if (!(lo > -std::numeric_limits<double>::infinity()) || !(lo < hi)) {
        // Walk down from hi until the equation changes sign.
        lo = hi;
        for (int k = 0; k < 2100 && f(lo).g > 0.0; ++k) lo -= std::fmax(1.0, std::fabs(lo));
    }
    if (f(hi).g <= 0.0) return std::exp(hi);
    // Where x is large against t, Newton in u moves by about one per step;
    // the map u -> log(a + t (log b - 1 - u)) contracts there and starts it
    // close.
    double u = hi;
    if (std::exp(hi) > t) u = std::fmin(hi, std::fmax(lo, std::log(std::fmax(a, 0.0) + t)));
    for (int k = 0; k < 60 && std::exp(u) > t; ++k) {
        const double q = a + t * (L - 1.0 - u);
        if (!(q > 0.0)) break;
        const double next = std::fmin(hi, std::fmax(lo, std::log(q)));
        if (next == u) break;
        u = next;
    }
    double x = std::exp(bracketedNewton(f, lo, hi, u));
    // Polish in x itself: the search's tolerance in u is relative to log x.
    for (int k = 0; k < 3 && x > 0.0 && std::isfinite(x); ++k) {
        const double h = x - a + t * (std::log(x) - L + 1.0);
        const double next = x - h / (1.0 + t / x);
        if (!(next > 0.0) || !std::isfinite(next)) break;
        x = next;
    }
    return x;
}

// ---- Kullback value ------------------------------------------------------------

template <class T, class C>
std::function<T(const T*)> kullbackValue(double w, int n, C coef) {
    return [w, n, coef = std::move(coef)](const T* v) -> T {
        const T* x = v;
        const T* y = v + n;
        const auto cr = coef.reader();
        std::conditional_t<std::is_same_v<T, float>, float, double> s = 0;
        for (int i = 0; i < n; ++i) {
            const double xi = x[i], yi = y[i];
            if (xi < 0.0 || yi < 0.0 || (xi > 0.0 && yi == 0.0)) return static_cast<T>(kOutOfDomain);
            if (xi == 0.0) continue;  // the boundary x = 0, y >= 0 costs nothing
            double term = xi * std::log(xi / yi);
            if constexpr (C::present) term *= cr[i];
            s = static_cast<decltype(s)>(static_cast<double>(s) + term);
        }
        return static_cast<T>(w * static_cast<double>(s));
    };
}

// ---- Kullback proximal operators ---------------------------------------------

template <class T, class C>
std::function<void(T, T*)> kullbackProx(double w, int n, C coef) {
    return [w, n, coef = std::move(coef)](T lambda, T* v) {
        const double t = scalarStep<T>(lambda, w);
        const auto cr = coef.reader();
        for (int i = 0; i < n; ++i) {
            const double ti = C::present ? t * cr[i] : t;
            double x, y;
            kullbackPair(v[i], v[i + n], ti, x, y);
            v[i] = finiteOrZero<T>(x);
            v[i + n] = finiteOrZero<T>(y);
        }
    };
}

template <class T, class C>
std::function<void(const T*, T*)> kullbackMLamProx(double w, int n, C coef) {
    return [w, n, coef = std::move(coef)](const T* lambda, T* v) {
        const auto cr = coef.reader();
        for (int i = 0; i < n; ++i) {
            const double ti = elementStep<T, false>(lambda[i], w, C::present ? cr[i] : 1.0);
            double x, y;
            if (ti > 0.0 && std::isnan(static_cast<double>(lambda[i + n]))) {
                // y's step is NaN: y stays where it is (a pinned element).
                x = kullbackHeldY(v[i], v[i + n], ti);
                v[i] = finiteOrZero<T>(x);
                continue;
            }
            kullbackPair(v[i], v[i + n], ti, x, y);
            v[i] = finiteOrZero<T>(x);
            v[i + n] = finiteOrZero<T>(y);
        }
    };
}

int kullbackCount(const Kullback& f) {
    const int n = countFor(f);
    if (f.coef) requireCoefFits(*f.coef, n, Kullback::kName);
    return n;
}

// ---- absolute difference -----------------------------------------------------

inline void absDiffPair(double a, double b, double t, double& x, double& y) {
    const double d = a - b;
    const double m = std::fabs(d) - 2.0 * t;
    const double e = signOf(d) * (m > 0.0 ? m : 0.0);
    if (b > t && a <= -t) {
        x = 0.0;
        y = b - t;
    } else if (a > t && b <= -t) {
        x = a - t;
        y = 0.0;
    } else if (a + b > std::fabs(e)) {
        x = 0.5 * (a + b + e);
        y = 0.5 * (a + b - e);
    } else {
        x = 0.0;
        y = 0.0;
    }
}

}  // namespace

// ---- Kullback ------------------------------------------------------------------

Kullback::Kullback(const Var& x, const Var& y, double w) {
    weight = w;
    vars = {x, y};
}

std::ostream& Kullback::print(std::ostream& os, DumpContext) const {
    const Var x = vars.size() > 0 ? vars[0] : Var();
    const Var y = vars.size() > 1 ? vars[1] : Var();
    return os << "kl_div( " << toString(x) << ", " << toString(y) << " )";
}

bool Kullback::paramsValid() const {
    if (vars.size() != 2) return false;
    return vars[0].rows() == vars[1].rows() && vars[0].cols() == vars[1].cols();
}

void Kullback::scaleCoef(const ValuePtr& s) { coef = foldCoef(coef, s, countFor(*this), kName); }

template <class T>
VecFun<T> Kullback::valueFun() const {
    const int n = kullbackCount(*this);
    if (coef) return kullbackValue<T>(weight, n, ValueCoef{coef});
    return kullbackValue<T>(weight, n, NoCoef{});
}
template <class T>
VecProxFun<T> Kullback::proxFun() const {
    const int n = kullbackCount(*this);
    if (coef) return kullbackProx<T>(weight, n, ValueCoef{coef});
    return kullbackProx<T>(weight, n, NoCoef{});
}
template <class T>
MLamVecProxFun<T> Kullback::mlamProxFun() const {
    const int n = kullbackCount(*this);
    if (coef) return kullbackMLamProx<T>(weight, n, ValueCoef{coef});
    return kullbackMLamProx<T>(weight, n, NoCoef{});
}

template class PrecisionGetters<Kullback, BatchScalarProxFun>;
template class BatchPrecisionGetters<Kullback>;

// ---- absolute difference -----------------------------------------------------

template <class T>
std::function<T(const T*)> getAbsDiffFun(double w, int n) {
    return [w, n](const T* v) -> T {
        double s = 0.0;
        for (int i = 0; i < 2 * n; ++i) {
            if (v[i] < T(0)) return std::numeric_limits<T>::infinity();
        }
        for (int i = 0; i < n; ++i) s += std::fabs(static_cast<double>(v[i]) - static_cast<double>(v[i + n]));
        if constexpr (std::is_same_v<T, float>) {
            return static_cast<float>(static_cast<double>(static_cast<float>(s)) * w);
        }
        return static_cast<T>(s * w);
    };
}

template <class T>
std::function<void(T, T*)> getAbsDiffProx(double w, int n) {
    return [w, n](T lambda, T* v) {
        const double t = scalarStep<T>(lambda, w);
        for (int i = 0; i < n; ++i) {
            double x, y;
            absDiffPair(v[i], v[i + n], t, x, y);
            v[i] = static_cast<T>(x);
            v[i + n] = static_cast<T>(y);
        }
    };
}

template <class T>
std::function<void(const T*, T*)> getMLamAbsDiffProx(double w, int n) {
    return [w, n](const T* lambda, T* v) {
        for (int i = 0; i < n; ++i) {
            double x, y;
            absDiffPair(v[i], v[i + n], elementStep<T, false>(lambda[i], w), x, y);
            v[i] = static_cast<T>(x);
            v[i + n] = static_cast<T>(y);
        }
    };
}

template std::function<double(const double*)> getAbsDiffFun<double>(double, int);
template std::function<float(const float*)> getAbsDiffFun<float>(double, int);
template std::function<void(double, double*)> getAbsDiffProx<double>(double, int);
template std::function<void(float, float*)> getAbsDiffProx<float>(double, int);
template std::function<void(const double*, double*)> getMLamAbsDiffProx<double>(double, int);
template std::function<void(const float*, float*)> getMLamAbsDiffProx<float>(double, int);

std::ostream& printAbsDiff(std::ostream& os, const Var& x, const Var& y) {
    return os << "abs_div( " << toString(x) << ", " << toString(y) << " )";
}

}  // namespace zq
