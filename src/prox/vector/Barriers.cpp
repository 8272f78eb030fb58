/*
 * Evaluates three logarithmic barriers and their proximal maps by reducing each vector problem to
 * one scalar: the product a.x, or the distance to a centre. Constructors sort the variables and
 * rearrange the coefficients to match; valueFun and proxFun then copy these, with the weight and
 * bounds, into closures that are independent of the object. A proximal closure forms the scalar,
 * solves for its new value and moves x along a or along the ray from the centre. The cubic cases
 * go through bracketedRoot, which tries newtonSolve first and bisects if the result fails a sign
 * test.
 */
#include "prox/vector/Barriers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "prox/PrecisionGettersImpl.h"
#include "prox/vector/ScalarVarList.h"
#include "util/MyException.h"

namespace zq {

template <class T>
T newtonSolve(const std::function<T(T)>& f, const std::function<T(T)>& df, int maxIter, T x0, T lo, T hi) {
    T x = x0;
    if (maxIter <= 0) return x0;
    T y = x;
    for (int k = 0; k < maxIter; ++k) {
        // The small addend keeps a zero derivative from dividing by zero; the resulting huge step
        // is then cut back by the clamps. For f = x^2 - 2 from x = 1, the first candidate is 1 +
        // 1/2 = 1.5.
        y = x - f(x) / (df(x) + static_cast<T>(1e-20));
        y = y > lo ? y : lo;
        y = hi < y ? hi : y;
        // The tolerance is absolute. Near 1, neighbouring floats differ by more than 1e-8, so
        // there the float instance stops early only when y equals x. An iterate held on a bound
        // also repeats and stops, so a returned bound need not be a root.
        if (std::fabs(y - x) < static_cast<T>(1e-8)) return y;
        x = y;
    }
    return y;
}

// The template body lives in this source file, so other translation units can link only against
// these two instances.
template double newtonSolve<double>(const std::function<double(double)>&, const std::function<double(double)>&, int,
                                    double, double, double);
template float newtonSolve<float>(const std::function<float(float)>&, const std::function<float(float)>&, int, float,
                                  float, float);

namespace {


// One partial sum step: the term in double, the sum kept in T.
template <class T>
T addTo(T sum, double term) {
    // Rounding back to T after each term makes the float instance accumulate in float, although
    // the products are formed in double.
    return static_cast<T>(static_cast<double>(sum) + term);
}

template <class T>
T dot(const std::vector<double>& a, const T* x, int n) {
    T s = 0;
    for (int i = 0; i < n; ++i) s = addTo(s, a[i] * static_cast<double>(x[i]));
    return s;
}

template <class T>
T squaredNorm(const std::vector<double>& a, int n) {
    T s = 0;
    for (int i = 0; i < n; ++i) s = addTo(s, a[i] * a[i]);
    return s;
}

// -w * log(gap) when gap > 0 (the logarithmic term rounded to T first), +inf
// otherwise whatever w, NaN for a NaN gap.
template <class T>
T barrierValue(double w, double gap) {
    // Tested first because a NaN gap would also fail the comparison below and come out as +inf.
    if (std::isnan(gap)) return std::numeric_limits<T>::quiet_NaN();
    if (!(gap > 0.0)) return std::numeric_limits<T>::infinity();
    return static_cast<T>(static_cast<double>(static_cast<T>(-std::log(gap))) * w);
}

// The root in (lo, hi) of p, which is positive at lo, negative at hi and
// changes sign once between them: the bounded Newton search from `start`,
// accepted when p changes sign across a few rounding units around it, else
// bisection on the bracket (the search can stop on a bound where p' has the
// wrong sign, or cycle).
template <class T>
T bracketedRoot(const std::function<T(T)>& p, const std::function<T(T)>& dp, T start, T lo, T hi) {
    const T s = newtonSolve<T>(p, dp, 100, start, lo, hi);
    // The tolerance grows with the magnitudes involved. For float with lo = 0, hi = 1 and s = 0.5
    // it is 64 * 1.19e-7 * 2.5, about 1.9e-5.
    const T tol = T(64) * std::numeric_limits<T>::epsilon() * (T(1) + std::fabs(s) + std::fabs(lo) + std::fabs(hi));
    // A result clamped to lo or hi is refused even if the signs fit, and a NaN fails these
    // comparisons too, so both fall through to bisection.
    if (s > lo && s < hi && p(std::max(lo, s - tol)) >= T(0) && p(std::min(hi, s + tol)) <= T(0)) return s;
    T a = lo, b = hi;
    for (int k = 0; k < 2000; ++k) {
        const T m = a + (b - a) / T(2);
        // Once a and b are neighbouring values, the midpoint rounds onto one of them and no
        // further halving is possible. This normally ends the loop before the iteration cap.
        if (!(m > a && m < b)) break;
        const T pm = p(m);
        if (pm > T(0)) {
            a = m;
        } else if (pm < T(0)) {
            b = m;
        } else {
            return m;
        }
    }
    return a + (b - a) / T(2);
}

// ---- affine ------------------------------------------------------------------

template <class T>
std::function<T(const T*)> getVecFunAffineBarrier(double w, int n, const std::vector<double>& coef, double bound) {
    return [w, n, coef, bound](const T* x) -> T {
        const double s = static_cast<double>(dot<T>(coef, x, n));
        return barrierValue<T>(w, bound - s);
    };
}

template <class T>
std::function<void(T, T*)> getVecProxAffineBarrier(double w, int n, const std::vector<double>& coef, double bound) {
    return [w, n, coef, bound](T lambda, T* x) {
        if (n < 1) return;
        const T rho = static_cast<T>(static_cast<double>(lambda) * w);
        const double s0 = static_cast<double>(dot<T>(coef, x, n));
        const T q = squaredNorm<T>(coef, n);
        // Returning here also keeps q out of the divisor below.
        if (!(q != T(0))) return;  // the function does not depend on x
        // The solution is x + step * a, where step solves q * step^2 - delta * step - rho = 0.
        // With a = 1, b = 1, x = 0 and rho = 2, delta = 1 and root = 3, so step = -4 / 4 = -1. The
        // new gap is 2, and rho / gap = 1 balances the move. With rho = 0, a point inside stays
        // put, while one outside gets step = delta / q and lands on a.x = b.
        const double delta = bound - s0;
        const double h = delta * delta + static_cast<double>(T(4) * rho * q);
        const double root = std::sqrt(h);
        // (delta - sqrt(h)) / (2q), without the cancellation for delta > 0.
        const double step = delta > 0.0 ? -2.0 * static_cast<double>(rho) / (delta + root)
                                         : (delta - root) / static_cast<double>(T(2) * q);
        for (int i = 0; i < n; ++i) x[i] = static_cast<T>(static_cast<double>(x[i]) + coef[i] * step);
    };
}

// ---- hyperslab ---------------------------------------------------------------

template <class T>
std::function<T(const T*)> getVecFunHyperslabBarrier(double w, int n, const std::vector<double>& coef, double lower,
                                                     double upper) {
    return [w, n, coef, lower, upper](const T* x) -> T {
        const double s = static_cast<double>(dot<T>(coef, x, n));
        // Separated from the range test below, which a NaN would fail and so be reported as +inf.
        if (std::isnan(s)) return std::numeric_limits<T>::quiet_NaN();
        if (!(s > lower && s < upper)) return std::numeric_limits<T>::infinity();
        return static_cast<T>(static_cast<double>(static_cast<T>(-std::log(upper - s) - std::log(s - lower))) * w);
    };
}

// The bounds arrive already rounded to T, so the bracket ends and the roots of the factored cubic
// use the same values. The value function compares against the double bounds instead.
template <class T>
std::function<void(T, T*)> getVecProxHyperslabBarrier(double w, int n, const std::vector<double>& coef, T lo, T hi) {
    return [w, n, coef, lo, hi](T lambda, T* x) {
        if (n < 1) return;
        const T rho = static_cast<T>(static_cast<double>(lambda) * w);
        const T s0 = dot<T>(coef, x, n);
        const T q = squaredNorm<T>(coef, n);
        if (!(q != T(0))) return;
        const T rq = rho * q;
        // (s - s0)(s - lo)(s - hi) - rho q (2s - lo - hi): the stationarity
        // condition times (hi - s)(s - lo), in factored form.
        std::function<T(T)> p = [&](T s) { return (s - s0) * (s - lo) * (s - hi) - rq * (T(2) * s - lo - hi); };
        // The derivative of p by the product rule. Both closures capture locals by reference, so
        // they must not outlive this call.
        std::function<T(T)> dp = [&](T s) {
            return (s - lo) * (s - hi) + (s - s0) * (T(2) * s - lo - hi) - T(2) * rq;
        };
        const T mid = (lo + hi) / T(2);
        T s;
        // These conditions give bracketedRoot its precondition: p(lo) = rq * (hi - lo) is positive
        // and p(hi) is its negative. As the cubic runs from -inf to +inf, its other two roots lie
        // below lo and above hi, leaving exactly one inside.
        if (rq > T(0) && lo < hi) {
            s = bracketedRoot<T>(p, dp, mid, lo, hi);
        } else if (rq == T(0)) {
            s = s0 > lo ? s0 : lo;  // the projection onto the closed slab
            s = hi < s ? hi : s;
        } else {
            // Reached for a negative or NaN rq, or when lo >= hi with rq nonzero. The sign bracket
            // is not established here, so only the clamped search is used.
            s = newtonSolve<T>(p, dp, 100, mid, lo, hi);
        }
        // Moving x by factor * a changes a.x by factor * q, which takes it from s0 to s. With a =
        // 1, x = 2, slab (-1, 1) and rq = 1.125, the root is s = 0.5, so factor = -1.5 and x
        // becomes 0.5.
        const T factor = (s - s0) / q;
        for (int i = 0; i < n; ++i) {
            x[i] = static_cast<T>(static_cast<double>(x[i]) + coef[i] * static_cast<double>(factor));
        }
    };
}

// ---- ball --------------------------------------------------------------------

template <class T>
T distance(const std::vector<double>& center, const T* x, int n) {
    // The result is the squared distance; callers take the root themselves where they need it.
    T s = 0;
    for (int i = 0; i < n; ++i) {
        const double d = static_cast<double>(x[i]) - center[i];
        s = addTo(s, d * d);
    }
    return s;
}

template <class T>
std::function<T(const T*)> getVecFunL2BallBarrier(double w, int n, const std::vector<double>& center,
                                                  double sqRadius) {
    return [w, n, center, sqRadius](const T* x) -> T {
        const double d = static_cast<double>(distance<T>(center, x, n));
        return barrierValue<T>(w, sqRadius - d);
    };
}

template <class T>
std::function<void(T, T*)> getVecProxL2BallBarrier(double w, int n, const std::vector<double>& center,
                                                   double sqRadius) {
    return [w, n, center, sqRadius](T lambda, T* x) {
        if (n < 1) return;
        if (!(sqRadius > 0.0)) {  // empty domain, or the single point c
            for (int i = 0; i < n; ++i) x[i] = static_cast<T>(center[i]);
            return;
        }
        const T rho = static_cast<T>(static_cast<double>(lambda) * w);
        const double D = std::sqrt(static_cast<double>(distance<T>(center, x, n)));
        // The centre is already the minimiser, and returning avoids dividing by D below. A NaN
        // distance also ends here, leaving x unchanged.
        if (!(D > 0.0)) return;  // at the centre
        const double r = sqRadius;
        const T top = static_cast<T>(std::sqrt(r));
        // Converting the rounded top back, rather than using the double root of r, makes the
        // factor t - sr exactly zero at the upper bracket end. There g is -2 * rho * top, negative
        // for positive rho, while g(0) is about D * r, positive.
        const double sr = static_cast<double>(top);
        // (t - D)(t^2 - r) - 2 rho t, evaluated in double.
        std::function<T(T)> g = [&](T tt) {
            const double t = static_cast<double>(tt);
            return static_cast<T>((t - D) * (t - sr) * (t + sr) - 2.0 * static_cast<double>(rho) * t);
        };
        std::function<T(T)> dg = [&](T tt) {
            const double t = static_cast<double>(tt);
            return static_cast<T>(3.0 * t * t - 2.0 * D * t - (2.0 * static_cast<double>(rho) + r));
        };
        double t;
        if (rho > T(0)) {
            t = static_cast<double>(bracketedRoot<T>(g, dg, top / T(2), T(0), top));
        } else if (rho == T(0)) {
            // A point inside the ball keeps t = D and thus factor 1; one outside is pulled to the
            // radius.
            t = std::min(D, sr);  // the projection onto the closed ball
        } else {
            t = static_cast<double>(newtonSolve<T>(g, dg, 100, top / T(2), T(0), top));
        }
        // At the root t / D = m / (2 rho + m), m = r - t^2; the left side has
        // no cancellation near the boundary.
        const double factor = t / D;
        for (int i = 0; i < n; ++i) {
            x[i] = static_cast<T>((static_cast<double>(x[i]) - center[i]) * factor + center[i]);
        }
    };
}

// ---- construction and text -----------------------------------------------------

std::vector<double> coefficientsInListOrder(const ScalarVarList& list, const std::vector<double>& given,
                                            const char* owner, bool allowRepeats) {
    // Each sources entry holds the positions at which that variable was given, so the sizes add up
    // to the number of variables before merging. The count is checked before those positions index
    // the given vector.
    std::size_t count = 0;
    for (const auto& s : list.sources) count += s.size();
    if (given.size() != count) {
        throw DimConsistentException(owner, 0,
                                     std::to_string(given.size()) + " coefficients for " + std::to_string(count) +
                                         " variables");
    }
    std::vector<double> out;
    out.reserve(list.vars.size());
    for (std::size_t k = 0; k < list.vars.size(); ++k) {
        const auto& src = list.sources[k];
        if (!allowRepeats && src.size() > 1) {
            throw DimConsistentException(owner, 0, "variable " + toString(list.vars[k]) + " is listed more than once");
        }
        // Adding the entries of a repeated variable keeps a.x unchanged. For (y, x, y) with 2, 7,
        // 3 and x sorted before y, the output is 7, 5.
        double sum = 0.0;
        for (int i : src) sum += given[static_cast<std::size_t>(i)];
        out.push_back(sum);
    }
    return out;
}

// A separator follows each element and the closing bracket, so the caller writes its next number
// directly: 1 and 2 give "[ 1, 2,  ], ".
void writeVector(std::ostream& os, const std::vector<double>& v) {
    os << "[ ";
    for (double x : v) os << x << ", ";
    os << " ], ";
}

void writeTail(std::ostream& os, const std::vector<Var>& vars) {
    os << ")(";
    writeVarTexts(os, vars, 0);
    os << ");";
}

}  // namespace

// ---- AffineBarrier -------------------------------------------------------------

AffineBarrier::AffineBarrier(const std::vector<Var>& v, std::vector<double>&& a, double b) : bound(b) {
    std::vector<double> given = std::move(a);
    ScalarVarList list = sortScalarVars(v, kName);
    // This must come before list.vars is moved out, because the helper reads the variables as well
    // as their source positions.
    coef = coefficientsInListOrder(list, given, kName, true);
    vars = std::move(list.vars);
}

template <class T>
VecFun<T> AffineBarrier::valueFun() const {
    return getVecFunAffineBarrier<T>(weight, static_cast<int>(vars.size()), coef, bound);
}
template <class T>
VecProxFun<T> AffineBarrier::proxFun() const {
    return getVecProxAffineBarrier<T>(weight, static_cast<int>(vars.size()), coef, bound);
}

// The context argument is ignored; writeTail passes 0 for the variable texts. The bound goes
// through std::to_string and shows six decimals, whereas the coefficients follow the stream's own
// formatting.
std::ostream& AffineBarrier::print(std::ostream& os, DumpContext) const {
    os << kName << "(";
    writeVector(os, coef);
    os << std::to_string(bound);
    writeTail(os, vars);
    return os;
}

// ---- HyperslabBarrier ----------------------------------------------------------

HyperslabBarrier::HyperslabBarrier(const std::vector<Var>& v, std::vector<double>&& a, double lo, double hi)
    : lower(lo), upper(hi) {
    std::vector<double> given = std::move(a);
    ScalarVarList list = sortScalarVars(v, kName);
    coef = coefficientsInListOrder(list, given, kName, true);
    vars = std::move(list.vars);
}

template <class T>
VecFun<T> HyperslabBarrier::valueFun() const {
    return getVecFunHyperslabBarrier<T>(weight, static_cast<int>(vars.size()), coef, lower, upper);
}
template <class T>
VecProxFun<T> HyperslabBarrier::proxFun() const {
    // The bounds are narrowed to T here, once per fetched closure.
    return getVecProxHyperslabBarrier<T>(weight, static_cast<int>(vars.size()), coef,
                                         static_cast<T>(lower), static_cast<T>(upper));
}

std::ostream& HyperslabBarrier::print(std::ostream& os, DumpContext) const {
    os << kName << "(";
    writeVector(os, coef);
    os << std::to_string(lower) << ", " << std::to_string(upper);
    writeTail(os, vars);
    return os;
}

// ---- L2BallBarrier -------------------------------------------------------------

L2BallBarrier::L2BallBarrier(const std::vector<Var>& v, std::vector<double>&& c, double r) : sqRadius(r) {
    std::vector<double> given = std::move(c);
    ScalarVarList list = sortScalarVars(v, kName);
    // Passing false rejects repeated variables, since adding two centre coordinates would describe
    // a different ball.
    center = coefficientsInListOrder(list, given, kName, false);
    vars = std::move(list.vars);
}

template <class T>
VecFun<T> L2BallBarrier::valueFun() const {
    return getVecFunL2BallBarrier<T>(weight, static_cast<int>(vars.size()), center, sqRadius);
}
template <class T>
VecProxFun<T> L2BallBarrier::proxFun() const {
    return getVecProxL2BallBarrier<T>(weight, static_cast<int>(vars.size()), center, sqRadius);
}

std::ostream& L2BallBarrier::print(std::ostream& os, DumpContext) const {
    os << kName << "(";
    writeVector(os, center);
    os << std::to_string(sqRadius);
    writeTail(os, vars);
    return os;
}

// Placed after the valueFun and proxFun templates so that their definitions are available when the
// base members are generated.
template class PrecisionGetters<AffineBarrier>;
template class PrecisionGetters<HyperslabBarrier>;
template class PrecisionGetters<L2BallBarrier>;

}  // namespace zq
