// Power and NegativeRoot: closed forms where they exist, a safeguarded
// Newton search per element otherwise.
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "prox/PrecisionGettersImpl.h"
#include "prox/scalar/SafeNewton.h"
#include "prox/scalar/ScalarFrame.h"
#include "prox/scalar/ScalarGetters.h"
#include "prox/scalar/ScalarPenalties.h"

namespace zq {

using namespace scalarprox;

namespace {

constexpr double kOutOfDomain = 1e30;

// Plain clamped Newton for the parameter ranges outside the convex family
// (negative steps, exponents below 1): no bracket is known there, so the
// iterate is only kept within [lo, hi].
template <class F>
double clampedNewton(const F& f, double lo, double hi, double u) {
    for (int k = 0; k < kNewtonMaxSteps; ++k) {
        const ValueSlope e = f(u);
        double next = u - e.g / (1e-10 + e.d);
        next = std::fmax(std::fmin(next, hi), lo);
        const double step = std::fabs(next - u);
        u = next;
        if (step < 1e-8) break;
    }
    return u;
}

// ---- Power -------------------------------------------------------------------

enum PowerForm : int { kP1, kP43, kP32, kP2, kP3, kP4, kPAny };

PowerForm powerForm(double p) {
    if (p == 1.0) return kP1;
    if (p == 4.0 / 3.0) return kP43;
    if (p == 1.5) return kP32;
    if (p == 2.0) return kP2;
    if (p == 3.0) return kP3;
    if (p == 4.0) return kP4;
    return kPAny;
}

struct PowerFun {
    double p;
    double operator()(double x) const { return std::pow(std::fabs(x), p); }
};

// argmin_u t |u|^p + (u - v)^2 / 2. The closed forms are written so that no
// large terms cancel (a = |v|, the result carries v's sign); a zero step
// returns v.
template <int Form>
struct PowerProx {
    double p;
    double operator()(double v, double t) const {
        const double a = std::fabs(v);
        if constexpr (Form == kP1) {
            const double m = a - t;
            return signOf(v) * (m > 0.0 ? m : 0.0);
        } else if constexpr (Form == kP43) {
            if (t == 0.0) return v;
            const double q = 256.0 * t * t * t / 729.0;
            const double xi = std::sqrt(a * a + q);
            // xi - a = q / (xi + a)
            const double u = a + (4.0 * t / 3.7797631496846193) * (std::cbrt(q / (xi + a)) - std::cbrt(xi + a));
            return signOf(v) * u;
        } else if constexpr (Form == kP32) {
            if (t == 0.0) return v;
            const double r = 16.0 * a / (9.0 * t * t);
            const double s = 1.0 + std::sqrt(1.0 + r);
            return signOf(v) * (a * r / (s * s));
        } else if constexpr (Form == kP2) {
            return v / (2.0 * t + 1.0);
        } else if constexpr (Form == kP3) {
            return signOf(v) * (2.0 * a / (1.0 + std::sqrt(1.0 + 12.0 * t * a)));
        } else if constexpr (Form == kP4) {
            if (t == 0.0) return v;
            // The difference of the two cube roots of the closed form, as
            // (A - B) / (alpha^2 + alpha beta + beta^2) with alpha beta = 1/(12 t).
            const double xi = std::sqrt(a * a + 1.0 / (27.0 * t));
            const double alpha = std::cbrt((xi + a) / (8.0 * t));
            const double beta = 1.0 / (12.0 * t * alpha);
            return signOf(v) * ((a / (4.0 * t)) / (alpha * alpha + alpha * beta + beta * beta));
        } else {
            if (t == 0.0 || a == 0.0 || !(a < HUGE_VAL)) return v;
            const double pt = p * t;
            double u;
            if (p > 1.0 && t > 0.0) {
                // g(u) = p t u^(p-1) + u - a rises from -a at 0 to p t a^(p-1)
                // at a.
                const double c = pt * (p - 1.0);
                auto g = [=, p = p](double x) {
                    const double xp = std::pow(x, p - 2.0);
                    return ValueSlope{pt * xp * x + x - a, c * xp + 1.0};
                };
                u = bracketedNewton(g, 0.0, a, 0.5 * a);
            } else {
                auto g = [=, p = p](double x) {
                    const double xp = std::pow(x, p - 2.0);
                    return ValueSlope{pt * xp * x + x - a, t * p * (p - 1.0) * xp + 1.0};
                };
                u = clampedNewton(g, 0.0, kOutOfDomain, 0.5 * a);
            }
            return std::copysign(u, v);
        }
    }
};

// fn(kernel) for p's form; every branch returns the same function type.
template <class Fn>
auto withPowerProx(double p, Fn&& fn) {
    switch (powerForm(p)) {
    case kP1: return fn(PowerProx<kP1>{p});
    case kP43: return fn(PowerProx<kP43>{p});
    case kP32: return fn(PowerProx<kP32>{p});
    case kP2: return fn(PowerProx<kP2>{p});
    case kP3: return fn(PowerProx<kP3>{p});
    case kP4: return fn(PowerProx<kP4>{p});
    default: return fn(PowerProx<kPAny>{p});
    }
}

// ---- NegativeRoot ------------------------------------------------------------

struct NegativeRootFun {
    double q;  // 1 / p
    double operator()(double x) const { return x >= 0.0 ? -std::pow(x, q) : kOutOfDomain; }
};

struct NegativeRootProx1 {
    double operator()(double v, double t) const {
        const double m = v + t;
        return m > 0.0 ? m : (m == m ? 0.0 : m);
    }
};

// argmin_{u >= 0} -t u^(1/p) + (u - v)^2 / 2: the root of
// g(u) = u - v - (t/p) u^(1/p - 1), which for p > 1 and t > 0 rises from -inf
// at 0 and is concave, so Newton from a point left of the root climbs to it
// without overshooting.
struct NegativeRootProx {
    double p;
    double operator()(double v, double t) const {
        if (t == 0.0) return v > 0.0 ? v : (v == v ? 0.0 : v);
        if (!(v == v)) return v;
        const double q = 1.0 / p;
        const double k = t / p;
        if (p > 1.0 && t > 0.0) {
            if (v == 0.0) return std::pow(k, p / (2.0 * p - 1.0));
            if (v == HUGE_VAL) return v;
            if (v == -HUGE_VAL) return 0.0;
            const double c = k * (1.0 - q);
            auto g = [=](double u) {
                const double up = std::pow(u, q - 1.0);
                return ValueSlope{u - v - k * up, 1.0 + c * up / u};
            };
            if (v > 0.0) {
                // The root lies above v, where u^(q-1) < v^(q-1).
                return bracketedNewton(g, v, v + k * std::pow(v, q - 1.0), v);
            }
            // v < 0: u^(1-q) (u - v) = k bounds the root by u^(1-q) |v| < k
            // above and, through that bound, from below.
            const double e = p / (p - 1.0);
            const double hi = std::pow(k / -v, e);
            const double lo = std::pow(k / (hi - v), e);
            return bracketedNewton(g, lo, hi, lo);
        }
        // Outside the convex family (t < 0, p < 1): clamped Newton.
        const double f = 1e-10;
        auto g = [=, p = p](double u) {
            return ValueSlope{u - v - k * std::pow(u, q - 1.0),
                              1.0 - ((1.0 - p) * t / (p * p)) * std::pow(std::fmax(u, f), (1.0 - 2.0 * p) / p)};
        };
        return clampedNewton(g, 1e-10, kOutOfDomain, std::fabs(v) + 1e-6);
    }
};

template <class Fn>
auto withNegativeRootProx(double p, Fn&& fn) {
    if (p == 1.0) return fn(NegativeRootProx1{});
    return fn(NegativeRootProx{p});
}

// ---- getters -----------------------------------------------------------------

// The coefficients as numbers, copied now; null without a coefficient.
std::shared_ptr<const std::vector<double>> coefSnapshot(const ValuePtr& coef, int n) {
    if (!coef) return nullptr;
    return std::make_shared<const std::vector<double>>(coefVector(*coef, n));
}

template <class T, class H>
std::function<T(const T*)> snapshotValue(const ProximalFunction& f, const ValuePtr& coef, const char* who, H h) {
    const int n = checkedCount(f, coef, who);
    if (coef) return valueObject<T, SumRule::Single>(f.weight, n, VectorCoef{coefSnapshot(coef, n)}, h);
    return valueObject<T, SumRule::Double>(f.weight, n, NoCoef{}, h);
}

template <class T, class K>
std::function<void(T, T*)> snapshotProx(const ProximalFunction& f, const ValuePtr& coef, const char* who, K k) {
    const int n = checkedCount(f, coef, who);
    if (coef) return proxObject<T>(f.weight, n, VectorCoef{coefSnapshot(coef, n)}, k);
    return proxObject<T>(f.weight, n, NoCoef{}, k);
}

template <class T, class K>
std::function<void(const T*, T*)> snapshotMLam(const ProximalFunction& f, const ValuePtr& coef, const char* who,
                                               K k) {
    const int n = checkedCount(f, coef, who);
    if (coef) return mlamProxObject<T, false>(f.weight, n, VectorCoef{coefSnapshot(coef, n)}, k);
    return mlamProxObject<T, false>(f.weight, n, NoCoef{}, k);
}

}  // namespace

// ---- Power -------------------------------------------------------------------

std::ostream& Power::print(std::ostream& os, DumpContext) const {
    os << kName << "( " << toString(mainVar());
    if (std::fabs(p - 4.0 / 3.0) < 0.001) return os << ", 4/3 )";
    if (std::fabs(p - 1.5) < 0.001) return os << ", 3/2 )";
    return os << ", " << p << " )";
}
template <class T>
VecFun<T> Power::valueFun() const {
    return snapshotValue<T>(*this, coef, kName, PowerFun{p});
}
template <class T>
VecProxFun<T> Power::proxFun() const {
    return withPowerProx(p, [&](auto k) { return snapshotProx<T>(*this, coef, kName, k); });
}
template <class T>
MLamVecProxFun<T> Power::mlamProxFun() const {
    return withPowerProx(p, [&](auto k) { return snapshotMLam<T>(*this, coef, kName, k); });
}

// ---- NegativeRoot ------------------------------------------------------------

std::ostream& NegativeRoot::print(std::ostream& os, DumpContext) const {
    return os << "-( " << toString(mainVar()) << " )^(1/" << p << ")";
}
template <class T>
VecFun<T> NegativeRoot::valueFun() const {
    return snapshotValue<T>(*this, coef, kName, NegativeRootFun{1.0 / p});
}
template <class T>
VecProxFun<T> NegativeRoot::proxFun() const {
    return withNegativeRootProx(p, [&](auto k) { return snapshotProx<T>(*this, coef, kName, k); });
}
template <class T>
MLamVecProxFun<T> NegativeRoot::mlamProxFun() const {
    return withNegativeRootProx(p, [&](auto k) { return snapshotMLam<T>(*this, coef, kName, k); });
}

template class PrecisionGetters<Power, BatchScalarProxFun>;
template class BatchPrecisionGetters<Power>;
template class PrecisionGetters<NegativeRoot, BatchScalarProxFun>;
template class BatchPrecisionGetters<NegativeRoot>;

}  // namespace zq
