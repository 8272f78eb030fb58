// The bound indicator: absent bounds, tolerances, projection order, merging,
// fixed elements, positions outside the variable, and the text form.
#include <gtest/gtest.h>

#include <cfloat>
#include <sstream>
#include <string>

#include "prox/vector/VarBoundIndicator.h"
#include "util/MyException.h"
#include "VectorFunTestUtil.h"

namespace zq {
namespace var_bound_indicator_test {
namespace {

using vectest::kInf;

Var column(const std::string& name, int n) { return Var(Memory(name, n)); }

// Goes through dump directly, so the tests below see exactly what the indicator writes.
std::string text(const ProximalFunction& f) {
    std::ostringstream os;
    f.dump(os);
    return os.str();
}

// A bound of magnitude 1e30 or more, an infinity or a NaN counts as absent. The limit itself is
// absent, while 9.9e29 is still a real bound.
TEST(VarBoundIndicator, AbsentBoundsFollowOneRule) {
    struct Case {
        double lower, upper;
        bool hasLower, hasUpper;
    };
    const std::vector<Case> cases = {
        {-1e30, 1e30, false, false},       {-DBL_MAX, DBL_MAX, false, false}, {-kInf, kInf, false, false},
        {NAN, NAN, false, false},          {-9.9e29, 9.9e29, true, true},     {-1e30, 2.0, false, true},
        {2.0, 1e31, true, false},
    };
    const Var x = column("x", 1);
    for (const auto& c : cases) {
        const VarBoundIndicator f(x, std::vector<IndexedBound>{{0, c.lower, c.upper}});
        const bool any = c.hasLower || c.hasUpper;
        // An item with both sides absent constrains nothing and is not stored, so entries holds
        // only elements with at least one bound.
        ASSERT_EQ(f.entries.size(), any ? 1u : 0u) << c.lower << " " << c.upper;
        EXPECT_EQ(f.hasAnyBound(), any);
        EXPECT_EQ(f.hasFiniteBound(), any);
        if (any) {
            EXPECT_EQ(f.entries[0].hasLower, c.hasLower);
            EXPECT_EQ(f.entries[0].hasUpper, c.hasUpper);
        }
    }
}

TEST(VarBoundIndicator, ValueTolerancesAndProjection) {
    const Var x = column("x", 3);
    // Element 0 lies in [0, 1], element 1 has only the upper bound 5 and element 2 only the lower
    // bound 2.
    const VarBoundIndicator f(x, std::vector<double>{0, -kInf, 2}, std::vector<double>{1, 5, kInf});
    struct Case {
        std::vector<double> x;
        double value, valueFloat;
        std::vector<double> projected;
    };
    // In the second row all three violations are 5e-11, which double accepts, yet the projection
    // still moves the elements exactly onto their bounds. In float, 5 + 5e-11 and 2 - 5e-11 round
    // to 5 and 2, so it is -5e-11 against the lower bound 0 that makes the value infinite.
    const std::vector<Case> cases = {
        {{0.5, 0, 3}, 0, 0, {0.5, 0, 3}},
        {{-5e-11, 5 + 5e-11, 2 - 5e-11}, 0, kInf, {0, 5, 2}},   // within 1e-10 in double only
        {{-2e-10, 0, 2}, kInf, kInf, {0, 0, 2}},
        {{4, 9, -1}, kInf, kInf, {1, 5, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vectest::valueD(f, c.x), c.value);
        std::vector<float> s(c.x.begin(), c.x.end());
        const double vf = f.getSVecFun()(s.data());
        if (c.valueFloat == 0) {
            EXPECT_EQ(vf, 0.0);
        } else {
            EXPECT_TRUE(std::isinf(vf));
        }
        EXPECT_EQ(vectest::proxD(f, 3.0, c.x), c.projected);
        // This variant takes one step per element. A projection does not depend on the step, so
        // 7.0 here and 3.0 above must give the same result.
        std::vector<double> steps(3, 7.0), y = c.x;
        f.getDMLamVecProxFun()(steps.data(), y.data());
        EXPECT_EQ(y, c.projected);
    }
    EXPECT_EQ(vectest::proxS(f, 1.0, {4, 9, -1}), (std::vector<double>{1, 5, 2}));
}

TEST(VarBoundIndicator, CrossedEntryAndConsistency) {
    const Var x = column("x", 1);
    VarBoundIndicator f(x, std::vector<IndexedBound>{{0, 3.0, 1.0}});
    EXPECT_FALSE(f.isConsistent());
    EXPECT_FALSE(f.isValid());
    // Raising 2 to the lower bound gives 3, and cutting at the upper bound then gives 1; the
    // opposite order would end at 3.
    EXPECT_EQ(vectest::proxD(f, 1.0, {2.0}), std::vector<double>{1.0});  // lower first, then upper
    for (const double v : {0.0, 1.0, 2.0, 3.0, 4.0}) EXPECT_EQ(vectest::valueD(f, {v}), kInf);
    // A crossed pair is printed as an equality at its lower bound.
    EXPECT_NE(text(f).find(" = 3"), std::string::npos);
    const VarBoundIndicator ordered(x, std::vector<IndexedBound>{{0, 0.0, 1.0}});
    EXPECT_TRUE(ordered.isConsistent());
}

TEST(VarBoundIndicator, RefusesPositionsOutsideItsVariable) {
    const Var x = column("x", 3);
    // Positions count from 0, so 3 is one past the end of three elements.
    EXPECT_THROW(VarBoundIndicator(x, std::vector<IndexedBound>{{3, 0, 1}}), DimConsistentException);
    EXPECT_THROW(VarBoundIndicator(x, std::vector<IndexedBound>{{-1, 0, 1}}), DimConsistentException);
    // The form with a kind needs exactly one value per element; two and four values are both
    // refused for three elements.
    EXPECT_THROW(VarBoundIndicator(x, 0, std::vector<double>{1, 2}), DimConsistentException);
    EXPECT_THROW(VarBoundIndicator(x, 0, std::vector<double>{1, 2, 3, 4}), DimConsistentException);
    EXPECT_THROW(VarBoundIndicator(x, std::vector<double>{0, 0}, std::vector<double>{1, 1, 1}),
                 DimConsistentException);
    // Three values match the variable, so the throw comes from the kind: 0, 1 and 2 are accepted,
    // and a bad kind has its own exception type.
    EXPECT_THROW(VarBoundIndicator(x, 3, std::vector<double>{1, 2, 3}), OpMisMatchException);
    EXPECT_NO_THROW(VarBoundIndicator(x, std::vector<IndexedBound>{{2, 0, 1}}));
}

TEST(VarBoundIndicator, ConstructorsAndNormalForm) {
    const Var x = column("x", 3);
    struct Case {
        int kind;
        bool hasLower, hasUpper;
    };
    // Kind 0 fixes both sides to the value, kind 1 sets only the upper bound and kind 2 only the
    // lower.
    for (const auto& c : std::vector<Case>{{0, true, true}, {1, false, true}, {2, true, false}}) {
        const VarBoundIndicator f(x, c.kind, std::vector<double>{1, 2, 3});
        ASSERT_EQ(f.entries.size(), 3u);
        EXPECT_EQ(f.entries[2].index, 2);
        EXPECT_EQ(f.entries[1].hasLower, c.hasLower);
        EXPECT_EQ(f.entries[1].hasUpper, c.hasUpper);
    }
    // Two items at one position: the larger lower, the smaller upper.
    const VarBoundIndicator merged(x, std::vector<IndexedBound>{{1, 0, 5}, {0, 1, 2}, {1, 2, 7}, {1, -1e30, 4}});
    // Position 1 appears with [0, 5], [2, 7] and an upper bound of 4 alone, which intersect to [2,
    // 4]. Entries come out ordered by index although position 0 was given second.
    ASSERT_EQ(merged.entries.size(), 2u);
    EXPECT_EQ(merged.entries[0].index, 0);
    EXPECT_EQ(merged.entries[1].lower, 2.0);
    EXPECT_EQ(merged.entries[1].upper, 4.0);
    // A 2 x 3 matrix becomes a 6 x 1 column; element (1, 2) is position 5.
    const Var M(Memory("M", 6), RangeList{{0, 6}}, 2, 3);
    // Elements are numbered row by row, so (1, 2) in rows of three is 1 * 3 + 2 = 5.
    const VarBoundIndicator onMatrix(M, std::vector<IndexedBound>{{5, 0, 1}});
    EXPECT_EQ(onMatrix.vars[0].rows(), 6);
    EXPECT_EQ(onMatrix.vars[0].cols(), 1);
    EXPECT_TRUE(onMatrix.isValid());
    std::vector<double> start(6, 9.0);
    // The starting point takes the middle of [0, 1] for the bounded element and leaves elements
    // without bounds at their old value, here 9.
    onMatrix.initialPoint(start.data());
    EXPECT_EQ(start[5], 0.5);
    EXPECT_EQ(start[4], 9.0);
}

TEST(VarBoundIndicator, NoEntries) {
    const Var x = column("x", 2);
    VarBoundIndicator f(x, std::vector<IndexedBound>{{0, -kInf, kInf}});
    EXPECT_EQ(vectest::valueD(f, {1e300, -1e300}), 0.0);
    EXPECT_EQ(vectest::proxD(f, 1.0, {3, 4}), (std::vector<double>{3, 4}));
    // Without entries the text uses a form of its own, with no I( ) around it.
    EXPECT_EQ(text(f), toString(x) + " in [-inf, inf]");
    EXPECT_FALSE(f.dropFixedElements());
    EXPECT_FALSE(f.hasAnyBound());
}

TEST(VarBoundIndicator, FixedElements) {
    const Var x = column("x", 4);
    // Element 1 fixed (bounds 1e-9 apart), element 3 fixed exactly; element 2
    // bounds 2e-8 apart are not fixed.
    VarBoundIndicator f(x, std::vector<IndexedBound>{{1, 2.0, 2.0 + 1e-9}, {2, 0.0, 2e-8}, {3, 7, 7}, {0, 0, kInf}});
    const auto fixed = f.fixedElementVars();
    // Fixed elements are listed by position, each as a half-open range of one element with its
    // lower bound as the value. Element 2 is missing because its gap of 2e-8 is too wide.
    ASSERT_EQ(fixed.size(), 2u);
    EXPECT_EQ(fixed[0].first.normalizedRanges(), (RangeList{{1, 2}}));
    EXPECT_EQ(fixed[0].second, 2.0);
    EXPECT_EQ(fixed[1].first.normalizedRanges(), (RangeList{{3, 4}}));
    // The result tells whether every element was fixed. Here 0 and 2 remain, so it is false.
    EXPECT_FALSE(f.dropFixedElements());
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_EQ(f.vars[0].normalizedRanges(), (RangeList{{0, 1}, {2, 3}}));
    // Dropping elements 1 and 3 shrinks the variable to 0 and 2, and entry indices count within
    // the new variable: the old element 2 is now position 1.
    EXPECT_EQ(f.entries[1].index, 1);
    EXPECT_EQ(f.entries[1].upper, 2e-8);

    VarBoundIndicator all(x, 0, std::vector<double>{1, 2, 3, 4});
    EXPECT_EQ(all.fixedElementVars().size(), 4u);
    // With everything fixed the entries are cleared, but the variable stays x instead of becoming
    // empty.
    EXPECT_TRUE(all.dropFixedElements());
    EXPECT_TRUE(all.entries.empty());
    EXPECT_TRUE(all.vars[0] == x);
}

TEST(VarBoundIndicator, MergeIntersectsOnOneStorage) {
    const Memory m("x", 5);
    VarBoundIndicator a(Var(m, RangeList{{0, 2}}), std::vector<IndexedBound>{{0, 0, 1}, {1, -1, 3}});
    // Indices count within each variable, so b's entries 0 and 1 are storage positions 1 and 2,
    // while a covers positions 0 and 1.
    const VarBoundIndicator b(Var(m, RangeList{{1, 3}}), std::vector<IndexedBound>{{0, 0, 5}, {1, 2, 2}});
    a.merge(b);
    // The result covers the union of both ranges. Position 1 is bounded by both, and [-1, 3] with
    // [0, 5] gives [0, 3]; position 2 takes [2, 2] from b alone.
    EXPECT_EQ(a.vars[0].normalizedRanges(), (RangeList{{0, 3}}));
    ASSERT_EQ(a.entries.size(), 3u);
    EXPECT_EQ(a.entries[1].index, 1);
    EXPECT_EQ(a.entries[1].lower, 0.0);
    EXPECT_EQ(a.entries[1].upper, 3.0);
    EXPECT_EQ(a.entries[2].lower, 2.0);
    const VarBoundIndicator other(Var(Memory("y", 2)), std::vector<IndexedBound>{{0, 0, 1}});
    // Bounds on different storage have no common positions to intersect, so the merge is refused.
    EXPECT_THROW(a.merge(other), OpMisMatchException);
}

TEST(VarBoundIndicator, TextForms) {
    const Var v = column("v", 3);
    const VarBoundIndicator box(v, std::vector<double>{0, 0, 0}, std::vector<double>{1, 1, 1});
    EXPECT_EQ(text(box), "I( " + toString(v) + " IN [0, 1])");
    const Var s = column("s", 1);
    struct Case {
        double lower, upper;
        std::string bounds;
    };
    // Bounds 1e-9 apart print as an equality at the lower bound, the same closeness that makes an
    // element fixed.
    for (const auto& c : std::vector<Case>{{2, kInf, " >= 2"},
                                            {-kInf, 4, " <= 4"},
                                            {3, 3 + 1e-9, " = 3"},
                                            {1, 2, " IN [1, 2]"}}) {
        const VarBoundIndicator f(s, std::vector<IndexedBound>{{0, c.lower, c.upper}});
        EXPECT_EQ(text(f), "I( " + toString(s) + c.bounds + ")");
    }
    // Runs of equal bounds, separated by ", ".
    const VarBoundIndicator runs(v, std::vector<double>{0, 0, 5}, std::vector<double>{1, 1, kInf});
    // Elements 0 and 1 share [0, 1] and form one run; element 2 has other bounds and starts a
    // second.
    EXPECT_EQ(text(runs), "I( " + toString(Var(v.memory(), RangeList{{0, 2}})) + " IN [0, 1]), I( " +
                              toString(Var(v.memory(), RangeList{{2, 3}})) + " >= 5)");
    VarBoundIndicator weighted(s, std::vector<IndexedBound>{{0, 2, kInf}});
    weighted.weight = 2.0;
    EXPECT_EQ(text(weighted).substr(0, 2), "2*");
}

TEST(VarBoundIndicator, OperatorsSeeLaterChangesAndCloneIsIndependent) {
    const Var x = column("x", 2);
    VarBoundIndicator f(x, std::vector<IndexedBound>{{0, 0, 1}});
    // The operator is taken before the bound changes and must still apply the new limit of 0.5, so
    // it may not hold a snapshot of the entries.
    const auto prox = f.getDVecProxFun();
    // The clone is made before the edit and has to keep the old upper bound of 1.
    auto copy = f.clone();
    f.entries[0].upper = 0.5;
    f.normalize();
    std::vector<double> y{3, 3};
    prox(1.0, y.data());
    EXPECT_EQ(y[0], 0.5);
    EXPECT_EQ(vectest::proxD(*copy, 1.0, {3, 3})[0], 1.0);
    EXPECT_EQ(f.name(), "VarBoundIndicator");
}

}  // namespace
}  // namespace var_bound_indicator_test
}  // namespace zq
