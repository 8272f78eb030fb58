#include "linear/LinearDetail.h"

namespace zq::linear_detail {

std::vector<std::int64_t> logicalIndices(const Var& x) {
    if (!x.view) return {};
    return toLogicalOrder(x, expandRanges(x.view->normalizedRanges()));
}

RangeList rangesOf(const std::vector<std::int64_t>& indices) {
    RangeList out;
    out.reserve(indices.size());
    for (std::int64_t k : indices) {
        const auto u = static_cast<std::uint64_t>(k);
        if (!out.empty() && out.back().end == u) ++out.back().end;
        else out.emplace_back(u, u + 1);
    }
    return out;
}

Var columnOver(const Memory& m, const std::vector<std::int64_t>& indices) {
    return Var(m, rangesOf(indices), static_cast<int>(indices.size()), 1);
}

Var logicalColumn(const Var& x) {
    if (!x.view || x.view->cols() == 1) return x;
    return columnOver(x.view->memory, logicalIndices(x));
}

}  // namespace zq::linear_detail
