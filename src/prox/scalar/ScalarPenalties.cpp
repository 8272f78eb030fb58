// The five penalties with closed-form proximal points.
#include "prox/scalar/ScalarPenalties.h"

#include <cmath>
#include <ostream>

#include "expr/ValueAlgebra.h"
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
        return a <= delta ? 0.5 * x * x : delta * a - 0.5 * delta * delta;
    }
};
struct HuberProx {
    double delta;
    double operator()(double v, double t) const {
        return std::fabs(v) <= delta * (1.0 + t) ? v / (1.0 + t) : v - t * delta * signOf(v);
    }
};

struct SquaredHingeFun {
    double operator()(double x) const {
        const double m = 1.0 - x > 0.0 ? 1.0 - x : (x == x ? 0.0 : x);
        return m * m;
    }
};
struct SquaredHingeProx {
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
        return a < d ? v : (!(a <= d + t) ? v - t * s : d * s);
    }
};

struct ThresholderFun {
    double c, d;
    double operator()(double x) const {
        const double r = c * (x < 0.0 ? x : 0.0) + d * (x > 0.0 ? x : 0.0);
        return x == x ? r : x;
    }
};
struct ThresholderProx {
    double c, d;
    double operator()(double v, double t) const {
        const double hi = v - t * d, lo = v - t * c;
        const double r = (hi > 0.0 ? hi : 0.0) + (lo < 0.0 ? lo : 0.0);
        return v == v ? r : v;
    }
};

}  // namespace

ValuePtr multiplyCoefs(const ValuePtr& a, const ValuePtr& b) { return dotTimes(0, a, 0, b, 1.0); }

// ---- Huber -------------------------------------------------------------------

Huber::Huber(double w, const Var& x, double d) : delta(d) {
    weight = w;
    vars.push_back(x);
}
std::shared_ptr<ProximalFunction> Huber::clone() const { return std::make_shared<Huber>(*this); }
std::ostream& Huber::print(std::ostream& os, DumpContext) const {
    return os << "Huber( " << toString(mainVar()) << ", " << delta << " )";
}
void Huber::scaleCoef(const ValuePtr& s) { coef = foldCoef(coef, s, countFor(*this), "Huber"); }
DVecFun Huber::getDVecFun() const { return valueFor<double>(*this, coef, "Huber", HuberFun{delta}); }
SVecFun Huber::getSVecFun() const { return valueFor<float>(*this, coef, "Huber", HuberFun{delta}); }
DVecProxFun Huber::getDVecProxFun() const { return proxFor<double>(*this, coef, "Huber", HuberProx{delta}); }
SVecProxFun Huber::getSVecProxFun() const { return proxFor<float>(*this, coef, "Huber", HuberProx{delta}); }
DMLamVecProxFun Huber::getDMLamVecProxFun() const {
    return mlamFor<double, true>(*this, coef, "Huber", HuberProx{delta});
}
SMLamVecProxFun Huber::getSMLamVecProxFun() const {
    return mlamFor<float, true>(*this, coef, "Huber", HuberProx{delta});
}

// ---- SquaredHinge ------------------------------------------------------------

SquaredHinge::SquaredHinge(double w, const Var& x) {
    weight = w;
    vars.push_back(x);
}
std::shared_ptr<ProximalFunction> SquaredHinge::clone() const { return std::make_shared<SquaredHinge>(*this); }
std::ostream& SquaredHinge::print(std::ostream& os, DumpContext) const {
    return os << "SquaredHinge( " << toString(mainVar()) << " )";
}
void SquaredHinge::scaleCoef(const ValuePtr& s) { coef = foldCoef(coef, s, countFor(*this), "SquaredHinge"); }
DVecFun SquaredHinge::getDVecFun() const { return valueFor<double>(*this, coef, "SquaredHinge", SquaredHingeFun{}); }
SVecFun SquaredHinge::getSVecFun() const { return valueFor<float>(*this, coef, "SquaredHinge", SquaredHingeFun{}); }
DVecProxFun SquaredHinge::getDVecProxFun() const {
    return proxFor<double>(*this, coef, "SquaredHinge", SquaredHingeProx{});
}
SVecProxFun SquaredHinge::getSVecProxFun() const {
    return proxFor<float>(*this, coef, "SquaredHinge", SquaredHingeProx{});
}
DMLamVecProxFun SquaredHinge::getDMLamVecProxFun() const {
    return mlamFor<double, false>(*this, coef, "SquaredHinge", SquaredHingeProx{});
}
SMLamVecProxFun SquaredHinge::getSMLamVecProxFun() const {
    return mlamFor<float, false>(*this, coef, "SquaredHinge", SquaredHingeProx{});
}

// ---- SquaredBathtub ----------------------------------------------------------

SquaredBathtub::SquaredBathtub(double w, const Var& x, double cc) : c(cc) {
    weight = w;
    vars.push_back(x);
}
std::shared_ptr<ProximalFunction> SquaredBathtub::clone() const { return std::make_shared<SquaredBathtub>(*this); }
std::ostream& SquaredBathtub::print(std::ostream& os, DumpContext) const {
    return os << "SquaredBathtub( " << toString(mainVar()) << ", " << c << " )";
}
void SquaredBathtub::scaleCoef(const ValuePtr& s) { coef = foldCoef(coef, s, countFor(*this), "SquaredBathtub"); }
DVecFun SquaredBathtub::getDVecFun() const {
    return valueFor<double>(*this, coef, "SquaredBathtub", SquaredBathtubFun{c});
}
SVecFun SquaredBathtub::getSVecFun() const {
    return valueFor<float>(*this, coef, "SquaredBathtub", SquaredBathtubFun{c});
}
DVecProxFun SquaredBathtub::getDVecProxFun() const {
    return proxFor<double>(*this, coef, "SquaredBathtub", SquaredBathtubProx{c});
}
SVecProxFun SquaredBathtub::getSVecProxFun() const {
    return proxFor<float>(*this, coef, "SquaredBathtub", SquaredBathtubProx{c});
}
DMLamVecProxFun SquaredBathtub::getDMLamVecProxFun() const {
    return mlamFor<double, false>(*this, coef, "SquaredBathtub", SquaredBathtubProx{c});
}
SMLamVecProxFun SquaredBathtub::getSMLamVecProxFun() const {
    return mlamFor<float, false>(*this, coef, "SquaredBathtub", SquaredBathtubProx{c});
}

// ---- Bathtub -----------------------------------------------------------------

Bathtub::Bathtub(double w, const Var& x, double dd) : d(dd) {
    weight = w;
    vars.push_back(x);
}
std::shared_ptr<ProximalFunction> Bathtub::clone() const { return std::make_shared<Bathtub>(*this); }
std::ostream& Bathtub::print(std::ostream& os, DumpContext) const {
    return os << "Bathtub( " << toString(mainVar()) << ", " << d << " )";
}
void Bathtub::scaleCoef(const ValuePtr& s) { coef = foldCoef(coef, s, countFor(*this), "Bathtub"); }
DVecFun Bathtub::getDVecFun() const { return valueFor<double>(*this, coef, "Bathtub", BathtubFun{d}); }
SVecFun Bathtub::getSVecFun() const { return valueFor<float>(*this, coef, "Bathtub", BathtubFun{d}); }
DVecProxFun Bathtub::getDVecProxFun() const { return proxFor<double>(*this, coef, "Bathtub", BathtubProx{d}); }
SVecProxFun Bathtub::getSVecProxFun() const { return proxFor<float>(*this, coef, "Bathtub", BathtubProx{d}); }
DMLamVecProxFun Bathtub::getDMLamVecProxFun() const {
    return mlamFor<double, false>(*this, coef, "Bathtub", BathtubProx{d});
}
SMLamVecProxFun Bathtub::getSMLamVecProxFun() const {
    return mlamFor<float, false>(*this, coef, "Bathtub", BathtubProx{d});
}

// ---- Thresholder -------------------------------------------------------------

Thresholder::Thresholder(double w, const Var& x, double cc, double dd) : c(cc), d(dd) {
    weight = w;
    vars.push_back(x);
}
std::shared_ptr<ProximalFunction> Thresholder::clone() const { return std::make_shared<Thresholder>(*this); }
std::ostream& Thresholder::print(std::ostream& os, DumpContext) const {
    return os << "Thresholder( " << toString(mainVar()) << ", " << c << ", " << d << " )";
}
void Thresholder::scaleCoef(const ValuePtr& s) { coef = foldCoef(coef, s, countFor(*this), "Thresholder"); }
DVecFun Thresholder::getDVecFun() const { return valueFor<double>(*this, coef, "Thresholder", ThresholderFun{c, d}); }
SVecFun Thresholder::getSVecFun() const { return valueFor<float>(*this, coef, "Thresholder", ThresholderFun{c, d}); }
DVecProxFun Thresholder::getDVecProxFun() const {
    return proxFor<double>(*this, coef, "Thresholder", ThresholderProx{c, d});
}
SVecProxFun Thresholder::getSVecProxFun() const {
    return proxFor<float>(*this, coef, "Thresholder", ThresholderProx{c, d});
}
DMLamVecProxFun Thresholder::getDMLamVecProxFun() const {
    return mlamFor<double, false>(*this, coef, "Thresholder", ThresholderProx{c, d});
}
SMLamVecProxFun Thresholder::getSMLamVecProxFun() const {
    return mlamFor<float, false>(*this, coef, "Thresholder", ThresholderProx{c, d});
}

}  // namespace zq
