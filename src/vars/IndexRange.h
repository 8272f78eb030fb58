// Half-open ranges of flat storage indices and the list arithmetic every view,
// form and layout is built on. A list stands for the concatenation of its
// ranges, so its order is the order of positions. Several functions sort or
// trim the lists passed to them; that is part of their contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <vector>

namespace zq {

struct IndexRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    IndexRange() = default;
    IndexRange(std::uint64_t s, std::uint64_t e) : start(s), end(e) {}

    std::uint64_t length() const { return end - start; }
    bool empty() const { return start == end; }

    friend bool operator==(const IndexRange& a, const IndexRange& b) {
        return a.start == b.start && a.end == b.end;
    }
    friend bool operator!=(const IndexRange& a, const IndexRange& b) { return !(a == b); }
    // Order of sorted lists: by start, then by end.
    friend bool operator<(const IndexRange& a, const IndexRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    }
};

using RangeList = std::vector<IndexRange>;

// "[s, e)", or "s" for a one-element range.
std::ostream& operator<<(std::ostream& os, const IndexRange& r);

// One block of several lists laid end to end: the position of its first element
// and its list.
struct RangeBlock {
    std::int64_t offset = 0;
    RangeList ranges;
};
using BlockList = std::vector<RangeBlock>;

// Sum of the lengths of the ranges.
std::uint64_t totalLength(const RangeList& list);

// Drops empty ranges and joins a range with its predecessor when it starts where
// that one ends. No sorting; in place, one pass.
void compactRanges(RangeList& list);
// On a start-sorted list: folds overlapping or touching ranges. In place.
void mergeSortedRanges(RangeList& list);
// Sorts by (start, end).
void sortRanges(RangeList& list);

// [i, i+1) per index, then compacted. Negative indices are refused.
RangeList rangesFromIndices(const std::vector<int>& indices);
// One range per run of consecutive ascending values. Negative values are refused.
RangeList rangesFromRuns(const std::vector<int>& values);
// Every index of every range, in list order.
std::vector<std::int64_t> expandRanges(const RangeList& list);

// Storage index at a position, or -1.
std::int64_t rangeIndexAt(const RangeList& list, std::uint64_t position);
// Position of the first range (in list order) holding the index, or -1.
std::int32_t rangePositionOf(const RangeList& list, std::uint64_t index);
bool rangesContain(const RangeList& list, std::uint64_t index);
// Every index of `r` is held by the list; an empty range is covered.
bool rangeCovered(const RangeList& list, const IndexRange& r);
// The first range of `seq` not covered by `list`, or seq.end().
RangeList::const_iterator findUncoveredRange(const RangeList& seq, const RangeList& list);

// b.start <= a.start < b.end or a.start <= b.start < a.end: an empty range
// intersects a range that holds its start; two empty ranges never do.
bool rangeIntersects(const IndexRange& a, const IndexRange& b);
// Some range of A intersects some range of B (rule of rangeIntersects).
bool rangesOverlap(const RangeList& a, const RangeList& b);
// Common part of two non-empty overlapping ranges, else [0, 0).
IndexRange rangeIntersection(const IndexRange& a, const IndexRange& b);
// Elements in both lists, sorted and compacted. Sorts both arguments.
RangeList intersectRanges(RangeList& a, RangeList& b);
// Elements of A not in B, ascending, when the ranges of A do not overlap one
// another. Sorts both arguments and leaves A's ranges trimmed as the walk
// consumed them.
RangeList subtractRanges(RangeList& a, RangeList& b);
// No element lies in two ranges. Sorts the list.
bool rangesDisjoint(RangeList& list);

// The pieces of the list covering positions [from, to); not compacted.
RangeList sliceRanges(const RangeList& list, std::uint64_t from, std::uint64_t to);
// Positions within `reference` of every index of `list` (in its order), grouped
// into runs. An index the reference does not hold is refused.
RangeList rangePositions(const RangeList& reference, const RangeList& list);
RangeList rangePositions(const RangeList& reference, const IndexRange& r);
// Storage indices at the given positions, compacted. A position past the end of
// the list is refused.
RangeList rangeIndicesAt(const RangeList& list, const RangeList& positions);
// Position of an index in blocks laid end to end: the first block holding it
// decides. -1 when no block holds it.
std::int32_t blockPositionOf(const BlockList& blocks, std::uint64_t index);

// destination[index] = source[position] for the indices of the list in order.
// Every index and position must lie inside its array.
void scatterByRanges(double* destination, std::size_t destinationLength, const RangeList& list,
                     const double* source, std::size_t sourceLength);
// destination[index] = source[rangeIndexAt(second, position)].
void gatherThroughRanges(double* destination, std::size_t destinationLength,
                         const RangeList& list, const double* source,
                         std::size_t sourceLength, const RangeList& second);
// Some index of the list is a member of the set.
bool rangesIntersectSet(const RangeList& list, const std::set<int>& set);

}  // namespace zq
