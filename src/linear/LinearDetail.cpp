/*
 * Translates between variable views and the storage indices beneath them. A view is expanded into
 * one index per element in logical order, and index lists are packed back into ranges to build
 * column views. Flattening a view chains both steps.
 */
#include "linear/LinearDetail.h"

namespace zq::linear_detail {

std::vector<std::int64_t> logicalIndices(const Var& x) {
    if (!x.view) return {};
    return toLogicalOrder(x, expandRanges(x.view->normalizedRanges()));
}

std::int64_t repeatedIndex(const Var& x) {
    if (!x.view || x.view->typeTag != MemSet::kLogicalViewTag) return -1;
    const RangeList& list = static_cast<const MemLogicalVew&>(*x.view).rangeList();
    std::int64_t e = -1;
    for (const auto& r : list) {
        if (r.empty()) continue;
        if (r.length() > 1) return -1;
        const auto k = static_cast<std::int64_t>(r.start);
        if (e >= 0 && k != e) return -1;
        e = k;
    }
    return e;
}

RangeList rangesOf(const std::vector<std::int64_t>& indices) {
    RangeList out;
    out.reserve(indices.size());
    for (std::int64_t k : indices) {
        const auto u = static_cast<std::uint64_t>(k);
        // Consecutive indices extend the last range, so 3, 4, 5, 9 become [3, 6) and [9, 10);
        // order and duplicates are kept.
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
