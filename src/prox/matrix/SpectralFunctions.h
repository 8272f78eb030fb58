// Functions of the singular values and of the eigenvalues of one matrix
// variable: the nuclear norm, the rank, the negative log-determinant and the
// indicators of the semidefinite cones. Frame and function-object contract:
// MatrixProxFunction.h.
#pragma once

#include <iosfwd>
#include <string>

#include "prox/matrix/MatrixProxFunction.h"

namespace zq {

// w * sum of singular values. Prox: singular-value soft thresholding by t
// (for t < 0, a concave term, every singular value grows by |t|).
class NuclearNorm : public MatrixFunction<NuclearNorm> {
public:
    NuclearNorm(double w, const Var& x);
    std::string name() const override { return "NuclearNorm"; }
    // Convex and positively homogeneous of degree 1: grows as itself.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    bool isValid() const { return true; }
};

// w * #{singular values above 1e-10}. Never convex. Prox: the hard
// threshold, sigma set to 0 where sigma^2 < 2t.
class Rank : public MatrixFunction<Rank> {
public:
    Rank(double w, const Var& x);
    std::string name() const override { return "Rank"; }
    bool isConvex() const override { return false; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    bool isValid() const { return true; }
};

// w * (-log det X) of a symmetric X read from its lower triangle; +inf where
// X is not positive definite. The variable must be square (checked at
// construction). Prox: eigenvalues lambda -> (lambda + sqrt(lambda^2 + 4t))/2;
// a negative t (a concave term, which has no proximal point) throws
// std::domain_error when the prox is called.
class LogDet : public MatrixFunction<LogDet> {
public:
    LogDet(double w, const Var& x);
    static constexpr const char* kName = "LogDet";
    std::string name() const override { return kName; }
    // The positive semidefinite cone, its domain's closure.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    ProxClass proxClass() const override { return ProxClass::LogDetFamily; }
    bool isValid() const { return isSquare(); }
};

// Indicator of the positive (positive = true) or negative semidefinite cone,
// 0 inside up to 1e-10 on the extreme eigenvalue, +inf outside; its prox is
// the projection. The weight stays 1 and is never applied. The variable must
// be square (checked at construction).
class ProjectionToSM : public MatrixFunction<ProjectionToSM> {
public:
    bool positive = true;

    ProjectionToSM(bool positive, const Var& x);
    std::string name() const override { return positive ? "ProjectionToPD" : "ProjectionToND"; }
    // The cone it projects onto.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    bool geometryComposes() const override { return true; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
    ProxClass proxClass() const override { return ProxClass::SemidefiniteProjection; }
    bool projectsOntoPositiveCone() const override { return positive; }
    bool isValid() const { return isSquare(); }
};

// Makes the n x n column-major buffer symmetric in place: with
// lowerIsTruth the lower triangle is copied over the upper one, otherwise
// every mirrored pair becomes its mean. n <= 0 does nothing.
void symmetrizeInPlace(double* x, int n, bool lowerIsTruth);
void symmetrizeInPlace(float* x, int n, bool lowerIsTruth);

}  // namespace zq
