/*
 * Checks the rows-by-columns shape type and the free functions that work on lists of dimensions,
 * from comparisons and setters through broadcasting and matrix products to strides, axes and
 * reductions. Three of the tests hold their cases in tables of local rows, and a loop runs each
 * row under a scoped trace that says which case failed. Expected exceptions in the table go
 * through one helper that compares the type and the recorded source position, so an edit that
 * moves a throwing line in MatrixShape.h or MatrixShape.cpp must be followed here.
 */
#include "expr/MatrixShape.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "util/MyException.h"
#include "support/ExpectThrow.h"

namespace zq {
namespace matrix_shape_test {
namespace {

using Dims = std::vector<int>;

// Runs `f` and expects an exception of type E recorded at (file, line) with
// the empty message of the shape exceptions.
template <class E>
void expectThrowAt(const std::function<void()>& f, const std::string& file, int line) {
    support::expectThrowWithoutMessageAt<E>(f, file, line, 1);
}

TEST(MatrixShapeTest, ConstructionSettersPrintAndOrder) {
    // A list is cut or padded to two counts: missing entries become 1 and entries after the second
    // are dropped, so {5} is a 5 by 1 column and {2, 3, 4} is 2 by 3.
    EXPECT_EQ(MatrixShape(Dims{}), MatrixShape(1, 1));
    EXPECT_EQ(MatrixShape(Dims{5}), MatrixShape(5, 1));
    EXPECT_EQ(MatrixShape(Dims{2, 3, 4}), MatrixShape(2, 3));
    EXPECT_EQ(MatrixShape(Dims{0, -2}).rows, 0);  // unchecked by design

    EXPECT_EQ(shapeText(MatrixShape(3, 4)), "[3 * 4]");

    // The order is by rows first and columns second, so 2 by 4 comes before 3 by 1 although it has
    // more columns.
    EXPECT_TRUE(MatrixShape(2, 3) < MatrixShape(2, 4));
    EXPECT_TRUE(MatrixShape(2, 4) < MatrixShape(3, 1));
    EXPECT_TRUE(MatrixShape(3, 1) > MatrixShape(2, 9));
    // Equal shapes must not compare as less, which ordered containers and sorting rely on.
    EXPECT_FALSE(MatrixShape(2, 3) < MatrixShape(2, 3));
    EXPECT_TRUE(MatrixShape(2, 3) != MatrixShape(3, 2));

    // A 1 by 1 shape acts as a scalar on either side. Otherwise an equal entry count does not
    // help: 2 by 3 and 3 by 2 both hold six entries and are refused.
    EXPECT_TRUE(MatrixShape(1, 1).isElementwiseCompatible(MatrixShape(7, 9)));
    EXPECT_TRUE(MatrixShape(7, 9).isElementwiseCompatible(MatrixShape(1, 1)));
    EXPECT_FALSE(MatrixShape(2, 3).isElementwiseCompatible(MatrixShape(3, 2)));
    EXPECT_TRUE(isShapeCompatible(MatrixShape(2, 3), MatrixShape(2, 3)));
    // The inner counts must agree: 2 by 3 times 3 by 5 joins on 3, while 2 by 3 times itself would
    // join 3 with 2.
    EXPECT_TRUE(MatrixShape(2, 3).canMultiply(MatrixShape(3, 5)));
    EXPECT_FALSE(MatrixShape(2, 3).canMultiply(MatrixShape(2, 3)));
    EXPECT_TRUE(MatrixShape(4, 1).isSameLengthColumn(MatrixShape(4, 1)));
    // Equal shapes are not enough, both must have a single column.
    EXPECT_FALSE(MatrixShape(4, 2).isSameLengthColumn(MatrixShape(4, 2)));
    EXPECT_TRUE(isElementwiseCompatiblePair(1, 1, 5, 6));
    EXPECT_FALSE(isElementwiseCompatiblePair(2, 3, 3, 2));
    EXPECT_TRUE(canMultiplyPair(2, 3, 3, 9));
}

// Every exception raised by the shape code, as one table.
TEST(MatrixShapeTest, ShapeExceptionTable) {
    // The calls are stored as functions, so nothing throws while the table is built. The flag
    // picks the exception type in the loop, because a template argument cannot be read from a row
    // at run time.
    struct Row {
        const char* name;
        std::function<void()> f;
        const char* file;
        int line;
        bool broadcasting;
    };
    // The two-count constructor is expected to report the same positions as the setters, 84 for
    // rows and 91 for columns. In the last row the lists align from the right, so 4 meets 5 and
    // the matching leading 5 does not count.
    const std::vector<Row> rows = {
        {"setRows(0)", [] { MatrixShape s; s.setRows(0); }, "MatrixShape.h", 84, false},
        {"setRows(-3)", [] { MatrixShape s; s.setRows(-3); }, "MatrixShape.h", 84, false},
        {"setCols(-1)", [] { MatrixShape s; s.setCols(-1); }, "MatrixShape.h", 91, false},
        {"setCols(0)", [] { MatrixShape s; s.setCols(0); }, "MatrixShape.h", 91, false},
        {"shape(0, 2)", [] { MatrixShape s(0, 2); }, "MatrixShape.h", 84, false},
        {"shape(2, 0)", [] { MatrixShape s(2, 0); }, "MatrixShape.h", 91, false},
        {"broadcast (2,3),(4,3)", [] { broadcastShape({{2, 3}, {4, 3}}); }, "MatrixShape.cpp", 740, true},
        {"broadcast (5,4),(5)", [] { broadcastShape({{5, 4}, {5}}); }, "MatrixShape.cpp", 740, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.broadcasting)
            expectThrowAt<BroadcastingDimException>(r.f, r.file, r.line);
        else
            expectThrowAt<DimConsistentException>(r.f, r.file, r.line);
    }
    // A refused setter keeps the old count.
    MatrixShape s(3, 4);
    EXPECT_THROW(s.setRows(0), DimConsistentException);
    EXPECT_THROW(s.setCols(0), DimConsistentException);
    // Compared after both throws, so a setter that stored the count before checking it would be
    // caught.
    EXPECT_EQ(s, MatrixShape(3, 4));
}

TEST(MatrixShapeTest, BroadcastRules) {
    // The expected shape is read only when ok is true, so refused rows leave it empty.
    struct Row {
        std::vector<Dims> in;
        bool ok;
        Dims out;
    };
    // Axes are matched from the right and a 1 stretches. For {2, 1, 4} with {3, 1}, 4 meets 1 and
    // gives 4, 1 meets 3 and gives 3, and the lone 2 stays, hence {2, 3, 4}. The last row fails
    // because its final axis holds 1, 4 and 5.
    const std::vector<Row> rows = {
        {{}, true, {}},
        {{{4, 2}}, true, {4, 2}},
        {{{2, 1, 4}, {3, 1}}, true, {2, 3, 4}},
        {{{0, 3}, {1, 3}}, true, {1, 3}},  // each entry is at least 1
        {{{5, 4}, {4}}, true, {5, 4}},
        {{{1}, {7, 5}, {5}}, true, {7, 5}},
        {{{2, 3}, {4, 3}}, false, {}},
        {{{3, 1}, {1, 4}, {2, 1, 1}}, true, {2, 3, 4}},
        {{{3, 1}, {1, 4}, {2, 3, 5}}, false, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.in));
        // The predicate and the shape function run on the same row, so the two must agree on what
        // is refused: one returns false where the other throws.
        EXPECT_EQ(areBroadcastCompatible(r.in), r.ok);
        if (r.ok)
            EXPECT_EQ(broadcastShape(r.in), r.out);
        else
            EXPECT_THROW(broadcastShape(r.in), BroadcastingDimException);
    }

    EXPECT_TRUE(isBroadcastCompatible({}, {3, 9}));
    EXPECT_TRUE(isBroadcastCompatible({5, 4}, {4}));
    EXPECT_FALSE(isBroadcastCompatible({5, 4}, {5}));
    // From the right, 1 meets 7 and 5 meets 1, and the 3 has no partner, so nothing conflicts.
    EXPECT_TRUE(isBroadcastCompatible({5, 1}, {3, 1, 7}));

    // An empty list has no effect on the other operand, whichever side it is on.
    EXPECT_EQ(broadcastShapePair(Dims{}, Dims{3}), Dims{3});
    EXPECT_EQ(broadcastShapePair(Dims{2, 1}, Dims{}), (Dims{2, 1}));
    EXPECT_EQ(broadcastShapePair(Dims{3, 1}, Dims{4}), (Dims{3, 4}));
    EXPECT_EQ(broadcastShapePair(Dims{2, 3}, Dims{4, 3}), (Dims{4, 3}));  // no check: larger wins
    EXPECT_EQ(broadcastShapePair(Dims{5, 3}, Dims{4, 3}), (Dims{5, 3}));
    Dims a{2, 1}, b{1, 6};
    EXPECT_EQ(broadcastShapePair(a, b), (Dims{2, 6}));
    EXPECT_EQ(a, (Dims{2, 1}));  // the const form leaves its arguments alone
}

TEST(MatrixShapeTest, MatrixProductRules) {
    // Unlike the broadcast table, the shape is compared for refused rows too, because matmulShape
    // returns a list there and does not throw.
    struct Row {
        Dims a, b;
        bool ok;
        Dims shape;
    };
    // In {7, 1, 2, 3} by {6, 3, 4} the leading axes {7, 1} and {6} broadcast to {7, 6}, and 2 by 3
    // times 3 by 4 gives 2 by 4. Leading axes 2 and 3 clash and leave -1 in the result. An inner
    // mismatch leaves no mark at all: {2, 3} by {4, 5} still gives {2, 5}, so a returned shape is
    // no proof that the operands fit.
    const std::vector<Row> rows = {
        {{3}, {3}, true, {}},
        {{3}, {3, 4}, true, {4}},
        {{2, 3}, {3}, true, {2}},
        {{5, 2, 3}, {3, 4}, true, {5, 2, 4}},
        {{7, 1, 2, 3}, {6, 3, 4}, true, {7, 6, 2, 4}},
        {{2, 2, 3}, {3, 3, 4}, false, {-1, 2, 4}},
        {{3}, {5, 3, 4}, true, {5, 4}},
        {{5, 2, 3}, {3}, true, {5, 2}},
        {{2, 3}, {4, 5}, false, {2, 5}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.a) + " x " + ::testing::PrintToString(r.b));
        EXPECT_EQ(isMatmulCompatible(r.a, r.b), r.ok);
        EXPECT_EQ(matmulShape(r.a, r.b), r.shape);
    }
    EXPECT_FALSE(isMatmulCompatible({}, {3}));
    EXPECT_EQ(matmulShape({}, {3, 2}), (Dims{3, 2}));

    // The promoted form keeps the axis added to a vector: {3} becomes 1 by 3 and gives {1, 4},
    // where matmulShape gives {4}. A mismatch gives an empty list here.
    EXPECT_EQ(promotedMatmulShape({3}, {3, 4}), (Dims{1, 4}));
    EXPECT_EQ(promotedMatmulShape({2, 3}, {3}), (Dims{2, 1}));
    EXPECT_EQ(promotedMatmulShape({2, 3}, {4, 5}), Dims{});
    EXPECT_EQ(promotedMatmulShape({6, 2, 3}, {1, 3, 4}), (Dims{6, 2, 4}));
    EXPECT_EQ(promotedMatmulShape({}, {4}), Dims{4});

    // The padded form accepts an empty operand, which isMatmulCompatible refuses.
    EXPECT_TRUE(isMatmulCompatiblePadded({}, {3}));
    EXPECT_TRUE(isMatmulCompatiblePadded({3}, {4}));  // n = 1
    EXPECT_TRUE(isMatmulCompatiblePadded({2, 3}, {3, 4}));
    EXPECT_FALSE(isMatmulCompatiblePadded({2, 3}, {4, 4}));
    EXPECT_TRUE(isMatmulCompatiblePadded({5, 2, 3}, {3, 4}));
    // The inner counts agree at 3, but the leading axes 5 and 4 do not.
    EXPECT_FALSE(isMatmulCompatiblePadded({5, 2, 3}, {4, 3, 4}));
}

TEST(MatrixShapeTest, FacilityFunctions) {
    // An empty list counts as 0 entries here, while shapeElementCount in the tensor shape tests
    // gives 1 for it.
    EXPECT_EQ(shapeSize({}), 0);
    EXPECT_EQ(shapeSize({2, 3, 4}), 24);
    EXPECT_EQ(shapeSize({65536, 65536, 65536, 65536}), 0);  // overflow
    EXPECT_TRUE(canReshape({2, 6}, {3, 4}));
    EXPECT_FALSE(canReshape({2, 6}, {3, 5}));
    // Both products are 0, yet the shapes are refused, so equal products alone do not allow a
    // reshape.
    EXPECT_FALSE(canReshape({2, 0}, {0, -1}));
    // A valid list has at least one axis, and each size lies between 0 and 1000000 inclusive.
    EXPECT_TRUE(isValidShape({0, 1000000}));
    EXPECT_FALSE(isValidShape({}));
    EXPECT_FALSE(isValidShape({3, -1}));
    EXPECT_FALSE(isValidShape({1000001}));
    EXPECT_EQ(rankOf({1, 2, 3}), 3);
    EXPECT_TRUE(isMatrixRank({1, 2}));
    EXPECT_TRUE(isBatchedShape({1, 2, 3}));
    EXPECT_TRUE(mayNeedBroadcast({2, 3}, {3}));
    EXPECT_TRUE(mayNeedBroadcast({2, 3}, {1, 3}));
    EXPECT_FALSE(mayNeedBroadcast({2, 3}, {2, 3}));
    EXPECT_TRUE(canBroadcastTo({4, 2, 3}, {1, 3}));
    EXPECT_FALSE(canBroadcastTo({4, 2, 3}, {2, 2}));
    // The target may not have fewer axes than the source, even though both shapes hold three
    // entries.
    EXPECT_FALSE(canBroadcastTo({3}, {1, 3}));
    EXPECT_TRUE(coversLeadingAxis({5, 2}, {5}));
    EXPECT_FALSE(coversLeadingAxis({5, 2}, {6}));
    EXPECT_FALSE(coversLeadingAxis({5, 2}, {1, 1}));
    EXPECT_TRUE(areValidAxes({2, 3}, {0, 1}));
    EXPECT_FALSE(areValidAxes({2, 3}, {2}));
    EXPECT_FALSE(areValidAxes({2, 3}, {}));

    // Each stride is the product of the sizes after it: 1, then 4, then 3 * 4 = 12.
    EXPECT_EQ(rowMajorStrides({2, 3, 4}), (Dims{12, 4, 1}));
    EXPECT_EQ(rowMajorStrides({2, 0, 4}), (Dims{0, 4, 1}));
    EXPECT_EQ(rowMajorStrides({2, 65536, 65536}), (Dims{0, 65536, 1}));  // would pass 2^31 - 1
    EXPECT_EQ(rowMajorStrides({}), Dims{});

    // 1 * 12 + 2 * 4 + 3 * 1 = 23. The refused cases below return 0, which is also the offset of
    // the first entry, so a caller cannot tell them apart by the result.
    EXPECT_EQ(linearOffset({1, 2, 3}, {12, 4, 1}), 23u);
    EXPECT_EQ(linearOffset({1, 2}, {12, 4, 1}), 0u);
    EXPECT_EQ(linearOffset({-1, 2, 3}, {12, 4, 1}), 0u);
    // 23 / 12 is 1 with 11 left, 11 / 4 is 2 with 3 left, and 3 / 1 is 3. A zero stride gives an
    // empty list, as there is nothing to divide by.
    EXPECT_EQ(unravelIndex(23, {2, 3, 4}, {12, 4, 1}), (Dims{1, 2, 3}));
    EXPECT_EQ(unravelIndex(23, {2, 3, 4}, {12, 0, 1}), Dims{});
    EXPECT_EQ(unravelIndex(23, {2, 3}, {12, 4, 1}), Dims{});

    EXPECT_EQ(squeezeShape({1, 3, 1, 4}), (Dims{3, 4}));
    // When every axis is 1, one is kept so that the shape does not become empty.
    EXPECT_EQ(squeezeShape({1, 1}), Dims{1});
    // The result holds sizes, not axis positions, and sizes of 0 are dropped along with 1.
    EXPECT_EQ(nonTrivialAxes({0, 3, 1}), Dims{3});
    EXPECT_EQ(nonTrivialAxes({1, 0}), Dims{1});
    EXPECT_EQ(squeezeLike({2, 3, 4}, {2, 1}, true), (Dims{2, 4}));
    EXPECT_EQ(squeezeLike({2, 3, 4}, {2, 1}, false), (Dims{2, 1}));
    // For two axes the position runs from -3 to 2, and a negative one has 3 added, so -1 becomes
    // 2. Positions outside that range return the list unchanged.
    EXPECT_EQ(expandDims({2, 3}, 0), (Dims{1, 2, 3}));
    EXPECT_EQ(expandDims({2, 3}, 2), (Dims{2, 3, 1}));
    EXPECT_EQ(expandDims({2, 3}, -1), (Dims{2, 3, 1}));
    EXPECT_EQ(expandDims({2, 3}, -4), (Dims{2, 3}));
    EXPECT_EQ(expandDims({2, 3}, 3), (Dims{2, 3}));

    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, 1, false), (Dims{2, 4}));
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, 1, true), (Dims{2, 1, 4}));
    // Here -1 means all axes, not the last one as in expandDims. Other negative or too large axes
    // give an empty list.
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, -1, false), Dims{1});
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, -1, true), (Dims{1, 1, 1}));
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, -2, false), Dims{});
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, 3, false), Dims{});
    EXPECT_EQ(reduceShape(Dims{}, 0, false), Dims{});
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, Dims{0, 2}, false), Dims{3});
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, Dims{0, 2}, true), (Dims{1, 3, 1}));
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, Dims{}, false), (Dims{2, 3, 4}));
    // The form with several axes skips the axis 7 that does not exist and still reduces axis 2,
    // while the single-axis form refuses such an axis.
    EXPECT_EQ(reduceShape(Dims{2, 3, 4}, Dims{2, 7}, true), (Dims{2, 3, 1}));

    EXPECT_TRUE(supportsDecomposition("eig", {{4, 4}}));
    // An eigenvalue decomposition needs a square matrix, qr does not. Shapes with one axis, an
    // empty argument and unknown names are refused.
    EXPECT_FALSE(supportsDecomposition("eigvals", {{4, 3}}));
    EXPECT_TRUE(supportsDecomposition("qr", {{4, 3}}));
    EXPECT_FALSE(supportsDecomposition("svd", {{4}}));
    EXPECT_FALSE(supportsDecomposition("svd", {}));
    EXPECT_FALSE(supportsDecomposition("lu", {{4, 4}}));
    // The svd shape is the row count by the smaller of the two counts, so 3 by 5 gives 3 by 3.
    EXPECT_EQ(decompositionShape("svd", {{5, 3}}), (Dims{5, 3}));
    EXPECT_EQ(decompositionShape("svd", {{3, 5}}), (Dims{3, 3}));
    EXPECT_EQ(decompositionShape("eig", {{4, 4}}), Dims{4});
    EXPECT_EQ(decompositionShape("eig", {{4, 3}}), Dims{});
    EXPECT_EQ(decompositionShape("qr", {{2, 4, 3}}), (Dims{2, 4, 3}));
    EXPECT_EQ(decompositionShape("chol", {{4, 4}}), Dims{});
}

}  // namespace
}  // namespace matrix_shape_test
}  // namespace zq
