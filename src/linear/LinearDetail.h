// Small helpers shared by the sources of the linear forms.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "expr/Value.h"
#include "vars/IndexRange.h"
#include "vars/Var.h"

namespace zq::linear_detail {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A 1 x 1 value holding v.
inline ValuePtr scalar(double v) { return std::make_shared<ScalarValue>(v); }

// 1 x 1 and numeric: folded into a coefficient rather than held as a factor.
inline bool isFoldable(const ValuePtr& v) { return v && v->rows == 1 && v->cols == 1 && v->numeric; }
inline bool isOneByOne(const Value& v) { return v.rows == 1 && v.cols == 1; }

// Entry (i, j) with broadcasting: an axis of size 1 answers every index.
inline double entryAt(const Value& v, int i, int j) {
    return v.get(v.rows == 1 ? 0 : i, v.cols == 1 ? 0 : j);
}

// Calls f(r, c) for every position of an R x C target that element (r0, c0)
// of a rows x cols operand stands for when the operand is spread (an axis of
// size 1 stands for every index).
template <class F>
void forBroadcast(int r0, int c0, int rows, int cols, int R, int C, F&& f) {
    const int rFrom = rows == R ? r0 : 0, rTo = rows == R ? r0 + 1 : R;
    const int cFrom = cols == C ? c0 : 0, cTo = cols == C ? c0 + 1 : C;
    for (int c = cFrom; c < cTo; ++c)
        for (int r = rFrom; r < rTo; ++r) f(r, c);
}

// Storage index of every logical element of the view, column-major in the
// logical shape (element (i, j) at i + j * rows); empty without a view.
std::vector<std::int64_t> logicalIndices(const Var& x);
// Reorders per-element data listed in the view's stored order (the order of
// its ranges) into logical column-major order.
template <class T>
std::vector<T> toLogicalOrder(const Var& x, std::vector<T> stored) {
    if (!x.view) return stored;
    const MemSet& v = *x.view;
    const int r = v.rows(), c = v.cols();
    if (!(v.isTransposed() && v.vecMode == MemSet::kMatrix && r > 1 && c > 1)) return stored;
    // Logical (i, j) is stored (j, i), at stored position j + i * c.
    std::vector<T> out(stored.size());
    for (int j = 0; j < c; ++j)
        for (int i = 0; i < r; ++i)
            out[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * r] =
                stored[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * c];
    return out;
}

// The storage index every element of the view repeats, or -1 when the view
// covers two different indices (or none). Stops at the first range longer
// than one element, so a plain view costs O(1).
std::int64_t repeatedIndex(const Var& x);

// The view's elements as one column in logical column-major order.
Var logicalColumn(const Var& x);
// A column view over the given storage indices of m (in that order).
Var columnOver(const Memory& m, const std::vector<std::int64_t>& indices);
RangeList rangesOf(const std::vector<std::int64_t>& indices);

}  // namespace zq::linear_detail
