/*
 * Turns slice records, which hold a start, stop, step and repeat count per axis, into result
 * shapes, element positions and new records. A negative stop marks an axis as a single index
 * instead of a range. Some functions accept a record with more axes than the shape and treat the
 * surplus as leading axes. The enumerations first pass requireEnumerable, then expand one axis
 * after another with axisRuns. Flat indices number the elements row by row, while storage ranges
 * run down the columns of the last two axes.
 */
#include "vars/SliceRange.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <tuple>

#include "expr/ErrorSites.h"
#include "expr/TensorShape.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kBroadcastSliceSource = "BroadcastSlice.cpp";

namespace zq {

int sliceCount(int start, int stop, int step) {
    if (step < 1 || stop <= start) return 0;
    // Rounds (stop - start) / step up: 0 to 7 in steps of 3 gives 6 / 3 + 1 = 3 positions, namely
    // 0, 3 and 6. The difference is taken in 64 bits because a negative start could push it past
    // int.
    return static_cast<int>((static_cast<long long>(stop) - start - 1) / step + 1);
}

// ---- the record -------------------------------------------------------------

bool SliceRange::isValid() const {
    std::size_t n = start.size();
    if (stop.size() != n || step.size() != n || repeat.size() != n) return false;
    for (std::size_t k = 0; k < n; ++k) {
        // A single index needs no valid step, so the step is checked for ranges only. A stop of 0
        // always fails, since no start can lie below it without being negative.
        if (start[k] < 0 || repeat[k] < 1) return false;
        if (stop[k] >= 0 && (stop[k] <= start[k] || step[k] < 1)) return false;
    }
    return true;
}

void SliceRange::nextPoint(const std::vector<int>& shape) {
    const std::size_t n = shape.size();
    if (n == 0) return;
    if (start.size() < n || stop.size() < n)
        throw OUT_BOUNDARY_Exception(
            kBroadcastSliceSource, __LINE__,
            "nextPoint: point " + toString() + " has fewer axes than the shape");
    auto step = [this](std::size_t k) {
        if (start[k] == INT_MAX)
            throw OUT_BOUNDARY_Exception("BroadcastSlice.cpp", __LINE__,
                                         "nextPoint: point " + toString() + " has no next position");
        ++start[k];
    };
    // Counts like an odometer, last axis first. With shape [2, 3], point [0, 2] steps to [0, 3],
    // which carries into [1, 0]. The first axis is not wrapped, so the step after the last point
    // gives [2, 0], and start[0] == shape[0] marks the end.
    step(n - 1);
    for (std::size_t k = n - 1; k-- > 0;) {
        stop[k + 1] = -1;
        if (start[k + 1] != shape[k + 1]) {
            stop[k] = -1;
            return;
        }
        step(k);
        start[k + 1] = 0;
    }
}

bool SliceRange::fitsShape(const std::vector<int>& shape) const {
    if (start.empty()) return true;
    if (shape.size() < start.size()) return false;
    const std::size_t n = std::min(start.size(), stop.size());
    for (std::size_t k = 0; k < n; ++k) {
        // An axis of size 1 broadcasts, so whatever start and stop the record has there is
        // accepted. Axes are compared from the first one on, without the alignment to the last
        // axes that checkAgainstShape makes.
        if (shape[k] <= 1) continue;
        if (start[k] >= shape[k] || stop[k] > shape[k]) return false;
    }
    return true;
}

bool SliceRange::isSinglePoint() const {
    const std::size_t n = std::min({start.size(), stop.size(), step.size(), repeat.size()});
    for (std::size_t k = 0; k < n; ++k) {
        // A second element exists only if start + step is still below the stop: 4 to 6 in steps of
        // 2 selects just 4. The sum is widened because it can exceed int; a negative stop never
        // lies above it.
        if (static_cast<long long>(start[k]) + step[k] < stop[k] || repeat[k] > 1) return false;
    }
    return true;
}

bool SliceRange::coversMatrix(const MatrixShape& shape) const {
    const std::size_t n = std::min({start.size(), stop.size(), step.size()});
    if (n < 2) return false;
    // Only the last two axes are compared with the matrix; leading axes do not affect the answer.
    const std::size_t c = n - 1, r = n - 2;
    return start[c] == 0 && step[c] == 1 && stop[c] == shape.cols && start[r] == 0 && step[r] == 1 &&
           stop[r] == shape.rows;
}

void SliceRange::push(int s, int e, int st, int rep) {
    start.push_back(s);
    stop.push_back(e);
    step.push_back(st);
    repeat.push_back(rep);
}

bool SliceRange::operator==(const SliceRange& o) const {
    return start == o.start && stop == o.stop && step == o.step && repeat == o.repeat;
}

bool SliceRange::operator<(const SliceRange& o) const {
    // Compares all starts first, then all stops, steps and repeats, which gives an order that
    // agrees with operator==.
    return std::tie(start, stop, step, repeat) < std::tie(o.start, o.stop, o.step, o.repeat);
}

std::string SliceRange::toString() const {
    std::ostringstream os;
    os << "[";
    // The shortest list bounds the loop, because records that failed isValid are printed too, in
    // the error messages.
    std::size_t n = std::min({start.size(), stop.size(), step.size(), repeat.size()});
    for (std::size_t k = 0; k < n; ++k) {
        if (k) os << ", ";
        os << start[k];
        if (step[k] == 1 && repeat[k] == 1) {
            if (stop[k] != -1) os << ":" << stop[k];
        } else {
            os << ":" << step[k];
            if (repeat[k] != 1) os << ":" << repeat[k];
        }
    }
    os << "]";
    return os.str();
}

bool SliceRange::checkAgainstShape(const std::vector<int>& shape) const {
    if (shape.empty() || empty()) return true;
    // Checks the enumerations rely on: no zero step, no negative start.
    if (!isValid()) return false;
    std::size_t m = axes(), r = shape.size();
    // Surplus leading axes are skipped: three record axes over shape [4, 5] compare axis 1 with 4
    // and axis 2 with 5. With no surplus, the first axes are paired.
    std::size_t off = m > r ? m - r : 0;
    for (std::size_t k = off; k < m; ++k) {
        std::size_t a = k - off;
        if (a >= r) break;
        int s = shape[a];
        if (s < 2) continue;
        if (start[k] >= s || stop[k] > s) return false;
    }
    return true;
}

void SliceRange::coverLastAxis(const std::vector<int>& shape) {
    if (empty() || shape.empty()) return;
    std::size_t k = axes() - 1;
    start[k] = 0;
    // The shape is read as rows and columns here; a shape with one axis counts as a single column.
    // The repeat count stays as it was.
    stop[k] = shape.size() >= 2 ? shape[1] : 1;
    step[k] = 1;
}

void SliceRange::coverSecondLastAxis(const std::vector<int>& shape) {
    if (axes() < 2 || shape.empty()) return;
    std::size_t k = axes() - 2;
    start[k] = 0;
    stop[k] = shape[0];
    step[k] = 1;
}

// ---- alignment and shapes ---------------------------------------------------

SliceRange normalizeSliceRange(const SliceRange& spec, const std::vector<int>& shape) {
    SliceRange out;
    if (spec.empty() || shape.empty()) return out;
    std::size_t m = spec.axes(), r = shape.size();
    // Surplus leading axes are dropped, and an axis that meets size 1 becomes index 0, whatever it
    // selected. Three axes over shape [1, 5] therefore give index 0 followed by a copy of the
    // third axis.
    std::size_t first = r < m ? m - r : 0;
    for (std::size_t k = first; k < m; ++k) {
        std::size_t a = k - first;
        if (a < r && shape[a] == 1)
            out.push(0, -1, 1, 1);
        else
            out.push(spec.start[k], spec.stop[k], spec.step[k], spec.repeat[k]);
    }
    return out;
}

namespace {

[[noreturn]] void refuseShape(int line) {
    throw DimConsistentException(kBroadcastSliceSource, line);
}
[[noreturn]] void refuseShape(const util::ErrorSite& site) { throw DimConsistentException(site); }

// v as an int; an extent or position beyond int is refused.
int fitInt(long long v, int line) {
    if (v > INT_MAX || v < INT_MIN)
        throw DimConsistentException("BroadcastSlice.cpp", line, "slice size or position past 2^31 - 1");
    return static_cast<int>(v);
}

// Elements a range axis lays down, repetitions included.
int repeatedCount(const SliceRange& s, std::size_t k, int line) {
    return fitInt(static_cast<long long>(s.repeat[k]) * sliceCount(s.start[k], s.stop[k], s.step[k]), line);
}

// The extent an axis contributes, or -1 when it drops out.
int axisExtent(const SliceRange& s, std::size_t k) {
    if (s.stop[k] >= 0) {
        long long e = static_cast<long long>(s.repeat[k]) * sliceCount(s.start[k], s.stop[k], s.step[k]);
        // The extent is capped here, not refused as in repeatedCount. A range 0 to 6 in steps of
        // 2, repeated twice, gives 2 * 3 = 6, and an empty range gives 0, which callers keep as a
        // size.
        return e > INT_MAX ? INT_MAX : static_cast<int>(e);
    }
    // A repeated index lays its element down several times and so forms an axis of its own.
    return s.repeat[k] > 1 ? s.repeat[k] : -1;
}

bool emptyRange(const SliceRange& s, std::size_t k) { return s.stop[k] >= 0 && s.start[k] >= s.stop[k]; }

}  // namespace

std::vector<int> broadcastSliceShape(const std::vector<int>& shape, const SliceRange& spec) {
    if (shape.empty()) return {};
    std::size_t n = std::min({spec.start.size(), spec.stop.size(), spec.step.size(), spec.repeat.size()});
    if (spec.start.empty() || n == 0) return shape;
    // This check comes first because sliceCount answers 0 for a step below 1, which would pass for
    // an empty axis further down.
    for (std::size_t k = 0; k < n; ++k)
        if (spec.stop[k] >= 0 && spec.step[k] < 1)
            throw DimConsistentException(kBroadcastSliceSource, __LINE__,
                                         "slice step below 1 in " + spec.toString());
    std::size_t r = shape.size();
    std::vector<int> out;
    auto extents = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            int e = axisExtent(spec, k);
            if (e >= 0) out.push_back(e);
        }
    };
    if (r < n) {
        // A surplus axis has no tensor axis behind it, so a range there must be non-empty and stop
        // at 1 or below. It may still repeat: 0 to 1 repeated 3 times in front of a full slice of
        // [4, 5] gives [3, 4, 5].
        for (std::size_t k = 0; k < n - r; ++k)
            if (spec.stop[k] >= 0 && (spec.start[k] >= spec.stop[k] || spec.stop[k] > 1))
                refuseShape(expr_error::kSliceLeadingAxis);
        for (std::size_t k = n - r; k < n; ++k)
            if (emptyRange(spec, k)) refuseShape(expr_error::kSliceEmptyAxis);
        extents(0, n);
        return out;
    }
    if (r == 2 && n == 2) {
        // A matrix sliced on both axes is the one case where an empty range yields an empty shape;
        // the other cases below refuse it.
        if (emptyRange(spec, 0) || emptyRange(spec, 1)) return {};
        extents(0, 2);
        return out;
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (!emptyRange(spec, k)) continue;
        if (r == 2 && n == 1) refuseShape(expr_error::kSliceEmptyMatrixRows);
        if (r == 1) refuseShape(expr_error::kSliceEmptyVector);
        refuseShape(expr_error::kSliceEmptyRange);
    }
    extents(0, n);
    // Axes the record does not reach keep their size: an index on the first axis of [2, 3, 4]
    // leaves [3, 4].
    out.insert(out.end(), shape.begin() + static_cast<long>(n), shape.end());
    return out;
}

std::vector<int> sliceResultDims(const SliceRange& spec, const std::vector<int>& shape) {
    std::vector<int> out;
    std::size_t m = spec.axes();
    for (std::size_t k = 0; k < m; ++k) {
        // Unlike broadcastSliceShape, this refuses nothing: an empty range, or a step below 1,
        // simply becomes a size of 0.
        int e = axisExtent(spec, k);
        if (e >= 0) out.push_back(e);
    }
    if (m <= shape.size()) out.insert(out.end(), shape.begin() + static_cast<long>(m), shape.end());
    return out;
}

MatrixShape sliceMatrixShape(const SliceRange& spec, const std::vector<int>& shape) {
    MatrixShape out;
    if (shape.empty()) return out;
    std::vector<int> kept;
    bool leadingIndex = false;
    std::size_t m = spec.axes();
    for (std::size_t k = 0; k < m; ++k) {
        if (spec.stop[k] < 0) {
            // An index ahead of the first kept axis means that a lone kept axis runs along a row.
            // On shape [4, 5], index 2 then 0 to 5 sets cols to 5, while 0 to 4 then index 2 sets
            // rows to 4.
            if (kept.empty()) leadingIndex = true;
        } else if (spec.stop[k] > 0 && spec.step[k] >= 1 &&
                   static_cast<long long>(spec.stop[k]) >= static_cast<long long>(spec.start[k]) + spec.step[k]) {
            kept.push_back(sliceCount(spec.start[k], spec.stop[k], spec.step[k]));
        }
    }
    for (std::size_t a = m; a < shape.size(); ++a) {
        // Size 1 axes beyond the record act like an index, so they too can turn a lone kept axis
        // into a row.
        if (shape[a] >= 2)
            kept.push_back(shape[a]);
        else if (kept.empty())
            leadingIndex = true;
    }
    if (kept.size() == 1) {
        if (leadingIndex)
            out.cols = kept[0];
        else
            out.rows = kept[0];
    } else if (kept.size() >= 2) {
        // With more than two kept axes only the last two form the matrix.
        out.rows = kept[kept.size() - 2];
        out.cols = kept.back();
    }
    return out;
}

// ---- enumerations -----------------------------------------------------------

namespace {

// A run of consecutive positions on one axis.
struct Run {
    std::uint64_t first;
    std::uint64_t count;
};

[[noreturn]] void refuseSlice(int line, const std::string& why) {
    throw OUT_BOUNDARY_Exception(kBroadcastSliceSource, line, why);
}

void requireEnumerable(const std::vector<int>& shape, const SliceRange& spec) {
    // The walks rely on these checks: equal list lengths make indexing by axis valid, a step of at
    // least 1 lets the loop in axisRuns end, and non-negative values survive the casts to
    // unsigned.
    if (!spec.isValid()) refuseSlice(__LINE__, "invalid slice " + spec.toString());
    if (spec.axes() > shape.size())
        refuseSlice(__LINE__, "slice " + spec.toString() + " has more axes than the tensor");
    for (std::size_t a = 0; a < shape.size(); ++a)
        if (shape[a] < 0) refuseSlice(__LINE__, "negative tensor size");
    for (std::size_t k = 0; k < spec.axes(); ++k) {
        int s = shape[k];
        if (s == 1) continue;  // broadcast: every position is element 0
        // The last position selected must exist (a composed stop may lie past it).
        long long last = spec.start[k];
        // For example, 0 to 10 in steps of 4 fits size 9, because its third and last position is
        // 8, although the stop lies past the end.
        if (spec.stop[k] >= 0)
            last += static_cast<long long>(sliceCount(spec.start[k], spec.stop[k], spec.step[k]) - 1) * spec.step[k];
        bool outside = last >= s;
        if (outside)
            refuseSlice(__LINE__, "slice " + spec.toString() + " reaches past axis " + std::to_string(k) +
                                      " of size " + std::to_string(s));
    }
}

// The positions axis k selects on a tensor axis of size `size`, as runs, with
// the repetition tiled.
std::vector<Run> axisRuns(const SliceRange& spec, std::size_t k, int size) {
    std::vector<Run> one;
    if (spec.stop[k] < 0) {
        one.push_back({size == 1 ? 0u : static_cast<std::uint64_t>(spec.start[k]), 1});
    } else if (size == 1) {
        int n = sliceCount(spec.start[k], spec.stop[k], spec.step[k]);
        // Each position is element 0, so every one needs its own run; a single run with count n
        // would move on to elements 1, 2 and so on.
        one.assign(static_cast<std::size_t>(n), Run{0, 1});
    } else if (spec.step[k] == 1) {
        one.push_back({static_cast<std::uint64_t>(spec.start[k]),
                       static_cast<std::uint64_t>(spec.stop[k] - spec.start[k])});
    } else {
        // The counter is 64 bits wide because the last addition may pass INT_MAX before the loop
        // ends.
        for (long long p = spec.start[k]; p < spec.stop[k]; p += spec.step[k])
            one.push_back({static_cast<std::uint64_t>(p), 1});
    }
    std::vector<Run> out;
    out.reserve(one.size() * static_cast<std::size_t>(spec.repeat[k]));
    // The whole sequence is tiled, not each position: 0, 2 repeated twice gives 0, 2, 0, 2.
    for (int r = 0; r < spec.repeat[k]; ++r) out.insert(out.end(), one.begin(), one.end());
    return out;
}

std::uint64_t checkedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p;
    // The builtin reports an overflow through its return value, so a wrapped product is never
    // used.
    if (__builtin_mul_overflow(a, b, &p)) refuseSlice(__LINE__, "slice positions overflow 64 bits");
    return p;
}

std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s;
    if (__builtin_add_overflow(a, b, &s)) refuseSlice(__LINE__, "slice positions overflow 64 bits");
    return s;
}

// Appends [first, first + count), joined with the last range when they touch.
void appendRange(RangeList& out, std::uint64_t first, std::uint64_t count) {
    if (count == 0) return;
    // Only a range that continues exactly at the previous end is joined, which keeps the order and
    // the repetitions: [0, 3) appended twice stays two ranges.
    if (!out.empty() && out.back().end == first)
        out.back().end = checkedAdd(out.back().end, count);
    else
        out.emplace_back(first, checkedAdd(first, count));
}

bool hasEmptyAxis(const std::vector<int>& shape) {
    return std::any_of(shape.begin(), shape.end(), [](int s) { return s == 0; });
}

// Row-major strides with every product checked.
std::vector<std::uint64_t> checkedStrides(const std::vector<int>& shape) {
    std::vector<std::uint64_t> st(shape.size(), 1);
    // Works from the last axis back: shape [2, 3, 4] gives strides 12, 4 and 1.
    for (std::size_t i = shape.size(); i-- > 1;)
        st[i - 1] = checkedMul(st[i], static_cast<std::uint64_t>(shape[i]));
    return st;
}

// Ranges of the matrix (or vector) block at the end of the walk, shifted by
// the block's first storage position.
void blockRanges(const std::vector<int>& shape, const SliceRange& spec, std::size_t depth,
                 std::uint64_t base, RangeList& out) {
    std::size_t rank = shape.size();
    std::size_t m = spec.axes();
    if (depth >= m) {  // nothing sliced below: the whole block
        std::uint64_t n = 1;
        for (std::size_t a = depth; a < rank; ++a) n = checkedMul(n, static_cast<std::uint64_t>(shape[a]));
        appendRange(out, base, n);
        return;
    }
    if (rank - depth == 1) {
        // With one axis left the positions are contiguous in storage, so each run becomes a range
        // directly.
        for (const Run& r : axisRuns(spec, depth, shape[depth])) appendRange(out, checkedAdd(base, r.first), r.count);
        return;
    }
    const std::uint64_t R = static_cast<std::uint64_t>(shape[depth]);
    std::vector<Run> rowRuns = axisRuns(spec, depth, shape[depth]);
    std::vector<Run> colRuns;
    if (depth + 1 < m)
        colRuns = axisRuns(spec, depth + 1, shape[depth + 1]);
    else
        colRuns.push_back({0, static_cast<std::uint64_t>(shape[depth + 1])});
    for (const Run& cr : colRuns)
        for (std::uint64_t c = cr.first; c < cr.first + cr.count; ++c) {
            // Columns lie one after another, R elements each. With 4 rows, rows 1 to 3 of columns
            // 0 and 1 give [1, 3) and [5, 7); when all rows are selected, appendRange joins
            // neighbouring columns into one range.
            std::uint64_t colBase = checkedAdd(base, checkedMul(c, R));
            for (const Run& rr : rowRuns) appendRange(out, checkedAdd(colBase, rr.first), rr.count);
        }
}

// Leading axes of the storage walk (more than two axes left).
void leadingRanges(const std::vector<int>& shape, const SliceRange& spec,
                   const std::vector<std::uint64_t>& strides, std::size_t depth, std::uint64_t base,
                   RangeList& out) {
    std::size_t rank = shape.size();
    if (depth + 2 >= rank || depth >= spec.axes()) {
        // The matrix block, or the spec ended first: the whole block below.
        blockRanges(shape, spec, depth, base, out);
        return;
    }
    // A leading position selects a whole block of strides[depth] elements. In shape [2, 3, 4],
    // element (p, i, j) is stored at 12 * p + i + 3 * j, where blockRanges adds the last two
    // terms.
    for (const Run& r : axisRuns(spec, depth, shape[depth]))
        for (std::uint64_t p = r.first; p < r.first + r.count; ++p)
            leadingRanges(shape, spec, strides, depth + 1, checkedAdd(base, checkedMul(p, strides[depth])), out);
}

void flatWalk(const std::vector<int>& shape, const SliceRange& spec, const std::vector<std::uint64_t>& strides,
              std::size_t depth, std::uint64_t base, std::vector<int>& out) {
    std::size_t m = spec.axes();
    if (depth + 1 == m) {
        for (const Run& r : axisRuns(spec, depth, shape[depth])) {
            // Multiplying by the stride takes in all axes behind the last sliced one: rows 1 to 3
            // of shape [3, 4] have stride 4 and give the indices 4 to 11.
            std::uint64_t lo = checkedAdd(base, checkedMul(r.first, strides[depth]));
            std::uint64_t hi = checkedAdd(lo, checkedMul(r.count, strides[depth]));
            // hi is exclusive, so it may be one above the largest int.
            if (hi > static_cast<std::uint64_t>(INT_MAX) + 1)
                refuseSlice(__LINE__, "logical index past 2^31 - 1");
            for (std::uint64_t x = lo; x < hi; ++x) out.push_back(static_cast<int>(x));
        }
        return;
    }
    // Outer positions are visited one by one, because the axes below may select only part of each
    // block.
    for (const Run& r : axisRuns(spec, depth, shape[depth]))
        for (std::uint64_t p = r.first; p < r.first + r.count; ++p)
            flatWalk(shape, spec, strides, depth + 1, checkedAdd(base, checkedMul(p, strides[depth])), out);
}

}  // namespace

std::vector<int> sliceFlatIndices(const std::vector<int>& shape, const SliceRange& spec) {
    std::vector<int> out;
    // An empty record selects every element. It must be handled here, since flatWalk stops at the
    // last sliced axis and needs at least one.
    if (spec.empty()) {
        std::uint64_t n = shapeElementCount(shape);
        if (n > static_cast<std::uint64_t>(INT_MAX) + 1) refuseSlice(__LINE__, "logical index past 2^31 - 1");
        out.resize(n);
        for (std::uint64_t k = 0; k < n; ++k) out[k] = static_cast<int>(k);
        return out;
    }
    requireEnumerable(shape, spec);
    // Only an axis beyond the record can have size 0 at this point; a sliced one has already been
    // refused, as even position 0 lies outside it.
    if (hasEmptyAxis(shape)) return out;  // nothing to walk to
    flatWalk(shape, spec, checkedStrides(shape), 0, 0, out);
    return out;
}

RangeList sliceIndexRanges(const std::vector<int>& shape, const SliceRange& spec) {
    // Gives storage positions, not the indices of sliceFlatIndices: row 0 of shape [2, 3] is 0, 1,
    // 2 there and [0, 1), [2, 3), [4, 5) here.
    RangeList out;
    if (spec.empty()) {
        appendRange(out, 0, shapeElementCount(shape));
        return out;
    }
    requireEnumerable(shape, spec);
    if (hasEmptyAxis(shape)) return out;  // nothing to walk to
    if (shape.size() <= 2) {
        blockRanges(shape, spec, 0, 0, out);
    } else {
        leadingRanges(shape, spec, checkedStrides(shape), 0, 0, out);
    }
    return out;
}

RangeList sliceIndexRangesBroadcast(const SliceRange& spec, const std::vector<int>& shape) {
    std::size_t m = spec.axes(), r = shape.size();
    if (m <= r) return sliceIndexRanges(shape, spec);
    std::size_t e = m - r;
    // The check covers the surplus axes as well, which are cut off before sliceIndexRanges sees
    // the record.
    if (!spec.isValid()) refuseSlice(__LINE__, "invalid slice " + spec.toString());
    std::uint64_t factor = 1;
    for (std::size_t k = 0; k < e; ++k) {
        std::uint64_t f = 1;
        // A surplus axis only multiplies the number of copies: 0 to 2 repeated 3 times contributes
        // a factor of 6, and an unrepeated index a factor of 1.
        if (spec.stop[k] > 0)
            f = checkedMul(static_cast<std::uint64_t>(spec.repeat[k]),
                           static_cast<std::uint64_t>(sliceCount(spec.start[k], spec.stop[k], spec.step[k])));
        else if (spec.repeat[k] > 1)
            f = static_cast<std::uint64_t>(spec.repeat[k]);
        factor = checkedMul(factor, f);
    }
    RangeList once = sliceIndexRanges(shape, subSliceRange(spec, static_cast<int>(e), static_cast<int>(m)));
    RangeList out;
    out.reserve(checkedMul(once.size(), factor));
    // Copies follow one another as complete lists, so the elements of one copy stay together.
    for (std::uint64_t k = 0; k < factor; ++k)
        for (const auto& x : once) appendRange(out, x.start, x.length());
    return out;
}

// ---- spec algebra -----------------------------------------------------------

SliceRange composeSliceRanges(const std::vector<int>& childShape, const SliceRange& inner,
                              const SliceRange& outer) {
    if (!inner.isValid()) refuseShape(__LINE__);
    if (outer.stop.size() != outer.axes() || outer.step.size() != outer.axes() ||
        outer.repeat.size() != outer.axes())
        refuseShape(__LINE__);
    struct Record {
        int step, stop, start;
    };
    std::vector<Record> recs;
    for (std::size_t k = 0; k < inner.axes(); ++k) recs.push_back({inner.step[k], inner.stop[k], inner.start[k]});
    // Axes that inner does not mention are full ranges, so outer can slice them as well.
    for (std::size_t a = inner.axes(); a < childShape.size(); ++a) recs.push_back({1, childShape[a], 0});
    std::size_t kept = 0;
    // Counts the axes that are left after inner; only these can take an axis of outer.
    for (const auto& r : recs)
        if (r.stop > 0) ++kept;

    SliceRange out;
    std::size_t b = 0;
    // Surplus axes of outer lead the result and have nothing to combine with, so they are copied
    // as they are.
    if (outer.axes() > kept)
        for (; b < outer.axes() - kept; ++b) out.push(outer.start[b], outer.stop[b], outer.step[b], outer.repeat[b]);
    for (const auto& r : recs) {
        // An axis fixed by inner is no longer there for outer, so it passes through without using
        // up an axis of outer.
        if (r.stop <= 0) {
            out.push(r.start, r.stop, 1, 1);
            continue;
        }
        if (b >= outer.axes()) {
            out.push(r.start, r.stop, r.step, 1);
            continue;
        }
        const long long b0 = outer.start[b], b1 = outer.stop[b], bs = outer.step[b], br = outer.repeat[b];
        ++b;
        if (b1 < 1) {
            // An index counts in steps of inner: index 3 into 2 to 10 in steps of 2 is element 2 +
            // 3 * 2 = 8.
            out.push(fitInt(r.start + b0 * r.step, __LINE__), -1, 1, static_cast<int>(br));
        } else if ((static_cast<long long>(r.stop) - r.start - 1) / r.step == 0) {
            // A single selected element broadcasts, so the length of the outer range turns into
            // repetitions of it: 0 to 4 repeated twice gives a repeat of 8.
            out.push(r.start, r.stop, r.step,
                     fitInt(br * sliceCount(static_cast<int>(b0), static_cast<int>(b1), static_cast<int>(bs)),
                            __LINE__));
        } else {
            // Range 1 to 3 on 2 to 10 in steps of 2 gives 4 to 8 in steps of 2. The stop may
            // exceed inner's: 0 to 2 on 0 to 5 in steps of 3 gives a stop of 6, which is why
            // requireEnumerable tests the last position.
            out.push(fitInt(r.start + r.step * b0, __LINE__), fitInt(r.start + r.step * b1, __LINE__),
                     fitInt(r.step * bs, __LINE__), static_cast<int>(br));
        }
    }
    return out;
}

SliceRange transposedSliceRange(const SliceRange& spec) {
    SliceRange out = spec;
    // A record with fewer than two axes has nothing to swap and is returned unchanged.
    if (out.axes() >= 2 && out.stop.size() >= 2 && out.step.size() >= 2 && out.repeat.size() >= 2) {
        std::swap(out.start[0], out.start[1]);
        std::swap(out.stop[0], out.stop[1]);
        std::swap(out.step[0], out.step[1]);
        std::swap(out.repeat[0], out.repeat[1]);
    }
    return out;
}

SliceRange subSliceRange(const SliceRange& spec, int from, int to) {
    SliceRange out;
    int n = static_cast<int>(spec.axes());
    // The bounds are clamped to the record's axes; from at or above to gives an empty record.
    from = std::max(from, 0);
    to = std::min(to, n);
    for (int k = from; k < to; ++k) out.push(spec.start[k], spec.stop[k], spec.step[k], spec.repeat[k]);
    return out;
}

std::vector<SliceRange> matrixSliceRanges(const std::vector<int>& shape) {
    // A vector or matrix yields one empty record, which selects everything.
    if (shape.size() <= 2) return {SliceRange{}};
    std::vector<int> lead(shape.begin(), shape.end() - 2);
    for (int s : lead)
        if (s < 1) return {};
    std::vector<SliceRange> out;
    std::vector<int> idx(lead.size(), 0);
    while (idx[0] < lead[0]) {
        SliceRange s;
        // Every leading axis becomes an index and the last two full ranges, so shape [2, 3, 4, 5]
        // gives 2 * 3 = 6 records.
        for (int i : idx) s.push(i, -1, 1, 1);
        s.push(0, shape[shape.size() - 2], 1, 1);
        s.push(0, shape.back(), 1, 1);
        out.push_back(std::move(s));
        nextMultiIndex(lead, idx);
    }
    return out;
}

SliceRange elementSliceRange(const std::vector<int>& shape, int index) {
    SliceRange out;
    // Each axis becomes an index, so the record selects one element.
    for (int i : multiIndexOf(shape, index)) out.push(i, -1, 1, 1);
    return out;
}

std::vector<int> sliceExtents(const SliceRange& spec) {
    std::vector<int> out;
    // Indices and ranges of a single element are left out, even when repeated; 0 to 6 in steps of
    // 2, repeated twice, adds 6.
    for (std::size_t k = 0; k < spec.axes(); ++k)
        if (spec.stop[k] >= 0 && static_cast<long long>(spec.start[k]) + spec.step[k] < spec.stop[k])
            out.push_back(repeatedCount(spec, k, __LINE__));
    return out;
}

std::vector<int> slicedTensorShape(const std::vector<int>& shape, const SliceRange& spec) {
    std::size_t m = spec.axes();
    std::vector<int> out;
    // Above two axes the result keeps the rank of the shape; with two or fewer, sizes of 1 are
    // dropped below.
    if (shape.size() > 2) {
        for (std::size_t k = 0; k < m && k < shape.size(); ++k)
            out.push_back(spec.stop[k] < 0 ? shape[k] : sliceCount(spec.start[k], spec.stop[k], spec.step[k]));
        for (std::size_t a = m; a < shape.size(); ++a) out.push_back(shape[a]);
        return out;
    }
    std::vector<int> all;
    for (std::size_t k = 0; k < m; ++k)
        if (spec.stop[k] > 0) all.push_back(repeatedCount(spec, k, __LINE__));
    for (std::size_t a = m; a < shape.size(); ++a) all.push_back(shape[a]);
    for (int s : all)
        if (s > 1) out.push_back(s);
    // The result is never empty: if all sizes are 1 or were indexed away, it is [1]. Index 2 on
    // shape [4, 5] gives [5].
    if (out.empty()) out.push_back(1);
    return out;
}

SliceRange lastTwoAxesSliceRange(const std::vector<int>& list, const std::vector<int>& shape) {
    SliceRange out;
    // The list is tested for emptiness only; its values are not used. An empty record is also the
    // answer for a vector or matrix.
    if (list.empty() || shape.size() <= 2) return out;
    out.push(0, shape[shape.size() - 2], 1, 1);
    out.push(0, shape.back(), 1, 1);
    return out;
}

}  // namespace zq
