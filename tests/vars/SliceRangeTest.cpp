/*
 * Checks slice specs, which hold a start, stop, step and repeat count per axis, through
 * validation, result shapes, index enumeration and composition. A negative stop marks a single
 * index. The same selection is listed in two orders: storage ranges run down the columns of the
 * last two axes, while flat indices are row-major. Expected values come from hand-worked tables
 * and from a brute-force model that builds a position list per axis and visits every combination.
 * Further tests probe sizes near the end of int and step single-point specs through a tensor.
 */
#include "vars/SliceRange.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>

#include "expr/TestValues.h"
#include "expr/TensorShape.h"

namespace zq {
namespace slice_range_test {
namespace {

using Dims = std::vector<int>;
using testing::expectThrowAt;

// Each array is start, stop, step, repeat, in the order push takes them. Nothing is checked here,
// so tests can build invalid specs as well.
SliceRange spec(std::initializer_list<std::array<int, 4>> axes) {
    SliceRange s;
    for (const auto& a : axes) s.push(a[0], a[1], a[2], a[3]);
    return s;
}

std::vector<std::int64_t> expand(const RangeList& list) { return expandRanges(list); }

// ---- an independent model of the selection ----------------------------------

// Positions one axis selects, repetitions tiled; element 0 on a size-1 axis.
std::vector<int> positions(const SliceRange& s, std::size_t k, int size) {
    std::vector<int> one;
    // {2, 5, 2, 2} gives 2, 4 and then, tiled, 2, 4, 2, 4. On a size-1 axis {0, 3, 1, 1} gives 0,
    // 0, 0: the count stays and every position reads element 0. The loop ends only for a positive
    // step, so specs must be checked before they reach this model.
    if (s.stop[k] < 0)
        one.push_back(size == 1 ? 0 : s.start[k]);
    else
        for (int p = s.start[k]; p < s.stop[k]; p += s.step[k]) one.push_back(size == 1 ? 0 : p);
    std::vector<int> out;
    for (int r = 0; r < s.repeat[k]; ++r) out.insert(out.end(), one.begin(), one.end());
    return out;
}

std::vector<std::vector<int>> axisLists(const Dims& shape, const SliceRange& s) {
    std::vector<std::vector<int>> lists;
    for (std::size_t a = 0; a < shape.size(); ++a) {
        // Spec axis a is matched with shape axis a from the left, so a spec with more axes than
        // the shape is outside this model. Axes the spec does not mention are taken whole.
        if (a < s.axes()) {
            lists.push_back(positions(s, a, shape[a]));
        } else {
            std::vector<int> all(shape[a]);
            for (int i = 0; i < shape[a]; ++i) all[i] = i;
            lists.push_back(all);
        }
    }
    return lists;
}

// Visits every combination, axes in the given order (first outermost).
void visit(const std::vector<std::vector<int>>& lists, const std::vector<std::size_t>& order,
           std::vector<int>& idx, std::size_t level, const std::function<void()>& f) {
    // Every axis has its position by now, so the callback sees a complete idx. An empty position
    // list on any level means this point is never reached and nothing is emitted.
    if (level == order.size()) return f();
    for (int p : lists[order[level]]) {
        // Written at the axis number and not at the level, so idx stays in shape order even when
        // the axes are visited in another order.
        idx[order[level]] = p;
        visit(lists, order, idx, level + 1, f);
    }
}

std::vector<std::int64_t> bruteFlat(const Dims& shape, const SliceRange& s) {
    auto lists = axisLists(shape, s);
    std::vector<std::size_t> order(shape.size());
    for (std::size_t a = 0; a < order.size(); ++a) order[a] = a;
    std::vector<int> idx(shape.size());
    std::vector<std::int64_t> out;
    // Axes are visited in their natural order, last one fastest, which gives the row-major order
    // expected of sliceFlatIndices, duplicates from repeats included.
    visit(lists, order, idx, 0, [&] { out.push_back(static_cast<std::int64_t>(linearIndex(shape, idx))); });
    if (shape.empty()) out.push_back(0);
    return out;
}

// Storage: leading axes row-major, then per matrix column by column.
std::vector<std::int64_t> bruteStorage(const Dims& shape, const SliceRange& s) {
    auto lists = axisLists(shape, s);
    std::size_t r = shape.size();
    std::vector<std::size_t> order;
    // Written as a + 2 < r because r is unsigned: r - 2 would wrap round for a vector or a scalar.
    for (std::size_t a = 0; a + 2 < r; ++a) order.push_back(a);
    if (r >= 2) {
        // The column axis goes outside the row axis, so rows vary fastest. For four axes the
        // visiting order is 0, 1, 3, 2.
        order.push_back(r - 1);
        order.push_back(r - 2);
    } else if (r == 1) {
        order.push_back(0);
    }
    std::vector<int> idx(r);
    std::vector<std::int64_t> out;
    visit(lists, order, idx, 0, [&] {
        // Vectors have no columns to reorder, so the position is the storage index. The early
        // return also protects the end() - 2 below, which needs at least two axes.
        if (r <= 1) {
            out.push_back(r ? idx[0] : 0);
            return;
        }
        // Zeroing the last two axes yields the first element of the matrix; row and column offsets
        // are then added column-major. For shape {2, 3, 4} and index (1, 2, 1): 12 + 2 + 1 * 3 =
        // 17, where the flat index would be 12 + 2 * 4 + 1 = 21.
        std::vector<int> lead(idx.begin(), idx.end() - 2);
        lead.push_back(0);
        lead.push_back(0);
        std::int64_t block = static_cast<std::int64_t>(linearIndex(shape, lead));
        out.push_back(block + idx[r - 2] + static_cast<std::int64_t>(idx[r - 1]) * shape[r - 2]);
    });
    return out;
}

TEST(SliceRangeTest, TextOrderAndValidity) {
    EXPECT_EQ(SliceRange{}.toString(), "[]");
    // A single index prints as one number, and a step and repeat of 1 are left out.
    EXPECT_EQ(spec({{0, -1, 1, 1}, {2, 5, 1, 1}}).toString(), "[0, 2:5]");
    // With a step other than 1 the text is start and step, without the stop; a repeat count adds
    // step and repeat after the start, as in [0:1:4]. Compare specs by value and not by their
    // text.
    EXPECT_EQ(spec({{1, 9, 2, 1}}).toString(), "[1:2]");
    EXPECT_EQ(spec({{0, -1, 1, 4}}).toString(), "[0:1:4]");
    EXPECT_EQ(spec({{-3, -1, 1, 1}}).toString(), "[-3]");

    EXPECT_TRUE(spec({{0, 3, 1, 1}}) == spec({{0, 3, 1, 1}}));
    EXPECT_TRUE(spec({{0, 3, 1, 1}}) < spec({{0, 4, 1, 1}}));
    EXPECT_TRUE(spec({{0, 3, 1, 1}}) < spec({{0, 3, 1, 1}, {0, 1, 1, 1}}));  // prefix first
    // The start decides first: 1 against 0 settles it, however large the other fields of the
    // second spec are.
    EXPECT_FALSE(spec({{1, 3, 1, 1}}) < spec({{0, 9, 9, 9}}));

    struct Row {
        const char* name;
        SliceRange s;
        bool valid;
    };
    // push keeps the four lists equally long; clearing one by hand gives the mismatched lengths
    // that isValid must notice.
    SliceRange ragged = spec({{0, 3, 1, 1}});
    ragged.repeat.clear();
    // A negative stop exempts an axis from the step and the stop-after-start rules, but not from
    // the rule that starts are non-negative.
    const std::vector<Row> rows = {
        {"empty", {}, true},
        {"range", spec({{0, 3, 1, 1}}), true},
        {"single index any step", spec({{2, -1, 0, 1}}), true},
        {"zero step", spec({{0, 3, 0, 1}}), false},
        {"negative step", spec({{0, 3, -1, 1}}), false},
        {"negative start", spec({{-1, 3, 1, 1}}), false},
        {"negative single index", spec({{-1, -1, 1, 1}}), false},
        {"stop at start", spec({{2, 2, 1, 1}}), false},
        {"zero repeat", spec({{0, 3, 1, 0}}), false},
        {"ragged lists", ragged, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.s.isValid(), r.valid);
    }
}

TEST(SliceRangeTest, ChecksAndAlignment) {
    Dims m34{3, 4};
    EXPECT_TRUE(spec({{0, 3, 1, 1}, {1, -1, 1, 1}}).checkAgainstShape(m34));
    // Size 3 allows single indices 0 to 2, so 3 is out. In the next check the stop is exclusive
    // and may be at most 3.
    EXPECT_FALSE(spec({{3, -1, 1, 1}}).checkAgainstShape(m34));
    EXPECT_FALSE(spec({{0, 4, 1, 1}}).checkAgainstShape(m34));
    EXPECT_TRUE(spec({{0, 7, 1, 1}, {0, 4, 1, 1}}).checkAgainstShape({1, 4}));  // size-1 axes broadcast
    EXPECT_TRUE(spec({{0, 1, 1, 1}, {0, 3, 1, 1}, {0, 4, 1, 1}}).checkAgainstShape(m34));  // right-aligned
    EXPECT_FALSE(spec({{0, 1, 1, 1}, {0, 3, 1, 1}, {0, 5, 1, 1}}).checkAgainstShape(m34));
    // A zero step or negative start never passes, so nothing enumerates it.
    EXPECT_FALSE(spec({{0, 3, 0, 1}}).checkAgainstShape(m34));
    EXPECT_FALSE(spec({{-2, 2, 1, 1}}).checkAgainstShape(m34));
    EXPECT_TRUE(SliceRange{}.checkAgainstShape(m34));

    // With three spec axes on a two-axis shape the surplus is at the front, so {0, 2} is dropped
    // and the rest lines up with 3 and 4.
    EXPECT_EQ(normalizeSliceRange(spec({{0, 2, 1, 1}, {0, 3, 1, 1}, {1, 4, 1, 1}}), m34),
              spec({{0, 3, 1, 1}, {1, 4, 1, 1}}));
    // A range over a size-1 axis can only read element 0, so it is normalized to the single index
    // 0.
    EXPECT_EQ(normalizeSliceRange(spec({{0, 5, 1, 1}, {1, 4, 1, 1}}), {1, 4}),
              spec({{0, -1, 1, 1}, {1, 4, 1, 1}}));
    EXPECT_EQ(normalizeSliceRange(spec({{0, 5, 1, 1}}), {}), SliceRange{});
    EXPECT_EQ(normalizeSliceRange(SliceRange{}, m34), SliceRange{});
}

TEST(SliceRangeTest, ResultShapesAndExceptionTable) {
    struct Row {
        const char* name;
        Dims shape;
        SliceRange s;
        Dims result;
    };
    // A single index removes its axis unless it is repeated: {1, -1, 1, 3} keeps an axis of length
    // 3. Step 2 over three rows takes rows 0 and 2. The empty range on a matrix with both axes
    // given yields an empty shape, while the cases in the next table throw.
    const std::vector<Row> rows = {
        {"empty spec", {3, 4}, {}, {3, 4}},
        {"row of a matrix", {3, 4}, spec({{0, -1, 1, 1}, {0, 4, 1, 1}}), {4}},
        {"column of a matrix", {3, 4}, spec({{0, 3, 1, 1}, {1, -1, 1, 1}}), {3}},
        {"strided rows", {3, 4}, spec({{0, 3, 2, 1}}), {2, 4}},
        {"repeated single index", {3}, spec({{1, -1, 1, 3}}), {3}},
        {"extra leading axis", {3, 4}, spec({{0, 1, 1, 1}, {0, 3, 1, 1}, {0, 4, 1, 1}}), {1, 3, 4}},
        {"broadcast rows", {1, 4}, spec({{0, 3, 1, 1}, {0, 4, 1, 1}}), {3, 4}},
        {"matrix empty range", {3, 4}, spec({{2, 1, 1, 1}, {0, 2, 1, 1}}), {}},
        {"tensor trailing axes", {2, 3, 4}, spec({{1, -1, 1, 1}}), {3, 4}},
        {"scalar shape", {}, spec({{0, 1, 1, 1}}), {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(broadcastSliceShape(r.shape, r.s), r.result);
    }
    struct Err {
        const char* name;
        Dims shape;
        SliceRange s;
        int line;
    };
    // Each row names the place the exception must report, so it pins which check refuses the spec
    // and not merely that one does. A leading axis beyond the shape may hold one position, as {0,
    // 1} above, but not two.
    const std::vector<Err> errs = {
        {"leading axis [0:2]", {3, 4}, spec({{0, 2, 1, 1}, {0, 3, 1, 1}, {0, 4, 1, 1}}), 636},
        {"leading axis empty", {3, 4}, spec({{1, 1, 1, 1}, {0, 3, 1, 1}, {0, 4, 1, 1}}), 636},
        {"facing axis empty", {3, 4}, spec({{0, 1, 1, 1}, {2, 1, 1, 1}, {0, 4, 1, 1}}), 675},
        {"tensor empty range", {5, 2, 2}, spec({{3, 1, 1, 1}}), 724},
        {"matrix one-axis empty", {3, 4}, spec({{3, 1, 1, 1}}), 775},
        {"vector empty range", {5}, spec({{3, 1, 1, 1}}), 883},
    };
    for (const auto& e : errs) {
        SCOPED_TRACE(e.name);
        expectThrowAt([&] { broadcastSliceShape(e.shape, e.s); }, "BroadcastSlice.cpp", e.line);
    }
    // A zero step is refused, never divided by.
    EXPECT_THROW(broadcastSliceShape({5}, spec({{0, 3, 0, 1}})), DimConsistentException);

    // The single index disappears, {0, 4, 2} selects 0 and 2, and the last axis, missing from the
    // spec, keeps its 5.
    EXPECT_EQ(sliceResultDims(spec({{0, -1, 1, 1}, {0, 4, 2, 1}}), {3, 4, 5}), (Dims{2, 5}));
    // Surplus leading axes stay in the result here, even with length 1.
    EXPECT_EQ(sliceResultDims(spec({{0, 1, 1, 1}, {0, 2, 1, 1}}), {7}), (Dims{1, 2}));
    EXPECT_EQ(sliceResultDims(spec({{2, 1, 1, 1}}), {7}), (Dims{0}));  // clamped

    // A matrix shape always has two sides, so a single index leaves a 1 where broadcastSliceShape
    // drops the axis: 1 by 4 here, {4} there. That keeps rows and columns apart, as the next check
    // shows with 3 by 1.
    EXPECT_EQ(sliceMatrixShape(spec({{0, -1, 1, 1}, {0, 4, 1, 1}}), {3, 4}), MatrixShape(1, 4));
    EXPECT_EQ(sliceMatrixShape(spec({{0, 3, 1, 1}, {1, -1, 1, 1}}), {3, 4}), MatrixShape(3, 1));
    EXPECT_EQ(sliceMatrixShape(spec({{0, 3, 1, 1}}), {}), MatrixShape(1, 1));
    EXPECT_EQ(sliceMatrixShape(spec({{1, -1, 1, 1}}), {2, 3, 4}), MatrixShape(3, 4));
    // [1:2] keeps its one element (stop >= start + step); [1:2:3] does not.
    EXPECT_EQ(sliceMatrixShape(spec({{0, 2, 1, 1}, {1, 2, 1, 1}, {0, 4, 1, 1}}), {2, 3, 4}), MatrixShape(1, 4));
    // The stop 2 is below 1 + 3, so the middle axis drops out and the two positions of the first
    // axis become the rows.
    EXPECT_EQ(sliceMatrixShape(spec({{0, 2, 1, 1}, {1, 2, 3, 1}, {0, 4, 1, 1}}), {2, 3, 4}), MatrixShape(2, 4));
    EXPECT_EQ(sliceMatrixShape(spec({{2, -1, 1, 1}, {1, -1, 1, 1}}), {3, 4}), MatrixShape(1, 1));
}

TEST(SliceRangeTest, StorageAndLogicalIndexCases) {
    Dims m34{3, 4};
    SliceRange row0 = spec({{0, -1, 1, 1}, {0, 4, 1, 1}});
    // The 3 by 4 matrix is stored by columns, so row 0 sits at 0, 3, 6 and 9 and needs four
    // ranges. Its flat indices are consecutive, and a whole column is the opposite: one storage
    // range, 3 to 6.
    EXPECT_EQ(sliceIndexRanges(m34, row0), (RangeList{{0, 1}, {3, 4}, {6, 7}, {9, 10}}));
    EXPECT_EQ(sliceFlatIndices(m34, row0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(sliceIndexRanges(m34, spec({{0, 3, 1, 1}, {1, -1, 1, 1}})), (RangeList{{3, 6}}));
    EXPECT_EQ(sliceIndexRanges(m34, {}), (RangeList{{0, 12}}));
    std::vector<int> all(12);
    for (int k = 0; k < 12; ++k) all[k] = k;
    EXPECT_EQ(sliceFlatIndices(m34, {}), all);
    // A step-1 run over a vector is one range.
    EXPECT_EQ(sliceIndexRanges({100}, spec({{10, 90, 1, 1}})), (RangeList{{10, 90}}));
    // Whole matrices of a tensor are single ranges.
    EXPECT_EQ(sliceIndexRanges({3, 2, 2}, spec({{1, 3, 1, 1}})), (RangeList{{4, 12}}));

    // Broadcast rows: each storage position three times in a row.
    RangeList b = sliceIndexRanges({1, 4}, spec({{0, 3, 1, 1}, {0, 4, 1, 1}}));
    EXPECT_EQ(expand(b), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));

    // Leading broadcast axes multiply the list.
    RangeList lead = sliceIndexRangesBroadcast(spec({{0, -1, 1, 2}, {1, 3, 1, 1}}), {4});
    // The leading axis is a single index repeated twice, so the run 1, 2 appears twice in full.
    EXPECT_EQ(expand(lead), (std::vector<std::int64_t>{1, 2, 1, 2}));
}

TEST(SliceRangeTest, EnumerationsRefuseUnsafeSpecs) {
    struct Row {
        const char* name;
        Dims shape;
        SliceRange s;
    };
    // Both enumerations must refuse each row, including a spec with more axes than the tensor,
    // which checkAgainstShape accepts by right alignment. Such specs go through
    // sliceIndexRangesBroadcast, which still rejects a zero step on a leading axis.
    const std::vector<Row> rows = {
        {"zero step", {5}, spec({{0, 3, 0, 1}})},
        {"negative step", {5}, spec({{0, 3, -2, 1}})},
        {"negative start", {5}, spec({{-1, 3, 1, 1}})},
        {"negative single index", {3, 4}, spec({{-2, -1, 1, 1}})},
        {"start past the axis", {3, 4}, spec({{3, -1, 1, 1}})},
        {"stop past the axis", {3, 4}, spec({{0, 3, 1, 1}, {0, 5, 1, 1}})},
        {"more axes than the tensor", {4}, spec({{0, 1, 1, 1}, {0, 4, 1, 1}})},
        {"zero repeat", {4}, spec({{0, 2, 1, 0}})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_THROW(sliceIndexRanges(r.shape, r.s), OUT_BOUNDARY_Exception);
        EXPECT_THROW(sliceFlatIndices(r.shape, r.s), OUT_BOUNDARY_Exception);
    }
    EXPECT_THROW(sliceIndexRangesBroadcast(spec({{0, 2, 0, 1}, {0, 2, 1, 1}}), {4}), OUT_BOUNDARY_Exception);
    // Logical indices past 2^31 - 1 are refused, not silently skipped.
    EXPECT_THROW(sliceFlatIndices({65536, 65536}, spec({{65535, -1, 1, 1}})), OUT_BOUNDARY_Exception);
}

TEST(SliceRangeTest, EnumerationsMatchBruteForce) {
    // The seed is fixed so that a failing case comes back when the same build runs again.
    std::mt19937 rng(12345);
    // Both ends are included: pick(2, 3) is 2 plus a remainder of 0 or 1. hi must not be below lo,
    // or the divisor would be zero or wrap round.
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    int checked = 0;
    for (int t = 0; t < 3000; ++t) {
        Dims shape(pick(1, 4));
        for (int& s : shape) s = pick(1, 4);
        SliceRange s;
        // Never more axes than the shape has, because the enumerations refuse those and the model
        // lines axes up from the left.
        int axes = pick(0, static_cast<int>(shape.size()));
        for (int k = 0; k < axes; ++k) {
            int size = shape[k];
            int rep = pick(0, 3) == 0 ? pick(2, 3) : 1;
            if (pick(0, 3) == 0) {
                s.push(pick(0, size - 1), -1, 1, rep);
            } else if (size == 1 && pick(0, 1)) {
                // The stop may pass the axis size here, which is allowed on size-1 axes alone: {0,
                // 4} on size 1 selects element 0 four times.
                s.push(0, pick(1, 4), 1, rep);  // broadcast a size-1 axis
            } else {
                // The start is drawn first because the stop depends on it; a stop from start + 1
                // to size guarantees at least one element.
                int start = pick(0, size - 1);
                // The order in which the two picks are evaluated is unspecified, so different
                // compilers may test different cases, all of them valid.
                s.push(start, pick(start + 1, size), pick(1, 3), rep);
            }
        }
        SCOPED_TRACE(::testing::PrintToString(shape) + " " + s.toString());
        // Guards the generator: an unsuitable spec stops the test here, before the model or the
        // enumerations run on it.
        ASSERT_TRUE(s.checkAgainstShape(shape));
        // Expanding to single positions compares order and duplicates as well, without depending
        // on how neighbouring positions are grouped into ranges.
        std::vector<std::int64_t> storage = expand(sliceIndexRanges(shape, s));
        ASSERT_EQ(storage, bruteStorage(shape, s));
        std::vector<int> flat = sliceFlatIndices(shape, s);
        // Widened to 64 bits only to match the type of the model's list.
        std::vector<std::int64_t> flat64(flat.begin(), flat.end());
        ASSERT_EQ(flat64, bruteFlat(shape, s));
        // The result shape holds exactly the selected elements.
        std::uint64_t n = shapeElementCount(sliceResultDims(s, shape));
        ASSERT_EQ(n, flat.size());
        ++checked;
    }
    EXPECT_EQ(checked, 3000);
}

// Arguments are the child shape, the spec applied first and the spec applied to its result. In the
// first case position p maps to 2 + 2 * p, so start 1 becomes 4, stop 3 becomes 8 and the steps
// multiply to 2.
TEST(SliceRangeTest, CompositionAndSpecAlgebra) {
    // (child[2:10:2])[1:3] == child[4:8:2]
    EXPECT_EQ(composeSliceRanges({10}, spec({{2, 10, 2, 1}}), spec({{1, 3, 1, 1}})), spec({{4, 8, 2, 1}}));
    // A single index of the outer spec, and an inner one-element axis repeated.
    EXPECT_EQ(composeSliceRanges({10}, spec({{2, 10, 2, 1}}), spec({{2, -1, 1, 1}})), spec({{6, -1, 1, 1}}));
    // The first spec leaves one element, so running over it three times becomes a repeat count of
    // 3 on that element.
    EXPECT_EQ(composeSliceRanges({10}, spec({{3, 4, 1, 1}}), spec({{0, 3, 1, 1}})), spec({{3, 4, 1, 3}}));
    // Dropped inner axes pass through; missing ones cover the child axis.
    EXPECT_EQ(composeSliceRanges({3, 4}, spec({{1, -1, 1, 1}}), spec({{1, 3, 1, 1}})),
              spec({{1, -1, 1, 1}, {1, 3, 1, 1}}));
    // An empty second spec changes nothing, but the result names every child axis, so {0, 4} is
    // filled in.
    EXPECT_EQ(composeSliceRanges({3, 4}, spec({{0, 2, 1, 1}}), {}), spec({{0, 2, 1, 1}, {0, 4, 1, 1}}));
    // Leading broadcast axes of the outer spec go in front.
    EXPECT_EQ(composeSliceRanges({4}, {}, spec({{0, -1, 1, 2}, {1, 3, 1, 1}})),
              spec({{0, -1, 1, 2}, {1, 3, 1, 1}}));
    EXPECT_THROW(composeSliceRanges({10}, spec({{2, 10, 0, 1}}), spec({{1, 3, 1, 1}})), DimConsistentException);

    // Random compositions agree with slicing twice.
    std::mt19937 rng(99);
    for (int t = 0; t < 500; ++t) {
        // n is 3 to 12, a0 lies inside the axis and a1 after a0, so A always selects at least one
        // position.
        int n = 3 + static_cast<int>(rng() % 10);
        int a0 = static_cast<int>(rng() % n);
        int a1 = a0 + 1 + static_cast<int>(rng() % (n - a0));
        int as = 1 + static_cast<int>(rng() % 3);
        SliceRange A = spec({{a0, a1, as, 1}});
        // B indexes the result of A, so its bounds are drawn from the number of elements A
        // selects. For 1 to 8 by 3 that is three: 1, 4 and 7.
        int cnt = sliceCount(a0, a1, as);
        int b0 = static_cast<int>(rng() % cnt);
        int b1 = b0 + 1 + static_cast<int>(rng() % (cnt - b0));
        SliceRange B = spec({{b0, b1, 1 + static_cast<int>(rng() % 2), 1}});
        std::vector<int> inner = sliceFlatIndices({n}, A), twice;
        // Positions from B are looked up in A's list: with 1, 4, 7 and B selecting 1 and 2, the
        // result is 4, 7.
        for (int p : sliceFlatIndices({cnt}, B)) twice.push_back(inner[p]);
        SCOPED_TRACE(A.toString() + " then " + B.toString());
        // Compares selected positions and not specs, since several stops can describe the same
        // strided run.
        ASSERT_EQ(sliceFlatIndices({n}, composeSliceRanges({n}, A, B)), twice);
    }

    // Swaps the two axes together with their step and repeat; a one-axis spec comes back
    // unchanged.
    EXPECT_EQ(transposedSliceRange(spec({{0, 3, 1, 1}, {2, -1, 1, 2}})), spec({{2, -1, 1, 2}, {0, 3, 1, 1}}));
    EXPECT_EQ(transposedSliceRange(spec({{0, 3, 1, 1}})), spec({{0, 3, 1, 1}}));
    // The bounds 1 and 3 are half-open axis numbers, so axes 1 and 2 are kept.
    EXPECT_EQ(subSliceRange(spec({{0, 3, 1, 1}, {1, 2, 1, 1}, {0, 1, 1, 1}}), 1, 3),
              spec({{1, 2, 1, 1}, {0, 1, 1, 1}}));

    std::vector<SliceRange> mats = matrixSliceRanges({2, 3, 4, 5});
    // One spec per combination of the leading axes, 2 * 3 = 6, with the second axis fastest. So
    // entry 1 is matrix (0, 1) and entry 3 is matrix (1, 0).
    ASSERT_EQ(mats.size(), 6u);
    EXPECT_EQ(mats[0], spec({{0, -1, 1, 1}, {0, -1, 1, 1}, {0, 4, 1, 1}, {0, 5, 1, 1}}));
    EXPECT_EQ(mats[1], spec({{0, -1, 1, 1}, {1, -1, 1, 1}, {0, 4, 1, 1}, {0, 5, 1, 1}}));
    EXPECT_EQ(mats[3], spec({{1, -1, 1, 1}, {0, -1, 1, 1}, {0, 4, 1, 1}, {0, 5, 1, 1}}));
    // A plain matrix yields one empty spec, which means the whole, so loops over matrices still
    // run once. A leading axis of size 0 yields none.
    EXPECT_EQ(matrixSliceRanges({3, 4}), std::vector<SliceRange>{SliceRange{}});
    EXPECT_TRUE(matrixSliceRanges({0, 3, 4}).empty());

    // Row-major split of 23: 1 * 12 + 2 * 4 + 3, each part becoming a single index.
    EXPECT_EQ(elementSliceRange({2, 3, 4}, 23), spec({{1, -1, 1, 1}, {2, -1, 1, 1}, {3, -1, 1, 1}}));
    // Three positions, 0, 2 and 4, repeated twice give 6. Axes with one element are left out,
    // whether written as a single index or as 3:4.
    EXPECT_EQ(sliceExtents(spec({{0, 6, 2, 2}, {1, -1, 1, 1}, {3, 4, 1, 1}})), Dims{6});
    EXPECT_EQ(slicedTensorShape({2, 3, 4}, spec({{1, -1, 1, 1}, {0, 3, 2, 1}})), (Dims{2, 2, 4}));
    EXPECT_EQ(slicedTensorShape({3, 4}, spec({{1, 2, 1, 1}})), Dims{4});
    EXPECT_EQ(slicedTensorShape({1, 1}, {}), Dims{1});
    EXPECT_EQ(lastTwoAxesSliceRange({1}, {2, 3, 4}), spec({{0, 3, 1, 1}, {0, 4, 1, 1}}));
    EXPECT_EQ(lastTwoAxesSliceRange({1}, {3, 4}), SliceRange{});

    // Covering an axis resets its range to the full size but keeps the repeat count: the 3 on the
    // first axis is still there at the end.
    SliceRange c = spec({{1, 2, 1, 3}, {1, 2, 1, 1}});
    c.coverLastAxis({5, 6});
    EXPECT_EQ(c, spec({{1, 2, 1, 3}, {0, 6, 1, 1}}));
    c.coverSecondLastAxis({5, 6});
    EXPECT_EQ(c, spec({{0, 5, 1, 3}, {0, 6, 1, 1}}));
}

// ---- sizes at the ends of int -------------------------------------------------

TEST(SliceLimits, SizesAndPositionsBeyondIntAreRefused) {
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // The first extents would be 2 * INT_MAX and 2^32. The composed point is 1 + 2 * 2^30, just
    // past INT_MAX, and the composed step 2^16 * 2^16 would wrap to 0 in 32 bits, which is why
    // products must be checked before they are narrowed.
    const std::vector<Case> cases = {
        {"extent INT_MAX x 2", [] { sliceExtents(spec({{0, INT_MAX, 1, 2}})); }},
        {"extent 2^16 x 2^16", [] { sliceExtents(spec({{0, 1 << 16, 1, 1 << 16}})); }},
        {"matrix shape INT_MAX x 2", [] { slicedTensorShape({3, 4}, spec({{0, INT_MAX, 1, 2}})); }},
        {"composed point past int",
         [] { composeSliceRanges({INT_MAX}, spec({{1, INT_MAX, 2, 1}}), spec({{1 << 30, -1, 1, 1}})); }},
        {"composed stop past int",
         [] { composeSliceRanges({INT_MAX}, spec({{1, INT_MAX, 2, 1}}), spec({{0, (1 << 30) + 5, 1, 1}})); }},
        {"composed step past int",
         [] { composeSliceRanges({INT_MAX}, spec({{0, INT_MAX, 1 << 16, 1}}), spec({{0, 2, 1 << 16, 1}})); }},
        {"composed repetition past int",
         [] { composeSliceRanges({10}, spec({{3, 4, 1, 1}}), spec({{0, INT_MAX, 1, 2}})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), DimConsistentException);
    }
    // The largest sizes that fit are kept.
    EXPECT_EQ(sliceExtents(spec({{0, INT_MAX, 1, 1}})), Dims{INT_MAX});
    // 2^15 positions repeated 2^15 times make 2^30, which still fits.
    EXPECT_EQ(sliceExtents(spec({{0, 1 << 15, 1, 1 << 15}})), Dims{1 << 30});
    EXPECT_EQ(slicedTensorShape({3, 4}, spec({{0, 1 << 15, 1, 1 << 15}})), (Dims{1 << 30, 4}));
    EXPECT_EQ(composeSliceRanges({10}, spec({{3, 4, 1, 1}}), spec({{0, INT_MAX, 1, 1}})),
              spec({{3, 4, 1, INT_MAX}}));
}

TEST(SliceLimits, TensorsWithoutElementsEnumerateNothing) {
    struct Case {
        const char* name;
        Dims shape;
        SliceRange spec;
    };
    // The zero-sized axis comes after a very long one, so looping over the long axis first would
    // take about two billion turns to produce nothing. Emptiness has to be noticed before the
    // walk.
    const std::vector<Case> cases = {
        {"[1, 0], long broadcast run", {1, 0}, spec({{0, INT_MAX, 1, 1}})},
        {"[1, 0], repeated point", {1, 0}, spec({{0, -1, 1, INT_MAX}})},
        {"[2^31 - 1, 5, 0, 0]", {INT_MAX, 5, 0, 0}, spec({{0, INT_MAX, 1, 1}, {0, 5, 1, 1}})},
        {"[2^31 - 1, 2^31 - 1, 0]", {INT_MAX, INT_MAX, 0}, spec({{0, INT_MAX, 1, 1}})},
        {"[0] whole", {0}, SliceRange{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sliceFlatIndices(c.shape, c.spec).empty());
        EXPECT_TRUE(sliceIndexRanges(c.shape, c.spec).empty());
    }
}

TEST(SliceLimits, PointStepRefusesToPassIntMax) {
    struct Case {
        const char* name;
        Dims shape;
        std::vector<int> start;
    };
    // The step adds one to the last axis, and adding to INT_MAX would overflow. In the third row
    // the last axis goes from 0 to its size 1, wraps to 0 and carries into a first axis that is
    // already at INT_MAX.
    const std::vector<Case> cases = {
        {"last axis at INT_MAX", {3}, {INT_MAX}},
        {"past the end of an INT_MAX axis", {INT_MAX}, {INT_MAX}},
        {"carry into INT_MAX", {5, 1}, {INT_MAX, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SliceRange p;
        for (int v : c.start) p.push(v, -1, 1, 1);
        EXPECT_THROW(p.nextPoint(c.shape), OUT_BOUNDARY_Exception);
    }
    SliceRange last;
    // One below the limit can still step: the result equals the axis size and is representable.
    last.push(INT_MAX - 1, -1, 1, 1);
    last.nextPoint({INT_MAX});
    EXPECT_EQ(last.start, Dims{INT_MAX});  // past the end, as for every size
}

}  // namespace
}  // namespace slice_range_test
}  // namespace zq

namespace slice_range_test {
namespace {

// Builds a spec of single indices, the form nextPoint advances.
zq::SliceRange point(std::vector<int> start) {
    zq::SliceRange s;
    for (int v : start) s.push(v, -1, 1, 1);
    return s;
}

TEST(SlicePointStep, WalksRowMajorAndStopsPastTheEnd) {
    const std::vector<int> shape{2, 3};
    zq::SliceRange s = point({0, 0});
    std::vector<std::vector<int>> seen;
    // The first axis is not wrapped back to 0, so its reaching shape[0] is the end signal: after
    // (1, 2) the point is (2, 0).
    while (s.start[0] < shape[0]) {
        seen.push_back(s.start);
        s.nextPoint(shape);
        // Stepping moves only the starts; the stops must remain -1 or the spec would turn into
        // ranges.
        EXPECT_EQ(s.stop, (std::vector<int>{-1, -1}));
    }
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
    EXPECT_EQ(s.start, (std::vector<int>{2, 0}));

    zq::SliceRange one = point({4});
    one.nextPoint({7});
    EXPECT_EQ(one.start, (std::vector<int>{5}));
    zq::SliceRange shortPoint = point({1});
    // The point has one axis and the shape two, so there is no matching axis to carry through and
    // the step is refused.
    EXPECT_THROW(shortPoint.nextPoint(shape), zq::OUT_BOUNDARY_Exception);
}

TEST(SlicePointStep, ValidityFitAndCoverage) {
    zq::SliceRange single;
    single.push(4, -1, 0, 1);
    EXPECT_TRUE(single.isValid());  // the step of a single-index axis is not looked at
    zq::SliceRange emptyRun;
    emptyRun.push(4, 4, 1, 1);
    EXPECT_FALSE(emptyRun.isValid());

    struct FitCase {
        std::vector<int> start, stop, shape;
        bool fits;
    };
    // Unlike checkAgainstShape, fitsShape does not right-align: three axes on a two-axis shape
    // fail although each is 0 to 1. On a size-1 axis even start 5 passes.
    const FitCase fits[] = {
        {{}, {}, {3, 4}, true},
        {{0, 0, 0}, {1, 1, 1}, {3, 4}, false},  // more axes than the shape
        {{0, 1}, {3, 4}, {3, 4}, true},
        {{3, 0}, {-1, 4}, {3, 4}, false},       // start past the axis
        {{0, 0}, {3, 5}, {3, 4}, false},        // stop past the axis
        {{5, 0}, {9, 4}, {1, 4}, true},         // size-1 axes broadcast
    };
    for (const FitCase& c : fits) {
        zq::SliceRange s;
        for (std::size_t k = 0; k < c.start.size(); ++k) s.push(c.start[k], c.stop[k]);
        SCOPED_TRACE(s.toString());
        EXPECT_EQ(s.fitsShape(c.shape), c.fits);
    }

    zq::SliceRange p = point({1, 2});
    EXPECT_TRUE(p.isSinglePoint());
    zq::SliceRange run;
    run.push(0, 3);
    EXPECT_FALSE(run.isSinglePoint());
    zq::SliceRange repeated;
    // A single index repeated twice selects two elements, so it does not count as a single point.
    repeated.push(1, -1, 1, 2);
    EXPECT_FALSE(repeated.isSinglePoint());

    // The last two axes must span the matrix completely; the leading single index only picks which
    // matrix. Swapping the sides to 4 by 3 therefore fails.
    zq::SliceRange whole;
    whole.push(2, -1);
    whole.push(0, 3);
    whole.push(0, 4);
    EXPECT_TRUE(whole.coversMatrix(zq::MatrixShape(3, 4)));
    EXPECT_FALSE(whole.coversMatrix(zq::MatrixShape(4, 3)));
    zq::SliceRange strided = whole;
    // Start and stop still match the matrix, so only the step shows that columns are skipped.
    strided.step[2] = 2;
    EXPECT_FALSE(strided.coversMatrix(zq::MatrixShape(3, 4)));
    // A spec with one axis cannot cover a matrix, not even a 3 by 1 whose rows it spans.
    EXPECT_FALSE(run.coversMatrix(zq::MatrixShape(3, 1)));
}

}  // namespace
}  // namespace slice_range_test
