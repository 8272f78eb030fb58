// Entrywise interval arithmetic of presolve: every entry of a matrix-shaped
// quantity lies between a lower and an upper bound value (1 x 1 bounds
// broadcast). Truth values are ranges too: [1, 1] true, [0, 1] undecided,
// [1, 0] (empty) false.
#pragma once

#include "kernel/EigenCore.h"
#include <utility>

#include "expr/Value.h"

namespace zq {

class Var;

// Lower and upper bound of every entry, as dense matrices of the broadcast shape.
struct RangeMatrices {
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
};

class ValueRange {
public:
    ValuePtr lower;
    ValuePtr upper;

    ValueRange() = default;
    // The point range: both bounds filled with `value` (distinct dense bounds).
    ValueRange(const MatrixShape& shape, double value);
    // The unbounded range (-inf, +inf) of a shape.
    explicit ValueRange(const MatrixShape& shape);
    // The unbounded range of a variable view's shape.
    explicit ValueRange(const Var& var);
    // The certainly-false range [1, 0] of a shape.
    static ValueRange makeDense(const MatrixShape& shape);

    bool isValid() const;
    // The shape of lower, or of upper when lower is 1 x 1.
    MatrixShape shape() const;
    bool isEmpty() const;
    bool hasInfiniteLower() const;
    bool isUnbounded() const;
    bool isNonNegative() const;
    bool isConstant(double x) const;
    bool isPoint() const;
    bool hasNegativeEntry() const;
    RangeMatrices absBounds() const;
    RangeMatrices boundsMatrices() const;
    Eigen::MatrixXd lowerMatrix() const;
    Eigen::MatrixXd upperMatrix() const;

    // Upper entry (i, j) := x when the upper bound is writable; indices outside
    // it throw OUT_BOUNDARY_Exception.
    void setUpperAt(int i, int j, double x);
    // Lower twin of setUpperAt.
    void setLowerAt(int i, int j, double x);
    // {min, max} of |y - x| for x in entry (i1, j1) and y in entry (i2, j2)
    // (1 x 1 bounds broadcast); min is 0 when the two intervals overlap.
    std::pair<double, double> distanceRange(int i1, int j1, int i2, int j2) const;
    // The range becomes [1, 0] everywhere.
    void setAllFalse();
    void transpose();
    void negate();
    // Multiply by x; x == 0 gives the point 0 also for unbounded ranges.
    void scale(double x);
    void addScaled(const ValueRange& other, double x);
    // Entries laid row by row into dense bounds of another shape with the same
    // number of entries (another count throws DimConsistentException).
    void densify(const MatrixShape& shape);
    // The truth range of x = 0, respectively x >= 0, in fresh dense bounds.
    void applyEqualsZero();
    void applyNonNegative();

private:
    MatrixShape broadcastShape() const;
};

ValueRange productRange(const ValueRange& a, const ValueRange& b);
ValueRange reciprocalRange(const ValueRange& r);

}  // namespace zq
