// Bit-for-bit equality of doubles, for results that must not depend on how
// they were computed (batched or not, any thread count).
#pragma once

#include <cstring>
#include <vector>

namespace zq::support {

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace zq::support
