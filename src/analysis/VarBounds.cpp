/*
 * Starts each element as free, from minus to plus infinity, and tells which sides are bounded; the
 * one-sided tests go through isBounded, so crossed bounds such as lower 3 and upper 1 report
 * neither side.
 */
#include "analysis/VarBounds.h"

#include <limits>

namespace zq {

VarBounds::VarBounds(int n)
    : lower(static_cast<std::size_t>(static_cast<long long>(n)), -std::numeric_limits<double>::infinity()),
      upper(static_cast<std::size_t>(static_cast<long long>(n)), std::numeric_limits<double>::infinity()),
      used(static_cast<std::size_t>(static_cast<long long>(n)), true) {}

bool VarBounds::isBounded(std::size_t i) const {
    return upper[i] >= lower[i] && (upperBoundPresent(upper[i]) || lowerBoundPresent(lower[i]));
}

bool VarBounds::hasLower(std::size_t i) const { return isBounded(i) && lowerBoundPresent(lower[i]); }

bool VarBounds::hasUpper(std::size_t i) const { return isBounded(i) && upperBoundPresent(upper[i]); }

}  // namespace zq
