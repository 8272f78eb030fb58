// Spectral penalties of one matrix variable beyond the plain norms:
//  - ridge and Schatten penalties of the singular values sigma,
//    F(X) = w * (1/2 sum sigma^2 + c * sum h(sigma)), with a closed-form map
//    of every singular value;
//  - compound log-determinant penalties of the eigenvalues lambda of a
//    symmetric X (read from its lower triangle), F(X) = w * (c * sum p(lambda)
//    - log det X), and the von Neumann entropy w * tr(X log X), +inf outside
//    their domain, each prox mapping every eigenvalue to the minimiser of
//    t * phi(mu) + (mu - lambda)^2 / 2.
// Frame and function-object contract: MatrixProxFunction.h. Constructors
// reject a negative or not-a-number coefficient c (and a not-a-number
// exponent d) with std::invalid_argument; the compound classes also reject
// a non-square variable (DimConsistentException). Every prox of this header
// refuses a negative t = step * weight (a concave term, which has no
// proximal point) with std::domain_error when it is called.
#pragma once

#include <iosfwd>
#include <string>

#include "prox/matrix/MatrixProxFunction.h"

namespace zq {

// Throws std::invalid_argument naming `who` unless `value` is a non-negative
// number (what says which parameter it is).
void requireNonNegativeParameter(double value, const char* who, const char* what);
// Throws std::invalid_argument naming `who` when `value` is not a number.
void requireNumberParameter(double value, const char* who, const char* what);

// Base of the classes with a penalty coefficient c.
template <class X>
class CoefMatrixFunction : public MatrixFunction<X> {
public:
    double c = 0.0;

protected:
    CoefMatrixFunction(double w, const Var& x, double coef, const char* who)
        : MatrixFunction<X>(w, x), c(coef) {
        requireNonNegativeParameter(coef, who, "coefficient c");
    }
};

// ---- ridge and Schatten penalties ---------------------------------------------
// Printed "<name>( " v ", " c " )" (dump adds the weight); isValid is true
// when c > 0. A singular value map with t * c = 0 is the ridge prox
// sigma / (1 + t).
//  - NuclearNormRidge, h = |sigma|: sigma -> max(sigma - t*c, 0) / (1 + t);
//  - RankRidge, h = 1 for |sigma| >= 1e-10, else 0 (never convex): the hard
//    threshold of sigma / (1 + t) at 2tc / (1 + t);
//  - Schatten3Penalty, Schatten4Penalty, Schatten4_3Penalty and
//    Schatten3_2Penalty, h = sigma^3, sigma^4, sigma^(4/3), sigma^(3/2): the
//    positive root of the stationarity equation.

#define ZQ_SCHATTEN_CLASS(Name, convex)                                            \
    class Name : public CoefMatrixFunction<Name> {                                 \
    public:                                                                        \
        Name(double w, const Var& x, double c);                                    \
        std::string name() const override { return #Name; }                        \
        bool isConvex() const override { return convex; }                          \
        std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override; \
        ZQ_PRECISION_OPERATORS;                                                    \
        bool isValid() const { return !(c <= 0.0); }                               \
    }

ZQ_SCHATTEN_CLASS(NuclearNormRidge, weight >= 0.0);
ZQ_SCHATTEN_CLASS(RankRidge, false);
ZQ_SCHATTEN_CLASS(Schatten3Penalty, weight >= 0.0);
ZQ_SCHATTEN_CLASS(Schatten4Penalty, weight >= 0.0);
ZQ_SCHATTEN_CLASS(Schatten4_3Penalty, weight >= 0.0);
ZQ_SCHATTEN_CLASS(Schatten3_2Penalty, weight >= 0.0);
#undef ZQ_SCHATTEN_CLASS

// ---- compound log-determinant and entropy penalties ---------------------------

// Base of the compound log-determinant classes: a square variable, the name
// X::kName, printed "<name>( " v ", " c " )"; isValid is true when c > 0 and
// the view is square.
template <class X>
class CompoundLogDet : public CoefMatrixFunction<X> {
public:
    std::string name() const override { return X::kName; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ProxClass proxClass() const override { return ProxClass::LogDetFamily; }
    bool isValid() const { return !(this->c <= 0.0) && this->isSquare(); }

protected:
    // Checks c, then the exponent d of the classes that have one, then the
    // shape.
    CompoundLogDet(double w, const Var& x, double coef, const double* expo = nullptr);
};

// The classes with an exponent d in [0, 1], printed "<name>( " v ", " c ", " d " )".
template <class X>
class PowerLogDet : public CompoundLogDet<X> {
public:
    double d = 1.0;

    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    bool isValid() const { return CompoundLogDet<X>::isValid() && d >= 0.0 && d <= 1.0; }

protected:
    PowerLogDet(double w, const Var& x, double coef, double expo)
        : CompoundLogDet<X>(w, x, coef, &expo), d(expo) {}
};

// w * (c * sum |lambda| - log det X), domain lambda > 1e-12.
class NuclearLogDet : public CompoundLogDet<NuclearLogDet> {
public:
    static constexpr const char* kName = "NuclearLogDet";
    NuclearLogDet(double w, const Var& x, double c) : CompoundLogDet(w, x, c) {}
    ZQ_PRECISION_OPERATORS;
};

// w * (c * sum lambda^2 - log det X), domain lambda > 1e-10.
class SquaredFrobeniusNormLogDet : public CompoundLogDet<SquaredFrobeniusNormLogDet> {
public:
    static constexpr const char* kName = "SquaredFrobeniusNormLogDet";
    SquaredFrobeniusNormLogDet(double w, const Var& x, double c) : CompoundLogDet(w, x, c) {}
    ZQ_PRECISION_OPERATORS;
};

// w * (c * sum |lambda|^d - log det X), domain lambda > 1e-12. Not convex for
// 0 < d < 1 (its prox is then the global minimiser of a non-convex scalar
// problem per eigenvalue).
class SchattenPenaltyLogDet : public PowerLogDet<SchattenPenaltyLogDet> {
public:
    static constexpr const char* kName = "SchattenPenaltyLogDet";
    SchattenPenaltyLogDet(double w, const Var& x, double c, double d) : PowerLogDet(w, x, c, d) {}
    bool isConvex() const override { return weight >= 0.0 && !(d > 0.0 && d < 1.0); }
    ZQ_PRECISION_OPERATORS;
};

// w * (c * sum |1/lambda|^d - log det X), domain lambda > 1e-30. Not convex
// for -1 < d < 0.
class InvPenaltyLogDet : public PowerLogDet<InvPenaltyLogDet> {
public:
    static constexpr const char* kName = "InvPenaltyLogDet";
    InvPenaltyLogDet(double w, const Var& x, double c, double d) : PowerLogDet(w, x, c, d) {}
    bool isConvex() const override { return weight >= 0.0 && !(d > -1.0 && d < 0.0); }
    ZQ_PRECISION_OPERATORS;
};

// w * sum lambda log lambda (the trace of X log X), domain lambda > 1e-10.
// Printed "trace( " v " log(" v ") )".
class NeumannEntropy : public MatrixFunction<NeumannEntropy> {
public:
    NeumannEntropy(double w, const Var& x);
    static constexpr const char* kName = "NeumannEntropy";
    std::string name() const override { return kName; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    ProxClass proxClass() const override { return ProxClass::LogDetFamily; }
    bool isValid() const { return isSquare(); }
};

}  // namespace zq
