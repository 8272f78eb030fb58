/*
 * Checks index arithmetic on tensor shapes: strides, the way between a multi-index and a linear
 * index, element counts, the matrix view of a tensor, and the result shapes of joins, broadcasts
 * and products. Refused or overflowing input is expected to give 0, a (0, 0) pair or an empty
 * list, not an exception. The random round trip uses a fixed seed, so each run sees the same
 * shapes.
 */
#include "expr/TensorShape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace zq {
namespace tensor_shape_test {
namespace {

using Dims = std::vector<int>;
using U = std::vector<std::uint64_t>;

TEST(TensorShapeTest, StridesAndLinearIndices) {
    EXPECT_EQ(shapeStrides({2, 3, 4}), (U{12, 4, 1}));
    EXPECT_EQ(shapeStrides({5}), (U{1}));
    // A size of 0 clears the strides before it, while those after it keep their values.
    EXPECT_EQ(shapeStrides({3, 0, 4}), (U{0, 4, 1}));
    // 2^16 * 2^48 overflows 64 bits: that stride is 0 (and so every one before it).
    EXPECT_EQ(shapeStrides({2, 65536, 65536, 65536, 65536}), (U{0, 1ull << 48, 1ull << 32, 65536, 1}));
    EXPECT_EQ(shapeStrides({3, 2, 65536, 65536, 65536, 65536}), (U{0, 0, 1ull << 48, 1ull << 32, 65536, 1}));

    EXPECT_EQ(linearIndex({2, 3, 4}, {1, 2, 3}), 23u);
    // One negative entry makes the whole result 0, not just its own term.
    EXPECT_EQ(linearIndex({2, 3, 4}, {1, -2, 3}), 0u);
    // A shorter index is matched from the front, so the 1 is multiplied by the first stride, 12.
    EXPECT_EQ(linearIndex({2, 3, 4}, {1}), 12u);
    EXPECT_EQ(linearIndex({2, 3, 4}, {}), 0u);
    EXPECT_EQ(linearIndex({2, 3, 4}, {1, 2, 3, 0}), 0u);  // longer than the shape
    // index * stride overflowing 64 bits is caught, not wrapped.
    EXPECT_EQ(linearIndex({8, 65536, 65536, 65536, 1}, {2147483647, 0, 0, 0, 0}), 0u);
    // The first stride is 65536 * 65536 * 65536 = 2^48, which still fits. Multiplied by 2147483647
    // in the case above it does not.
    EXPECT_EQ(linearIndex({8, 65536, 65536, 65536, 1}, {1, 0, 0, 0, 0}), 281474976710656ull);

    EXPECT_EQ(multiIndexOf({2, 3, 4}, 23), (Dims{1, 2, 3}));
    EXPECT_EQ(multiIndexOf({2, 3, 4}, 0), (Dims{0, 0, 0}));

    // linearIndex and multiIndexOf invert each other on random shapes.
    std::mt19937 rng(7);
    for (int t = 0; t < 50; ++t) {
        // One to four axes of size 1 to 5 give at most 625 entries, so every index can be walked
        // and the cast to int below loses nothing.
        Dims shape(1 + rng() % 4);
        for (int& s : shape) s = 1 + static_cast<int>(rng() % 5);
        std::uint64_t n = shapeElementCount(shape);
        for (std::uint64_t k = 0; k < n; ++k) {
            Dims idx = multiIndexOf(shape, static_cast<int>(k));
            ASSERT_EQ(linearIndex(shape, idx), k);
        }
    }
}

TEST(TensorShapeTest, OdometerAndCounts) {
    Dims limits{2, 3}, idx{0, 0};
    std::vector<Dims> seen;
    // The last axis moves fastest and carries to the left. The first axis is not wrapped, so {1,
    // 2} steps to {2, 0}, and that ends the loop.
    while (idx[0] < limits[0]) {
        seen.push_back(idx);
        nextMultiIndex(limits, idx);
    }
    EXPECT_EQ(seen, (std::vector<Dims>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
    EXPECT_EQ(idx, (Dims{2, 0}));

    // An empty shape is a scalar with one element, while a size of 0 or below gives 0.
    EXPECT_EQ(shapeElementCount({}), 1u);
    EXPECT_EQ(shapeElementCount({2, 0}), 0u);
    EXPECT_EQ(shapeElementCount({2, -1}), 0u);
    EXPECT_EQ(shapeElementCount({65536, 65536, 65536, 65536}), 0u);
    // 2^48 * 2^15 = 2^63 still fits in 64 unsigned bits, while 2^64 in the line above gives 0.
    EXPECT_EQ(shapeElementCount({65536, 65536, 65536, 32768}), 1ull << 63);
}

TEST(TensorShapeTest, MatrixView) {
    EXPECT_EQ(matrixPosition({3, 4}, {1, 2}), std::make_pair(1, 2));
    // With three axes the tensor becomes one column in which the first axis moves fastest: 1 + 2 *
    // 2 + 0 * 6 = 5. This is not the order of linearIndex, which gives 20 for the same index, so
    // the two numbers must not be mixed.
    EXPECT_EQ(matrixPosition({2, 3, 4}, {1, 2, 0}), std::make_pair(5, 0));
    EXPECT_EQ(matrixPosition({2, 3, 4}, {1, 2, 3}), std::make_pair(23, 0));
    EXPECT_EQ(matrixPosition({}, {}), std::make_pair(0, 0));
    EXPECT_EQ(matrixPosition({5}, {4}), std::make_pair(4, 0));
    EXPECT_EQ(matrixPosition({2, 3, 4}, {1, -1, 0}), std::make_pair(0, 0));
    EXPECT_EQ(matrixPosition({2, 0, 4}, {1, 0, 0}), std::make_pair(0, 0));
    // Past 2^31 - 1, and a multiplier past 64 bits: (0, 0).
    EXPECT_EQ(matrixPosition({65536, 65536, 2}, {0, 0, 1}), std::make_pair(0, 0));
    // The index on the last axis is 0, but its multiplier 2^64 alone is enough to refuse the
    // position.
    EXPECT_EQ(matrixPosition({65536, 65536, 65536, 65536, 2}, {1, 0, 0, 0, 0}), std::make_pair(0, 0));

    EXPECT_EQ(leadingMultiIndexOfPosition({3, 4}, 1, 2), (Dims{1, 2}));
    // The way back divides from the first axis: 5 % 2 is 1, then 2 % 3 is 2, and 0 remains for the
    // last axis.
    EXPECT_EQ(leadingMultiIndexOfPosition({2, 3, 4}, 5, 0), (Dims{1, 2, 0}));
    EXPECT_EQ(matrixShapeOfDims({5}), std::make_pair(5, 1));
    EXPECT_EQ(matrixShapeOfDims({2, 3}), std::make_pair(2, 3));
    EXPECT_EQ(matrixShapeOfDims({2, 3, 4}), std::make_pair(24, 1));
    // The 2^33 entries do not fit in an int, so the row count becomes 0 while the column count
    // stays 1.
    EXPECT_EQ(matrixShapeOfDims({65536, 65536, 2}), std::make_pair(0, 1));
    EXPECT_TRUE(isTensorShape({1, 2, 3}));
    EXPECT_FALSE(isTensorShape({1, 2}));
    EXPECT_TRUE(isScalarShape({}));
    // A single axis of size 1 still counts as a scalar, two such axes do not.
    EXPECT_TRUE(isScalarShape({1}));
    EXPECT_FALSE(isScalarShape({1, 1}));
}

TEST(TensorShapeTest, ShapeRules) {
    // The results are computed while the table is built, before a trace is set, so an exception
    // from a shape rule would not carry the name of its row.
    struct Row {
        const char* name;
        Dims got, want;
    };
    // Joining on axis -1 means the last one and adds 3 + 5 = 8, while axis 0 is refused because 3
    // and 5 differ. With promotion, two vectors of length 5 are read as a column and a row and
    // give {5, 5}. Two matrices of 3 by 1 have an inner product of shape {1}, and plain vectors
    // are refused there.
    const std::vector<Row> table = {
        {"concat -1", concatShape({{2, 3}, {2, 5}}, -1), {2, 8}},
        {"concat 0 mismatch", concatShape({{2, 3}, {2, 5}}, 0), {}},
        {"concat 0", concatShape({{2, 3}, {4, 3}, {1, 3}}, 0), {7, 3}},
        {"concat rank differs", concatShape({{2, 3}, {2, 3, 1}}, 0), {}},
        {"concat axis out", concatShape({{2, 3}}, 2), {}},
        {"concat empty", concatShape({}, 0), {}},
        {"bcast 3x1 1x4", broadcastTwoShapes({3, 1}, {1, 4}, false), {3, 4}},
        {"bcast mismatch", broadcastTwoShapes({2, 3}, {3, 2}, false), {}},
        {"bcast (1)", broadcastTwoShapes({1}, {7, 5}, false), {7, 5}},
        {"bcast promote", broadcastTwoShapes({5}, {5}, true), {5, 5}},
        {"bcast no promote", broadcastTwoShapes({5}, {5}, false), {5}},
        {"bcast empty", broadcastTwoShapes({}, {3}, false), {}},
        {"bcast rank pad", broadcastTwoShapes({4, 1, 3}, {2, 1}, false), {4, 2, 3}},
        {"batch", broadcastBatchShape({2, 1}, {1, 6}), {2, 6}},
        {"matmul", matmulResultShape({2, 3}, {3, 4}), {2, 4}},
        {"matmul mismatch", matmulResultShape({2, 3}, {4, 3}), {}},
        {"matmul rank 3", matmulResultShape({5, 2, 3}, {3, 4}), {}},
        {"inner", innerProductShape({3, 1}, {3, 1}), {1}},
        {"inner vectors", innerProductShape({3}, {3}), {}},
        {"inner differ", innerProductShape({3, 2}, {2, 3}), {}},
        {"triple vectors", tripleProductShape({3}, {3, 4}, {4}), {1}},
        {"triple matrices", tripleProductShape({2, 3}, {3, 4}, {4, 5}), {2, 5}},
        {"triple mismatch", tripleProductShape({2, 3}, {4, 4}, {4, 5}), {}},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.got, r.want);
    }
    EXPECT_TRUE(isProductShape({3}, {3, 4}, {4}));
    EXPECT_FALSE(isProductShape({3}, {4, 3}, {4}));
    EXPECT_TRUE(isProductShape({1, 3}, {3, 4}, {4, 1}));
    // Both outer operands must be of the same form, two vectors or a row and a column. The mixed
    // pair is refused although all the lengths fit.
    EXPECT_FALSE(isProductShape({3}, {3, 4}, {4, 1}));
    EXPECT_FALSE(isProductShape({}, {3, 4}, {4}));
}

}  // namespace
}  // namespace tensor_shape_test
}  // namespace zq
