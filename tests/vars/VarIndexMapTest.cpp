// Variable sets and containment: the documented cases, then the map and the
// set questions against a set model on random small inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "vars/VarIndexMap.h"

namespace zq {
namespace var_index_map_test {
namespace {

// Runs the call and returns the text of the std::invalid_argument it throws, so tests can compare
// whole messages with EXPECT_EQ. An exception of another type is not caught here and fails the
// test. The fallback text shows up in the failure output when the call returns normally.
std::string containMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no exception";
}

// GoogleTest builds a new fixture for each test, so a and b are fresh Memories each time. They
// have the same size, so equal index ranges in both differ only by the Memory they belong to.
class Sets : public ::testing::Test {
protected:
    Memory a{"a", 10};
    Memory b{"b", 10};
    Var col(const Memory& m, RangeList list) { return Var(m, std::move(list)); }
};

TEST_F(Sets, ContainChecksItsArgumentsFirst) {
    const Var v = col(a, {{2, 5}});
    // This Var has a 1 x 1 view, but over a default Memory, so it is invalid in another way than
    // Var(), which has no view at all. Both kinds must be rejected.
    const Var invalid(Memory(), {{0, 1}}, 1, 1);
    // An empty container holds nothing, so a valid v gives false. The next check shows that v is
    // still validated when there is nothing to search.
    EXPECT_FALSE(contain(std::vector<Var>{}, v));
    EXPECT_EQ(containMessage([&] { contain(std::vector<Var>{}, invalid); }),
              "contain: Variable 'v' to check is invalid");
    // Every element is checked before any containment work.
    EXPECT_EQ(containMessage([&] { contain({col(a, {{0, 10}}), Var()}, v); }),
              "contain: Variable at index 1 in 'vars' vector is invalid");
    // The first element already covers v, yet the invalid one at index 2 must be reported.
    // Returning early on a hit would break this.
    EXPECT_EQ(containMessage([&] { contain({col(a, {{0, 10}}), col(b, {{0, 1}}), invalid}, v); }),
              "contain: Variable at index 2 in 'vars' vector is invalid");
    EXPECT_EQ(containMessage([&] { contain(invalid, v); }), "contain: Container variable 'var' is invalid");
    EXPECT_EQ(containMessage([&] { contain(v, invalid); }), "contain: Variable 'v' to check is invalid");
    // With both arguments invalid, the container is the one named, which fixes the order of the
    // two checks.
    EXPECT_EQ(containMessage([&] { contain(Var(), Var()); }), "contain: Container variable 'var' is invalid");

    // No single element covers v = {2, 3, 4}: the first gives 2 and the third gives 3 and 4. The
    // vector form therefore works on the union per Memory, and the full range of b adds nothing.
    EXPECT_TRUE(contain({col(a, {{0, 3}}), col(b, {{0, 10}}), col(a, {{3, 6}})}, v));
    EXPECT_FALSE(contain({col(a, {{0, 3}}), col(b, {{0, 10}})}, v));
    EXPECT_FALSE(contain({col(b, {{0, 10}})}, v));
    EXPECT_FALSE(contain(col(b, {{0, 10}}), v));
    EXPECT_TRUE(contain(col(a, {{1, 6}}), v));
    EXPECT_FALSE(contain(col(a, {{3, 6}}), v));
}

TEST_F(Sets, MapCases) {
    VarIndexMap map;
    // The ranges are added in descending order and touch at 5. The map must sort and merge them
    // into one range, [0, 8).
    map.add(col(a, {{5, 8}}));
    map.add(col(a, {{0, 5}}));
    EXPECT_EQ(map.ranges(a), (RangeList{{0, 8}}));
    // [0, 10) minus the held [0, 8) leaves 8 and 9, returned as a 2 x 1 column. When nothing is
    // left, the result is a Var without a view, so callers must test hasView() before using it.
    const Var rest = map.subtract(col(a, {{0, 10}}));
    EXPECT_EQ(rest.flatIndices(), (std::vector<long>{8, 9}));
    EXPECT_EQ(rest.rows(), 2);
    EXPECT_EQ(rest.cols(), 1);
    EXPECT_FALSE(map.subtract(col(a, {{2, 6}})).hasView());

    // A Memory without an entry.
    const Var vb = col(b, {{1, 3}});
    EXPECT_FALSE(map.intersection(vb).hasView());
    // With nothing to subtract, the result equals the input but owns its own view, so changing one
    // leaves the other alone.
    const Var copy = map.subtract(vb);
    EXPECT_EQ(copy, vb);
    EXPECT_NE(copy.view.get(), vb.view.get());
    EXPECT_FALSE(map.contains(vb));
    EXPECT_FALSE(map.intersects(vb));
    EXPECT_FALSE(map.overlaps(vb));

    EXPECT_EQ(map.intersection(col(a, {{6, 10}})).flatIndices(), (std::vector<long>{6, 7}));
    // The query lists its ranges out of order. Containment is about the elements 7, 0 and 1, not
    // about the order of the list.
    EXPECT_TRUE(map.contains(col(a, {{7, 8}, {0, 2}})));
    EXPECT_FALSE(map.contains(col(a, {{7, 9}})));
    EXPECT_TRUE(map.intersects(col(a, {{7, 9}})));
    // Range ends are exclusive: the map stops before 8 and the query starts at 8, so they touch
    // without sharing an element.
    EXPECT_FALSE(map.intersects(col(a, {{8, 10}})));
    // Validity counts for intersects, not for overlaps.
    const Var bad(a, {{7, 9}}, 5, 1);
    // The shape of bad asks for 5 elements while its range has 2, so its view is invalid although
    // element 7 is held by the map.
    EXPECT_FALSE(map.intersects(bad));
    EXPECT_TRUE(map.overlaps(bad));

    map.add(col(b, {{4, 6}}));
    const std::vector<Var> vars = map.toVars();
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars[0].memory(), a);
    EXPECT_EQ(vars[1].flatIndices(), (std::vector<long>{4, 5}));

    // Three Vars go in and size() is 2, because it counts Memories. [1, 2) and [2, 4) merge under
    // a.
    const VarIndexMap fromSet(std::set<Var>{col(a, {{1, 2}}), col(a, {{2, 4}}), col(b, {{0, 1}})});
    EXPECT_EQ(fromSet.ranges(a), (RangeList{{1, 4}}));
    EXPECT_EQ(fromSet.size(), 2u);
    EXPECT_THROW(map.add(Var()), std::invalid_argument);
}

TEST_F(Sets, OverlapAndDistinctness) {
    // One Var that addresses element 3 twice. Overlap is a question between different Vars, so it
    // is false here, while distinctness also counts repeats inside one Var.
    const Var twice(a, {{3, 4}, {3, 4}}, 2, 1);
    EXPECT_FALSE(hasOverlappingVars({twice}));
    EXPECT_FALSE(allElementsDistinct({twice}));
    EXPECT_FALSE(hasOverlappingVars({}));
    EXPECT_TRUE(allElementsDistinct({}));
    // Only element 2 is shared, by the two Vars on a. The Var on b has the same indices in another
    // Memory and must not count.
    EXPECT_TRUE(hasOverlappingVars({col(a, {{0, 3}}), col(b, {{0, 3}}), col(a, {{2, 4}})}));
    EXPECT_FALSE(hasOverlappingVars({col(a, {{0, 3}}), col(b, {{0, 3}}), col(a, {{3, 4}})}));
    EXPECT_TRUE(allElementsDistinct({col(a, {{0, 3}}), col(b, {{0, 3}}), col(a, {{3, 4}})}));
    EXPECT_THROW(allElementsDistinct({Var()}), std::invalid_argument);
}

TEST_F(Sets, FixedValues) {
    const Var e = col(a, {{4, 5}});
    // Addresses the same element as e through the constructor with an explicit shape, so the table
    // below tests agreement by equality of Vars, not by object.
    const Var same(a, {{4, 5}}, 1, 1);
    const Var other = col(a, {{5, 6}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        std::vector<std::pair<Var, double>> values;
        bool consistent;
    };
    // In the last row the second and third values differ by 1.8e-12, but each is only 0.9e-12 away
    // from the first. Comparing with the previous value instead of the first would reject it. A
    // key that is not a 1 x 1 variable makes the input inconsistent even when it appears once.
    const std::vector<Row> rows = {
        {"empty", {}, true},
        {"within 1e-12", {{e, 1.0}, {same, 1.0 + 1e-13}}, true},
        {"beyond 1e-12", {{e, 1.0}, {same, 1.0 + 1e-11}}, false},
        {"different elements", {{e, 1.0}, {other, 2.0}}, true},
        {"a 2 x 1 variable", {{col(a, {{4, 6}}), 1.0}}, false},
        {"no view", {{Var(), 1.0}}, false},
        {"NaN agrees with nothing", {{e, nan}, {same, nan}}, false},
        {"the first value is kept", {{e, 1.0}, {same, 1.0 + 0.9e-12}, {e, 1.0 - 0.9e-12}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(fixedValuesConsistent(row.values), row.consistent);
    }
    EXPECT_TRUE(fixedValuesConsistent(std::vector<std::pair<int, double>>{{1, 2.0}, {1, 2.0}, {2, 3.0}}));
    EXPECT_FALSE(fixedValuesConsistent(std::vector<std::pair<int, double>>{{1, 2.0}, {1, 2.5}}));

    // Equal Vars have the same first index, so this hash agrees with ==. It reads the view, so a
    // Var without one cannot be a key here.
    struct KeyHash {
        std::size_t operator()(const Var& v) const { return std::hash<std::uint64_t>()(v.view->firstIndex()); }
    };
    const std::unordered_map<Var, double, KeyHash> byVar = {{e, 1.0}, {other, 2.0}};
    EXPECT_TRUE(fixedValuesConsistent(byVar));
}

// ---- set model ---------------------------------------------------------------

class RandomSets : public ::testing::Test {
protected:
    // The fixed seed repeats the same draws on each run with a given standard library. An added or
    // removed draw shifts all inputs after it.
    std::mt19937 rng{4242};
    // Starts go up to 20 and lengths up to 4, so the largest possible end is 24 and each drawn
    // range fits.
    Memory mems[2] = {Memory("p", 24), Memory("q", 24)};
    using Model = std::map<int, std::set<std::uint64_t>>;  // Memory number -> elements

    std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
    }
    // A column view over 1..3 ranges of one Memory, possibly repeating elements.
    std::pair<Var, int> randomVar() {
        const int k = static_cast<int>(pick(0, 1));
        RangeList list;
        for (std::uint64_t n = pick(1, 3); n > 0; --n) {
            const std::uint64_t s = pick(0, 20);
            list.emplace_back(s, s + pick(1, 4));
        }
        return {Var(mems[k], list), k};
    }
    static std::set<std::uint64_t> elements(const Var& v) {
        std::set<std::uint64_t> out;
        for (long i : v.flatIndices()) out.insert(static_cast<std::uint64_t>(i));
        return out;
    }
    // A range that starts exactly at the end of the one before also fails, since touching ranges
    // should have become one. For {[0, 3), [5, 7)} the shape must be 5 x 1, so a repeated element
    // shows up as a wrong row count.
    static bool isMergedColumn(const Var& v) {
        const RangeList l = v.normalizedRanges();
        for (std::size_t i = 1; i < l.size(); ++i)
            if (l[i].start <= l[i - 1].end) return false;
        return v.cols() == 1 && v.rows() == static_cast<int>(totalLength(l));
    }
};

TEST_F(RandomSets, MapAnswersMatchTheModel) {
    for (int round = 0; round < 500; ++round) {
        VarIndexMap map;
        Model model;
        for (std::uint64_t n = pick(0, 6); n > 0; --n) {
            auto [v, k] = randomVar();
            map.add(v);
            for (auto i : elements(v)) model[k].insert(i);
        }
        for (int k = 0; k < 2; ++k) {
            // Rebuilds the ranges from the ascending elements: 2, 3, 5 gives [2, 3), then [2, 4),
            // then a new [5, 6). An untouched Memory leaves the list empty, and the map must
            // answer the same.
            RangeList expected;
            for (auto i : model[k]) {
                if (!expected.empty() && expected.back().end == i) {
                    ++expected.back().end;
                } else {
                    expected.emplace_back(i, i + 1);
                }
            }
            EXPECT_EQ(map.ranges(mems[k]), expected);
        }
        for (int q = 0; q < 5; ++q) {
            auto [v, k] = randomVar();
            const auto mine = elements(v);
            static const std::set<std::uint64_t> none;
            const bool present = model.count(k) > 0;
            const auto& held = present ? model.at(k) : none;
            std::set<std::uint64_t> common, rest;
            for (auto i : mine) (held.count(i) ? common : rest).insert(i);
            SCOPED_TRACE(toString(v));
            EXPECT_EQ(map.contains(v), present && rest.empty());
            EXPECT_EQ(map.intersects(v), !common.empty());
            // Drawn Vars have valid shapes, so overlaps and intersects must agree here. They part
            // only for a shape that does not fit, as in MapCases.
            EXPECT_EQ(map.overlaps(v), !common.empty());
            const Var inter = map.intersection(v);
            EXPECT_EQ(inter.hasView(), !common.empty());
            if (inter.hasView()) {
                EXPECT_EQ(elements(inter), common);
                EXPECT_TRUE(isMergedColumn(inter));
            }
            const Var diff = map.subtract(v);
            // Reading model[k] above leaves an empty set for a Memory that was never added, so
            // held.empty() covers that case. Then v comes back as it is, possibly with repeats and
            // unsorted ranges, which is why the merged column is checked only in the other branch.
            if (!present || held.empty()) {
                EXPECT_EQ(diff, v);
            } else {
                EXPECT_EQ(diff.hasView(), !rest.empty());
                if (diff.hasView()) {
                    EXPECT_EQ(elements(diff), rest);
                    EXPECT_TRUE(isMergedColumn(diff));
                }
            }
        }
    }
}

TEST_F(RandomSets, SetQuestionsMatchTheModel) {
    for (int round = 0; round < 1000; ++round) {
        std::vector<Var> vars;
        std::vector<int> which;
        for (std::uint64_t n = pick(0, 5); n > 0; --n) {
            auto [v, k] = randomVar();
            vars.push_back(v);
            which.push_back(k);
        }
        // Sharing with an earlier Var; and any element addressed twice.
        bool sharing = false, repeated = false;
        Model seen;
        for (std::size_t i = 0; i < vars.size(); ++i) {
            const auto mine = elements(vars[i]);
            // flatIndices() lists an element once for each time it is addressed and the set keeps
            // it once, so differing sizes mean a repeat within this Var.
            if (vars[i].flatIndices().size() != mine.size()) repeated = true;
            for (auto e : mine) {
                if (seen[which[i]].count(e)) sharing = repeated = true;
            }
            // Must come after the lookup above, or each Var would be found sharing with itself.
            seen[which[i]].insert(mine.begin(), mine.end());
        }
        EXPECT_EQ(hasOverlappingVars(vars), sharing);
        EXPECT_EQ(allElementsDistinct(vars), !repeated);

        auto [v, k] = randomVar();
        const auto mine = elements(v);
        // The count test runs first, so seen[k] does not create an entry for a Memory that no Var
        // used.
        bool inside = seen.count(k) && !seen[k].empty();
        for (auto e : mine) inside = inside && seen[k].count(e);
        EXPECT_EQ(contain(vars, v), inside);
        if (!vars.empty()) {
            // The single-container form sees only vars[0], so v may be inside the union and still
            // not inside here. The lambda is called on the spot, and only when the Memories match.
            const bool inFirst = which[0] == k && [&] {
                const auto first = elements(vars[0]);
                for (auto e : mine)
                    if (!first.count(e)) return false;
                return true;
            }();
            EXPECT_EQ(contain(vars[0], v), inFirst);
        }
    }
}

}  // namespace
}  // namespace var_index_map_test
}  // namespace zq
