/*
 * Checks interval bounds kept entry by entry as a lower and an upper value. The helpers build
 * column ranges from plain lists and read both bounds back as lists, so a test states an operation
 * and the two lists it should leave. The tests go from queries on ranges, including ones without
 * bounds, through scaling, adding, multiplying and inverting, to turning a range into the truth
 * range of "x = 0" or "x >= 0". In a truth range 0 stands for false and 1 for true, and a lower
 * bound of 1 over an upper bound of 0 marks an entry that cannot hold.
 */
#include "matrix/ValueRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "expr/TestValues.h"
#include "expr/Param.h"
#include "matrix/UnitaryOp.h"
#include "matrix/COO.h"
#include "matrix/DenseMat.h"
#include "matrix/StructuredMatrix.h"

namespace zq {
namespace value_range_test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

ValuePtr col(std::vector<double> v) { return brask::makeDenseMat(static_cast<int>(v.size()), 1, v); }

// Lower and upper are given as two lists and not checked against each other, so an empty entry
// such as 3 over 1 can be built on purpose.
ValueRange range(std::vector<double> lo, std::vector<double> hi) {
    ValueRange r;
    r.lower = col(std::move(lo));
    r.upper = col(std::move(hi));
    return r;
}

// Reads by columns, the same order makeDenseMat takes, so a matrix built from a list gives that
// list back.
std::vector<double> entries(const ValuePtr& v) {
    std::vector<double> out;
    for (int j = 0; j < v->cols; ++j)
        for (int i = 0; i < v->rows; ++i) out.push_back(v->getBroadcast(i, j));
    return out;
}

void expectRange(const ValueRange& r, std::vector<double> lo, std::vector<double> hi) {
    EXPECT_EQ(entries(r.lower), lo);
    EXPECT_EQ(entries(r.upper), hi);
}

TEST(ValueRangeTest, ConstructionAndQueries) {
    ValueRange point(MatrixShape(2, 3), 5.0);
    EXPECT_TRUE(point.isValid());
    EXPECT_FALSE(point.isEmpty());
    EXPECT_TRUE(point.isPoint());
    EXPECT_TRUE(point.isConstant(5.0));
    EXPECT_FALSE(point.isConstant(4.0));
    EXPECT_TRUE(point.isNonNegative());
    EXPECT_FALSE(point.hasInfiniteLower());
    // The two bounds of a point range are equal but separate objects, so a write to one cannot
    // move the other.
    EXPECT_NE(point.lower, point.upper);
    EXPECT_EQ(point.shape(), MatrixShape(2, 3));

    // A shape without a value gives bounds open on both sides, whereas makeDense below starts out
    // empty and has to be filled before it means anything.
    ValueRange free(MatrixShape(2, 2));
    EXPECT_TRUE(free.hasInfiniteLower());
    EXPECT_FALSE(free.isEmpty());
    EXPECT_FALSE(free.isNonNegative());
    EXPECT_TRUE(free.isUnbounded());
    EXPECT_FALSE(free.isPoint());

    EXPECT_TRUE(ValueRange::makeDense(MatrixShape(3, 1)).isEmpty());

    // Without bounds a range is invalid and counts as empty and as unbounded at once. Callers that
    // care about the difference must ask isValid() first.
    ValueRange none;
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.hasInfiniteLower());
    EXPECT_FALSE(none.isNonNegative());
    EXPECT_FALSE(none.isConstant(0.0));
    EXPECT_FALSE(none.isPoint());
    EXPECT_TRUE(none.isUnbounded());

    // The scalar lower bound 2 is broadcast over three rows. Against the upper bound 1 it makes
    // the second entry empty, and one such entry makes the whole range empty while it stays valid.
    ValueRange mixed;
    mixed.lower = makeChecked<ScalarValue>(2.0);
    mixed.upper = col({5, 1, 3});
    EXPECT_TRUE(mixed.isValid());
    EXPECT_TRUE(mixed.isEmpty());
    EXPECT_EQ(mixed.shape(), MatrixShape(3, 1));
    ValueRange clash;
    clash.lower = col({1, 2});
    clash.upper = col({1, 2, 3});
    EXPECT_FALSE(clash.isValid());

    EXPECT_TRUE(range({-1, 2}, {-0.5, 3}).hasNegativeEntry());
    EXPECT_FALSE(range({1, 2}, {3, 3}).hasNegativeEntry());
    EXPECT_FALSE(range({3, -5}, {1, -4}).hasNegativeEntry());  // stops at the empty entry

    // The interval [-3, 2] contains 0, so its absolute values run from 0 to 3; [-3, -2] lies on
    // one side and gives 2 to 3.
    RangeMatrices a = range({-3, -3}, {2, -2}).absBounds();
    EXPECT_EQ(a.lower(0, 0), 0.0);
    EXPECT_EQ(a.upper(0, 0), 3.0);
    EXPECT_EQ(a.lower(1, 0), 2.0);
    EXPECT_EQ(a.upper(1, 0), 3.0);
    // The matrix form expands the scalar bound to the full 3 rows of the range.
    EXPECT_EQ(mixed.lowerMatrix().rows(), 3);
    EXPECT_EQ(mixed.lowerMatrix()(2, 0), 2.0);
    EXPECT_EQ(mixed.upperMatrix()(1, 0), 1.0);

    EXPECT_THROW(ValueRange(MatrixShape(std::vector<int>{0, 2})), DimConsistentException);
}

TEST(ValueRangeTest, Arithmetic) {
    ValueRange r = range({1}, {3});
    // A negative factor swaps the bounds: 1 and 3 become -2 and -6, and -6 has to end up below.
    r.scale(-2.0);
    expectRange(r, {-6}, {-2});
    ValueRange n = range({1}, {3});
    n.negate();
    expectRange(n, {-3}, {-1});
    ValueRange s = range({1, 2}, {3, 4});
    // A NaN factor leaves the range as it was instead of spreading into both bounds.
    s.scale(std::nan(""));
    expectRange(s, {1, 2}, {3, 4});

    // Scaling an unbounded range by 0 gives the point 0, not NaN.
    ValueRange free(MatrixShape(2, 1));
    free.scale(0.0);
    expectRange(free, {0, 0}, {0, 0});
    EXPECT_TRUE(free.isPoint());
    EXPECT_TRUE(free.isConstant(0.0));
    EXPECT_FALSE(free.isEmpty());

    ValueRange a = range({1}, {2});
    // Subtracting takes the opposite ends: 1 - 20 = -19 below and 2 - 10 = -8 above.
    a.addScaled(range({10}, {20}), -1.0);
    expectRange(a, {-19}, {-8});
    ValueRange b = range({1}, {2});
    b.addScaled(range({10}, {20}), 0.5);
    expectRange(b, {6}, {12});

    ValueRange t;
    t.lower = brask::makeDenseMat(1, 2, std::vector<double>{1, 2});
    t.upper = brask::makeDenseMat(1, 2, std::vector<double>{3, 4});
    t.transpose();
    EXPECT_EQ(t.shape(), MatrixShape(2, 1));
    expectRange(t, {1, 2}, {3, 4});

    ValueRange d;
    d.lower = brask::makeDenseMat(2, 2, std::vector<double>{1, 3, 2, 4});  // [[1, 2], [3, 4]]
    d.upper = brask::makeDenseMat(2, 2, std::vector<double>{5, 7, 6, 8});
    // The entries are laid out row by row here, giving 1, 2, 3, 4 for [[1, 2], [3, 4]], although
    // the matrix stores them by columns. The entry count must match, so 3 x 1 is refused.
    d.densify(MatrixShape(1, 4));
    expectRange(d, {1, 2, 3, 4}, {5, 6, 7, 8});
    EXPECT_THROW(d.densify(MatrixShape(3, 1)), DimConsistentException);

    ValueRange w(MatrixShape(2, 1), 0.0);
    w.setUpperAt(1, 0, 9.0);
    expectRange(w, {0, 0}, {0, 9});
    EXPECT_THROW(w.setUpperAt(2, 0, 1.0), OUT_BOUNDARY_Exception);
    // Sets the pair 1 over 0 in each entry, the mark for "cannot hold", so the range turns empty.
    w.setAllFalse();
    EXPECT_TRUE(w.isEmpty());
    expectRange(w, {1, 1}, {0, 0});
}

TEST(ValueRangeTest, ProductsAndReciprocals) {
    // The result spans the smallest and largest of the four end products: -2, -4, 6 and 12 give
    // [-4, 12]. With infinite bounds, 0 times infinity has to count as 0, or NaN would reach the
    // result.
    expectRange(productRange(range({-1}, {3}), range({2}, {4})), {-4}, {12});
    expectRange(productRange(range({-1}, {2}), range({3}, {4})), {-4}, {8});
    expectRange(productRange(range({-2}, {-1}), range({1}, {1})), {-2}, {-1});
    expectRange(productRange(range({2}, {2}), range({1}, {3})), {2}, {6});
    expectRange(productRange(range({0}, {1}), range({-inf}, {inf})), {-inf}, {inf});
    expectRange(productRange(range({0}, {0}), range({-inf, 1}, {inf, 2})), {0, 0}, {0, 0});
    // An empty factor makes the product empty, yet the result still takes the 2 x 1 shape of the
    // other one.
    ValueRange e = productRange(range({3}, {1}), range({1, 2}, {1, 2}));
    EXPECT_TRUE(e.isEmpty());
    EXPECT_EQ(e.shape(), MatrixShape(2, 1));
    // Two columns of the same shape, entry by entry.
    expectRange(productRange(range({1, -2}, {2, -1}), range({-1, 3}, {1, 4})), {-2, -8}, {2, -3});
    // Shapes that broadcast combine; others are refused instead of read past.
    ValueRange row;
    row.lower = brask::makeDenseMat(1, 2, std::vector<double>{1, 2});
    row.upper = brask::makeDenseMat(1, 2, std::vector<double>{1, 2});
    ValueRange outer = productRange(range({1, 2, 3}, {1, 2, 3}), row);
    EXPECT_EQ(outer.shape(), MatrixShape(3, 2));
    EXPECT_EQ(outer.lower->get(2, 1), 6.0);
    EXPECT_THROW(productRange(range({1, 2, 4}, {1, 2, 4}), range({1, 2}, {1, 2})), DimConsistentException);

    // Reciprocals swap the ends: [2, 4] becomes [1/4, 1/2]. Where an end touches 0 the bound is
    // cut off at 1e30 with the sign of the side the range lies on, and a range with 0 inside gets
    // both cut-offs.
    expectRange(reciprocalRange(range({2}, {4})), {0.25}, {0.5});
    expectRange(reciprocalRange(range({-1}, {0})), {-1e30}, {-1});
    expectRange(reciprocalRange(range({0}, {4})), {0.25}, {1e30});
    expectRange(reciprocalRange(range({-1}, {1})), {-1e30}, {1e30});
    expectRange(reciprocalRange(range({0}, {0})), {-1e30}, {1e30});
    expectRange(reciprocalRange(range({-4}, {-2})), {-0.5}, {-0.25});
}

TEST(ValueRangeTest, TruthRangesCases) {
    // The input interval comes first, followed by the truth range expected for each of the two
    // conditions.
    struct Row {
        double l, u;
        double eqL, eqU;  // x = 0
        double nnL, nnU;  // x >= 0
    };
    // An interval of [1e-31, 1e-31] counts as zero, so the equality test has to allow a small
    // tolerance. [0, 5] may or may not be 0, hence 0 to 1, but is surely nonnegative, hence 1 to
    // 1. The empty interval [3, 1] makes both conditions impossible.
    const std::vector<Row> rows = {
        {0, 0, 1, 1, 1, 1},     {-1, 1, 0, 1, 0, 1},    {1, 2, 1, 0, 1, 1},     {1e-31, 1e-31, 1, 1, 1, 1},
        {0, 5, 0, 1, 1, 1},     {-1, 5, 0, 1, 0, 1},    {-3, -1, 1, 0, 1, 0},   {3, 1, 1, 0, 1, 0},
        {-inf, inf, 0, 1, 0, 1}, {-inf, -1, 1, 0, 1, 0}, {2, inf, 1, 0, 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.l) + ", " + std::to_string(r.u));
        ValueRange eq = range({r.l}, {r.u});
        eq.applyEqualsZero();
        expectRange(eq, {r.eqL}, {r.eqU});
        EXPECT_TRUE(eq.lower->writable);
        ValueRange nn = range({r.l}, {r.u});
        nn.applyNonNegative();
        expectRange(nn, {r.nnL}, {r.nnU});
    }
    // Entries are judged one by one: the first is surely 0 and the second cannot be, and neither
    // affects the other.
    ValueRange two = range({0, 1}, {0, 2});
    two.applyEqualsZero();
    expectRange(two, {1, 1}, {1, 0});
}

// Truth ranges are right whatever kind of value holds the bounds.
TEST(ValueRangeTest, TruthRangesForEveryBoundKind) {
    using Maker = std::function<ValuePtr()>;
    // Holds a factory rather than a value, so each pairing gets fresh bounds and nothing written
    // in one round can reach the next.
    struct Kind {
        const char* name;
        Maker make;
    };
    auto coo = [](std::vector<double> v) {
        return std::make_shared<brask::sparse::COO<double>>(std::vector<int>{0, 1}, std::vector<int>{0, 0}, v);
    };
    const std::vector<Kind> kinds = {
        {"dense", [] { return col({-1, 2}); }},
        {"zero", [] { return std::make_shared<brask::ZeroMat>(2, 1); }},
        {"one value", [] { return std::make_shared<brask::OneValueMatrix>(2, 1, 3.0); }},
        {"constant column", [] { return std::make_shared<brask::ConsVec>(2, -2.0); }},
        {"coordinate", [coo] { return coo({4, -4}); }},
        {"scaled node", [] { return makeChecked<ConstantTimesOp>(-1.0, col({1, -3})); }},
        {"scalar", [] { return makeChecked<ScalarValue>(1.0); }},
        {"column value", [] { return makeChecked<OneColMatrixValue>(std::vector<double>{0, 5}); }},
        {"column parameter", [] { return std::make_shared<OneColMatrixParam>("p", std::vector<double>{-5, 0}); }},
        {"unbounded", [] { return col({-inf, inf}); }},
    };
    int compared = 0;
    for (const auto& lo : kinds)
        for (const auto& hi : kinds) {
            SCOPED_TRACE(std::string(lo.name) + " / " + hi.name);
            // Lower and upper are paired without regard to order, so many entries are empty on
            // purpose, such as 3 over -2.
            ValueRange base;
            base.lower = lo.make();
            base.upper = hi.make();
            ASSERT_TRUE(base.isValid());
            MatrixShape s = base.shape();
            std::vector<double> ls, us;
            // The bounds are noted before any truth range is computed. A bound with a single row
            // is read at row 0, since it stands for all rows.
            for (int i = 0; i < s.rows; ++i) {
                ls.push_back(base.lower->getBroadcast(base.lower->rows == 1 ? 0 : i, 0));
                us.push_back(base.upper->getBroadcast(base.upper->rows == 1 ? 0 : i, 0));
            }
            ValueRange nn = base, eq = base;
            nn.applyNonNegative();
            eq.applyEqualsZero();
            for (int i = 0; i < s.rows; ++i) {
                double l = ls[i], u = us[i];
                // The expected values are worked out here from plain numbers, independent of how a
                // bound is stored. For l = -1 and u = 3, "x >= 0" is possible but not certain, so
                // its truth range is 0 to 1.
                bool nnPossible = u >= l && u >= 0;
                // A tolerance of 1e-30 on both sides lets bounds that are almost 0 count as
                // reaching it.
                bool eqPossible = l <= 1e-30 && u >= -1e-30;
                double wantNnL = nnPossible ? (l < 0 ? 0 : 1) : 1, wantNnU = nnPossible ? 1 : 0;
                double wantEqL = eqPossible ? (std::abs(l) <= 1e-30 && std::abs(u) <= 1e-30 ? 1 : 0) : 1;
                double wantEqU = eqPossible ? 1 : 0;
                EXPECT_EQ(nn.lower->getBroadcast(i, 0), wantNnL) << i;
                EXPECT_EQ(nn.upper->getBroadcast(i, 0), wantNnU) << i;
                EXPECT_EQ(eq.lower->getBroadcast(i, 0), wantEqL) << i;
                EXPECT_EQ(eq.upper->getBroadcast(i, 0), wantEqU) << i;
                ++compared;
            }
            // The operands' own bounds are left alone.
            EXPECT_EQ(base.lower->getBroadcast(0, 0), ls[0]);
        }
    // Guards against loops that compare too little. Ten kinds give 100 pairs of two entries each,
    // except scalar with scalar, which has one, so 199 comparisons are expected.
    EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace value_range_test
}  // namespace zq
