#include "prox/scalar/SecondOrderCone.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <utility>

#include "prox/GeometryShapes.h"
#include "prox/PrecisionGettersImpl.h"
#include "prox/scalar/BallRounding.h"
#include "prox/scalar/NormBalls.h"
#include "util/Log.h"

namespace zq {

namespace {

using namespace ballround;

template <class T>
double norm2(const T* x, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        s += v * v;
    }
    return std::sqrt(s);
}

// x := a * x, t := tau, rounded into the cone.
template <class T>
void storeConePoint(T* x, int n, double a, double tau) {
    for (int i = 0; i < n; ++i) x[i] = towardZero<T>(static_cast<double>(x[i]) * a);
    x[n] = upward<T>(tau);
}

// Projection of (x, t) onto ||x|| <= t.
template <class T>
void projectCone(T* x, int n) {
    const double s = norm2(x, n), t = static_cast<double>(x[n]);
    if (t + s <= 0.0) {
        for (int i = 0; i <= n; ++i) x[i] = T(0);
    } else if (t < s) {
        const double a = (t / s + 1.0) * 0.5;
        storeConePoint(x, n, a, s * a);
    }
}

// Projection of (x, t) onto sqrt(||x||^2 + c0^2) <= t for c0 != 0. The
// nearest point is (x * a / s, tau) with a = s tau / (2 tau - t) on the
// boundary tau^2 = a^2 + c0^2; G(tau) = 1 - c0^2 / tau^2 - s^2 / (2 tau - t)^2
// rises on tau >= max(t, |c0|), negative at the start, so bisection finds tau.
template <class T>
void projectShiftedCone(T* x, int n, double c0) {
    const double s = norm2(x, n), t = static_cast<double>(x[n]);
    const double c = std::fabs(c0);
    if (!(std::sqrt(s * s + c * c) > t)) return;  // inside, or NaN
    auto G = [&](double tau) {
        const double d = 2.0 * tau - t;
        return 1.0 - (c * c) / (tau * tau) - (s * s) / (d * d);
    };
    double lo = std::fmax(t, c), hi = 2.0 * lo + s + c;
    while (G(hi) < 0.0 && std::isfinite(hi)) hi *= 2.0;
    for (int k = 0; k < 200 && lo < hi; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        (G(mid) < 0.0 ? lo : hi) = mid;
    }
    const double tau = hi;
    const double a = s > 0.0 ? (s * tau / (2.0 * tau - t)) / s : 0.0;
    storeConePoint(x, n, a, tau);
}

template <class T>
std::function<T(const T*)> getSOCFun(int n) {
    return [n](const T* x) -> T {
        return insideOrNot<T>(static_cast<double>(x[n]) + kBallTolerance >= norm2(x, n));
    };
}

template <class T>
std::function<void(T, T*)> getSOCProx(int n) {
    return [n](T, T* x) { projectCone(x, n); };
}

// General form: `total` elements of all variables.
template <class T>
std::function<T(const T*)> getSOCFun(int total, double c0, double c1, bool isCone) {
    return [total, c0, c1, isCone](const T* x) -> T {
        if (isCone) {
            const int n = total - 1;
            if (n < 0) return outside<T>();
            const double s = norm2(x, n);
            return insideOrNot<T>(std::sqrt(s * s + c0 * c0) <= static_cast<double>(x[n]) + kBallTolerance);
        }
        if (!(c1 >= std::fabs(c0))) return outside<T>();
        return insideOrNot<T>(norm2(x, total) <= std::sqrt(c1 * c1 - c0 * c0) + kBallTolerance);
    };
}

template <class T>
std::function<void(T, T*)> getSOCProx(int total, double c0, double c1, bool isCone) {
    return [total, c0, c1, isCone](T, T* x) {
        if (x == nullptr) {
            util::logErr("ERROR: SOC proximal function received null pointer!\n");
            return;
        }
        const int n = isCone ? total - 1 : total;
        if (n <= 0) {
            util::logErr("ERROR: SOC proximal function received invalid elem_num: %d\n", n);
            return;
        }
        if (isCone) {
            if (c0 == 0.0) {
                projectCone(x, n);
            } else {
                projectShiftedCone(x, n, c0);
            }
            return;
        }
        if (!(c1 >= std::fabs(c0))) return;  // the empty set
        const double rho = std::sqrt(c1 * c1 - c0 * c0);
        const double s = norm2(x, n);
        if (rho < s) {
            const double f = rho / s;
            for (int i = 0; i < n; ++i) x[i] = towardZero<T>(static_cast<double>(x[i]) * f);
        }
    };
}

int elementsOf(const Var& v) { return v.hasView() ? v.rows() * v.cols() : 0; }

}  // namespace

SOC::SOC(const Var& x, const Var& t, double w) {
    weight = w;
    vars = {x, t};
}

SOC::SOC(std::vector<Var> list) { vars = std::move(list); }

template <class T>
VecProxFun<T> SOC::proxFun() const {
    if (twoVarForm) return getSOCProx<T>(vars.empty() ? 0 : elementsOf(vars.front()));
    return getSOCProx<T>(numElements(), c0, c1, isCone);
}

template <class T>
VecFun<T> SOC::valueFun() const {
    if (twoVarForm) return getSOCFun<T>(vars.empty() ? 0 : elementsOf(vars.front()));
    return getSOCFun<T>(numElements(), c0, c1, isCone);
}

std::ostream& SOC::print(std::ostream& os, DumpContext) const {
    os << "SOC( ";
    if (twoVarForm) {
        os << (vars.size() > 0 ? toString(vars[0]) : std::string()) << ", "
           << (vars.size() > 1 ? toString(vars[1]) : std::string()) << " )";
        return os;
    }
    for (const Var& v : vars) os << toString(v) << ", ";
    if (c0 > 0.0) os << "c0 = " << c0 << " , ";
    if (!isCone) os << "c1 = " << c1;
    return os << ")";
}

bool SOC::isEmptySet() const { return !twoVarForm && !isCone && !(c1 >= std::fabs(c0)); }

bool SOC::isValid() const {
    if (twoVarForm) return vars.size() == 2 && vars[1].isScalar();
    return !vars.empty();
}

template class PrecisionGetters<SOC>;

namespace {

using geom::forgive;
using geom::kInf;

// The cone ||x|| <= t over (x, t), t the last element. A shifted cone
// sqrt(||x||^2 + c0^2) <= t lies inside it and has the same recession cone,
// so the cone's support bounds it from above.
class ConeGeometry final : public BlockGeometry {
public:
    bool constantOnDomain() const override { return true; }
    explicit ConeGeometry(int n) : n_(n) {}
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        double s = 0.0, slack = 0.0;
        for (int i = 0; i + 1 < n_; ++i) s += v[i] * v[i];
        for (int i = 0; i < n_; ++i) slack = std::max(slack, tol[i]);
        // Finite (and 0) on the polar cone ||v_x|| <= -v_t.
        const double out = std::sqrt(s) + v[n_ - 1];
        return out <= 0.0 || forgive(out, slack, forgiven, out) ? 0.0 : kInf;
    }
    double recession(const double* d, double tol, double&, Forgiven& forgiven) const override {
        double s = 0.0;
        for (int i = 0; i + 1 < n_; ++i) s += d[i] * d[i];
        const double out = std::sqrt(s) - d[n_ - 1];
        // Lifting t by `out` enters the cone.
        return out <= 0.0 || forgive(out, tol, forgiven, out) ? 0.0 : kInf;
    }

private:
    int n_;
};

}  // namespace

std::unique_ptr<BlockGeometry> SOC::geometry(int n) const {
    if (!isValid() || isEmptySet()) return unknownGeometry(n);
    if (twoVarForm || isCone) return n >= 2 ? std::make_unique<ConeGeometry>(n) : unknownGeometry(n);
    return std::make_unique<BallGeometry>(n, 1, std::sqrt(c1 * c1 - c0 * c0), BallGeometry::Dual::Euclidean);
}

}  // namespace zq
