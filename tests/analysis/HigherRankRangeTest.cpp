// Interval evaluation over tensors of rank 3: ranges follow the storage of
// stacked matrices (blocks one after the other, column-major inside), and
// shapes the walk cannot line up give the unbounded range instead of a throw.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "expr/StorageOrder.h"
#include "vars/FunctionNames.h"
#include "matrix/ValueRange.h"

namespace zq::analysistest {
namespace higher_rank_range_test {
namespace {

class HigherRankRangeTest : public AnalysisFixture {
protected:
    ASTProblem p;
    void SetUp() override {
        AnalysisFixture::SetUp();
        p.manager = mgr.get();
    }
    // A 2x2x2 variable whose storage position k lies in [k, k].
    ENode* numberedCube() {
        ENode* n = var("X", {2, 2, 2});
        const Memory& m = n->var()->memory();
        for (int k = 0; k < 8; ++k) {
            p.setLowerBound(m, k, k);
            p.setUpperBound(m, k, k);
        }
        return n;
    }
    static SliceRange pick(std::vector<int> at) {  // -1: the whole axis
        SliceRange s;
        for (int a : at) a < 0 ? s.push(0, 2, 1, 1) : s.push(a, -1, 1, 1);
        return s;
    }
    static std::vector<double> points(const ValueRange& r) {
        RangeMatrices m = r.boundsMatrices();
        std::vector<double> out;
        for (Eigen::Index i = 0; i < m.lower.rows(); ++i)
            for (Eigen::Index j = 0; j < m.lower.cols(); ++j) {
                EXPECT_EQ(m.lower(i, j), m.upper(i, j)) << "entry " << i << ", " << j;
                out.push_back(m.lower(i, j));
            }
        return out;  // row by row
    }
};

TEST_F(HigherRankRangeTest, StorageOrderOfStackedMatrices) {
    // Row-major and first-axis-fastest positions of the storage entries.
    EXPECT_EQ(storageToRowMajor({2, 2, 2}), (std::vector<std::size_t>{0, 2, 1, 3, 4, 6, 5, 7}));
    EXPECT_EQ(storageToRowMajor({2, 3}), (std::vector<std::size_t>{0, 3, 1, 4, 2, 5}));
    EXPECT_EQ(storageToFirstAxisFastest({2, 2, 2}), (std::vector<std::size_t>{0, 2, 4, 6, 1, 3, 5, 7}));
    EXPECT_EQ(storageToFirstAxisFastest({3, 1, 2}), (std::vector<std::size_t>{0, 3, 1, 4, 2, 5}));
}

TEST_F(HigherRankRangeTest, SlicesOfAStackReadTheirOwnEntries) {
    ENode* x = numberedCube();
    // X[1] is the second block: storage 4 + j + 2l at (j, l).
    EXPECT_EQ(points(p.rangeOf(index(x, pick({1, -1, -1})))), (std::vector<double>{4, 6, 5, 7}));
    // X[:, 1, :] at (i, l): storage 4i + 1 + 2l.
    EXPECT_EQ(points(p.rangeOf(index(x, pick({-1, 1, -1})))), (std::vector<double>{1, 3, 5, 7}));
    // A constant cube's block reads its row-major values.
    ENode* d = dense({1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2});
    EXPECT_EQ(points(p.rangeOf(index(d, pick({1, -1, -1})))), (std::vector<double>{5, 6, 7, 8}));
    // Entry by entry, X - D pairs equal positions: sum = sum(0..7) - sum(1..8).
    ValueRange s = p.rangeOf(mgr->newSumOfElements(op(Subtract, {x, d})));
    EXPECT_TRUE(s.isConstant(-8.0));
    // D .* X weights each storage entry with its own value: sum over blocks
    // of 1*0 + 2*2 + 3*1 + 4*3 and 5*4 + 6*6 + 7*5 + 8*7.
    EXPECT_TRUE(p.rangeOf(mgr->newSumOfElements(op(ElemProduct, {d, x}))).isConstant(19.0 + 147.0));
}

TEST_F(HigherRankRangeTest, UndecidedShapesGiveTheUnboundedRange) {
    ENode* x = numberedCube();
    ENode* m = dense({1, 2, 3, 4}, {2, 2});
    const std::vector<ENode*> nodes = {
        op(Add, {x, m}),                         // a matrix broadcast over the blocks
        op(MatProduct, {m, x}),                  // a product per block
        op(Transpose, {x}),                      // an axis permutation
        op(Reshape, {x, shapeLit({4, 2})}),      // a reshape out of rank 3
        fun(USER_TRACE, {x}),                    // a matrix function per block
    };
    for (ENode* n : nodes) {
        ValueRange r;
        EXPECT_NO_THROW(r = p.rangeOf(n)) << treeText(n);
        EXPECT_TRUE(r.isValid() && !r.isEmpty()) << treeText(n);
        EXPECT_FALSE(r.isConstant(0.0)) << treeText(n);
    }
    // An entrywise function keeps the entries' ranges.
    EXPECT_TRUE(p.rangeOf(mgr->newSumOfElements(fun(USER_SQUARE, {x}))).isConstant(140.0));
}

}  // namespace
}  // namespace higher_rank_range_test
}  // namespace zq::analysistest
