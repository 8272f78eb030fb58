// Indicators of norm balls {X : norm(X) <= r} of one matrix variable X:
//
//   L1Ball    sums of magnitudes: axis 0 per column, 1 per row; axis -1 the
//             largest column sum of a matrix (one l1 ball per column), the
//             sum of all magnitudes of a vector (one row or one column)
//   L2Ball    Euclidean norms: axis 0 per column, 1 per row, 2 Frobenius;
//             axis -1 the largest singular value of a matrix, the Euclidean
//             norm of a vector
//   LinfBall  the largest magnitude (the axis does not change the set)
//   NuclearNormBall  the sum of the singular values
//
// Value: 0 inside, +inf outside; the test is norm <= r + 1e-8 and a NaN is
// outside. The proximal operator is the Euclidean projection onto the ball,
// whatever the step; neither operator applies the weight. A point inside is
// left as it is. A negative (or NaN) radius makes the set empty: the value is
// +inf everywhere and the projection leaves the point where it is
// (isEmptySet tells the builder, which should declare the problem
// infeasible instead).
//
// Float operators compute in double. Their projections round the result
// towards the ball's centre, so that a projected point passes the value
// test of the same precision.
//
// Function objects copy the shape, axis and radius when the getter runs;
// they allocate their temporaries per call and may run concurrently.
#pragma once

#include <iosfwd>
#include <string>

#include "prox/matrix/MatrixProxFunction.h"

namespace zq {

// The tolerance of every membership test of the balls and the cone.
inline constexpr double kBallTolerance = 1e-8;

template <class X>
class NormBall : public MatrixFunction<X> {
public:
    double radius = 0.0;
    int axis = -1;

    // No point satisfies norm(X) <= r.
    bool isEmptySet() const { return !(radius >= 0.0); }
    // Radius greater than 0 (a NaN passes).
    bool radiusValid() const { return !(radius <= 0.0); }

protected:
    NormBall(const Var& x, double r, int a) : MatrixFunction<X>(1.0, x), radius(r), axis(a) {}
    std::ostream& printBall(std::ostream& os, const char* head) const;
};

// Axes other than -1, 0 and 1: the value measures the largest column sum;
// the projection throws std::invalid_argument.
class L1Ball : public NormBall<L1Ball> {
public:
    L1Ball(const Var& x, double radius, int axis = -1);
    std::string name() const override { return "L1Ball"; }
    // The l1 ball of the whole matrix, or one per column or row.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

// Axes other than 0, 1 and 2 mean -1.
class L2Ball : public NormBall<L2Ball> {
public:
    L2Ball(const Var& x, double radius, int axis = -1);
    std::string name() const override { return "L2Ball"; }
    // The Euclidean ball of a vector, of each column or row, of all the
    // entries, or the spectral-norm ball of a matrix.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

class LinfBall : public NormBall<LinfBall> {
public:
    LinfBall(const Var& x, double radius, int axis = -1);
    std::string name() const override { return "LinfBall"; }
    // The box [-r, r] of every element.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

// The axis field is not used.
class NuclearNormBall : public NormBall<NuclearNormBall> {
public:
    NuclearNormBall(const Var& x, double radius);
    std::string name() const override { return "NuclearNormBall"; }
    // The nuclear-norm ball.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;
};

}  // namespace zq
