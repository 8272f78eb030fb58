// Per-element bounds of one variable storage, in the storage's flat order.
#pragma once

#include <cstddef>
#include <vector>

#include "vars/AbsentBound.h"

namespace zq {

// Magnitude from which a bound counts as absent in the bound tests below.
constexpr double kBoundInfinity = kAbsentBound;

struct VarBounds {
    std::vector<double> lower;
    std::vector<double> upper;
    // Some variable of the problem still refers to the element.
    std::vector<bool> used;

    VarBounds() = default;
    // n free, used elements; a negative n is refused by std::vector.
    explicit VarBounds(int n);

    double lowerAt(std::size_t i) const { return lower[i]; }
    double upperAt(std::size_t i) const { return upper[i]; }
    // upper >= lower, and at least one side below 1e30 in magnitude.
    bool isBounded(std::size_t i) const;
    bool hasLower(std::size_t i) const;
    bool hasUpper(std::size_t i) const;
};

}  // namespace zq
