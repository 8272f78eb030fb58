/*
 * Checks the behaviour proximal functions share whatever their formula: printing, copying, queries
 * and rewrites over the variable list, hashing, comparison, the compute record and its text form,
 * and the classification helpers. ListFun supplies a bare variable list whose value is the sum of
 * x, and HookFun lets a test choose what the classification hooks answer, so the common code is
 * exercised without a real operator behind it. BasicPFun joins in where a helper depends on a
 * separable kind. In the rewrite and classification tests the statements build on one another, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "prox/BasicPFun.h"
#include "prox/ProximalFunction.h"
#include "ProxTestUtil.h"

namespace proximal_function_test {

using namespace zq;
using proxtest::HookFun;
using proxtest::ListFun;
using proxtest::slice;

TEST(ProximalFunction, DumpWritesTheWeightOnlyWhenItIsNotOne) {
    ListFun f;
    EXPECT_EQ(toString(f), "body");
    f.weight = 2;
    EXPECT_EQ(toString(f), "2*body");
    f.weight = std::nan("");
    // NaN differs from 1, so the prefix is written. How a NaN prints depends on the platform, so
    // only the last five characters are compared.
    EXPECT_EQ(toString(f).substr(toString(f).size() - 5), "*body");
}

TEST(ProximalFunction, FreshFunctionDefaultsAndCopies) {
    ListFun f;
    EXPECT_EQ(f.weight, 1.0);
    EXPECT_EQ(f.mark, 0);
    EXPECT_EQ(f.blockOffset, 0);
    EXPECT_EQ(f.record.compute_sec_time, -1.0);
    EXPECT_EQ(f.record.mem_usage, -1.0);
    EXPECT_TRUE(f.isConvex());
    f.weight = -1;
    // A negative weight turns a convex function into a concave one, so the answer follows the sign
    // of the weight.
    EXPECT_FALSE(f.isConvex());

    Memory m("x", 4);
    f.vars = {Var(m)};
    f.mark = -1;
    f.blockOffset = 7;
    f.record.optionData.push_back({3, {0, 1}, {0}, {2.5}});
    ListFun g(f);
    EXPECT_EQ(g.mark, -1);
    EXPECT_EQ(g.blockOffset, 7);
    // The copy compares equal although its views are separate objects, so sameAs() must look at
    // what the views contain and not at their addresses.
    EXPECT_TRUE(g.sameAs(f));
    EXPECT_NE(g.vars[0].view, f.vars[0].view);  // views are cloned, never shared
}

TEST(ProximalFunction, MainVarAppendsOnlyInItsNonConstForm) {
    ListFun f;
    const ListFun& cf = f;
    // The const form returns a variable without a view and leaves the list empty. The other form
    // stores a new entry, so merely asking through a non-const reference changes the function.
    EXPECT_FALSE(cf.mainVar().hasView());
    EXPECT_TRUE(f.vars.empty());
    EXPECT_FALSE(f.mainVar().hasView());
    EXPECT_EQ(f.vars.size(), 1u);
    EXPECT_EQ(f.numElements(), 0);
    EXPECT_EQ(f.maxVarRows(), 0);
}

TEST(ProximalFunction, VariableQueries) {
    Memory x("x", 5), y("y", 3);
    ListFun f({Var(x), slice(y, 1, 3), Var()});
    // The whole of x gives 5 elements, [1, 3) of y gives 2 and the variable without a view gives
    // none. Offsets follow list order, hence 0, 5 and 7 below.
    EXPECT_EQ(f.numElements(), 7);
    EXPECT_EQ(f.maxVarRows(), 5);
    EXPECT_EQ(f.varOffset(static_cast<std::int64_t>(x.keyIndex())), 0);
    EXPECT_EQ(f.varOffset(static_cast<std::int64_t>(y.keyIndex())), 5);
    EXPECT_EQ(f.varOffset(-1), 7);  // the variable without a view
    // A result of -1 means the key is not in the list, whereas -1 as an argument selects the
    // variable without a view.
    EXPECT_EQ(f.varOffset(123456789), -1);
    EXPECT_TRUE(f.hasVar(slice(y, 1, 3)));
    EXPECT_FALSE(f.hasVar(slice(y, 0, 2)));
    EXPECT_TRUE(f.usesMemory(y));
    EXPECT_FALSE(f.usesMemory(Memory("z", 2)));
    // containsVar() accepts a part of a listed view, while hasVar() above wants the same range:
    // [0, 2) of y is refused although it overlaps the listed [1, 3).
    EXPECT_TRUE(f.containsVar(slice(x, 2, 4)));
}

TEST(ProximalFunction, DisjointnessAndWholeStorageCover) {
    Memory x("x", 5), y("y", 2);
    struct Row {
        const char* what;
        std::vector<Var> vars;
        bool disjoint, covers;
    };
    // Covering asks for more than disjointness: the slices must run through each storage from
    // start to end in list order. Swapping [0, 2) and [2, 5) keeps them disjoint but loses the
    // cover, and an empty list covers nothing.
    const Row rows[] = {
        {"empty", {}, true, false},
        {"in order", {slice(x, 0, 2), slice(x, 2, 5)}, true, true},
        {"out of order", {slice(x, 2, 5), slice(x, 0, 2)}, true, false},
        {"missing element", {slice(x, 0, 2), slice(x, 3, 5)}, true, false},
        {"same twice", {slice(x, 0, 2), slice(x, 0, 2)}, false, false},
        {"two storages each whole", {Var(x), Var(y)}, true, true},
        {"second storage partial", {Var(x), slice(y, 0, 1)}, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ListFun f(r.vars);
        EXPECT_EQ(f.varsDisjoint(), r.disjoint);
        EXPECT_EQ(f.coversWholeMemory(), r.covers);
    }
}

TEST(ProximalFunction, MergedVarsJoinRangesPerStorageInKeyOrder) {
    Memory x("x", 6), y("y", 4);
    // The ranges [0, 3) and [2, 5) of x overlap and must merge into [0, 5), with element 2 counted
    // once. y is listed first on purpose, so list order alone does not decide the result.
    ListFun f({slice(y, 2, 4), slice(x, 0, 3), slice(x, 2, 5)});
    auto merged = f.mergedVars();
    ASSERT_EQ(merged.size(), 2u);
    // The result is sorted by the ordering of the storages, so the expected first entry is worked
    // out here instead of assumed.
    EXPECT_EQ(merged[0].memory(), x < y ? x : y);
    const Var& mx = merged[0].memory() == x ? merged[0] : merged[1];
    EXPECT_EQ(mx.normalizedRanges(), (RangeList{{0, 5}}));
    EXPECT_EQ(mx.cols(), 1);
}

TEST(ProximalFunction, RewritesRebindAndSkipMissingKeys) {
    Memory x("x", 4), x2("x2", 4), y("y", 4);
    ListFun f({slice(x, 0, 2), Var(y)});
    ProximalFunction::MemoryMap mm{{x, x2}};
    // Only the storage is exchanged; the range [0, 2) carries over to x2.
    f.remapMemories(mm);
    EXPECT_EQ(f.vars[0].memory(), x2);
    EXPECT_EQ(f.vars[0].normalizedRanges(), (RangeList{{0, 2}}));
    EXPECT_EQ(f.vars[1].memory(), y);  // no entry: unchanged, no error

    ProximalFunction::VarMap vm{{Var(y), slice(x, 1, 4)}};
    f.remapVars(vm);
    EXPECT_EQ(f.vars[1], slice(x, 1, 4));

    // The first variable has lived on x2 since the remap above, so the view to replace has to be
    // named on x2; a slice of x would not match it.
    f.replaceVar(slice(x2, 0, 2), Var(y));
    EXPECT_EQ(f.vars[0], Var(y));
}

TEST(ProximalFunction, VarHashFoldsKeyFirstIndexAndShape) {
    Memory x("x", 4);
    ProximalFunction::VarHash h;
    EXPECT_EQ(h(slice(x, 1, 3)), h(slice(x, 1, 3)));
    EXPECT_NE(h(slice(x, 1, 3)), h(slice(x, 1, 4)));
    // The hash of the whole view folded by hand.
    std::uint64_t e = 0;
    // Folds the storage key, first index 0, 4 rows and 1 column in that order. Each round mixes in
    // the previous result, so changing the order or adding a field changes the hash.
    for (std::uint64_t v : {x.keyWord(), std::uint64_t(0), std::uint64_t(4), std::uint64_t(1)})
        e ^= v + 0x9e3779b9ull + (e << 6) + (e >> 2);
    EXPECT_EQ(h(Var(x)), static_cast<std::size_t>(e));
}

TEST(ProximalFunction, SameAsIgnoresWeightButNotVariables) {
    Memory x("x", 3);
    ListFun f({Var(x)}), g({Var(x)}), h({slice(x, 0, 2)});
    g.weight = 5;
    EXPECT_TRUE(f.sameAs(g));
    EXPECT_FALSE(f.sameAs(h));
    g.record.tag1 = 1;
    // The weights still differ, but that was ignored above. It is the record tag that separates
    // the two functions now.
    EXPECT_FALSE(f.sameAs(g));
}

TEST(ProximalFunction, ScalarViewsOfOneElementFunctions) {
    Memory x("x", 1);
    ListFun f({Var(x)});
    // The scalar view runs the vector operator on a single element, and the sum of one element is
    // the element itself.
    EXPECT_DOUBLE_EQ(f.getDFun()(2.5), 2.5);
    // The operator of this class is empty: the failure comes at the call.
    auto p = f.getDProxFun();
    EXPECT_THROW(p(1.0, 2.0), std::bad_function_call);
    // More than one element would overflow the view's one-element buffer.
    ListFun g({Var(Memory("y", 3))});
    EXPECT_THROW(g.getDFun(), DimConsistentException);
    // The size is refused even though this class returns an empty vector operator, so the check
    // does not depend on having a usable one.
    EXPECT_THROW(g.getSProxFun(), DimConsistentException);
}

TEST(ComputeRecord, EqualityComparesNameTagsAndOptionData) {
    ComputeRecord r;
    r.name = "f";
    r.optionData.push_back({1, {0, 2}, {0, 1}, {1.0, 2.0}});
    ComputeRecord s = r;
    s.compute_sec_time = 3;
    s.mem_usage = 4;
    s.optionData[0].matType = 9;
    // Time, memory use and matType were all changed and are still ignored; only the values entry
    // changed next breaks equality.
    EXPECT_TRUE(r == s);
    s.optionData[0].values[1] = 2.5;
    EXPECT_FALSE(r == s);
    ComputeRecord n1 = r, n2 = r;
    n1.optionData[0].values[0] = n2.optionData[0].values[0] = std::nan("");
    EXPECT_FALSE(n1 == n2);
    // Comparing the values would give false here, since NaN is unequal to itself. The result needs
    // a shortcut for comparing an object with itself.
    EXPECT_TRUE(n1 == n1);  // the same object
}

TEST(ComputeRecord, TextFormRoundTrips) {
    ComputeRecord r;
    r.name = "term";
    r.compute_sec_time = 1.5;
    r.optionData.push_back({3, {}, {}, {}});
    // Compressed columns: the first list holds the column bounds, so column 0 owns entry 0 and
    // column 1 owns entries 1 and 2. Three bounds therefore print as col:2. The empty block before
    // it takes the short form "3, 0, 0".
    r.optionData.push_back({2, {0, 1, 3}, {0, 0, 1}, {1.5, -2, 4}});
    std::ostringstream os;
    r.write(os);
    EXPECT_EQ(os.str(),
              "name: term\ncompute_sec_time: 1.5\nmem_usage: -1\n---------------------\n"
              "Option Data Num: 2\n{ \n3, 0, 0\n}\n{ \n"
              "mat_type:2, col:2, nnz:3, nnx:3\n0, 1, 3\n0, 0, 1\n1.5, -2, 4\n}\n"
              "---------------------\n");
    ComputeRecord back;
    std::istringstream is(os.str());
    back.read(is);
    EXPECT_TRUE(back == r);
    // Equality skips matType and the time, so both have to be checked separately to show that they
    // survive the round trip.
    EXPECT_EQ(back.optionData[0].matType, 3);
    EXPECT_EQ(back.compute_sec_time, 1.5);
}

TEST(ComputeRecord, ReaderRefusesCountsTheListsDoNotHold) {
    const char* text =
        "name: t\ncompute_sec_time: 0\nmem_usage: 0\n---------------------\n"
        "Option Data Num: 1\n{ \nmat_type:1, col:1000000000, nnz:1, nnx:1\n0, 1\n0\n1\n}\n"
        "---------------------\n";
    ComputeRecord r;
    // Placed here so that the last check shows a failed read also drops the entries held before
    // it.
    r.optionData.push_back({});
    std::istringstream is(text);
    // A count of 1000000000 columns would need one more bound than that, but the list holds two.
    // The reader must throw instead of trusting the count.
    EXPECT_THROW(r.read(is), std::invalid_argument);
    EXPECT_TRUE(r.optionData.empty());
}

TEST(Classification, HooksAndSeparableFunctions) {
    Memory x("x", 2);
    auto quad = std::make_shared<HookFun>();
    quad->cls = ProxClass::Quadratic;
    auto psd = std::make_shared<HookFun>();
    psd->cls = ProxClass::SemidefiniteProjection;
    psd->positive = true;
    auto nsd = std::make_shared<HookFun>();
    nsd->cls = ProxClass::SemidefiniteProjection;
    auto logdet = std::make_shared<HookFun>();
    logdet->cls = ProxClass::LogDetFamily;
    auto bound = std::make_shared<HookFun>();
    bound->cls = ProxClass::VarBoundIndicator;
    auto plane = std::make_shared<HookFun>();
    plane->cls = ProxClass::HyperPlaneIndicator;
    auto generic = std::make_shared<ListFun>();

    EXPECT_TRUE(isQuadraticFunction(quad));
    EXPECT_FALSE(isQuadraticFunction(generic));
    EXPECT_FALSE(isQuadraticFunction(ProxFunPtr()));
    EXPECT_TRUE(isPSDProjection(psd.get()) && !isNSDProjection(psd.get()));
    EXPECT_TRUE(isNSDProjection(nsd.get()) && !isPSDProjection(nsd.get()));
    // Projecting onto the negative cone does not make domainImpliesNSD() true, while the positive
    // cone and the log-det family both satisfy domainImpliesPSD().
    EXPECT_FALSE(domainImpliesNSD(nsd.get()));
    EXPECT_TRUE(domainImpliesPSD(psd.get()) && domainImpliesPSD(logdet.get()));
    EXPECT_FALSE(domainImpliesPSD(nsd.get()));
    EXPECT_TRUE(isSymmetricMatrixFunction(nsd.get()) && isSpectralDomainFunction(logdet.get()));
    EXPECT_FALSE(isSymmetricMatrixFunction(generic.get()));
    EXPECT_FALSE(restrictsDomain(bound.get()));
    // A bound indicator restricts the domain only once it reports a finite bound, yet it counts as
    // an indicator either way.
    bound->bounded = true;
    EXPECT_TRUE(restrictsDomain(bound.get()) && restrictsDomain(logdet.get()));
    EXPECT_TRUE(isIndicatorFunction(bound.get()) && isIndicatorFunction(plane.get()));
    EXPECT_FALSE(isIndicatorFunction(generic.get()) || isIndicatorFunction(nullptr));

    auto box = std::make_shared<BasicPFun>(PFUN_IND_BOX01, Var(x));
    auto absf = std::make_shared<BasicPFun>(PFUN_ABS, Var(x));
    EXPECT_TRUE(isIndicatorFunction(box.get()));
    EXPECT_FALSE(isIndicatorFunction(absf.get()));
    EXPECT_TRUE(isBatchScalar(absf));
    EXPECT_FALSE(isBatchScalar(quad));
}

TEST(Classification, QuadraticTestSeesThroughNestedWrappers) {
    Memory x("x", 2);
    auto square = std::make_shared<BasicPFun>(PFUN_SQUARE, Var(x));
    auto w1 = std::make_shared<HookFun>();
    w1->inner = square;
    auto w2 = std::make_shared<HookFun>();
    w2->inner = w1;
    // The test has to follow w2 to w1 to the square, since neither wrapper reports a quadratic
    // class itself.
    EXPECT_TRUE(isQuadraticFunction(w2));
    // A wrapper is not separable whatever it wraps.
    EXPECT_FALSE(isBatchScalar(w2));
    // Swapping the innermost function changes the answer for w2, so the result must be worked out
    // anew on each query.
    w1->inner = std::make_shared<BasicPFun>(PFUN_ABS, Var(x));
    EXPECT_FALSE(isQuadraticFunction(w2));
}

TEST(Classification, VariableUseAcrossFunctions) {
    Memory x("x", 3), y("y", 2);
    Var vx(x);
    auto sep = std::make_shared<BasicPFun>(PFUN_ABS, vx);
    auto quad = std::make_shared<BasicPFun>(PFUN_SQUARE, vx);
    auto pair = std::make_shared<ListFun>(std::vector<Var>{vx, Var(y)});
    auto other = std::make_shared<ListFun>(std::vector<Var>{Var(y)});
    auto nonsep = std::make_shared<ListFun>(std::vector<Var>{vx});

    EXPECT_TRUE(functionsUseVarSeparably({}, vx));
    EXPECT_TRUE(functionsUseVarSeparably({sep, other}, vx));
    // A function that does not touch vx, such as other, is ignored. The pair does use vx and is
    // not separable, which is enough to fail the whole list; nonsep fails likewise although vx is
    // its only variable.
    EXPECT_FALSE(functionsUseVarSeparably({sep, pair}, vx));
    EXPECT_FALSE(functionsUseVarSeparably({nonsep}, vx));
    EXPECT_TRUE(functionsUseVarQuadratically({quad, other}, vx));
    EXPECT_FALSE(functionsUseVarQuadratically({quad, sep}, vx));

    Memory s("s", 1);
    auto lin = std::make_shared<BasicPFun>(PFUN_IDENTITY, Var(s));
    EXPECT_TRUE(isLinearScalarTermOn(lin.get(), {Var(s)}));
    EXPECT_FALSE(isLinearScalarTermOn(lin.get(), {vx}));
    EXPECT_FALSE(isLinearScalarTermOn(sep.get(), {vx}));

    auto scaled = scaleWeight(ProxFunPtr(sep), 3.0);
    // scaleWeight() changes the function in place and returns the same object, so other holders of
    // the pointer see the new weight, 1 * 3 = 3.
    EXPECT_EQ(scaled.get(), sep.get());
    EXPECT_EQ(sep->weight, 3.0);
}

}  // namespace proximal_function_test
