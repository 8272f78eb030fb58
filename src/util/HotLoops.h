// Small helpers of the solver's hot loops: a run-time flag taken as a
// compile-time one (each combination its own loop), and equality to the
// last bit (results that must not depend on how they were computed).
#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

namespace util {

template <class F>
void withFlag(bool b, F&& f) {
    if (b) f(std::true_type{});
    else f(std::false_type{});
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace util
