// The five penalties with closed-form proximal points.
#include "prox/scalar/ScalarPenalties.h"

#include <cmath>
#include <ostream>

#include "matrix/ValueAlgebra.h"
#include "prox/PrecisionGettersImpl.h"
#include "prox/scalar/ScalarFrame.h"
#include "prox/scalar/ScalarGetters.h"

namespace zq {

using namespace scalarprox;

namespace {

// ---- penalties and their proximal points for step t -------------------------

struct HuberFun {
    double delta;
    double operator()(double x) const {
        const double a = std::fabs(x);
        // The pieces meet at |x| = delta with value delta^2 / 2. With delta = 1, x = 3 gives 3 -
        // 0.5 = 2.5.
        return a <= delta ? 0.5 * x * x : delta * a - 0.5 * delta * delta;
    }
};
struct HuberProx {
    double delta;
    double operator()(double v, double t) const {
        // On the quadratic piece t * u + u - v = 0 gives u = v / (1 + t), which stays within delta
        // exactly while |v| <= delta * (1 + t); beyond that the slope is constant and v moves by t
        // * delta. With delta = 1 and t = 0.5, v = 1.2 becomes 0.8, v = 3 becomes 2.5, and both
        // branches give 1 at v = 1.5.
        return std::fabs(v) <= delta * (1.0 + t) ? v / (1.0 + t) : v - t * delta * signOf(v);
    }
};

struct SquaredHingeFun {
    double operator()(double x) const {
        // A NaN fails the first comparison and would count as 0; the x == x test passes it on so
        // that the sum shows it.
        const double m = 1.0 - x > 0.0 ? 1.0 - x : (x == x ? 0.0 : x);
        return m * m;
    }
};
struct SquaredHingeProx {
    // Below 1, -2t(1 - u) + u - v = 0 gives a weighted mean of v and 1, so for t >= 0 the result
    // cannot overshoot 1. With t = 0.5, v = 0 becomes 0.5.
    double operator()(double v, double t) const { return v >= 1.0 ? v : (v + 2.0 * t) / (1.0 + 2.0 * t); }
};

struct SquaredBathtubFun {
    double c;
    double operator()(double x) const {
        const double e = std::fabs(x) - c;
        const double m = e > 0.0 ? e : (x == x ? 0.0 : x);
        return 0.5 * m * m;
    }
};
struct SquaredBathtubProx {
    double c;
    double operator()(double v, double t) const {
        // Outside the flat part |u| is the mean of |v| and c with weights 1 and t, so it never
        // drops below c for t >= 0. With c = 1 and t = 1, v = 3 becomes 2.
        return std::fabs(v) <= c ? v : (v + t * c * signOf(v)) / (1.0 + t);
    }
};

struct BathtubFun {
    double d;
    double operator()(double x) const {
        const double e = std::fabs(x) - d;
        return e > 0.0 ? e : (x == x ? 0.0 : x);
    }
};
struct BathtubProx {
    double d;
    double operator()(double v, double t) const {
        // sign(v) as copysign keeps the data-dependent branches to the two
        // comparisons; 0 is its own result, and a NaN takes the shrinking branch.
        if (v == 0.0) return v;
        const double a = std::fabs(v), s = std::copysign(1.0, v);
        // Inputs between d and d + t stop at the edge d, because a full step would carry them into
        // the flat part, where nothing pulls. With d = 1 and t = 0.5, 1.2 becomes 1 and 3 becomes
        // 2.5. The negated test matters: a > d + t is false for NaN and would turn it into d.
        return a < d ? v : (!(a <= d + t) ? v - t * s : d * s);
    }
};

struct ThresholderFun {
    double c, d;
    double operator()(double x) const {
        const double r = c * (x < 0.0 ? x : 0.0) + d * (x > 0.0 ? x : 0.0);
        // NaN fails both comparisons above and leaves r at 0, so it is returned explicitly.
        return x == x ? r : x;
    }
};
struct ThresholderProx {
    double c, d;
    double operator()(double v, double t) const {
        const double hi = v - t * d, lo = v - t * c;
        // hi is the candidate for a positive result, lo for a negative one. With c <= d and t >=
        // 0, hi <= lo, so at most one term is nonzero, and neither is when v lands on the kink at
        // 0. For c = -1, d = 2, t = 0.5: v = 3 gives 2, v = -3 gives -2.5, v = 0.5 gives 0.
        const double r = (hi > 0.0 ? hi : 0.0) + (lo < 0.0 ? lo : 0.0);
        return v == v ? r : v;
    }
};

}  // namespace

ValuePtr multiplyCoefs(const ValuePtr& a, const ValuePtr& b) { return dotTimes(0, a, 0, b, 1.0); }

ValuePtr foldPenaltyCoef(const ProximalFunction& f, const ValuePtr& current, const ValuePtr& s,
                         const char* who) {
    // The count is 0 until the first variable has a view, so any size is accepted then;
    // checkedCount repeats the check when a getter runs.
    return foldCoef(current, s, countFor(f), who);
}

// The three operators of class X from its value kernel and proximal kernel
// (`pairs` as mlamFor's).
#define ZQ_PENALTY_OPERATORS(X, pairs, valueKernel, proxKernel)   \
    template <class T>                                            \
    VecFun<T> X::valueFun() const {                               \
        return valueFor<T>(*this, coef, kName, valueKernel);      \
    }                                                             \
    template <class T>                                            \
    VecProxFun<T> X::proxFun() const {                            \
        return proxFor<T>(*this, coef, kName, proxKernel);        \
    }                                                             \
    template <class T>                                            \
    MLamVecProxFun<T> X::mlamProxFun() const {                    \
        return mlamFor<T, pairs>(*this, coef, kName, proxKernel); \
    }

// ---- Huber -------------------------------------------------------------------

std::ostream& Huber::print(std::ostream& os, DumpContext) const {
    return os << kName << "( " << toString(mainVar()) << ", " << delta << " )";
}
// true makes the float operator round each per-element step to float before the kernel sees it;
// the other penalties here pass false and keep that step in double.
ZQ_PENALTY_OPERATORS(Huber, true, HuberFun{delta}, HuberProx{delta})

// ---- SquaredHinge ------------------------------------------------------------

std::ostream& SquaredHinge::print(std::ostream& os, DumpContext) const {
    return os << kName << "( " << toString(mainVar()) << " )";
}
ZQ_PENALTY_OPERATORS(SquaredHinge, false, SquaredHingeFun{}, SquaredHingeProx{})

// ---- SquaredBathtub ----------------------------------------------------------

std::ostream& SquaredBathtub::print(std::ostream& os, DumpContext) const {
    return os << kName << "( " << toString(mainVar()) << ", " << c << " )";
}
ZQ_PENALTY_OPERATORS(SquaredBathtub, false, SquaredBathtubFun{c}, SquaredBathtubProx{c})

// ---- Bathtub -----------------------------------------------------------------

std::ostream& Bathtub::print(std::ostream& os, DumpContext) const {
    return os << kName << "( " << toString(mainVar()) << ", " << d << " )";
}
ZQ_PENALTY_OPERATORS(Bathtub, false, BathtubFun{d}, BathtubProx{d})

// ---- Thresholder -------------------------------------------------------------

std::ostream& Thresholder::print(std::ostream& os, DumpContext) const {
    return os << kName << "( " << toString(mainVar()) << ", " << c << ", " << d << " )";
}
// The parentheses keep the commas inside the braces from splitting the macro arguments.
ZQ_PENALTY_OPERATORS(Thresholder, false, (ThresholderFun{c, d}), (ThresholderProx{c, d}))

#undef ZQ_PENALTY_OPERATORS

template class PrecisionGetters<Huber, BatchScalarProxFun>;
// The operator templates have their bodies only in this file, so a penalty added here needs its
// own pair of instantiations.
template class BatchPrecisionGetters<Huber>;
template class PrecisionGetters<SquaredHinge, BatchScalarProxFun>;
template class BatchPrecisionGetters<SquaredHinge>;
template class PrecisionGetters<SquaredBathtub, BatchScalarProxFun>;
template class BatchPrecisionGetters<SquaredBathtub>;
template class PrecisionGetters<Bathtub, BatchScalarProxFun>;
template class BatchPrecisionGetters<Bathtub>;
template class PrecisionGetters<Thresholder, BatchScalarProxFun>;
template class BatchPrecisionGetters<Thresholder>;

}  // namespace zq
