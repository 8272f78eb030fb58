/*
 * Builds closures that evaluate two functions of a scalar variable list and apply their proximal
 * maps in place. The constructors store the sorted list; valueFun and proxFun then pass its length
 * and the parameters by value to the builders in the unnamed namespace. A fetched closure
 * therefore no longer depends on the object, and later changes to tolerance, bound or weight do
 * not reach it.
 */
#include "prox/vector/Activations.h"

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "prox/PrecisionGettersImpl.h"
#include "prox/vector/ScalarVarList.h"

namespace zq {

namespace {

constexpr double kPi = 3.141592653589793;

// Squares accumulate in double in both precisions.
template <class T>
std::function<T(const T*)> getVecFunSoftmaxActi(int n, double tolerance) {
    return [n, tolerance](const T* x) -> T {
        T A = 0, S = 0, X = 0;
        double Q = 0;
        for (int i = 0; i < n; ++i) {
            const T c = x[i] + T(1);
            if (c > T(1) || c < T(0)) return std::numeric_limits<T>::infinity();
            // The term c log c tends to 0 at c = 0. Skipping it there avoids 0 * -inf, which would
            // turn the sum into NaN.
            if (c > T(0)) A += c * std::log(c);
            S += c;
            Q += static_cast<double>(c) * static_cast<double>(c);
            X += x[i];
        }
        // A NaN sum fails this test and gives a NaN value below.
        if (std::fabs(static_cast<double>(S) - 1.0) > tolerance) return std::numeric_limits<T>::infinity();
        return static_cast<T>(static_cast<double>(A) - 0.5 * Q + static_cast<double>(X));
    };
}

template <class T>
std::function<void(T, T*)> getVecProxSoftmaxActi(int n) {
    return [n](T, T* v) {
        if (n <= 0) return;
        T m = static_cast<T>(-1e30);
        for (int i = 0; i < n; ++i) {
            if (v[i] > m) m = v[i];
        }
        // For v = (0, ln 3), m is ln 3, the exponentials are 1/3 and 1, and E = 4/3, so the result
        // is (-0.75, -0.25). The largest element contributes exp(0) = 1, which keeps E away from
        // zero.
        T E = 0;
        for (int i = 0; i < n; ++i) {
            v[i] = std::exp(v[i] - m);
            E += v[i];
        }
        for (int i = 0; i < n; ++i) v[i] = v[i] / E - T(1);
    };
}

template <class T>
T euclideanNorm(const T* x, int n) {
    T s = 0;
    for (int i = 0; i < n; ++i) s += x[i] * x[i];
    return std::sqrt(s);
}

// The potential whose gradient step is the squashing map: with a(r) =
// sqrt(r / (b - r)) the inverse of r = b * a^2 / (a^2 + 1), its derivative in
// r is a(r) - r.
template <class T>
std::function<T(const T*)> getVecFunSquashing(double w, int n, double b) {
    return [w, n, b](const T* x) -> T {
        const double r = n > 0 ? static_cast<double>(euclideanNorm(x, n)) : 0.0;
        if (std::isnan(r)) return std::numeric_limits<T>::quiet_NaN();
        if (r > b) return std::numeric_limits<T>::infinity();
        if (r < b) {
            // At r = 0 this gives a = 0 and a value of 0. The case r = b is handled separately
            // because the quotient would divide by zero.
            const double a = std::sqrt(r / (b - r));
            return static_cast<T>(w * (b * std::atan(a) - std::sqrt((b - r) * r) - 0.5 * r * r));
        }
        // The limit of the formula above as r rises to b: atan(a) tends to pi/2 and the square
        // root to 0, leaving b * pi/2 - b^2/2.
        return static_cast<T>(w * (kPi - b) * b * 0.5);
    };
}

template <class T>
std::function<void(T, T*)> getVecProxSquashing(int n, double b) {
    return [n, b](T, T* v) {
        if (n <= 0) return;
        // With b = 1.5 and v = (3, 4), a = 5 and the scale is 1.5 / 5.2, about 0.288. The new norm
        // is about 1.44, below b. A zero vector takes scale 0 and so avoids 1 / a.
        const double a = static_cast<double>(euclideanNorm(v, n));
        // b * a / (a^2 + 1), written so that a huge norm does not overflow a^2.
        const double scale = a > 0.0 ? b / (a + 1.0 / a) : 0.0;
        const T s = static_cast<T>(scale);
        for (int i = 0; i < n; ++i) v[i] *= s;
    };
}

}  // namespace

// ---- SoftmaxActi ---------------------------------------------------------------

SoftmaxActi::SoftmaxActi(const std::vector<Var>& v) : SoftmaxActi(v, 1e-10) {}

SoftmaxActi::SoftmaxActi(const std::vector<Var>& v, double tol) : tolerance(tol) {
    vars = sortedScalarVars(v, kName);
}

template <class T>
VecFun<T> SoftmaxActi::valueFun() const {
    return getVecFunSoftmaxActi<T>(static_cast<int>(vars.size()), tolerance);
}
template <class T>
VecProxFun<T> SoftmaxActi::proxFun() const {
    return getVecProxSoftmaxActi<T>(static_cast<int>(vars.size()));
}

std::ostream& SoftmaxActi::print(std::ostream& os, DumpContext ctx) const {
    os << kName << "(";
    writeVarTexts(os, vars, ctx);
    return os << ");";
}

// ---- Squashing -----------------------------------------------------------------

Squashing::Squashing(const std::vector<Var>& v) : Squashing(v, kDefaultBound) {}

Squashing::Squashing(const std::vector<Var>& v, double b) : bound(b) { vars = sortedScalarVars(v, kName); }

template <class T>
VecFun<T> Squashing::valueFun() const {
    return getVecFunSquashing<T>(weight, static_cast<int>(vars.size()), bound);
}
template <class T>
VecProxFun<T> Squashing::proxFun() const {
    return getVecProxSquashing<T>(static_cast<int>(vars.size()), bound);
}

std::ostream& Squashing::print(std::ostream& os, DumpContext ctx) const {
    os << kName << "(";
    writeVarTexts(os, vars, ctx);
    return os << ");";
}

// Explicit instantiation generates the base template's members here, where the definitions of
// valueFun and proxFun are visible.
template class PrecisionGetters<SoftmaxActi>;
template class PrecisionGetters<Squashing>;

}  // namespace zq
