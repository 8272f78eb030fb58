/*
 * Checks the questions asked of expression trees, such as equality, contained values, parameters
 * and entry tests, and the conversion of arrays between row-major and column-major order. The
 * trees are built from named leaves and sums, some with shared operands, because the walk must
 * cope with a node that is reached many times. The conversions are compared with the plain index
 * formula at sizes around their block steps, where an entry is most easily missed.
 */
#include "expr/ValueInspect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TestValues.h"
#include "expr/ArrayLayout.h"
#include "matrix/BinaryOp.h"
#include "expr/Param.h"

namespace zq {
namespace value_inspect_test {
namespace {

using testing::leaf;

TEST(ValueInspectTest, SameValue) {
    auto a = leaf("A", 2, 2, {1, 2, 3, 4});
    EXPECT_TRUE(isSameValue(a, a));
    // A null value is equal to nothing, not even to another null.
    EXPECT_FALSE(isSameValue(nullptr, nullptr));
    EXPECT_FALSE(isSameValue(a, nullptr));

    // Leaves: only the first argument's equals decides.
    auto two = std::make_shared<ScalarValue>(2.0);
    auto p = std::make_shared<ScalarParam>("p", 2.0);
    EXPECT_TRUE(isSameValue(two, p));
    EXPECT_FALSE(isSameValue(p, two));

    // Small sums by their numbers, large sums by their operands.
    auto s1 = makeChecked<PlusOp>(leaf("A", 2, 2, {1, 2, 3, 4}), leaf("B", 2, 2, {0, 0, 0, 0}));
    auto s2 = makeChecked<PlusOp>(leaf("C", 2, 2, {0, 1, 1, 2}), leaf("D", 2, 2, {1, 1, 2, 2}));
    EXPECT_TRUE(isSameValue(s1, s2));
    auto x = leaf("X", 4, 4), y = leaf("Y", 4, 4);
    auto big1 = makeChecked<PlusOp>(x, y), big2 = makeChecked<PlusOp>(x, y);
    // Operands are compared in order, so a swapped sum does not count as the same value.
    auto big3 = makeChecked<PlusOp>(y, x);
    EXPECT_TRUE(isSameValue(big1, big2));
    EXPECT_FALSE(isSameValue(big1, big3));  // leaves differ by equals (default false)
    EXPECT_FALSE(isSameValue(s1, makeChecked<PlusOp>(s1, s1)));  // depth differs

    EXPECT_TRUE(containsSubValue(makeChecked<PlusOp>(big1, x), x));
    EXPECT_FALSE(containsSubValue(big1, leaf("Z", 4, 4)));
}

TEST(ValueInspectTest, CollectParams) {
    auto p = std::make_shared<DenseMatParam>("P", 2, 2);
    auto q = std::make_shared<ScalarParam>("q", 1.0);
    // Both operands are the same parameter, and the set keeps it once.
    auto sum = makeChecked<PlusOp>(p, p);
    ParamSet found;
    collectParams(sum, found);
    EXPECT_EQ(found.size(), 1u);
    auto prod = makeChecked<ScalarParamTimesOp>(q, sum);
    // The set is not cleared by the call: p is still there from the first walk, and q makes it
    // two.
    collectParams(prod, found);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(containsParamOf(prod, q));
    EXPECT_TRUE(containsParamKey(prod, p->key()));
    EXPECT_FALSE(containsParamKey(prod, leaf("A", 1, 1)->key()));

    // A tree that doubles its shared subtree 60 times is walked once per node.
    ValuePtr v = p;
    // Each step doubles the leaves of the written-out tree, giving 2^60 of them on only 61
    // distinct nodes. A walk that did not remember its nodes would not finish, and the leaf count
    // passes the 32-bit limit at the 31st step.
    for (int k = 0; k < 60; ++k) v = makeChecked<PlusOp>(v, v);
    ParamSet deep;
    collectParams(v, deep);
    EXPECT_EQ(deep.size(), 1u);
    EXPECT_EQ(v->leafCount, INT32_MAX);  // saturated, not wrapped
}

TEST(ValueInspectTest, EntryPredicatesAndText) {
    EXPECT_TRUE(isUniform(std::make_shared<ScalarValue>(3.0)));
    EXPECT_FALSE(isUniform(leaf("A", 2, 2, {1, 1, 1, 2})));
    EXPECT_TRUE(isUniform(leaf("A", 2, 2, {4, 4, 4, 4})));
    // NaN does not compare equal to itself, so such a matrix is not uniform.
    EXPECT_FALSE(isUniform(leaf("A", 2, 1, {NAN, NAN})));
    EXPECT_EQ(sumEntries(leaf("A", 2, 2, {1, 3, 2, 4})), 10.0);
    // A large finite entry such as 1e30 is taken as infinite as well, and -1e30 likewise for the
    // negative test.
    EXPECT_TRUE(isAllPosInf(leaf("A", 1, 2, {1e30, INFINITY})));
    EXPECT_FALSE(isAllPosInf(leaf("A", 1, 2, {1e30, 1})));
    EXPECT_TRUE(isAllNegInf(leaf("A", 1, 2, {-1e30, -INFINITY})));
    EXPECT_TRUE(isAllOne(leaf("A", 1, 2, {1, 1})));
    EXPECT_FALSE(isAllOne(leaf("A", 1, 2, {1, NAN})));

    std::ostringstream os;
    // The leaf takes its numbers down the columns, so 1, 3, 2, 4 prints as the rows 1 2 and 3 4.
    dumpValueMatrix(os, *leaf("A", 2, 2, {1, 3, 2, 4}));
    EXPECT_EQ(os.str(), "[\n       1       2\n       3       4\n]");
    // The precision set by the dump stays on the stream, so it also affects what a caller writes
    // afterwards.
    EXPECT_EQ(os.precision(), 3);
    std::ostringstream sym;
    Param p("p", 3, 4);
    dumpValueMatrix(sym, p);
    // Without numbers only the shape is written.
    EXPECT_EQ(sym.str(), "[3*4]");

    for (const char* s : {"_x1", "x", "X_2"}) EXPECT_TRUE(isIdentifier(s)) << s;
    // Bytes outside ASCII are refused even if they encode a letter.
    for (const char* s : {"", "1x", "a-b", "\xc3\xa9t"}) EXPECT_FALSE(isIdentifier(s)) << s;
    // This stricter form also refuses a leading underscore, but allows one later in the name.
    EXPECT_FALSE(isAlphaIdentifier("_x1"));
    EXPECT_TRUE(isAlphaIdentifier("x_1"));
}

TEST(ArrayLayoutTest, Conversions) {
    double colMajor[] = {1, 4, 2, 5, 3, 6}, out[6], back[6];
    colMajorToRowMajor(out, colMajor, 2, 3);
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    rowMajorToColMajor(back, out, 2, 3);
    EXPECT_EQ(std::vector<double>(back, back + 6), std::vector<double>(colMajor, colMajor + 6));

    double rm[] = {1, 2, 3, 4}, cm[4], rt[4];
    rowMajorToColMajor(cm, rm, 2, 2);
    EXPECT_EQ(std::vector<double>(cm, cm + 4), (std::vector<double>{1, 3, 2, 4}));
    colMajorToRowMajor(rt, cm, 2, 2);
    EXPECT_EQ(std::vector<double>(rt, rt + 4), (std::vector<double>{1, 2, 3, 4}));

    double one = 7, oneOut = 0;
    colMajorToRowMajor(&oneOut, &one, 1, 1);
    EXPECT_EQ(oneOut, 7.0);

    // Square blocks larger than one tile, against the plain definition.
    for (int n : {5, 33, 70}) {
        SCOPED_TRACE(n);
        std::vector<double> src(n * n), dst(n * n);
        // Every entry is different, so a value put in the wrong place cannot go unnoticed.
        for (int k = 0; k < n * n; ++k) src[k] = k;
        colMajorToRowMajor(dst.data(), src.data(), n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) ASSERT_EQ(dst[i * n + j], src[i + j * n]);
    }

    // Shapes on both sides of the steps of four and eight rows, of four
    // columns and of a range of 128 columns, both ways, against the
    // definition (every value as it is).
    for (int rows : {1, 3, 4, 5, 8, 9, 12, 15, 32, 33, 36})
        for (int cols : {1, 2, 4, 7, 127, 128, 131, 300}) {
            SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
            const std::size_t n = static_cast<std::size_t>(rows) * cols;
            // The outputs start at -1, a value the source holds only at k = 24, so an entry that
            // was never written shows up.
            std::vector<double> rowMajor(n), colMajor(n, -1.0), again(n, -1.0);
            // Every fifth entry is a negative zero, which shows whether values are copied as they
            // are or pass through arithmetic that loses the sign.
            for (std::size_t k = 0; k < n; ++k) rowMajor[k] = k % 5 == 0 ? -0.0 : 0.25 * static_cast<double>(k) - 7.0;
            rowMajorToColMajor(colMajor.data(), rowMajor.data(), rows, cols);
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) {
                    const double want = rowMajor[static_cast<std::size_t>(i) * cols + j];
                    const double got = colMajor[static_cast<std::size_t>(j) * rows + i];
                    // Negative and positive zero compare equal, so the sign needs its own check.
                    ASSERT_EQ(std::signbit(got), std::signbit(want)) << i << "," << j;
                    ASSERT_EQ(got, want) << i << "," << j;
                }
            colMajorToRowMajor(again.data(), colMajor.data(), rows, cols);
            // After both conversions the bytes must match the source, which is stricter than
            // comparing the numbers.
            ASSERT_EQ(std::memcmp(again.data(), rowMajor.data(), n * sizeof(double)), 0);
        }

    double packed[] = {1, 2, 3, 4, 5, 6}, full[9];
    // The packed form holds the rows of the upper triangle, 1 2 3, then 4 5, then 6. Each entry
    // off the diagonal is also written to its mirror place, so the 2 appears at positions 1 and 3.
    unpackUpperTriangle(full, packed, 3);
    EXPECT_EQ(std::vector<double>(full, full + 9), (std::vector<double>{1, 2, 3, 2, 4, 5, 3, 5, 6}));
}

}  // namespace
}  // namespace value_inspect_test
}  // namespace zq
