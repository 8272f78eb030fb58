// Presolve tests that prove a single constraint infeasible without solving.
// A false answer only means that the test cannot tell.
#pragma once

#include <vector>

#include "expr/Value.h"

namespace zq {

class Constraint;

class UnSatChecker {
public:
    virtual ~UnSatChecker() = default;
    virtual const char* name() const = 0;
    // The constraint has the shape this checker can judge.
    virtual bool applies(const Constraint& c) const = 0;
    // The constraint can never hold; only asked after applies.
    virtual bool isUnsat(const Constraint& c) const = 0;
};

// An equality over several rows whose stacked coefficient matrix [A, B, ...]
// has every row a multiple r_j of its first row. Such rows hold together only
// when the right-hand side has the same proportions: b(j, :) = r_j * b(0, :).
class EqMultiRowConstrChecker : public UnSatChecker {
public:
    const char* name() const override { return "EqMultiRowConstrChecker"; }
    // At least two rows, an equality, two or more terms, each a variable times
    // a coefficient matrix of the constraint's row count (left products only),
    // all rows proportional with common multipliers.
    bool applies(const Constraint& c) const override;
    // The right-hand side (at least two rows) breaks the proportions.
    bool isUnsat(const Constraint& c) const override;
};

// The numerics of the checker, on coefficient matrices read with broadcasting.
namespace eq_rows {

// Coefficient ratios must agree to this absolute difference: any slack here
// could pass nearly dependent rows as dependent and invent infeasibility.
inline constexpr double kRatioTol = 1e-30;
// Right-hand sides are compared relative to their magnitude, so that rounding
// in the data (0.3 / 0.1 != 3) does not count as a contradiction.
inline constexpr double kRhsRelTol = 1e-9;

// r_j = A(j, 0) / A(0, 0) for j = 1 .. rows - 1, with A(j, k) / A(0, k) equal
// to it in every column. False (ratios cleared) when a first-row element is 0
// or a row is not a multiple of the first.
bool rowRatios(const Value& A, std::vector<double>& ratios);
// B has ratios.size() + 1 rows, no zero in its first row, and B(j, k) / B(0, k)
// equals r_j everywhere.
bool followsRatios(const Value& B, const std::vector<double>& ratios);
// Some element breaks b(j, l) = r_j * b(0, l): with b(0, l) == 0 any non-zero
// b(j, l), otherwise a difference beyond the relative tolerance. A b with
// fewer than two rows, or more rows than the ratios describe, proves nothing.
bool rhsContradicts(const Value& b, const std::vector<double>& ratios);

}  // namespace eq_rows

}  // namespace zq
