// The blocked interval set against a plain ordered map of start -> end that
// folds overlapping and touching intervals the obvious way, over random
// operations large enough to split blocks and fold across them.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>

#include "vars/IntervalSet.h"

namespace interval_set_test {

using namespace zq;

namespace {

// The tests run IntervalSet beside this simple model and compare the two after each operation. The
// model keeps its intervals apart, with a gap between neighbours, by folding whatever a new
// interval overlaps or touches; its queries rely on that and look only at the neighbours of one
// map position. A random test feeds both the same inserts and queries, compares the full lists now
// and then, and walks the set from several points. A short fixed test covers touching, empty and
// cleared intervals.
struct Reference {
    std::map<std::uint64_t, std::uint64_t> set;

    void insert(std::uint64_t s, std::uint64_t e) {
        if (s >= e) return;
        auto it = set.upper_bound(s);
        // The interval before s joins in if it reaches s, touching included: [0,2) is picked up
        // when s is 2.
        if (it != set.begin() && std::prev(it)->second >= s) --it;
        // s and e grow as intervals are folded in, so the end tested here may move outward during
        // the loop.
        while (it != set.end() && it->first <= e) {
            s = std::min(s, it->first);
            e = std::max(e, it->second);
            it = set.erase(it);
        }
        set.emplace(s, e);
    }
    bool covers(std::uint64_t s, std::uint64_t e) const {
        if (s >= e) return true;
        auto it = set.upper_bound(s);
        // Neighbours never touch, so a covered range must lie inside one interval, the last that
        // starts at or before s.
        return it != set.begin() && std::prev(it)->second >= e;
    }
    bool meets(std::uint64_t s, std::uint64_t e) const {
        if (s >= e) return false;
        auto it = set.upper_bound(s);
        // The comparison is strict because the end is excluded: [4,6) does not meet a query that
        // starts at 6.
        if (it != set.begin() && std::prev(it)->second > s) return true;
        return it != set.end() && it->first < e;
    }
    RangeList list() const {
        RangeList out;
        for (const auto& [s, e] : set) out.emplace_back(s, e);
        return out;
    }
};

TEST(IntervalSet, MatchesOrderedMapOnRandomOperations) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        IntervalSet set;
        Reference ref;
        // Mostly short intervals (many blocks), now and then a long one that
        // folds across several blocks.
        const std::uint64_t span = 20000;
        std::uniform_int_distribution<std::uint64_t> pos(0, span);
        std::uniform_int_distribution<std::uint64_t> shortLen(0, 3), longLen(0, 3000);
        std::uniform_int_distribution<int> pick(0, 99);
        for (int k = 0; k < 6000; ++k) {
            const std::uint64_t s = pos(rng);
            // The share of long intervals rises from 2 percent in the first round to 5 percent in
            // the last.
            const std::uint64_t e = s + (pick(rng) < 2 + round ? longLen(rng) : shortLen(rng));
            set.insert(IndexRange(s, e));
            ref.insert(s, e);
            // About one query in ten is stretched to as much as 300, so that it can reach across
            // several intervals.
            const std::uint64_t qs = pos(rng), qe = qs + shortLen(rng) * (pick(rng) < 10 ? 100 : 1);
            ASSERT_EQ(set.covers(IndexRange(qs, qe)), ref.covers(qs, qe)) << qs << " " << qe;
            ASSERT_EQ(set.meets(IndexRange(qs, qe)), ref.meets(qs, qe)) << qs << " " << qe;
            if (k % 500 == 0) {
                ASSERT_EQ(set.toList(), ref.list());
            }
        }
        ASSERT_EQ(set.toList(), ref.list());
        EXPECT_EQ(set.size(), ref.set.size());
        EXPECT_EQ(set.maxEnd(), ref.set.empty() ? 0 : std::prev(ref.set.end())->second);
        // Walking from any point gives the intervals that end after it.
        for (std::uint64_t x : {std::uint64_t(0), span / 3, span, span + 5000}) {
            // The last starting point, 25000, lies beyond the largest possible end, 23000, so that
            // walk must be empty.
            RangeList walked, expected;
            for (auto it = set.firstEndingAfter(x); !it.atEnd(); ++it) walked.push_back(*it);
            for (const auto& r : ref.list())
                if (r.end > x) expected.push_back(r);
            EXPECT_EQ(walked, expected) << x;
        }
    }
}

TEST(IntervalSet, FoldsTouchingIntervalsAndIgnoresEmptyOnes) {
    IntervalSet set;
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.firstEndingAfter(0).atEnd());
    set.insert(IndexRange(5, 5));
    EXPECT_TRUE(set.empty());
    set.insert(IndexRange(0, 2));
    set.insert(IndexRange(4, 6));
    set.insert(IndexRange(2, 4));  // touches both: one interval
    EXPECT_EQ(set.toList(), (RangeList{{0, 6}}));
    EXPECT_TRUE(set.covers(IndexRange(1, 6)));
    EXPECT_FALSE(set.covers(IndexRange(1, 7)));
    EXPECT_FALSE(set.meets(IndexRange(6, 9)));
    EXPECT_TRUE(set.meets(IndexRange(5, 9)));
    set.clear();
    EXPECT_EQ(set.size(), 0u);
}

}  // namespace

}  // namespace interval_set_test
