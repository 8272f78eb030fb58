/*
 * Does set and position arithmetic on lists of half-open index ranges. A list is read either as a
 * set of indices or as a sequence whose positions count through its ranges in list order, so
 * sorting a list changes its positions. Functions that take a list by non-const reference reorder
 * or edit the caller's copy. Longer lists are searched through MergedSet or cumulative starts,
 * short ones by plain scans. Simple lookups answer -1 for something not found, while conversions
 * and copies throw through outOfStorage.
 */
#include "vars/IndexRange.h"

#include <algorithm>
#include <climits>
#include <ostream>
#include <sstream>
#include <string>

#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kIndexRangeSource = "IndexRange";

namespace zq {

namespace {

// The line is passed in, so the exception names the place that detected the problem and not this
// helper.
[[noreturn]] void outOfStorage(int line, const std::string& message) {
    throw OUT_BOUNDARY_Exception(kIndexRangeSource, line, message);
}

std::int32_t narrowPosition(std::uint64_t position, int line) {
    // 2147483647 still passes; 2147483648 throws instead of wrapping to a negative position.
    if (position > static_cast<std::uint64_t>(INT32_MAX)) {
        outOfStorage(line, "position " + std::to_string(position) +
                               " does not fit a 32-bit position");
    }
    return static_cast<std::int32_t>(position);
}

// Appends [start, start + length), joining it to the last range when it starts
// where that one ends (the shape compactRanges and rangesFromRuns produce).
void appendJoined(RangeList& out, std::uint64_t start, std::uint64_t length) {
    if (length == 0) return;
    // Only the last range is considered, so list order is kept: after [3, 5), start 5 with length
    // 2 gives [3, 7), while start 0 would open a new range.
    if (!out.empty() && out.back().end == start) {
        out.back().end += length;
    } else {
        out.emplace_back(start, start + length);
    }
}

// The non-empty ranges of a list, sorted and merged: the set of indices the
// list holds, searchable by binary search.
class MergedSet {
public:
    // Works on a copy, leaving the caller's order alone. Empty ranges must go: a stored [5, 5)
    // would make intersects answer true for [3, 8). Sorting has to come before merging, which
    // looks only at the last kept range.
    explicit MergedSet(const RangeList& list) {
        ranges_.reserve(list.size());
        for (const auto& r : list)
            if (!r.empty()) ranges_.push_back(r);
        sortRanges(ranges_);
        mergeSortedRanges(ranges_);
    }

    bool contains(std::uint64_t index) const {
        // With disjoint sorted ranges, only the last one starting at or before the index can hold
        // it. For [2, 5), [8, 10) and index 6 that is [2, 5), which ends too early.
        auto it = holderOrNext(index);
        return it != ranges_.begin() && std::prev(it)->end > index;
    }
    // Merged ranges neither overlap nor touch, so a covered range lies inside one.
    bool covers(const IndexRange& r) const {
        if (r.empty()) return true;
        auto it = holderOrNext(r.start);
        if (it == ranges_.begin()) return false;
        --it;
        return it->start <= r.start && it->end >= r.end;
    }
    // Shares an index with a non-empty range.
    bool intersects(const IndexRange& r) const {
        if (r.empty()) return false;
        auto it = holderOrNext(r.start);
        // Either the range before reaches past r.start, or the next one begins before r.end; no
        // other range can be the first to meet r.
        if (it != ranges_.begin() && std::prev(it)->end > r.start) return true;
        return it != ranges_.end() && it->start < r.end;
    }
    bool empty() const { return ranges_.empty(); }

private:
    // First range starting after the index.
    RangeList::const_iterator holderOrNext(std::uint64_t index) const {
        // A range starting exactly at the index is not returned, so callers step back one to reach
        // a possible holder, after checking that the result is not begin().
        return std::upper_bound(ranges_.begin(), ranges_.end(), index,
                                [](std::uint64_t i, const IndexRange& r) { return i < r.start; });
    }
    RangeList ranges_;
};

// Lists this short are cheaper to scan than to sort.
constexpr std::size_t kScanLimit = 8;

// Cumulative start positions of the ranges of a list (one more entry than
// ranges: the last is the total length).
std::vector<std::uint64_t> cumulativeStarts(const RangeList& list) {
    // Lengths 3, 0, 2 give 0, 3, 3, 5. An empty range repeats an entry, and an upper_bound search
    // on the starts lands after the repeats.
    std::vector<std::uint64_t> cum(list.size() + 1, 0);
    for (std::size_t k = 0; k < list.size(); ++k) cum[k + 1] = cum[k] + list[k].length();
    return cum;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const IndexRange& r) {
    // A range of one index prints as the bare number: [4, 5) prints 4.
    if (r.end - r.start == 1) return os << r.start;
    return os << '[' << r.start << ", " << r.end << ')';
}

std::uint64_t totalLength(const RangeList& list) {
    std::uint64_t n = 0;
    for (const auto& r : list) n += r.length();
    return n;
}

// Joins only neighbours in list order and does not sort, so the index at each position stays the
// same: [0, 3), [3, 5), [1, 2) becomes [0, 5), [1, 2). Writing in place works because kept never
// passes k.
void compactRanges(RangeList& list) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const IndexRange r = list[k];
        if (r.empty()) continue;
        if (kept > 0 && list[kept - 1].end == r.start) {
            list[kept - 1].end = r.end;
        } else {
            list[kept++] = r;
        }
    }
    list.resize(kept);
}

void mergeSortedRanges(RangeList& list) {
    // Without this return, the final resize to kept + 1 would give an empty list one element.
    if (list.empty()) return;
    std::size_t kept = 0;
    for (std::size_t k = 1; k < list.size(); ++k) {
        const IndexRange r = list[k];
        if (list[kept].end >= r.start) {
            // The maximum matters for nested ranges: [2, 4) after [0, 10) must not shorten the end
            // to 4.
            list[kept].end = std::max(list[kept].end, r.end);
        } else {
            list[++kept] = r;
        }
    }
    list.resize(kept + 1);
}

void sortRanges(RangeList& list) { std::sort(list.begin(), list.end()); }

RangeList rangesFromIndices(const std::vector<int>& indices) {
    RangeList out;
    out.reserve(indices.size());
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const int i = indices[k];
        if (i < 0) {
            outOfStorage(__LINE__, "rangesFromIndices: negative index " + std::to_string(i) +
                                       " at position " + std::to_string(k));
        }
        // Widened before adding 1, so INT_MAX does not overflow. Order and duplicates survive: 4,
        // 5, 5, 6 becomes [4, 6), [5, 7).
        out.emplace_back(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i) + 1);
    }
    compactRanges(out);
    return out;
}

RangeList rangesFromRuns(const std::vector<int>& values) {
    RangeList out;
    std::size_t k = 0;
    while (k < values.size()) {
        const int first = values[k];
        // Checking the first value is enough, since a run only grows from there.
        if (first < 0) {
            outOfStorage(__LINE__, "rangesFromRuns: negative value " + std::to_string(first) +
                                       " at position " + std::to_string(k));
        }
        int last = first;
        ++k;
        // The INT_MAX test must precede last + 1, which would otherwise overflow a signed int.
        while (k < values.size() && last != INT_MAX && values[k] == last + 1) {
            last = values[k];
            ++k;
        }
        out.emplace_back(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last) + 1);
    }
    return out;
}

std::vector<std::int64_t> expandRanges(const RangeList& list) {
    std::vector<std::int64_t> out;
    out.reserve(totalLength(list));
    for (const auto& r : list)
        for (std::uint64_t i = r.start; i < r.end; ++i) out.push_back(static_cast<std::int64_t>(i));
    return out;
}

// In [10, 13), [20, 22), position 4 skips the three indices of the first range and lands on 20 + 1
// = 21. Positions past the end give -1.
std::int64_t rangeIndexAt(const RangeList& list, std::uint64_t position) {
    std::uint64_t before = 0;
    for (const auto& r : list) {
        const std::uint64_t len = r.length();
        if (position < before + len) return static_cast<std::int64_t>(r.start + (position - before));
        before += len;
    }
    return -1;
}

std::int32_t rangePositionOf(const RangeList& list, std::uint64_t index) {
    std::uint64_t before = 0;
    for (const auto& r : list) {
        // When ranges overlap, the first holder in list order decides. A position too large for 32
        // bits throws, so -1 keeps its meaning of not held.
        if (r.start <= index && index < r.end) return narrowPosition(before + (index - r.start), __LINE__);
        before += r.length();
    }
    return -1;
}

bool rangesContain(const RangeList& list, std::uint64_t index) {
    for (const auto& r : list)
        if (r.start <= index && index < r.end) return true;
    return false;
}

// Cover may be pieced together from unsorted ranges: [3, 9) and [0, 4) cover [2, 8), as the walk
// goes from 2 to 4 and then to 9.
bool rangeCovered(const RangeList& list, const IndexRange& r) {
    if (r.empty()) return true;
    if (list.size() > kScanLimit) return MergedSet(list).covers(r);
    // Walk forward: at each step some range must hold the current index; jump to
    // the farthest end among those that do.
    std::uint64_t cur = r.start;
    while (cur < r.end) {
        std::uint64_t reach = cur;
        for (const auto& q : list)
            if (q.start <= cur && cur < q.end) reach = std::max(reach, q.end);
        // No range moved the walk on, so cur lies in a gap; this test also guarantees that the
        // loop ends.
        if (reach == cur) return false;
        cur = reach;
    }
    return true;
}

RangeList::const_iterator findUncoveredRange(const RangeList& seq, const RangeList& list) {
    if (seq.size() <= 1 || list.size() <= kScanLimit) {
        for (auto it = seq.begin(); it != seq.end(); ++it)
            if (!rangeCovered(list, *it)) return it;
        return seq.end();
    }
    // Built once for all queries, where calling rangeCovered would sort and merge the list again
    // for each one. The returned iterator points into seq.
    const MergedSet set(list);
    for (auto it = seq.begin(); it != seq.end(); ++it)
        if (!set.covers(*it)) return it;
    return seq.end();
}

bool rangeIntersects(const IndexRange& a, const IndexRange& b) {
    // Tests whether either start lies in the other range, so an empty [5, 5) does intersect [3,
    // 8), unlike in rangeIntersection, which gives {0, 0} for it.
    return (b.start <= a.start && a.start < b.end) || (a.start <= b.start && b.start < a.end);
}

bool rangesOverlap(const RangeList& a, const RangeList& b) {
    if (a.size() * b.size() <= kScanLimit * kScanLimit) {
        for (const auto& x : a)
            for (const auto& y : b)
                if (rangeIntersects(x, y)) return true;
        return false;
    }
    // Two non-empty ranges intersect when they share an index; an empty range
    // [s, s) intersects exactly the non-empty ranges holding s.
    const MergedSet setA(a), setB(b);
    for (const auto& x : a) {
        if (x.empty() ? setB.contains(x.start) : setB.intersects(x)) return true;
    }
    // The first loop has dealt with every pair except an empty range of b inside a range of a;
    // this one keeps the answer equal to that of the pairwise scan.
    for (const auto& y : b)
        if (y.empty() && setA.contains(y.start)) return true;
    return false;
}

IndexRange rangeIntersection(const IndexRange& a, const IndexRange& b) {
    if (!a.empty() && !b.empty() && a.start < b.end && b.start < a.end)
        return {std::max(a.start, b.start), std::min(a.end, b.end)};
    return {0, 0};
}

RangeList intersectRanges(RangeList& a, RangeList& b) {
    sortRanges(a);
    sortRanges(b);
    RangeList out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const IndexRange& x = a[i];
        const IndexRange& y = b[j];
        if (x.end > y.start && y.end > x.start) {
            // An empty range strictly inside the other also gets here and yields {0, 0}, which
            // compactRanges drops.
            out.push_back(rangeIntersection(x, y));
            // The range that ends first is finished, while the other may still meet the next one:
            // [0, 5), [8, 12) with [3, 10) gives [3, 5), then [8, 10).
            if (x.end > y.end) ++j; else ++i;
        } else if (x.end > y.start) {
            ++j;
        } else {
            ++i;
        }
    }
    // Pieces come out in order unless both lists overlap themselves.
    if (!std::is_sorted(out.begin(), out.end())) sortRanges(out);
    compactRanges(out);
    return out;
}

RangeList subtractRanges(RangeList& a, RangeList& b) {
    sortRanges(a);
    sortRanges(b);
    RangeList out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // A reference on purpose: x is trimmed in place, so a comes back changed beyond its order.
        // For [0, 10) minus [2, 4), [6, 7) the pieces are [0, 2), [4, 6) and the remaining [7,
        // 10), which is also what a then holds.
        IndexRange& x = a[i];
        const IndexRange& y = b[j];
        if (x.end <= y.start) {
            out.push_back(x);
            ++i;
        } else if (y.end <= x.start) {
            ++j;
        } else {
            if (y.start > x.start) {
                out.emplace_back(x.start, y.start);
                x.start = y.start;  // x.end > y.start, so x stays non-empty
            } else if (x.empty()) {
                ++i;
                continue;
            }
            // When x is used up, y stays current because it may also cut the next range of a.
            if (y.end >= x.end) {
                ++i;
            } else {
                x.start = y.end;
                ++j;
            }
        }
    }
    // Once b is exhausted the rest of a is kept, its first range possibly with a start trimmed
    // above.
    out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    // An empty range in b splits its surroundings into touching pieces, such as [0, 5) and [5,
    // 10); they are joined again here.
    compactRanges(out);
    return out;
}

bool rangesDisjoint(RangeList& list) {
    if (list.size() <= 1) return true;
    // Sorting makes it enough to compare neighbours, at the price of reordering the caller's list.
    // Touching ranges count as disjoint.
    sortRanges(list);
    for (std::size_t k = 1; k < list.size(); ++k)
        if (list[k].start < list[k - 1].end) return false;
    return true;
}

RangeList sliceRanges(const RangeList& list, std::uint64_t from, std::uint64_t to) {
    RangeList out;
    std::uint64_t before = 0;
    for (const auto& r : list) {
        const std::uint64_t len = r.length();
        // Positions 2 to 5 of [10, 13), [20, 25) give [12, 13), [20, 22). A range ending exactly
        // at from passes this test but yields s == e and is dropped below.
        if (before + len >= from) {
            const std::uint64_t s = from > before ? r.start + (from - before) : r.start;
            const std::uint64_t e = before + len > to ? r.start + (to - before) : r.end;
            if (s < e) out.emplace_back(s, e);
        }
        before += len;
        // Stopping here also keeps to - before from wrapping below zero in unsigned arithmetic for
        // a later range.
        if (to <= before) break;
    }
    return out;
}

RangeList rangePositions(const RangeList& reference, const RangeList& list) {
    RangeList out;
    auto missing = [](std::uint64_t index) {
        outOfStorage(__LINE__, "rangePositions: index " + std::to_string(index) +
                                   " is not held by the reference list");
    };

    // Sorted copy of the reference with each range's position; when its ranges
    // are disjoint every index has one holder and a binary search finds it.
    struct Held {
        std::uint64_t start, end, position;
    };
    // Each position is recorded before sorting, because it depends on the list order that the sort
    // destroys. With reference [10, 13), [20, 25), the list [12, 13), [20, 22) maps to positions 2
    // and 3 to 4, joined as [2, 5).
    std::vector<Held> held;
    held.reserve(reference.size());
    std::uint64_t before = 0;
    for (const auto& r : reference) {
        if (!r.empty()) held.push_back({r.start, r.end, before});
        before += r.length();
    }
    std::sort(held.begin(), held.end(),
              [](const Held& x, const Held& y) { return x.start < y.start; });
    bool disjoint = true;
    for (std::size_t k = 1; k < held.size() && disjoint; ++k)
        disjoint = held[k].start >= held[k - 1].end;

    for (const auto& q : list) {
        if (!disjoint) {
            // Overlapping reference: the first holder in list order decides,
            // index by index.
            for (std::uint64_t i = q.start; i < q.end; ++i) {
                const std::int32_t p = rangePositionOf(reference, i);
                if (p < 0) missing(i);
                appendJoined(out, static_cast<std::uint64_t>(p), 1);
            }
            continue;
        }
        std::uint64_t cur = q.start;
        while (cur < q.end) {
            auto it = std::upper_bound(held.begin(), held.end(), cur,
                                       [](std::uint64_t i, const Held& h) { return i < h.start; });
            // missing() throws, so the std::prev below is reached only when a holder of cur
            // exists.
            if (it == held.begin() || std::prev(it)->end <= cur) missing(cur);
            const Held& h = *std::prev(it);
            const std::uint64_t len = std::min(q.end, h.end) - cur;
            const std::uint64_t pos = h.position + (cur - h.start);
            // Called only for its check: the last position of the piece is the largest, so if it
            // fits, the others do too.
            narrowPosition(pos + len - 1, __LINE__);
            appendJoined(out, pos, len);
            cur += len;
        }
    }
    return out;
}

RangeList rangePositions(const RangeList& reference, const IndexRange& r) {
    return rangePositions(reference, RangeList{r});
}

RangeList rangeIndicesAt(const RangeList& list, const RangeList& positions) {
    const std::vector<std::uint64_t> cum = cumulativeStarts(list);
    const std::uint64_t total = cum.back();
    RangeList out;
    for (const auto& p : positions) {
        if (p.empty()) continue;
        // Checking the end first keeps k within the list during the walk. It also stops a
        // non-empty request on an empty list before the search, which would find no range to step
        // back to.
        if (p.end > total) {
            outOfStorage(__LINE__, "rangeIndicesAt: position " + std::to_string(std::max(p.start, total)) +
                                       " past the end of a list of length " + std::to_string(total));
        }
        // Range k holds position p.start: the last with cum[k] <= p.start and a
        // non-zero length.
        std::size_t k = static_cast<std::size_t>(
            std::upper_bound(cum.begin(), cum.end() - 1, p.start) - cum.begin() - 1);
        std::uint64_t cur = p.start;
        while (cur < p.end) {
            const IndexRange& r = list[k];
            const std::uint64_t offset = cur - cum[k];
            // An empty range met on the way gives length 0: nothing is appended and the walk moves
            // on. For [10, 13), [20, 25), positions [2, 5) take 12 from the first range, then 20
            // and 21.
            const std::uint64_t len = std::min(p.end - cur, r.length() - offset);
            appendJoined(out, r.start + offset, len);
            cur += len;
            ++k;
        }
    }
    return out;
}

std::int32_t blockPositionOf(const BlockList& blocks, std::uint64_t index) {
    for (const auto& b : blocks) {
        const std::int32_t p = rangePositionOf(b.ranges, index);
        if (p >= 0) {
            const std::int64_t pos = b.offset + p;
            // A negative sum has to throw, since returning it could be mistaken for the -1 that
            // means not found.
            if (pos < 0 || pos > INT32_MAX) {
                outOfStorage(__LINE__, "blockPositionOf: position " + std::to_string(pos) +
                                           " does not fit a 32-bit position");
            }
            return static_cast<std::int32_t>(pos);
        }
    }
    return -1;
}

void scatterByRanges(double* destination, std::size_t destinationLength, const RangeList& list,
                     const double* source, std::size_t sourceLength) {
    // p runs through the source without gaps while the ranges choose the targets: with [5, 7), [1,
    // 2), source elements 0 and 1 go to 5 and 6, and element 2 goes to 1.
    std::uint64_t p = 0;
    for (const auto& r : list) {
        if (r.empty()) continue;
        // Both checks come before the copy of their range, but ranges already copied stay written
        // when a later one throws.
        if (r.end > destinationLength) {
            outOfStorage(__LINE__, "scatterByRanges: index " + std::to_string(r.end - 1) +
                                       " outside a destination of " + std::to_string(destinationLength));
        }
        if (p + r.length() > sourceLength) {
            outOfStorage(__LINE__, "scatterByRanges: position " + std::to_string(p + r.length() - 1) +
                                       " outside a source of " + std::to_string(sourceLength));
        }
        std::copy(source + p, source + p + r.length(), destination + r.start);
        p += r.length();
    }
}

void gatherThroughRanges(double* destination, std::size_t destinationLength,
                         const RangeList& list, const double* source,
                         std::size_t sourceLength, const RangeList& second) {
    // The p-th index of list receives the source element at the p-th index of second: list [0, 3)
    // with second [10, 12), [20, 21) reads source 10, 11 and 20.
    const std::vector<std::uint64_t> cum = cumulativeStarts(second);
    std::uint64_t p = 0;
    for (const auto& r : list) {
        if (r.empty()) continue;
        if (r.end > destinationLength) {
            outOfStorage(__LINE__, "gatherThroughRanges: index " + std::to_string(r.end - 1) +
                                       " outside a destination of " + std::to_string(destinationLength));
        }
        // Also what bounds the inner walk: p stays below the last cumulative entry, so k cannot
        // run off the second list.
        if (p + r.length() > cum.back()) {
            outOfStorage(__LINE__, "gatherThroughRanges: position " + std::to_string(p + r.length() - 1) +
                                       " past the end of the second list");
        }
        // Walk the second list alongside.
        std::size_t k = static_cast<std::size_t>(
            std::upper_bound(cum.begin(), cum.end() - 1, p) - cum.begin() - 1);
        for (std::uint64_t i = r.start; i < r.end; ++i, ++p) {
            while (p >= cum[k + 1]) ++k;
            const std::uint64_t s = second[k].start + (p - cum[k]);
            if (s >= sourceLength) {
                outOfStorage(__LINE__, "gatherThroughRanges: index " + std::to_string(s) +
                                           " outside a source of " + std::to_string(sourceLength));
            }
            destination[i] = source[s];
        }
    }
}

bool rangesIntersectSet(const RangeList& list, const std::set<int>& set) {
    if (set.empty()) return false;
    for (const auto& r : list) {
        // No int can lie in a range starting beyond INT_MAX, and the cast on the next line would
        // not keep such a start.
        if (r.empty() || r.start > static_cast<std::uint64_t>(INT_MAX)) continue;
        auto it = set.lower_bound(static_cast<int>(r.start));
        // The smallest member at or above the start decides for the whole range: with {2, 9} and
        // [3, 9) that is 9, which is outside. It cannot be negative, so the unsigned cast keeps
        // its value.
        if (it != set.end() && static_cast<std::uint64_t>(*it) < r.end) return true;
    }
    return false;
}

}  // namespace zq
