// Ridge and Schatten penalties of the singular values; compound
// log-determinant and entropy penalties of the eigenvalues.
#include "prox/matrix/SpectralPenalties.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "prox/PrecisionGettersImpl.h"
#include "kernel/MatrixKernels.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/matrix/SpectralPenaltyMaps.h"
#include "prox/matrix/VectorNewton.h"

namespace zq {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// t = s * w in double; the float functions use it rounded to float. A
// negative t is the prox of a concave term, which has no proximal point.
template <class T>
double proxStep(T s, double w, const char* who) {
    const double t = static_cast<double>(static_cast<T>(static_cast<double>(s) * w));
    if (!(t >= 0.0)) {
        std::ostringstream msg;
        msg << who << ": proximal step with step x weight = " << t
            << "; a negatively weighted penalty is concave and has no proximal point";
        throw std::domain_error(msg.str());
    }
    return t;
}

double sgn(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : v); }

// ---- singular-value maps ----------------------------------------------------------
// Each maps one singular value s >= 0 for t >= 0, c >= 0 and k = 1 + t. The
// maps are odd in s, and a zero t * c gives the ridge prox s / k.

// Root of a*y^3 + b*y = s (a, b >= 0, not both 0, s >= 0), polished by Newton
// from y0 inside [0, s/b] and [0, cbrt(s/a)]; the cubic is increasing and
// convex there, so the iteration cannot leave the bracket's root.
double monotoneCubicRoot(double a, double b, double s, double y0) {
    if (!(s > 0.0)) return s;
    double hi = std::numeric_limits<double>::max();
    if (a > 0.0) hi = std::cbrt(s / a);
    if (b > 0.0) hi = std::min(hi, s / b);
    double y = (y0 >= 0.0 && y0 <= hi) ? y0 : hi;
    for (int it = 0; it < 100; ++it) {
        const double p = (a * y * y + b) * y - s;
        const double dp = 3.0 * a * y * y + b;
        if (!(dp > 0.0)) break;
        double next = y - p / dp;
        next = std::min(std::max(next, 0.0), hi);
        const double change = std::fabs(next - y);
        y = next;
        if (change <= 4e-16 * y) break;
    }
    return y;
}

double mapNuclearNormRidge(double s, double t, double c, double k) {
    const double theta = t * (c / k);
    const double u = s / k;
    return std::max(0.0, u - theta) + std::min(0.0, u + theta);
}

double mapRankRidge(double s, double t, double c, double k) {
    const double u = s / k;
    const double tau = ((c + c) * t) / k;
    return tau > u * u ? 0.0 : u;
}

// Root of 6tc x^2 + k x = |s|: 2|s| / (k + sqrt(k^2 + 12tc|s|)), the form
// without cancellation.
double mapSchatten3(double s, double t, double c, double k) {
    const double a = std::fabs(s);
    if (!(a > 0.0)) return s;
    const double r = std::sqrt(a * 12.0 * t * c + k * k);
    return sgn(s) * (2.0 * a / (r + k));
}

// Root of 4tc x^3 + k x = |s| (Cardano's formula as the start).
double mapSchatten4(double s, double t, double c, double k) {
    const double a = std::fabs(s);
    const double tc = t * c;
    if (!(a > 0.0)) return s;
    if (tc == 0.0) return s / k;
    const double K = std::pow(c * (t * 8.0), -0.3333333333333333);
    const double D = std::pow(k, 3) / ((27.0 * t) * c);
    const double mu = std::sqrt(a * a + D);
    const double start = (std::cbrt(mu + a) - std::cbrt(mu - a)) * K;
    return sgn(s) * monotoneCubicRoot(4.0 * tc, k, a, start);
}

// Root of k x + (4/3) tc x^(1/3) = |s|: x = y^3 with k y^3 + (4/3) tc y = |s|.
double mapSchatten4_3(double s, double t, double c, double k) {
    const double a = std::fabs(s);
    const double tc = t * c;
    if (!(a > 0.0)) return s;
    if (tc == 0.0) return s / k;
    const double p = (4.0 / 3.0) * tc / k, q = a / k;
    const double root = std::sqrt(q * q / 4.0 + p * p * p / 27.0);
    const double start = std::cbrt(q / 2.0 + root) + std::cbrt(q / 2.0 - root);
    const double y = monotoneCubicRoot(k, (4.0 / 3.0) * tc, a, start);
    return sgn(s) * (y * y * y);
}

// Root of k x + (3/2) tc sqrt(x) = |s|: x = y^2 with the quadratic's positive
// root y = 2|s| / ((3/2) tc + sqrt((9/4) (tc)^2 + 4k|s|)).
double mapSchatten3_2(double s, double t, double c, double k) {
    const double a = std::fabs(s);
    const double tc = t * c;
    if (!(a > 0.0)) return s;
    if (tc == 0.0) return s / k;
    const double y = 2.0 * a / (1.5 * tc + std::sqrt(2.25 * tc * tc + 4.0 * k * a));
    return sgn(s) * (y * y);
}

using SigmaMap = double (*)(double, double, double, double);
using PenaltyTerm = double (*)(double);

double termAbs(double s) { return std::fabs(s); }
double termRank(double s) { return std::fabs(s) >= 1e-10 ? 1.0 : 0.0; }
double termCube(double s) { return std::pow(std::fabs(s), 3); }
double termFourth(double s) { return std::pow(s, 4); }
double termFourThirds(double s) { return std::pow(std::fabs(s), 1.3333333333333333); }
double termThreeHalves(double s) { return std::pow(std::fabs(s), 1.5); }

template <class T>
VecFun<T> getSchattenFun(double w, int rows, int cols, double c, PenaltyTerm h) {
    return [rows, cols, c, w, h](const T* x) -> T {
        if (rows <= 0 || cols <= 0) return T(0);
        const Eigen::VectorXd sigma = singularValues(x, rows, cols);
        double H = 0.0;
        for (Eigen::Index i = 0; i < sigma.size(); ++i) H += h(sigma(i));
        const double S = 0.5 * sigma.squaredNorm();
        return static_cast<T>(static_cast<double>(static_cast<T>(S + c * H)) * w);
    };
}

template <class T>
VecProxFun<T> getSchattenProx(double w, int rows, int cols, double c, SigmaMap map, const char* who) {
    return [w, rows, cols, c, map, who](T s, T* x) {
        const double t = proxStep(s, w, who);
        const double k = 1.0 + t;
        mapSingularValues(x, rows, cols, [&](Eigen::VectorXd& sigma) {
            for (Eigen::Index i = 0; i < sigma.size(); ++i) sigma(i) = map(sigma(i), t, c, k);
        });
    };
}

// ---- eigenvalue maps ----------------------------------------------------------------

constexpr double kMuLow = 1e-10, kMuHigh = 1e30;

// psi(mu) = t * (c * mu^e - log mu) + (mu - lambda)^2 / 2 on [kMuLow,
// kMuHigh], t > 0: the Schatten penalty with e = d, the inverse penalty with
// e = -d.
struct PowerLogProblem {
    double t, c, e;

    double psi(double mu, double lambda) const {
        return t * (c * std::pow(mu, e) - std::log(mu)) + 0.5 * (mu - lambda) * (mu - lambda);
    }
    double dpsi(double mu, double lambda) const {
        return t * (c * e * std::pow(mu, e - 1.0) - 1.0 / mu) + mu - lambda;
    }
    // mu^2 * psi''(mu).
    double curvature(double mu) const { return mu * mu + t + t * c * e * (e - 1.0) * std::pow(mu, e); }
};

// Root of an increasing dpsi on [lo, hi] with dpsi(lo) < 0 < dpsi(hi):
// Newton steps, replaced by bisection (geometric over wide brackets) when
// they leave the bracket.
double increasingRoot(const PowerLogProblem& P, double lambda, double lo, double hi, double start) {
    double x = (start > lo && start < hi) ? start : std::sqrt(lo * hi);
    for (int it = 0; it < 300; ++it) {
        const double g = P.dpsi(x, lambda);
        if (g == 0.0) return x;
        if (g < 0.0) {
            lo = x;
        } else {
            hi = x;
        }
        const double h = P.curvature(x) / (x * x);
        double next = x - g / h;
        if (!(next > lo && next < hi)) next = hi > 4.0 * lo ? std::sqrt(lo * hi) : 0.5 * (lo + hi);
        const double change = std::fabs(next - x);
        x = next;
        if (change <= 1e-15 * x || !(hi > lo)) break;
    }
    return x;
}

// Bisection for the root of an increasing (sign +1) or decreasing (-1)
// function on [lo, hi].
template <class F>
double bisect(F&& f, double lo, double hi, double sign) {
    for (int it = 0; it < 400 && hi - lo > 1e-15 * hi; ++it) {
        const double mid = hi > 4.0 * lo && lo > 0.0 ? std::sqrt(lo * hi) : 0.5 * (lo + hi);
        if (sign * f(mid) < 0.0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

// The global minimiser of psi on [kMuLow, kMuHigh] for every eigenvalue,
// starting from the Newton iterate. psi' is increasing on the whole range
// unless 0 < e < 1, where psi'' changes sign at most twice (mu^2 psi'' is
// convex-then-increasing in mu^e): then psi' increases on [low, a], falls on
// [a, b] and increases on [b, high], and the two increasing pieces each give
// one local-minimum candidate.
Eigen::VectorXd settleGlobalMinimum(const PowerLogProblem& P, const Eigen::VectorXd& lambda,
                                    const Eigen::VectorXd& newton) {
    struct Piece {
        double lo, hi;
    };
    std::vector<Piece> pieces;
    bool split = false;
    if (P.t > 0.0 && P.c * P.e * (P.e - 1.0) < 0.0) {
        const double mStar = std::pow(P.t * P.c * P.e * P.e * (1.0 - P.e) / 2.0, 1.0 / (2.0 - P.e));
        if (P.curvature(mStar) < 0.0) {
            auto q = [&P](double mu) { return P.curvature(mu); };
            const double a = bisect(q, 0.0, mStar, -1.0);
            double upper = 2.0 * mStar;
            while (q(upper) < 0.0 && upper < kMuHigh) upper *= 2.0;
            const double b = bisect(q, mStar, upper, 1.0);
            if (a > kMuLow) pieces.push_back({kMuLow, a});
            if (b < kMuHigh) pieces.push_back({std::max(b, kMuLow), kMuHigh});
            split = true;
        }
    }
    if (!split) pieces.push_back({kMuLow, kMuHigh});

    Eigen::VectorXd mu(lambda.size());
    for (Eigen::Index i = 0; i < lambda.size(); ++i) {
        const double l = lambda(i);
        if (std::isnan(l)) {
            mu(i) = l;
            continue;
        }
        if (P.t == 0.0) {
            mu(i) = std::min(std::max(l, kMuLow), kMuHigh);
            continue;
        }
        double best = std::numeric_limits<double>::quiet_NaN(), bestValue = kInf;
        for (const Piece& p : pieces) {
            double cand;
            if (P.dpsi(p.lo, l) >= 0.0) {
                cand = p.lo;
            } else if (P.dpsi(p.hi, l) <= 0.0) {
                cand = p.hi;
            } else {
                cand = increasingRoot(P, l, p.lo, p.hi, newton(i));
            }
            const double v = P.psi(cand, l);
            if (std::isnan(best) || v < bestValue) {
                best = cand;
                bestValue = v;
            }
        }
        mu(i) = best;
    }
    return mu;
}

// The Lambert W function at exp(z) for real z: the root g of g + log g = z.
double lambertWOfExp(double z) {
    if (z > 500.0) {
        // Asymptotic start, polished by Newton on g + log g = z.
        double g = z - z / (1.0 + z) * std::log(z);
        for (int it = 0; it < 3; ++it) g -= (g + std::log(g) - z) / (1.0 + 1.0 / g);
        return g;
    }
    const double b = std::exp(z);
    if (b == 0.0) return 0.0;
    // Halley's iteration for g e^g = b, from a start near the root.
    double g = z > 1.0 ? z - std::log(z) : 1.0;
    for (int it = 0; it < 300; ++it) {
        const double eg = std::exp(g);
        const double f = g * eg - b;
        const double next = g - f / (eg * (1.0 + g) - (2.0 + g) * f / (2.0 * g + 2.0));
        const double change = std::fabs(next - g);
        g = next;
        if (std::fabs(g) * 1e-10 > change) break;
    }
    return g;
}

// ---- eigenvalue-based value and prox --------------------------------------------------

// Eigenvalues in double of the lower triangle of the n x n buffer.
template <class T>
Eigen::VectorXd eigenvaluesInDouble(const T* x, int n) {
    if constexpr (std::is_same_v<T, double>) {
        return symmetricEigenvalues<double>(x, n);
    } else {
        const std::vector<double> wide(x, x + static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        return symmetricEigenvalues<double>(wide.data(), n);
    }
}

// w * body(lambda), +inf when an eigenvalue is at or below the threshold; 0
// for an empty argument. body is computed in double, rounded to T, times w.
template <class T, class Body>
VecFun<T> eigenValueFun(double w, int rows, int cols, double threshold, const char* who, Body body) {
    const int n = rows;
    return [n, cols, threshold, w, who, body](const T* x) -> T {
        requireSquareShape(n, cols, who);
        if (n <= 0) return T(0);
        const Eigen::VectorXd lambda = eigenvaluesInDouble(x, n);
        for (Eigen::Index i = 0; i < lambda.size(); ++i)
            if (lambda(i) <= threshold) return static_cast<T>(kInf);
        return static_cast<T>(static_cast<double>(static_cast<T>(body(lambda))) * w);
    };
}

// c * penalty - log det, with the logarithms summed (a running product of the
// eigenvalues overflows for a few hundred of them).
template <class Penalty>
double logDetBody(const Eigen::VectorXd& lambda, double c, Penalty penalty) {
    double S = 0.0, logs = 0.0;
    for (Eigen::Index i = 0; i < lambda.size(); ++i) {
        S += penalty(lambda(i));
        logs += std::log(lambda(i));
    }
    return c * S - logs;
}

// Symmetrises the buffer from its lower triangle, maps its eigenvalues with
// map (t already checked) and writes the rebuilt matrix back. inDouble: the
// decomposition runs in double for both precisions; otherwise in T.
template <class T>
void eigenProx(T* x, int n, bool inDouble, const std::function<void(Eigen::VectorXd&)>& map) {
    if (n <= 0) return;
    symmetrizeInPlace(x, n, true);
    if constexpr (std::is_same_v<T, double>) {
        mapSymmetricEigenvalues<double>(x, n, map);
    } else if (inDouble) {
        const std::size_t N = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
        std::vector<double> wide(x, x + N);
        mapSymmetricEigenvalues<double>(wide.data(), n, map);
        for (std::size_t i = 0; i < N; ++i) x[i] = static_cast<float>(wide[i]);
    } else {
        mapSymmetricEigenvalues<float>(x, n, [&map](Eigen::VectorXf& lambda) {
            Eigen::VectorXd l = lambda.cast<double>();
            map(l);
            lambda = l.cast<float>();
        });
    }
}

template <class T>
VecProxFun<T> eigenProxFun(double w, int rows, int cols, bool inDouble, const char* who,
                       std::function<void(Eigen::VectorXd&, double t)> map) {
    const int n = rows;
    return [n, cols, w, inDouble, who, map](T s, T* x) {
        requireSquareShape(n, cols, who);
        const double t = proxStep(s, w, who);
        eigenProx<T>(x, n, inDouble, [&map, t](Eigen::VectorXd& lambda) { map(lambda, t); });
    };
}

// (lambda - a + sqrt((lambda - a)^2 + g)) / h, without cancellation for
// lambda < a.
double positiveQuadraticRoot(double s, double g, double h) {
    const double root = std::sqrt(s * s + g);
    if (s >= 0.0) return (s + root) / h;
    const double den = h * (root - s);
    return den > 0.0 ? g / den : 0.0;
}

}  // namespace

void requireNonNegativeParameter(double value, const char* who, const char* what) {
    if (value >= 0.0) return;
    std::ostringstream msg;
    msg << who << ": the " << what << " must be a non-negative number, not " << value;
    throw std::invalid_argument(msg.str());
}

void requireNumberParameter(double value, const char* who, const char* what) {
    if (!std::isnan(value)) return;
    std::ostringstream msg;
    msg << who << ": the " << what << " must be a number";
    throw std::invalid_argument(msg.str());
}

// ---- eigenvalue maps ----------------------------------------------------------------

Eigen::VectorXd phiSchattenPenaltyLogDet(const Eigen::VectorXd& lambda, double c, double t, double d) {
    const VectorMap f = [&](const Eigen::VectorXd& x) -> Eigen::VectorXd {
        return (x.array().square() + c * t * d * x.array().pow(d) - lambda.array() * x.array() - t).matrix();
    };
    const VectorMap df = [&](const Eigen::VectorXd& x) -> Eigen::VectorXd {
        return (2.0 * x.array() + c * t * d * d * x.array().pow(d - 1.0) - lambda.array()).matrix();
    };
    const Eigen::VectorXd newton = vectorNewtonSolveConstBounds(f, df, lambda.cwiseAbs(), 100, kMuLow, kMuHigh);
    return settleGlobalMinimum(PowerLogProblem{t, c, d}, lambda, newton);
}

Eigen::VectorXd phiInvPenaltyLogDet(const Eigen::VectorXd& lambda, double c, double t, double d) {
    const VectorMap f = [&](const Eigen::VectorXd& x) -> Eigen::VectorXd {
        const auto X = x.array();
        return (X.pow(d + 2.0) - lambda.array() * X.pow(d + 1.0) - t * X.pow(d) - t * c * d).matrix();
    };
    const VectorMap df = [&](const Eigen::VectorXd& x) -> Eigen::VectorXd {
        const auto X = x.array();
        return ((d + 2.0) * X.pow(d + 1.0) - (d + 1.0) * lambda.array() * X.pow(d) - t * d * X.pow(d - 1.0))
            .matrix();
    };
    const Eigen::VectorXd newton = vectorNewtonSolveConstBounds(f, df, lambda.cwiseAbs(), 100, kMuLow, kMuHigh);
    return settleGlobalMinimum(PowerLogProblem{t, c, -d}, lambda, newton);
}

Eigen::VectorXd phiNeumannEntropy(const Eigen::VectorXd& lambda, double t) {
    Eigen::VectorXd mu(lambda.size());
    if (t == 0.0) return lambda.cwiseMax(0.0);
    const double a = -std::log(t);
    for (Eigen::Index i = 0; i < lambda.size(); ++i) {
        const double z = lambda(i) / t + a - 1.0;
        mu(i) = std::isnan(z) ? z : t * lambertWOfExp(z);
    }
    return mu;
}

// ---- ridge and Schatten classes -------------------------------------------------------

#define ZQ_SCHATTEN_DEFINE(Name, term, map)                                       \
    Name::Name(double w, const Var& x, double coef)                               \
        : CoefMatrixFunction<Name>(w, x, coef, #Name) {}                          \
    template <class T>                                                            \
    VecProxFun<T> Name::proxFun() const {                                         \
        return getSchattenProx<T>(weight, viewRows(), viewCols(), c, map, #Name); \
    }                                                                             \
    template <class T>                                                            \
    VecFun<T> Name::valueFun() const {                                            \
        return getSchattenFun<T>(weight, viewRows(), viewCols(), c, term);        \
    }                                                                             \
    std::ostream& Name::print(std::ostream& os, DumpContext) const {              \
        return os << #Name "( " << varText() << ", " << c << " )";                \
    }                                                                             \
    template class PrecisionGetters<Name, MatrixProxFunction>;

ZQ_SCHATTEN_DEFINE(NuclearNormRidge, termAbs, mapNuclearNormRidge)
ZQ_SCHATTEN_DEFINE(RankRidge, termRank, mapRankRidge)
ZQ_SCHATTEN_DEFINE(Schatten3Penalty, termCube, mapSchatten3)
ZQ_SCHATTEN_DEFINE(Schatten4Penalty, termFourth, mapSchatten4)
ZQ_SCHATTEN_DEFINE(Schatten4_3Penalty, termFourThirds, mapSchatten4_3)
ZQ_SCHATTEN_DEFINE(Schatten3_2Penalty, termThreeHalves, mapSchatten3_2)
#undef ZQ_SCHATTEN_DEFINE

// ---- compound log-determinant classes ---------------------------------------------------

template <class X>
CompoundLogDet<X>::CompoundLogDet(double w, const Var& x, double coef, const double* expo)
    : CoefMatrixFunction<X>(w, x, coef, X::kName) {
    if (expo) requireNumberParameter(*expo, X::kName, "exponent d");
    this->requireSquareView(X::kName);
}

template <class X>
std::ostream& CompoundLogDet<X>::print(std::ostream& os, DumpContext) const {
    return os << X::kName << "( " << this->varText() << ", " << this->c << " )";
}

template <class X>
std::ostream& PowerLogDet<X>::print(std::ostream& os, DumpContext) const {
    return os << X::kName << "( " << this->varText() << ", " << this->c << ", " << d << " )";
}

template <class T>
VecFun<T> NuclearLogDet::valueFun() const {
    return eigenValueFun<T>(weight, viewRows(), viewCols(), 1e-12, kName,
                            [c = c](const Eigen::VectorXd& l) {
                                return logDetBody(l, c, [](double v) { return std::fabs(v); });
                            });
}

template <class T>
VecProxFun<T> NuclearLogDet::proxFun() const {
    return eigenProxFun<T>(weight, viewRows(), viewCols(), false, kName,
                           [c = c](Eigen::VectorXd& l, double t) {
                               for (Eigen::Index i = 0; i < l.size(); ++i)
                                   l(i) = positiveQuadraticRoot(l(i) - t * c, 4.0 * t, 2.0);
                           });
}

template <class T>
VecFun<T> SquaredFrobeniusNormLogDet::valueFun() const {
    return eigenValueFun<T>(weight, viewRows(), viewCols(), 1e-10, kName,
                            [c = c](const Eigen::VectorXd& l) {
                                return logDetBody(l, c, [](double v) { return v * v; });
                            });
}

template <class T>
VecProxFun<T> SquaredFrobeniusNormLogDet::proxFun() const {
    return eigenProxFun<T>(
        weight, viewRows(), viewCols(), false, kName, [c = c](Eigen::VectorXd& l, double t) {
            const double g = (2.0 * c * t + 1.0) * 4.0 * t, h = (2.0 * t * c + 1.0) * 2.0;
            for (Eigen::Index i = 0; i < l.size(); ++i) l(i) = positiveQuadraticRoot(l(i), g, h);
        });
}

template <class T>
VecFun<T> SchattenPenaltyLogDet::valueFun() const {
    return eigenValueFun<T>(
        weight, viewRows(), viewCols(), 1e-12, kName, [c = c, d = d](const Eigen::VectorXd& l) {
            return logDetBody(l, c, [d](double v) { return std::pow(std::fabs(v), d); });
        });
}

template <class T>
VecProxFun<T> SchattenPenaltyLogDet::proxFun() const {
    return eigenProxFun<T>(
        weight, viewRows(), viewCols(), true, kName,
        [c = c, d = d](Eigen::VectorXd& l, double t) { l = phiSchattenPenaltyLogDet(l, c, t, d); });
}

template <class T>
VecFun<T> InvPenaltyLogDet::valueFun() const {
    return eigenValueFun<T>(
        weight, viewRows(), viewCols(), 1e-30, kName, [c = c, d = d](const Eigen::VectorXd& l) {
            return logDetBody(l, c, [d](double v) { return std::pow(std::fabs(1.0 / v), d); });
        });
}

template <class T>
VecProxFun<T> InvPenaltyLogDet::proxFun() const {
    return eigenProxFun<T>(
        weight, viewRows(), viewCols(), true, kName,
        [c = c, d = d](Eigen::VectorXd& l, double t) { l = phiInvPenaltyLogDet(l, c, t, d); });
}

NeumannEntropy::NeumannEntropy(double w, const Var& x) : MatrixFunction(w, x) {
    requireSquareView(kName);
}

template <class T>
VecFun<T> NeumannEntropy::valueFun() const {
    return eigenValueFun<T>(weight, viewRows(), viewCols(), 1e-10, kName,
                            [](const Eigen::VectorXd& l) {
                                double s = 0.0;
                                for (Eigen::Index i = 0; i < l.size(); ++i)
                                    s += l(i) * std::log(l(i));
                                return s;
                            });
}

template <class T>
VecProxFun<T> NeumannEntropy::proxFun() const {
    return eigenProxFun<T>(weight, viewRows(), viewCols(), true, kName,
                           [](Eigen::VectorXd& l, double t) { l = phiNeumannEntropy(l, t); });
}

std::ostream& NeumannEntropy::print(std::ostream& os, DumpContext) const {
    const std::string v = varText();
    return os << "trace( " << v << " log(" << v << ") )";
}

template class CompoundLogDet<NuclearLogDet>;
template class CompoundLogDet<SquaredFrobeniusNormLogDet>;
template class CompoundLogDet<SchattenPenaltyLogDet>;
template class CompoundLogDet<InvPenaltyLogDet>;
template class PowerLogDet<SchattenPenaltyLogDet>;
template class PowerLogDet<InvPenaltyLogDet>;
template class PrecisionGetters<NuclearLogDet, MatrixProxFunction>;
template class PrecisionGetters<SquaredFrobeniusNormLogDet, MatrixProxFunction>;
template class PrecisionGetters<SchattenPenaltyLogDet, MatrixProxFunction>;
template class PrecisionGetters<InvPenaltyLogDet, MatrixProxFunction>;
template class PrecisionGetters<NeumannEntropy, MatrixProxFunction>;

}  // namespace zq
