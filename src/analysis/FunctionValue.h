// The value of a built-in function at a constant argument, shared by the
// constant folds of the simplifier and by the function converters, so both
// give one function one meaning. No value (empty) means the argument lies
// outside the function's domain; callers turn that into an infeasible
// constraint, never into a NaN constant.
#pragma once

#include <optional>

namespace zq {

// x is the argument; a and b are the function's scalar parameters where it
// has them: huber threshold (a), power exponent (a), negRoot order q (a),
// bathtub and squared_bathtub width (a), scalene slopes (a below 0, b above),
// in_range bounds (a, b), maximum's other argument (a), KL_div's y (a),
// logistic has none. Kinds without a fold answer empty.
//
// Domains: log and -log need x > 0; sqrt x >= 0; negEntropy x >= 0 (0 at
// 0); reciprocal x > 0; negRoot of order q needs q != 0 and x >= 0 (x > 0
// for q < 0). A NaN argument or result has no value.
std::optional<double> functionValueAt(int funType, double x, double a = 0.0, double b = 0.0);

// Whether functionValueAt knows the kind.
bool hasFunctionValue(int funType);

}  // namespace zq
