// Auxiliary variable layouts: naming from the id counter, stacking, positions
// in layouts, and the round trip of values through a merged layout.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "expr/Value.h"
#include "util/MyException.h"
#include "vars/AuxLayout.h"

namespace zq {
namespace aux_layout_test {
namespace {

// Reads the id the next Value will take without using it up, so a test can predict the name of the
// Memory it is about to create.
std::int64_t nextId() { return IdAbleMixin<Value>::peekNextId(); }

// Ranges are half-open: x23 shows elements 0 to 5 of m1 as 2 by 3, y41 elements 10 to 13 of m2 as
// 4 by 1. The Memories must be declared before the Vars, since members are built in that order.
class Layouts : public ::testing::Test {
protected:
    Memory m1{"u", 20};
    Memory m2{"w", 20};  // created after m1: the larger key
    Var x23{m1, {{0, 6}}, 2, 3};
    Var y41{m2, {{10, 14}}, 4, 1};
};

TEST_F(Layouts, AuxiliaryMemoryIsNamedAfterTheCounter) {
    const std::int64_t n = nextId();
    const Memory aux = makeAuxMemory({x23, y41});
    // The name carries the id plus one: a Memory with id 7 is called aux_x8.
    EXPECT_EQ(aux.name(), "aux_x" + std::to_string(n + 1));
    EXPECT_EQ(aux.id, n);
    EXPECT_EQ(aux.size, 10);
    EXPECT_EQ(aux.kind(), 6u);
    EXPECT_EQ(makeAuxMemory({x23.getAt(0, 0)}).kind(), 5u);  // one element
    EXPECT_EQ(makeAuxMemory({Var(), y41}).size, 4);          // no view counts 0

    // Read again because the Memories made above have moved the counter on.
    const std::int64_t s = nextId();
    const StackedVars stacked = stackVars({x23, y41});
    EXPECT_EQ(stacked.aux.name(), "aux_x" + std::to_string(s + 1));
    ASSERT_EQ(stacked.views.size(), 2u);
    // Each view becomes a column, placed end to end: the 2 by 3 x23 turns into 6 by 1 at 0 to 6,
    // and y41 follows at 6 to 10.
    EXPECT_EQ(stacked.views[0].normalizedRanges(), (RangeList{{0, 6}}));
    EXPECT_EQ(stacked.views[0].rows(), 6);
    EXPECT_EQ(stacked.views[0].cols(), 1);
    EXPECT_EQ(stacked.views[1].normalizedRanges(), (RangeList{{6, 10}}));
    EXPECT_EQ(stacked.views[1].rows(), 4);
    EXPECT_EQ(stacked.views[1].memory(), stacked.aux);
}

TEST_F(Layouts, OverlapPositions) {
    const Var A(m1, RangeList{{0, 4}});
    const Var B(m2, RangeList{{10, 12}});
    const Var C(m1, RangeList{{4, 8}});
    const Var x(m1, RangeList{{3, 6}});
    // Positions count through the Vars laid end to end: A takes 0 to 3, B 4 and 5, C 6 to 9.
    // Element 3 of x lies in A at 3; elements 4 and 5 open C, at 6 and 7.
    EXPECT_EQ(overlapPositions({A, B, C}, x), (RangeList{{3, 4}, {6, 8}}));
    EXPECT_EQ(overlapPositions(C, Var(m1, RangeList{{5, 7}})), (RangeList{{1, 3}}));
    // The first Var holding an element decides.
    EXPECT_EQ(overlapPositions({A, Var(m1, RangeList{{2, 6}})}, x), (RangeList{{3, 4}, {6, 8}}));
    // Elements 4 and 5 lie in neither Var, and a partial match is an error rather than a shorter
    // result.
    EXPECT_THROW(overlapPositions({A, B}, x), OUT_BOUNDARY_Exception);
}

TEST_F(Layouts, PositionsInLayout) {
    // Positions run through the blocks and ranges as listed: m2 takes 0 and 1, then m1's 6 to 7
    // take 2 and 3, its 0 to 2 take 4 to 6, and its 3 takes 7.
    const VarLayout layout = {{m2, {{10, 12}}}, {m1, {{6, 8}, {0, 3}}}, {m1, {{3, 4}}}};
    // The answer follows the order of the asked view: elements 1 and 2 are at 5 and 6, element 7
    // at 3, so the later range has the smaller position.
    EXPECT_EQ(Var::positionsInLayout(layout, Var(m1, RangeList{{1, 3}, {7, 8}})), (RangeList{{5, 7}, {3, 4}}));
    EXPECT_EQ(Var::positionsInLayout(layout, Var(m2, RangeList{{11, 12}})), (RangeList{{1, 2}}));
    // A Memory the layout does not hold gives an empty list, where overlapPositions throws for
    // elements it cannot place.
    EXPECT_TRUE(Var::positionsInLayout(layout, Var(Memory("z", 3))).empty());
    EXPECT_TRUE(Var::positionsInLayout({}, x23).empty());
}

TEST_F(Layouts, MakeAuxLayoutPairsEveryBlock) {
    const VarLayout layout = {{m1, {{5, 8}, {0, 2}}}, {m2, {{3, 4}}}};
    const AuxMapping mapping = makeAuxLayout(layout);
    EXPECT_EQ(mapping.aux.size, 6);
    ASSERT_EQ(mapping.pairs.size(), 2u);
    // The source side keeps its ranges in the given order, unsorted, while the auxiliary side is
    // one run: five elements at 0 to 5, then m2's single one at 5 to 6.
    EXPECT_EQ(mapping.pairs[0].first.normalizedRanges(), (RangeList{{5, 8}, {0, 2}}));
    EXPECT_EQ(mapping.pairs[0].first.rows(), 5);
    EXPECT_EQ(mapping.pairs[0].second.normalizedRanges(), (RangeList{{0, 5}}));
    EXPECT_EQ(mapping.pairs[1].second.normalizedRanges(), (RangeList{{5, 6}}));
    EXPECT_EQ(mapping.pairs[1].second.memory(), mapping.aux);
}

TEST_F(Layouts, BuildAuxLayoutMergesPerMemoryInKeyOrder) {
    // Given in the other order: blocks still follow the Memories' keys.
    const AuxLayout layout =
        buildAuxLayout({Var(m2, RangeList{{2, 3}}), Var(m1, RangeList{{5, 8}}), Var(m1, RangeList{{0, 6}})});
    EXPECT_EQ(layout.aux.size, 9);
    ASSERT_EQ(layout.blocks.size(), 2u);
    // 5 to 8 and 0 to 6 share element 5 and merge into 0 to 8, so shared elements get one
    // auxiliary place: 8 for m1 plus 1 for m2 makes 9.
    EXPECT_EQ(layout.blocks.at(m1).ranges, (RangeList{{0, 8}}));
    EXPECT_EQ(layout.blocks.at(m1).auxRanges, (RangeList{{0, 8}}));
    EXPECT_EQ(layout.blocks.at(m2).ranges, (RangeList{{2, 3}}));
    EXPECT_EQ(layout.blocks.at(m2).auxRanges, (RangeList{{8, 9}}));

    const Var a = layout.toAuxVar(Var(m1, {{6, 8}}, 2, 1));
    EXPECT_EQ(a.memory(), layout.aux);
    EXPECT_EQ(a.normalizedRanges(), (RangeList{{6, 8}}));
    EXPECT_EQ(a.rows(), 2);
    // Only the blocks are merged and sorted; a view keeps its own order, so these two neighbouring
    // ranges are not joined into 0 to 2.
    EXPECT_EQ(layout.toAuxVar(Var(m1, RangeList{{1, 2}, {0, 1}})).normalizedRanges(),
              (RangeList{{1, 2}, {0, 1}}));
    EXPECT_EQ(layout.toAuxVar(Var(m2, {{2, 3}}, 1, 1)).normalizedRanges(), (RangeList{{8, 9}}));
    // The two failures differ: a Memory without a block gives out_of_range, while element 8 of the
    // known m1, just past its block, gives OUT_BOUNDARY_Exception. For both, covers answers false
    // without throwing, so it can be asked first.
    EXPECT_THROW(layout.toAuxVar(Var(Memory("z", 4))), std::out_of_range);
    EXPECT_THROW(layout.toAuxVar(Var(m1, RangeList{{7, 9}})), OUT_BOUNDARY_Exception);

    EXPECT_TRUE(layout.covers(Var(m1, RangeList{{7, 8}, {0, 3}})));
    EXPECT_FALSE(layout.covers(Var(m1, RangeList{{7, 9}})));
    EXPECT_FALSE(layout.covers(Var(Memory("z", 4))));

    const AuxLayout none = buildAuxLayout({});
    EXPECT_EQ(none.aux.size, 0);
    EXPECT_TRUE(none.blocks.empty());
    // A Var without a view is refused here, although makeAuxMemory counts it as 0 elements.
    EXPECT_THROW(buildAuxLayout({Var()}), std::invalid_argument);
}

// Values solved on the auxiliary variable and copied back block by block read
// the same through every source Var and its auxiliary view.
TEST(AuxLayoutRoundTrip, ValuesComeBackThroughTheBlocks) {
    // The fixed seed repeats the same 300 rounds on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(99);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const Memory mems[2] = {Memory("r", 16), Memory("s", 16)};
    for (int round = 0; round < 300; ++round) {
        std::vector<Var> vars;
        for (int n = pick(1, 4); n > 0; --n) {
            RangeList list;
            for (int k = pick(1, 3); k > 0; --k) {
                // A start of at most 13 plus a length of at most 3 stays within the 16 elements.
                // Ranges may overlap or repeat, within a Var and between Vars, which puts the
                // merging to work.
                const int s = pick(0, 13);
                list.emplace_back(s, s + pick(1, 3));
            }
            vars.emplace_back(mems[pick(0, 1)], list);
        }
        const AuxLayout layout = buildAuxLayout(vars);
        std::vector<double> aux(static_cast<std::size_t>(layout.aux.size));
        // Every auxiliary element gets its own value, so a swapped or shifted one shows; the -1
        // below marks source elements that nothing was copied to.
        for (std::size_t k = 0; k < aux.size(); ++k) aux[k] = 100.0 + static_cast<double>(k);
        std::vector<double> data[2] = {std::vector<double>(16, -1.0), std::vector<double>(16, -1.0)};
        for (int m = 0; m < 2; ++m) {
            auto it = layout.blocks.find(mems[m]);
            // The random Vars may all lie on one Memory, and the other then has no block.
            if (it == layout.blocks.end()) continue;
            // destination[index of ranges at p] = aux[auxRanges at p]
            gatherThroughRanges(data[m].data(), data[m].size(), it->second.ranges, aux.data(), aux.size(),
                                it->second.auxRanges);
        }
        for (const auto& v : vars) {
            SCOPED_TRACE(toString(v));
            ASSERT_TRUE(layout.covers(v));
            const Var a = layout.toAuxVar(v);
            EXPECT_EQ(a.rows(), v.rows());
            const int m = v.memory() == mems[0] ? 0 : 1;
            // Compares element by element in view order, so it catches a wrong order inside a view
            // as well as a wrong offset.
            EXPECT_EQ(v.values(data[m].data(), data[m].size()), a.values(aux.data(), aux.size()));
        }
    }
}

}  // namespace
}  // namespace aux_layout_test
}  // namespace zq

namespace zq {
namespace aux_layout_test {
namespace {

// A transposed or vectorised view reads its elements in another order than its
// storage ranges; its auxiliary view must read the same values in the same order.
TEST(AuxLayoutViews, TransposedAndVectorViewsKeepTheirElementOrder) {
    const Memory m("t", 6);
    Var base(m, RangeList{{0, 6}}, 2, 3);
    Var transposed = base;
    transposed.view->transpose();
    Var rowVector = base;
    rowVector.view->vecMode = MemSet::kRowVector;
    // Built from the plain view alone; the other two use the same six elements and must be served
    // by the same block.
    const AuxLayout layout = buildAuxLayout({base});
    std::vector<double> aux(static_cast<std::size_t>(layout.aux.size));
    for (std::size_t k = 0; k < aux.size(); ++k) aux[k] = 10.0 + static_cast<double>(k);
    std::vector<double> data(6, -1.0);
    const AuxBlock& block = layout.blocks.at(m);
    gatherThroughRanges(data.data(), data.size(), block.ranges, aux.data(), aux.size(), block.auxRanges);
    for (const Var& v : {base, transposed, rowVector}) {
        SCOPED_TRACE(toString(v));
        const Var a = layout.toAuxVar(v);
        // Rows and columns are compared as well, because a row vector and a column could hold the
        // same values in the same order.
        EXPECT_EQ(a.rows(), v.rows());
        EXPECT_EQ(a.cols(), v.cols());
        EXPECT_EQ(a.values(aux.data(), aux.size()), v.values(data.data(), data.size()));
    }
}

}  // namespace
}  // namespace aux_layout_test
}  // namespace zq
