/*
 * Runs the same two groups of checks over eight functions that take a list of one-element
 * variables. A table pairs each function's name with a callable that builds it from a list, and
 * both tests loop over that table, so a new function is covered by adding one row. The first test
 * looks at what a built function holds: its sorted list without repeats, its name, weight, clone
 * and operators. The second looks at which lists the constructors refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "prox/vector/Activations.h"
#include "prox/vector/Barriers.h"
#include "prox/vector/L2DownConv.h"
#include "prox/vector/Maximum.h"
#include "util/MyException.h"
#include "VectorFunTestUtil.h"

namespace vector_fun_list_test {

using namespace zq;
using namespace vectest;

namespace {

// The functions take different constructor arguments; make hides these behind one call that needs
// only the list.
struct Maker {
    const char* name;
    // Builds the function over the given list; `given` is its length.
    std::function<std::shared_ptr<ProximalFunction>(const std::vector<Var>&)> make;
};

// Gives one coefficient per listed variable, counted before repeats are merged.
std::vector<double> ones(std::size_t n) { return std::vector<double>(n, 1.0); }

const Maker kMakers[] = {
    {"Maximum", [](const std::vector<Var>& v) { return std::make_shared<Maximum>(v); }},
    {"L2Positive", [](const std::vector<Var>& v) { return std::make_shared<L2Positive>(v); }},
    {"SoftmaxActi", [](const std::vector<Var>& v) { return std::make_shared<SoftmaxActi>(v); }},
    {"Squashing", [](const std::vector<Var>& v) { return std::make_shared<Squashing>(v); }},
    {"AffineBarrier",
     [](const std::vector<Var>& v) { return std::make_shared<AffineBarrier>(v, ones(v.size()), 1.0); }},
    {"HyperslabBarrier",
     [](const std::vector<Var>& v) { return std::make_shared<HyperslabBarrier>(v, ones(v.size()), -1.0, 1.0); }},
    {"L2BallBarrier",
     [](const std::vector<Var>& v) { return std::make_shared<L2BallBarrier>(v, ones(v.size()), 1.0); }},
    {"L2DownConv",
     [](const std::vector<Var>& v) { return std::make_shared<L2DownConv>(v, ones(v.size()), 1, ones(v.size())); }},
};

}  // namespace

TEST(VectorFunctions, NamesClonesAndSortedLists) {
    auto x = scalars("x", 3);
    Memory other("y", 1);
    Var y(other);
    for (const auto& m : kMakers) {
        SCOPED_TRACE(m.name);
        // The list is given out of order, so a function that merely kept it would fail the order
        // check below.
        auto f = m.make({y, x[2], x[0], x[1]});
        EXPECT_EQ(f->name(), m.name);
        ASSERT_EQ(f->vars.size(), 4u);
        // Ascending by Var::operator<, every given variable present.
        for (std::size_t i = 0; i + 1 < f->vars.size(); ++i) EXPECT_TRUE(f->vars[i] < f->vars[i + 1]) << i;
        for (const Var& v : {y, x[0], x[1], x[2]}) EXPECT_TRUE(f->hasVar(v)) << toString(v);
        EXPECT_EQ(std::find(f->vars.begin(), f->vars.end(), x[0]) + 1,
                  std::find(f->vars.begin(), f->vars.end(), x[1]));
        EXPECT_EQ(f->operatorElements(), 4);
        EXPECT_EQ(f->weight, 1.0);
        // A value other than the default 1, so that a clone which lost the weight would be
        // noticed.
        f->weight = 0.5;
        auto g = f->clone();
        EXPECT_NE(g.get(), f.get());
        EXPECT_EQ(g->name(), m.name);
        EXPECT_EQ(g->weight, 0.5);
        EXPECT_TRUE(g->sameAs(*f));
        EXPECT_EQ(toString(*g), toString(*f));
        std::set<ValuePtr> params;
        f->collectParams(params);
        EXPECT_TRUE(params.empty());
        // Each operator exists in both precisions.
        EXPECT_TRUE(f->getDVecFun() && f->getSVecFun() && f->getDVecProxFun() && f->getSVecProxFun());
    }
    // A repeated variable is kept once (the ball refuses it, see its own test).
    for (const auto& m : kMakers) {
        if (std::string(m.name) == "L2BallBarrier") continue;
        SCOPED_TRACE(m.name);
        // Repeated and out of order at once: x[1], x[0], x[1] must become x[0], x[1].
        auto f = m.make({x[1], x[0], x[1]});
        ASSERT_EQ(f->vars.size(), 2u);
        EXPECT_EQ(f->vars[0], x[0]);
        EXPECT_EQ(f->vars[1], x[1]);
    }
}

TEST(VectorFunctions, OnlySingleElementVariables) {
    Var vector3(Memory("v", 3));
    Var matrix(Memory("m", 4), RangeList{{0, 4}}, 2, 2);
    auto x = scalars("x", 2);
    for (const auto& m : kMakers) {
        SCOPED_TRACE(m.name);
        EXPECT_THROW(m.make({x[0], vector3}), DimConsistentException);
        EXPECT_THROW(m.make({matrix}), DimConsistentException);
        EXPECT_THROW(m.make({x[0], Var()}), DimConsistentException);
        // The counterpart: two scalars pass, so the throws above come from the offending variable
        // and not from the rest of the maker's arguments.
        EXPECT_NO_THROW(m.make({x[0], x[1]}));
    }
}

}  // namespace vector_fun_list_test
