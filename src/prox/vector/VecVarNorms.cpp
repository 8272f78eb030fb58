/*
 * Evaluates weighted Euclidean and absolute-value norms over a flat array, computes their proximal
 * points in place and describes how they grow. The value and prox methods read the element count,
 * weight and shift from the fields and return closures holding copies, so a field changed later
 * affects just the operators built afterwards. The Euclidean prox takes its shrink factor from a
 * bracketed root finder when shift and step are both positive, and from a closed form otherwise.
 */
#include "prox/vector/VecVarNorms.h"

#include <cmath>
#include <functional>
#include <ostream>

#include "prox/GeometryShapes.h"
#include "prox/PrecisionGettersImpl.h"

namespace zq {

namespace {

// Keeps the division in the closed-form factor defined at norm 0: with tw = 1 the quotient is 1e8,
// so the factor is clamped to 0.
constexpr double kNormGuard = 1e-8;

// Elements of the operators: the first variable's in the single-variable
// mode, all of them otherwise.
int elementsOf(const std::vector<Var>& vars, bool single) {
    // For a 2x3 and a 4x1 variable this gives 6 in single mode and 10 in general mode; an empty
    // list gives 0 in both.
    if (single) return vars.empty() ? 0 : vars[0].rows() * vars[0].cols();
    int n = 0;
    for (const auto& v : vars) n += v.rows() * v.cols();
    return n;
}

bool allValidViews(const std::vector<Var>& vars) {
    // An empty list passes, so the validity of a norm without variables then rests on its weight
    // alone.
    for (const auto& v : vars)
        if (!v.hasValidVariableView()) return false;
    return true;
}

template <class T>
std::function<T(const T*)> getVecFunL2Norm(double w, int n, double c0) {
    return [w, n, c0](const T* x) -> T {
        // The shift starts the sum and so ends up under the root; with w = 2, c0 = 0 and x = (3,
        // 4) the value is 2 * 5 = 10.
        T s = static_cast<T>(c0);
        for (int i = 0; i < n; ++i) s += x[i] * x[i];
        return static_cast<T>(w * static_cast<double>(std::sqrt(s)));
    };
}

template <class T>
std::function<void(T, T*)> getVecProxL2Norm(double w, int n, double c0) {
    return [w, n, c0](T t, T* x) {
        if (n <= 0) return;
        const double tw = static_cast<double>(t) * w;
        T s = 0;
        for (int i = 0; i < n; ++i) s += x[i] * x[i];
        double factor;
        // Both tests are preconditions of l2ShiftedProxFactor; a zero step takes the other branch,
        // where the factor is 1 and x is unchanged.
        if (c0 > 0.0 && tw > 0.0) {
            factor = l2ShiftedProxFactor(tw, c0, static_cast<double>(s));
        } else {
            s += static_cast<T>(c0);
            // For x = (3, 4) and tw = 1 the factor is about 0.8, giving (2.4, 3.2); for tw = 10 it
            // is about -1 and becomes 0.
            factor = 1.0 - tw / (static_cast<double>(std::sqrt(s)) + kNormGuard);
            // The negated comparison also holds for NaN, so a NaN factor becomes 0 too.
            if (!(factor > 0.0)) factor = 0.0;
        }
        const T f = static_cast<T>(factor);
        for (int i = 0; i < n; ++i) x[i] *= f;
    };
}

template <class T>
std::function<T(const T*)> getVecFunL1Norm(double w, int n, double c0) {
    return [w, n, c0](const T* x) -> T {
        T s = static_cast<T>(c0);
        for (int i = 0; i < n; ++i) s += std::fabs(x[i]);
        return static_cast<T>(w * static_cast<double>(s));
    };
}

template <class T>
std::function<void(T, T*)> getVecProxL1Norm(double w, int n) {
    return [w, n](T t, T* x) {
        const T tau = static_cast<T>(static_cast<double>(t) * w);
        for (int i = 0; i < n; ++i) {
            // With tau = 1, an element -3 has m = 2 and becomes -2, while 0.5 has m = -0.5 and
            // becomes 0.
            const T m = std::fabs(x[i]) - tau;
            x[i] = std::copysign(m > T(0) || std::isnan(m) ? m : T(0), x[i]);  // NaN stays NaN
        }
    };
}

std::ostream& printNorm(std::ostream& os, const std::vector<Var>& vars, bool single, double c0, DumpContext ctx,
                        const char* closing) {
    os << "Norm(";
    if (single) {
        if (!vars.empty()) vars[0].dump(os, ctx);
    } else {
        for (const auto& v : vars) v.dump(os, ctx) << ", ";
        if (c0 > 0.0) {
            // Format and precision are set aside so that c0 prints the same way whatever the
            // caller's stream settings, which are put back afterwards.
            const auto flags = os.flags();
            const auto precision = os.precision();
            os.flags(std::ios_base::fmtflags{});
            os.precision(6);
            os << "c0 = " << c0;
            os.flags(flags);
            os.precision(precision);
        }
    }
    return os << closing;
}

}  // namespace

double l2ShiftedProxFactor(double tw, double c0, double s) {
    // g(a) = a (1 + tw / sqrt(c0 + a^2 s)) - 1 increases strictly on [0, 1]
    // from -1 to a value >= 0: safeguarded Newton on the bracket.
    auto g = [&](double a) { return a * (1.0 + tw / std::sqrt(c0 + a * a * s)) - 1.0; };
    double lo = 0.0, hi = 1.0;
    // Since the root is at most 1, the norm there is no larger than at v, so this start lies at or
    // above the root. For tw = 1, c0 = 1, s = 3 it is 2/3, and one Newton step leads to about
    // 0.586.
    double a = 1.0 / (1.0 + tw / std::sqrt(c0 + s));  // the value with the norm at v
    for (int it = 0; it < 100; ++it) {
        const double r = std::sqrt(c0 + a * a * s);
        const double ga = a * (1.0 + tw / r) - 1.0;
        if (ga == 0.0) return a;
        if (ga < 0.0)
            lo = a;
        else
            hi = a;
        // The derivative of g after the a^2 * s terms cancel; it is at least 1, so the Newton
        // division is well defined.
        const double dg = 1.0 + tw * c0 / (r * r * r);
        double next = a - ga / dg;
        // A step that leaves the open bracket, or is NaN, is replaced by bisection, so the root
        // stays enclosed.
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::fabs(next - a) <= 1e-15 * std::max(1.0, a)) return next;
        a = next;
    }
    // When the iterations run out, the result is taken from the side where g is not positive, so
    // the factor is not overestimated.
    return g(a) <= 0.0 ? a : lo;
}

// ---- l2 ---------------------------------------------------------------------------

VecVarL2Norm::VecVarL2Norm(const std::vector<Var>& v, double w) {
    // The mode flag keeps its default of true, so a list of several variables acts through its
    // first one until singleVar is cleared.
    vars = v;
    weight = w;
}

VecVarL2Norm::VecVarL2Norm(const Var& x, double w) : VecVarL2Norm(std::vector<Var>{x}, w) {}

int VecVarL2Norm::operatorElements() const { return elementsOf(vars, singleVar); }

template <class T>
VecFun<T> VecVarL2Norm::valueFun() const {
    return getVecFunL2Norm<T>(weight, operatorElements(), singleVar ? 0.0 : c0);
}

template <class T>
VecProxFun<T> VecVarL2Norm::proxFun() const {
    return getVecProxL2Norm<T>(weight, operatorElements(), singleVar ? 0.0 : c0);
}

std::ostream& VecVarL2Norm::print(std::ostream& os, DumpContext ctx) const {
    return printNorm(os, vars, singleVar, c0, ctx, ", 2)");
}

bool VecVarL2Norm::isValid() const { return weight > 0.0 && allValidViews(vars); }

// ---- l1 ---------------------------------------------------------------------------

VecVarL1Norm::VecVarL1Norm(const std::vector<Var>& v, double w) {
    vars = v;
    weight = w;
}

VecVarL1Norm::VecVarL1Norm(const Var& x, double w) : VecVarL1Norm(std::vector<Var>{x}, w) {}

int VecVarL1Norm::operatorElements() const { return elementsOf(vars, singleVar); }

template <class T>
VecFun<T> VecVarL1Norm::valueFun() const {
    return getVecFunL1Norm<T>(weight, operatorElements(), singleVar ? 0.0 : c0);
}

template <class T>
VecProxFun<T> VecVarL1Norm::proxFun() const {
    // The shift adds the constant w * c0 to the function, which moves no minimiser, so it is not
    // handed on.
    return getVecProxL1Norm<T>(weight, operatorElements());
}

std::ostream& VecVarL1Norm::print(std::ostream& os, DumpContext ctx) const {
    return printNorm(os, vars, singleVar, c0, ctx, ", 1)");
}

bool VecVarL1Norm::isValid() const { return weight > 0.0 && allValidViews(vars); }

template class PrecisionGetters<VecVarL2Norm>;
template class PrecisionGetters<VecVarL1Norm>;

std::unique_ptr<BlockGeometry> VecVarL2Norm::geometry(int n) const {
    if (!isValid() || operatorElements() != n) return unknownGeometry(n);
    const double w = weight;
    // The closure holds copies of w and n and no pointer to this object, so it does not depend on
    // the norm's lifetime.
    return linearGrowth(n, [w, n](const double* d) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += d[i] * d[i];
        return w * std::sqrt(s);
    });
}

std::unique_ptr<BlockGeometry> VecVarL1Norm::geometry(int n) const {
    if (!isValid() || operatorElements() != n) return unknownGeometry(n);
    const double w = weight;
    return linearGrowth(n, [w, n](const double* d) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += std::fabs(d[i]);
        return w * s;
    });
}

}  // namespace zq
