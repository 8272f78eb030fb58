/*
 * Copies a caller's offset into an owned vector once its length matches the element count.
 */
#include "prox/precomp/PreComp.h"

#include <string>

#include "util/MyException.h"

namespace zq::precomp {

namespace {
constexpr const char* kPreCompSource = "PreComp";
}

std::vector<double> checkedOffset(std::span<const double> offset, int n) {
    if (offset.empty()) return {};
    // The sign is tested first: cast to size_t, a negative n would become a huge count.
    if (n < 0 || offset.size() != static_cast<std::size_t>(n)) {
        throw DimConsistentException(kPreCompSource, __LINE__,
                                     "offset has " + std::to_string(offset.size()) +
                                         " values for " + std::to_string(n) + " elements");
    }
    return {offset.begin(), offset.end()};
}

}  // namespace zq::precomp
