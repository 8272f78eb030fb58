// Small interval helpers shared by the interval evaluation of trees.
#pragma once

#include <utility>
#include <vector>

#include "matrix/ValueRange.h"

namespace zq {

// A 1 x 1 range [lower, upper] with writable bounds.
ValueRange scalarRange(double lower, double upper);
// Range of an indicator that is 0 for v <= limit and +inf otherwise, v in [lo, hi].
ValueRange indicatorLeRange(double lo, double hi, double limit);
// As above with the limit itself an interval: certainly met when
// hi <= limitForHi, certainly violated when lo > limitForLo.
ValueRange indicatorLeRange(double lo, double hi, double limitForHi, double limitForLo);
// {min, max} of the l2 norm of all entries of the ranges together.
std::pair<double, double> l2NormRange(const std::vector<ValueRange>& ranges);

}  // namespace zq
