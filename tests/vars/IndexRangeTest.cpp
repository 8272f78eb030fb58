// Range-list arithmetic: the documented cases, then every operation against a
// brute-force model of index sequences and sets on random small lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/MyException.h"
#include "vars/IndexRange.h"

namespace zq {
namespace index_range_test {
namespace {

// These tests check the range-list functions in two ways. Fixed tables pin down results and
// refusals for half-open ranges, including which calls sort or use up their arguments. A fixture
// then draws random lists, expands them into plain index sequences and sets, and compares each
// result with one computed element by element. Sequences are used where order and repeats matter,
// sets where only membership does. Since several functions change their arguments, the random
// tests copy a list before the call and build the model from the copy; str turns a list into the
// text shown beside a failing case.
std::string str(const RangeList& list) {
    std::ostringstream os;
    for (const auto& r : list) os << '[' << r.start << ',' << r.end << ')';
    return os.str();
}

// ---- documented cases ------------------------------------------------------

TEST(IndexRange, CompactAndMergeCases) {
    // compacted is checked for each row, while merged is read only when sorted is true, so an
    // unsorted row leaves it empty.
    struct Row {
        RangeList in;
        RangeList compacted;
        RangeList merged;  // mergeSortedRanges on the input (only sorted inputs)
        bool sorted;
    };
    // Compaction drops empty ranges and joins a range only when it starts exactly where the
    // previous kept one ends. So [0,5) [3,8) stays as it is, because joining would lose the second
    // visit to 3 and 4, while merging folds it to [0,8). Merging does not drop an empty range that
    // stands apart: [9,9) survives next to [0,5), but [5,5) vanishes because it touches its
    // neighbours.
    const std::vector<Row> rows = {
        {{{0, 0}}, {}, {{0, 0}}, true},
        {{{3, 3}, {7, 7}}, {}, {{3, 3}, {7, 7}}, true},
        {{{5, 8}, {0, 5}}, {{5, 8}, {0, 5}}, {}, false},
        {{{0, 5}, {3, 8}}, {{0, 5}, {3, 8}}, {{0, 8}}, true},
        {{{0, 5}, {5, 5}, {5, 9}}, {{0, 9}}, {{0, 9}}, true},
        {{{0, 5}, {5, 7}}, {{0, 7}}, {{0, 7}}, true},
        {{{0, 5}, {9, 9}}, {{0, 5}}, {{0, 5}, {9, 9}}, true},
        {{{0, 5}, {3, 8}, {8, 9}, {10, 12}}, {{0, 5}, {3, 9}, {10, 12}}, {{0, 9}, {10, 12}}, true},
        {{}, {}, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(str(row.in));
        // Both functions work in place, so each gets its own copy of the input.
        RangeList c = row.in;
        compactRanges(c);
        EXPECT_EQ(c, row.compacted);
        // Merging expects ranges in ascending order, so the unsorted row is not passed to it.
        if (row.sorted) {
            RangeList m = row.in;
            mergeSortedRanges(m);
            EXPECT_EQ(m, row.merged);
        }
    }
}

TEST(IndexRange, IntersectsCases) {
    struct Row {
        IndexRange a, b;
        bool expected;
    };
    // An empty range counts as a point that hits a non-empty range when it lies in [start, end).
    // Against [5,8), the points 5 and 6 hit, while 8 does not, because the end is excluded.
    const std::vector<Row> rows = {
        {{6, 6}, {5, 8}, true},   // empty range inside a range
        {{5, 5}, {5, 5}, false},  // two empty ranges never intersect
        {{0, 5}, {5, 9}, false},  // touching
        {{5, 9}, {0, 5}, false},
        {{0, 5}, {4, 9}, true},
        {{5, 8}, {8, 8}, false},  // empty at the end of a range
        {{5, 8}, {5, 5}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(str({row.a, row.b}));
        EXPECT_EQ(rangeIntersects(row.a, row.b), row.expected);
    }
    EXPECT_EQ(rangeIntersection({0, 5}, {3, 9}), IndexRange(3, 5));
    // No common index gives the fixed result [0,0), not an empty range at the touching point 5.
    EXPECT_EQ(rangeIntersection({0, 5}, {5, 9}), IndexRange(0, 0));
    // An empty operand also gives [0,0) instead of [4,4), although 4 lies inside the other range.
    EXPECT_EQ(rangeIntersection({4, 4}, {0, 9}), IndexRange(0, 0));
}

TEST(IndexRange, IntersectAndSubtractSortAndTrimTheirArguments) {
    RangeList a = {{0, 10}}, b = {{3, 5}, {2, 3}};
    // After sorting, b yields the pieces [2,3) and [3,5), which come back joined as one range.
    EXPECT_EQ(intersectRanges(a, b), (RangeList{{2, 5}}));
    EXPECT_EQ(b, (RangeList{{2, 3}, {3, 5}}));  // sorted in place

    // Cutting [2,4) from [0,10) emits [0,2) and leaves [4,10); cutting [6,8) then emits [4,6) and
    // leaves [8,10), which is what a2 still holds afterwards. A caller that needs the original A
    // must copy it first.
    RangeList a2 = {{0, 10}}, b2 = {{6, 8}, {2, 4}};
    EXPECT_EQ(subtractRanges(a2, b2), (RangeList{{0, 2}, {4, 6}, {8, 10}}));
    EXPECT_EQ(b2, (RangeList{{2, 4}, {6, 8}}));
    EXPECT_EQ(a2, (RangeList{{8, 10}}));  // A's range consumed up to the last piece

    // With nothing to subtract, A comes back unchanged.
    RangeList a3 = {{0, 4}, {6, 9}}, b3 = {};
    EXPECT_EQ(subtractRanges(a3, b3), (RangeList{{0, 4}, {6, 9}}));
}

TEST(IndexRange, PositionAndIndexLookups) {
    // Positions count through the list in order: 0 to 4 are the indices 10 to 14, and 5 to 9 are
    // 20 to 24. Position 7 is therefore 20 + (7 - 5) = 22, and looking up 22 gives 7 again.
    // Position 10 is one past the end, and index 16 falls in the gap; both give -1.
    const RangeList l = {{10, 15}, {20, 25}};
    EXPECT_EQ(rangeIndexAt(l, 7), 22);
    EXPECT_EQ(rangeIndexAt(l, 0), 10);
    EXPECT_EQ(rangeIndexAt(l, 10), -1);
    EXPECT_EQ(rangePositionOf(l, 22), 7);
    EXPECT_EQ(rangePositionOf(l, 16), -1);
    EXPECT_TRUE(rangesContain(l, 24));
    EXPECT_FALSE(rangesContain(l, 25));
    // The first holder in list order decides.
    EXPECT_EQ(rangePositionOf(RangeList{{0, 4}, {2, 6}}, 3), 3);
}

TEST(IndexRange, SliceCases) {
    // The bounds are positions, not indices. Slice 3..7 takes positions 3 and 4 from the first
    // range, giving [13,15), and 5 and 6 from the second, giving [20,22). Equal or reversed bounds
    // give an empty list rather than an error.
    const RangeList l = {{10, 15}, {20, 25}};
    struct Row {
        std::uint64_t from, to;
        RangeList expected;
    };
    const std::vector<Row> rows = {
        {3, 7, {{13, 15}, {20, 22}}},
        {4, 4, {}},
        {6, 3, {}},
        {0, 5, {{10, 15}}},
        {5, 10, {{20, 25}}},
        {8, 100, {{23, 25}}},  // stops at the end of the list
        {10, 12, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + ".." + std::to_string(row.to));
        EXPECT_EQ(sliceRanges(l, row.from, row.to), row.expected);
    }
}

TEST(IndexRange, FromIndicesAndRuns) {
    // An index extends the current range only when it is exactly one more than the previous index.
    // In 3, 4, 4, 2 the repeated 4 and the step back to 2 each open a new range, so order and
    // repeats survive.
    EXPECT_EQ(rangesFromIndices({3, 4, 5, 9, 10}), (RangeList{{3, 6}, {9, 11}}));
    EXPECT_EQ(rangesFromIndices({3, 4, 4, 2}), (RangeList{{3, 5}, {4, 5}, {2, 3}}));
    EXPECT_EQ(rangesFromRuns({3, 4, 5, 9, 10}), (RangeList{{3, 6}, {9, 11}}));
    EXPECT_EQ(rangesFromRuns({3, 4, 4, 2}), (RangeList{{3, 5}, {4, 5}, {2, 3}}));
    EXPECT_EQ(rangesFromIndices({}), RangeList{});
    // Expansion follows list order without sorting, and the empty [1,1) adds nothing.
    EXPECT_EQ(expandRanges({{3, 5}, {1, 1}, {0, 2}}), (std::vector<std::int64_t>{3, 4, 0, 1}));
    // A negative index is refused even after valid ones, so no partial list is returned.
    EXPECT_THROW(rangesFromIndices({1, -1}), OUT_BOUNDARY_Exception);
    EXPECT_THROW(rangesFromRuns({-3}), OUT_BOUNDARY_Exception);
}

TEST(IndexRange, PositionsAndIndicesAt) {
    const RangeList ref = {{10, 15}, {20, 25}};
    // [13,15) sits at positions 3 and 4 and [20,22) at 5 and 6. The indices have a gap but the
    // positions do not, so the result is the single range [3,7).
    EXPECT_EQ(rangePositions(ref, RangeList{{13, 15}, {20, 22}}), (RangeList{{3, 7}}));
    // The result follows the order of the query, not that of the reference list.
    EXPECT_EQ(rangePositions(ref, RangeList{{21, 22}, {10, 11}}), (RangeList{{6, 7}, {0, 1}}));
}

TEST(IndexRange, RefusesPositionsAndIndicesOutsideTheList) {
    // The range 14..21 used first below begins at the held index 14 and ends with the held index
    // 20, but it spans 15 to 19, which the list lacks. Checking only its two ends would miss that.
    const RangeList ref = {{10, 15}, {20, 25}};
    // An index that the reference does not hold has no position.
    EXPECT_THROW(rangePositions(ref, IndexRange{14, 21}), OUT_BOUNDARY_Exception);
    // This is the inverse of rangePositions: positions 3 to 6 give back the indices 13, 14, 20 and
    // 21.
    EXPECT_EQ(rangeIndicesAt(ref, {{3, 7}}), (RangeList{{13, 15}, {20, 22}}));
    EXPECT_EQ(rangeIndicesAt(ref, {{9, 10}, {0, 1}}), (RangeList{{24, 25}, {10, 11}}));
    // A position past the end would otherwise wrap to the range [-1, 0).
    EXPECT_THROW(rangeIndicesAt(ref, {{9, 11}}), OUT_BOUNDARY_Exception);
    // An empty list has no positions, so even position 0 is refused.
    EXPECT_THROW(rangeIndicesAt(RangeList{}, {{0, 1}}), OUT_BOUNDARY_Exception);
}

TEST(IndexRange, ScatterAndGatherCheckTheirArrays) {
    std::vector<double> dst(10, 0.0);
    const std::vector<double> src = {1, 2, 3, 4};
    // Source values are taken in list order, not in index order: 1 and 2 go to indices 8 and 9,
    // then 3 and 4 go to 1 and 2.
    scatterByRanges(dst.data(), dst.size(), {{8, 10}, {1, 3}}, src.data(), src.size());
    EXPECT_EQ(dst, (std::vector<double>{0, 3, 4, 0, 0, 0, 0, 0, 1, 2}));
    // Index 10 is one past the destination. The three values needed are available in src, so only
    // the destination bound can cause the refusal.
    EXPECT_THROW(scatterByRanges(dst.data(), dst.size(), {{8, 11}}, src.data(), src.size()),
                 OUT_BOUNDARY_Exception);
    // Here all five indices fit the destination, but src has only four values.
    EXPECT_THROW(scatterByRanges(dst.data(), dst.size(), {{0, 5}}, src.data(), src.size()),
                 OUT_BOUNDARY_Exception);

    std::vector<double> out(4, 0.0);
    const std::vector<double> aux = {10, 11, 12, 13, 14, 15};
    // destination[index] = aux[second[position]]
    gatherThroughRanges(out.data(), out.size(), {{0, 4}}, aux.data(), aux.size(), {{4, 6}, {0, 2}});
    // The second list expands to 4, 5, 0, 1, so the four targets receive aux[4], aux[5], aux[0]
    // and aux[1].
    EXPECT_EQ(out, (std::vector<double>{14, 15, 10, 11}));
    EXPECT_THROW(gatherThroughRanges(out.data(), out.size(), {{0, 4}}, aux.data(), aux.size(),
                                     {{4, 6}, {0, 1}}),
                 OUT_BOUNDARY_Exception);  // second list too short: no index -1
    // The second list is long enough, but its last index, 6, is one past the six elements of aux.
    EXPECT_THROW(gatherThroughRanges(out.data(), out.size(), {{0, 2}}, aux.data(), aux.size(),
                                     {{5, 7}}),
                 OUT_BOUNDARY_Exception);
    // Index 4 is one past the four elements of out, while both reads from aux are in range.
    EXPECT_THROW(gatherThroughRanges(out.data(), out.size(), {{3, 5}}, aux.data(), aux.size(),
                                     {{0, 2}}),
                 OUT_BOUNDARY_Exception);
}

TEST(IndexRange, BlockPositionsAndSets) {
    // The number in each block is the position of its first element, counted across the blocks
    // before it: the first holds four elements and the second two, so the third starts at 6. Index
    // 5 is the second element of [4,8), hence position 6 + 1 = 7.
    const BlockList blocks = {{0, {{0, 4}}}, {4, {{10, 12}}}, {6, {{4, 8}, {0, 2}}}};
    EXPECT_EQ(blockPositionOf(blocks, 3), 3);
    EXPECT_EQ(blockPositionOf(blocks, 11), 5);
    EXPECT_EQ(blockPositionOf(blocks, 5), 7);
    EXPECT_EQ(blockPositionOf(blocks, 9), -1);

    EXPECT_TRUE(rangesIntersectSet({{3, 6}}, {5, 100}));
    // 5 is the excluded end of [3,5), and the empty [6,6) holds nothing even though 6 is in the
    // set. The member -1 matches no index.
    EXPECT_FALSE(rangesIntersectSet({{3, 5}, {6, 6}}, {5, 6, -1}));
    // Indices beyond 32 bits are not confused with small set members.
    EXPECT_FALSE(rangesIntersectSet({{(1ull << 32) + 5, (1ull << 32) + 6}}, {5}));
}

// ---- brute-force model -----------------------------------------------------

class RandomLists : public ::testing::Test {
protected:
    // The seed is fixed, and GoogleTest builds a new fixture for each test, so each test draws its
    // own repeatable sequence whatever ran before it.
    std::mt19937 rng{12345};

    // Both bounds are included, so pick(0, n - 1) must not be called with n = 0: the unsigned
    // subtraction would wrap.
    std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
    }
    // Up to maxLen ranges in [0, 24), empty ranges included unless refused.
    RangeList list(std::size_t maxLen, bool allowEmpty = true) {
        // The count is drawn first, then each default range is overwritten.
        RangeList out(pick(0, maxLen));
        for (auto& r : out) {
            const std::uint64_t s = pick(0, 23);
            // Starts go up to 23 and lengths up to 6, so the largest index held is 28. The tests
            // rely on this when they probe indices below 32 and use arrays of 32 elements.
            std::uint64_t e = s + pick(allowEmpty ? 0 : 1, 6);
            r = {s, e};
        }
        return out;
    }
    // Disjoint non-empty ranges in random order.
    RangeList disjointList(std::size_t maxLen) {
        // One flag per index from 0 to 39 records what earlier ranges have taken.
        std::vector<bool> used(40, false);
        RangeList out;
        for (std::size_t k = pick(0, maxLen); k > 0; --k) {
            const std::uint64_t s = pick(0, 38), e = s + pick(1, 4);
            // An end can reach 42, so the bound is tested first; ok then stops the scan before it
            // reads past the flags.
            bool ok = e <= 40;
            for (std::uint64_t i = s; ok && i < e; ++i) ok = !used[i];
            // A draw that collides is skipped, not repeated, so the list may be shorter than the
            // count drawn. Ranges that only touch, such as [0,3) and [3,5), are accepted.
            if (!ok) continue;
            for (std::uint64_t i = s; i < e; ++i) used[i] = true;
            out.emplace_back(s, e);
        }
        std::shuffle(out.begin(), out.end(), rng);
        return out;
    }
    // Flattens a list so that element p of the result is the index at position p, with repeats
    // kept. This is the model for everything that depends on order.
    static std::vector<std::uint64_t> seq(const RangeList& l) {
        std::vector<std::uint64_t> out;
        for (const auto& r : l)
            for (auto i = r.start; i < r.end; ++i) out.push_back(i);
        return out;
    }
    // Drops order and repeats, leaving only which indices are held.
    static std::set<std::uint64_t> set(const RangeList& l) {
        auto s = seq(l);
        return {s.begin(), s.end()};
    }
    // Tests only for empty ranges and for neighbours that should have been joined; overlaps and
    // backward steps are allowed, because compaction keeps them.
    static bool isCompact(const RangeList& l) {
        for (std::size_t k = 0; k < l.size(); ++k) {
            if (l[k].empty()) return false;
            if (k > 0 && l[k].start == l[k - 1].end) return false;
        }
        return true;
    }
    // Requires a real gap between neighbours: [0,5) [6,7) passes, [0,5) [5,7) does not. A lone
    // empty range would pass, which is why the merge test also calls isCompact.
    static bool isMerged(const RangeList& l) {
        for (std::size_t k = 1; k < l.size(); ++k)
            if (l[k].start <= l[k - 1].end) return false;
        return true;
    }
    // Takes its argument by value, so the caller's list keeps its order.
    static RangeList sorted(RangeList l) {
        std::sort(l.begin(), l.end());
        return l;
    }
    static constexpr int kRounds = 3000;
};

TEST_F(RandomLists, CompactKeepsTheSequenceMergeKeepsTheSet) {
    for (int round = 0; round < kRounds; ++round) {
        const RangeList in = list(6);
        SCOPED_TRACE(str(in));
        RangeList c = in;
        compactRanges(c);
        EXPECT_EQ(seq(c), seq(in));
        EXPECT_TRUE(isCompact(c));

        RangeList m = sorted(in);
        // Merging keeps an empty range that stands apart, which would fail the isCompact check
        // below, so empty ranges are removed first.
        m.erase(std::remove_if(m.begin(), m.end(), [](const IndexRange& r) { return r.empty(); }),
                m.end());
        mergeSortedRanges(m);
        EXPECT_EQ(set(m), set(in));
        EXPECT_TRUE(isMerged(m));
        EXPECT_TRUE(isCompact(m));
    }
}

TEST_F(RandomLists, IntersectAndSubtractMatchTheSetModel) {
    for (int round = 0; round < kRounds; ++round) {
        // Intersection is exact for any inputs.
        RangeList a = list(6), b = list(6);
        // The calls reorder a and b, so the trace and the expected sets use these copies.
        const RangeList a0 = a, b0 = b;
        SCOPED_TRACE(str(a0) + " & " + str(b0));
        const RangeList inter = intersectRanges(a, b);
        std::set<std::uint64_t> expected;
        const auto sa = set(a0), sb = set(b0);
        std::set_intersection(sa.begin(), sa.end(), sb.begin(), sb.end(),
                              std::inserter(expected, expected.end()));
        EXPECT_EQ(set(inter), expected);
        EXPECT_TRUE(isCompact(inter));
        EXPECT_TRUE(std::is_sorted(inter.begin(), inter.end()));
        // Both arguments must come back sorted with nothing lost, so a caller may go on using
        // them.
        EXPECT_EQ(a, sorted(a0));
        EXPECT_EQ(b, sorted(b0));

        // Subtraction is exact when A does not overlap itself; B is arbitrary.
        RangeList d = disjointList(6), e = list(6);
        const RangeList d0 = d, e0 = e;
        SCOPED_TRACE(str(d0) + " - " + str(e0));
        const RangeList diff = subtractRanges(d, e);
        std::set<std::uint64_t> rest;
        const auto sd = set(d0), se = set(e0);
        std::set_difference(sd.begin(), sd.end(), se.begin(), se.end(),
                            std::inserter(rest, rest.end()));
        EXPECT_EQ(set(diff), rest);
        // A set would hide an index returned twice; comparing the lengths exposes it.
        EXPECT_EQ(seq(diff).size(), rest.size());  // no element twice
        // Touching pieces of A must come back joined: [0,3) and [3,5) with nothing removed give
        // [0,5).
        EXPECT_TRUE(isMerged(diff));
        // Only B is checked after the call, because A is used up by the subtraction.
        EXPECT_EQ(e, sorted(e0));
    }
}

TEST_F(RandomLists, OverlapCoverageAndDisjointness) {
    for (int round = 0; round < kRounds; ++round) {
        // Long lists take the sorted path, short ones the scan.
        const std::size_t len = round % 2 ? 4 : 14;
        const RangeList a = list(len), b = list(len);
        SCOPED_TRACE(str(a) + " ~ " + str(b));
        // The model uses rangeIntersects on each pair instead of the index sets, because an empty
        // range inside another counts as a hit although it shares no index.
        bool pairHit = false;
        for (const auto& x : a)
            for (const auto& y : b) pairHit = pairHit || rangeIntersects(x, y);
        EXPECT_EQ(rangesOverlap(a, b), pairHit);

        const auto sa = set(a);
        for (const auto& r : b) {
            // Starts as true, so an empty range counts as covered, even by an empty list.
            bool covered = true;
            for (auto i = r.start; i < r.end; ++i) covered = covered && sa.count(i);
            EXPECT_EQ(rangeCovered(a, r), covered) << r.start << "," << r.end;
        }
        auto firstUncovered = std::find_if(b.begin(), b.end(), [&](const IndexRange& r) {
            for (auto i = r.start; i < r.end; ++i)
                if (!sa.count(i)) return true;
            return false;
        });
        // The arguments are the ranges to test, then the list that should cover them. Comparing
        // offsets also handles the case where nothing is uncovered: both sides then equal
        // b.size().
        EXPECT_EQ(findUncoveredRange(b, a) - b.begin(), firstUncovered - b.begin());

        RangeList c = a;
        compactRanges(c);
        // Counts how often each index occurs; the list is disjoint when no count exceeds one.
        std::map<std::uint64_t, int> count;
        for (auto i : seq(c)) ++count[i];
        bool distinct = std::all_of(count.begin(), count.end(),
                                    [](const auto& kv) { return kv.second == 1; });
        RangeList cs = c;
        EXPECT_EQ(rangesDisjoint(cs), distinct);
        // The call sorts its argument in place; a list of zero or one range has nothing to sort.
        EXPECT_EQ(cs, c.size() <= 1 ? c : sorted(c));

        for (std::uint64_t i = 0; i < 32; ++i) EXPECT_EQ(rangesContain(a, i), sa.count(i) == 1);
    }
}

TEST_F(RandomLists, PositionsSlicesAndLookups) {
    for (int round = 0; round < kRounds; ++round) {
        const RangeList l = list(6);
        SCOPED_TRACE(str(l));
        const auto s = seq(l);
        // Runs two positions past the end, where the answer must be -1.
        for (std::uint64_t p = 0; p <= s.size() + 1; ++p)
            EXPECT_EQ(rangeIndexAt(l, p), p < s.size() ? static_cast<std::int64_t>(s[p]) : -1);
        for (std::uint64_t i = 0; i < 32; ++i) {
            // Finds the first occurrence, matching the rule that the first holder decides.
            auto it = std::find(s.begin(), s.end(), i);
            EXPECT_EQ(rangePositionOf(l, i), it == s.end() ? -1 : it - s.begin());
        }
        // Both bounds may pass the end and from may exceed to; the loop below then adds nothing,
        // which is the expected empty slice.
        const std::uint64_t from = pick(0, s.size() + 2), to = pick(0, s.size() + 2);
        const RangeList sl = sliceRanges(l, from, to);
        std::vector<std::uint64_t> expected;
        for (std::uint64_t p = from; p < std::min<std::uint64_t>(to, s.size()); ++p)
            expected.push_back(s[p]);
        EXPECT_EQ(seq(sl), expected) << from << ".." << to;
        for (const auto& r : sl) EXPECT_FALSE(r.empty());

        // Positions of some held indices, against one lookup per index.
        RangeList query;
        // The test on s keeps pick from being called with size() - 1 on an empty list.
        for (int k = 0; k < 3 && !s.empty(); ++k) {
            const std::uint64_t i = s[pick(0, s.size() - 1)];
            const std::uint64_t e = std::min<std::uint64_t>(i + pick(1, 3), 64);
            bool held = true;
            for (auto j = i; j < e; ++j) held = held && rangesContain(l, j);
            // A range with any index not held would throw, so only fully held ones become queries.
            if (held) query.emplace_back(i, e);
        }
        std::vector<int> positions;
        for (auto i : seq(query)) positions.push_back(rangePositionOf(l, i));
        // With l = [0,4) [2,6) and the query [3,5), index 3 is at position 3 but 4 is first found
        // at 4 + 2 = 6, so the answer is [3,4) [6,7). A query range may therefore split.
        EXPECT_EQ(rangePositions(l, query), rangesFromRuns(positions)) << str(query);

        // Storage indices at positions, against one lookup per position.
        RangeList at;
        for (int k = 0; k < 3 && !s.empty(); ++k) {
            const std::uint64_t p = pick(0, s.size() - 1);
            // The end is cut to the number of positions, since going further would throw; a length
            // of 0 also tests empty position ranges.
            at.emplace_back(p, std::min<std::uint64_t>(p + pick(0, 3), s.size()));
        }
        RangeList single;
        for (auto p : seq(at)) {
            const auto i = static_cast<std::uint64_t>(rangeIndexAt(l, p));
            single.emplace_back(i, i + 1);
        }
        // One range per index is joined by compaction into the form that rangeIndicesAt returns.
        compactRanges(single);
        EXPECT_EQ(rangeIndicesAt(l, at), single) << str(at);
    }
}

TEST_F(RandomLists, ScatterGatherAndSets) {
    for (int round = 0; round < kRounds; ++round) {
        const RangeList l = list(5, false), second = list(5);
        SCOPED_TRACE(str(l) + " via " + str(second));
        const auto s = seq(l), s2 = seq(second);
        // The value -1 marks untouched elements, so a write outside the list shows up too.
        std::vector<double> src(s.size()), dst(32, -1.0), model(32, -1.0);
        for (std::size_t k = 0; k < src.size(); ++k) src[k] = static_cast<double>(k);
        scatterByRanges(dst.data(), dst.size(), l, src.data(), src.size());
        // Positions are replayed in order, so for a repeated index the last write stands. With
        // [0,4) [2,6), index 2 is written from positions 2 and 4 and ends with the value from 4.
        for (std::size_t p = 0; p < s.size(); ++p) model[s[p]] = src[p];
        EXPECT_EQ(dst, model);

        // A second list shorter than the first is refused, so only long enough ones are compared.
        if (s2.size() >= s.size()) {
            std::vector<double> big(32);
            // Each value names the element it came from, so a wrong read is visible in the result.
            for (std::size_t k = 0; k < big.size(); ++k) big[k] = 100.0 + static_cast<double>(k);
            std::vector<double> g(32, -1.0), gm(32, -1.0);
            gatherThroughRanges(g.data(), g.size(), l, big.data(), big.size(), second);
            for (std::size_t p = 0; p < s.size(); ++p) gm[s[p]] = big[s2[p]];
            EXPECT_EQ(g, gm);
        }

        std::set<int> members;
        for (int k = static_cast<int>(pick(0, 3)); k > 0; --k) members.insert(static_cast<int>(pick(0, 30)));
        const bool hit = std::any_of(s.begin(), s.end(), [&](std::uint64_t i) {
            return members.count(static_cast<int>(i)) > 0;
        });
        EXPECT_EQ(rangesIntersectSet(l, members), hit);
    }
}

}  // namespace
}  // namespace index_range_test
}  // namespace zq
