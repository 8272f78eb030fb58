/*
 * Checks the free functions that build matrix expressions and the shortcuts they take. Depending
 * on the operands, a sum or product comes back as the operand itself, as a folded scalar, as an
 * evaluated matrix or as an expression node, so the tests look at the dynamic type as well as the
 * entries. Inputs are given column by column through dense() and results are read row by row
 * through rowsOf(), and both orders matter when reading the numbers. Other tests cover reshaping
 * and block building, the shape rules behind the operations, and the conversion of values to
 * matrices and triplets.
 */
#include "matrix/ValueAlgebra.h"

#include <gtest/gtest.h>

#include "expr/TestValues.h"
#include "matrix/BinaryOp.h"
#include "matrix/MultiArgOp.h"
#include "expr/Param.h"
#include "matrix/Simplify.h"
#include "matrix/UnitaryOp.h"
#include "matrix/DenseMat.h"
#include "matrix/StructuredMatrix.h"

namespace zq {
namespace value_algebra_test {
namespace {

using testing::expectThrowAt;
using testing::leaf;

// Gives null when the value is of another type, so it serves both as a type test and as access to
// the node's fields. Assert the result before dereferencing it.
template <class T>
std::shared_ptr<T> as(const ValuePtr& v) {
    return std::dynamic_pointer_cast<T>(v);
}

// Takes the entries column by column: dense(2, 3, {1, 4, 2, 5, 3, 6}) is [[1, 2, 3], [4, 5, 6]].
ValuePtr dense(int r, int c, std::vector<double> colMajor) { return brask::makeDenseMat(r, c, colMajor); }

// Entries row by row.
std::vector<double> rowsOf(const ValuePtr& v) {
    // getBroadcast reads matrices and unevaluated nodes alike, so an expectation does not depend
    // on which of them an operation returned.
    std::vector<double> out;
    for (int i = 0; i < v->rows; ++i)
        for (int j = 0; j < v->cols; ++j) out.push_back(v->getBroadcast(i, j));
    return out;
}

TEST(ValueAlgebraTest, SumsAndDifferences) {
    auto s = makeChecked<ScalarValue>(2.0);
    auto A = dense(2, 3, {1, 4, 2, 5, 3, 6});
    ValuePtr sum = plus(s, A);
    auto node = as<PlusOp>(sum);
    ASSERT_TRUE(node);
    EXPECT_TRUE(as<TitleOp>(node->lhs));  // tiled on its own side
    EXPECT_EQ(rowsOf(sum), (std::vector<double>{3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(as<TitleOp>(as<PlusOp>(plus(A, s))->rhs));
    expectThrowAt([&] { plus(A, dense(3, 2, {1, 2, 3, 4, 5, 6})); }, "Value.h", 279);

    // Comparing pointers: adding or subtracting 0 must hand back the operand itself, not an equal
    // copy or a new node.
    EXPECT_EQ(plus(A, 0.0), A);
    EXPECT_EQ(minus(A, 0.0), A);
    EXPECT_EQ(rowsOf(plus(A, 1.5)), (std::vector<double>{2.5, 3.5, 4.5, 5.5, 6.5, 7.5}));
    EXPECT_EQ(rowsOf(minus(A, 1.0)), (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(rowsOf(minus(A, dense(2, 3, std::vector<double>(6, 1.0)))), (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(rowsOf(minus(10.0, A)), (std::vector<double>{9, 8, 7, 6, 5, 4}));
    // A difference or sum of constants folds into a single ScalarValue instead of leaving a node
    // behind.
    ValuePtr three = minus(3.0, makeChecked<ScalarValue>(0.0));
    ASSERT_TRUE(as<ScalarValue>(three));
    EXPECT_EQ(three->get(0, 0), 3.0);
    ValuePtr five = plus(makeChecked<ScalarValue>(2.0), makeChecked<ScalarValue>(3.0));
    ASSERT_TRUE(as<ScalarValue>(five));
    EXPECT_EQ(five->get(0, 0), 5.0);

    EXPECT_EQ(constantTimes(A, 1.0), A);
    // A factor of 0 is kept as a node over A rather than folded to a scalar 0, so the 2 x 3 shape
    // is not lost.
    auto zero = as<ConstantTimesOp>(constantTimes(A, 0.0));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->factor, 0.0);
    EXPECT_EQ(zero->shape(), A->shape());
    // A second pointer is moved from, so that A is still there to compare with.
    ValuePtr moved = A;
    EXPECT_EQ(constantTimes(std::move(moved), 1.0), A);
}

TEST(ValueAlgebraTest, Products) {
    auto A23 = dense(2, 3, {1, 4, 2, 5, 3, 6});
    auto B34 = dense(3, 4, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1});
    // The inner dimensions, 3 and 2, do not match.
    expectThrowAt([&] { times(A23, A23); }, "Value.cpp", 1377);

    ValuePtr small = times(A23, B34);  // 2 + 4 <= 9: evaluated now
    ASSERT_TRUE(as<brask::Matrix>(small));
    EXPECT_EQ(small->shape(), MatrixShape(2, 4));
    // The last column of B34 is all ones, so it yields the row sums 1 + 2 + 3 = 6 and 4 + 5 + 6 =
    // 15.
    EXPECT_EQ(rowsOf(small), (std::vector<double>{1, 2, 3, 6, 4, 5, 6, 15}));

    auto L = leaf("L", 5, 3), R = leaf("R", 3, 5);
    EXPECT_TRUE(as<TimesOp>(times(L, R)));  // 10 > 9, not matrices
    std::vector<double> sparse(15, 0.0);
    // Read by columns, index 0 is (0, 0) in both matrices, while index 7 is (2, 1) in the 5 x 3
    // one and (1, 2) in the 3 x 5 one. The product therefore holds 1 * 1 at (0, 0) and 2 * 2 = 4
    // at (2, 2).
    sparse[0] = 1;
    sparse[7] = 2;
    ValuePtr m1 = dense(5, 3, sparse), m2 = dense(3, 5, sparse);
    ValuePtr pair = times(m1, m2);  // two matrices, few nonzeros: multiplied now
    ASSERT_TRUE(as<brask::Matrix>(pair));
    EXPECT_EQ(pair->shape(), MatrixShape(5, 5));
    EXPECT_EQ(pair->get(0, 0), 1.0);
    EXPECT_EQ(pair->get(2, 2), 4.0);
    // Same shapes as the sparse pair but without a zero: now the product stays a node, so the
    // number of nonzeros decides.
    ValuePtr full = dense(5, 3, std::vector<double>(15, 1.0));
    EXPECT_TRUE(as<TimesOp>(times(full, dense(3, 5, std::vector<double>(15, 1.0)))));

    // A scalar parameter gets its own product node whichever side it stands on, while a constant
    // scalar is taken over as the factor of a ConstantTimesOp.
    auto p = std::make_shared<ScalarParam>("p", 3.0);
    auto A22 = dense(2, 2, {1, 2, 3, 4});
    auto sp = as<ScalarParamTimesOp>(times(p, A22));
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->lhs, p);
    EXPECT_TRUE(as<ScalarParamTimesOp>(times(A22, p)));
    auto ct = as<ConstantTimesOp>(times(makeChecked<ScalarValue>(2.0), A22));
    ASSERT_TRUE(ct);
    EXPECT_EQ(ct->factor, 2.0);

    // A small product with a parameter stays a node and follows its values.
    auto P = std::make_shared<DenseMatParam>("P", 2, 2);
    // By size alone, 2 + 2 <= 9, this would be evaluated at once, and the result would then miss
    // the later P->set.
    ValuePtr withParam = times(P, A22);
    EXPECT_TRUE(as<TimesOp>(withParam));
    EXPECT_TRUE(withParam->containsParam());
    P->set(0, 0, 1.0);
    // Row 0 of P is now (1, 0) and column 1 of A22 is (3, 4), which gives 3.
    EXPECT_EQ(withParam->get(0, 1), 3.0);

    // Elementwise products.
    ValuePtr z = dotTimes(0, leaf("X", 3, 3), 0, leaf("Y", 3, 3), 0.0);
    EXPECT_EQ(z->shape(), MatrixShape(3, 3));  // the zero keeps the shape
    EXPECT_TRUE(z->isZero());
    // The flag before an operand transposes it, so the 2 x 3 X counts as 3 x 2. The shape comes
    // from the transposed operands even though the factor is 0.
    EXPECT_EQ(dotTimes(1, leaf("X", 2, 3), 0, leaf("Y", 3, 2), 0.0)->shape(), MatrixShape(3, 2));
    EXPECT_TRUE(as<ScalarValue>(dotTimes(0, leaf("X", 1, 1), 0, leaf("Y", 1, 1), 0.0)));
    // A zero factor does not excuse operands whose shapes clash.
    expectThrowAt([&] { dotTimes(0, leaf("X", 2, 3), 0, leaf("Y", 3, 3), 0.0); }, "Value.h", 279);
    // The second operand is [[1, 1], [0, 2]] and enters transposed, so entry (1, 1) is 2 * 4 * 2 =
    // 16 and entry (0, 1) is 2 * 3 * 0 = 0.
    ValuePtr d = dotTimes(0, A22, 1, dense(2, 2, {1, 0, 1, 2}), 2.0);
    EXPECT_EQ(rowsOf(d), (std::vector<double>{2, 0, 4, 16}));
    ValuePtr sc = dotTimes(0, makeChecked<ScalarValue>(3.0), 1, A23, 2.0);
    EXPECT_EQ(sc->shape(), MatrixShape(3, 2));
    EXPECT_EQ(sc->get(2, 1), 36.0);

    // The middle argument selects the operation: 0 is the matrix product and 1 the elementwise
    // one. For 2 the result is null, which a caller must check for.
    EXPECT_TRUE(productByOp(A22, 2, A22) == nullptr);
    EXPECT_EQ(rowsOf(productByOp(A22, 1, A22)), (std::vector<double>{1, 9, 4, 16}));
    EXPECT_EQ(rowsOf(productByOp(A22, 0, A22)), (std::vector<double>{7, 15, 10, 22}));
}

TEST(ValueAlgebraTest, ShapeBuilders) {
    auto A = dense(2, 3, {1, 4, 2, 5, 3, 6});  // [[1, 2, 3], [4, 5, 6]]
    // Entries keep their column order: 1, 4, 2, 5, 3, 6 refills the new columns as (1, 4, 2) and
    // (5, 3, 6).
    ValuePtr r = reshape(A, MatrixShape(3, 2));
    EXPECT_EQ(rowsOf(r), (std::vector<double>{1, 5, 4, 3, 2, 6}));
    EXPECT_EQ(reshape(A, MatrixShape(2, 3)), A);
    // A scalar is exempt from the entry count and fills whatever valid shape is asked for.
    ValuePtr one = reshape(makeChecked<ScalarValue>(7.0), MatrixShape(4, 4));
    EXPECT_TRUE(as<brask::OneValueMatrix>(one));
    EXPECT_EQ(one->get(3, 2), 7.0);
    expectThrowAt([&] { reshape(A, MatrixShape(std::vector<int>{4, 2})); }, "Value.cpp", 1470);
    expectThrowAt([&] { reshape(makeChecked<ScalarValue>(1.0), MatrixShape(std::vector<int>{0, 3})); },
                  "MatrixShape.h", 84);
    // The product of -2 and -3 is 6, which equals the entry count of A, so comparing counts would
    // not catch this shape. The sign of the dimensions has to be checked as well.
    expectThrowAt([&] { reshape(A, MatrixShape(std::vector<int>{-2, -3})); }, "MatrixShape.h", 84);

    EXPECT_EQ(tile(2, 3, A), A);
    ValuePtr t = tile(4, 3, A);
    EXPECT_TRUE(as<TitleOp>(t));
    EXPECT_EQ(t->get(3, 2), 6.0);

    ValuePtr v = vec(A);
    EXPECT_EQ(v->shape(), MatrixShape(6, 1));
    EXPECT_EQ(rowsOf(v), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    // Unlike vec, rowVec walks along the rows, so it is not the transpose of vec(A).
    ValuePtr rv = rowVec(A);
    EXPECT_EQ(rv->shape(), MatrixShape(1, 6));
    EXPECT_EQ(rowsOf(rv), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    auto B = dense(3, 2, {7, 8, 9, 10, 11, 12});
    // A narrower block is tiled to the common width. B has 2 columns and repeats to 4, so (4, 3)
    // reads B(2, 1) = 12 and (2, 2) reads B(0, 0) = 7.
    ValuePtr cb = colBlock({dense(2, 4, std::vector<double>(8, 1.0)), B});
    EXPECT_EQ(cb->shape(), MatrixShape(5, 4));
    EXPECT_EQ(cb->get(4, 3), 12.0);
    EXPECT_EQ(cb->get(2, 2), 7.0);
    // 3 columns do not divide 4, so there is no whole number of tiles; the next check does the
    // same for rows.
    expectThrowAt([&] { colBlock({dense(2, 4, std::vector<double>(8, 1.0)), dense(1, 3, {1, 2, 3})}); },
                  "Value.cpp", 1748);
    expectThrowAt([&] { rowBlock({dense(4, 2, std::vector<double>(8, 1.0)), dense(3, 1, {1, 2, 3})}); },
                  "Value.cpp", 1707);
    ValuePtr rb = rowBlock({A, dense(1, 1, {9})});
    EXPECT_EQ(rb->shape(), MatrixShape(2, 4));
    EXPECT_EQ(rb->get(1, 3), 9.0);
    EXPECT_EQ(colBlock({A}), A);
    expectThrowAt([&] { colBlock({A, dense(2, 2, {1, 2, 3, 4})}); }, "Value.cpp", 1748);
}

TEST(ValueAlgebraTest, CombinationsAndShapeRules) {
    auto A = dense(2, 2, {1, 2, 3, 4}), B = dense(2, 2, {1, 1, 1, 1});
    EXPECT_EQ(rowsOf(linearCombination(A, B, 2.0, -1.0)), (std::vector<double>{1, 5, 3, 7}));
    EXPECT_EQ(rowsOf(linearCombination(A, B, 1.0, 1.0)), (std::vector<double>{2, 4, 3, 5}));
    EXPECT_EQ(rowsOf(linearCombination(A, B, 0.0, 3.0)), (std::vector<double>{3, 3, 3, 3}));
    // With both factors 0 the result still takes the broadcast shape: 3 x 1 with 1 x 4 gives 3 x
    // 4.
    ValuePtr z = linearCombination(leaf("X", 3, 1), leaf("Y", 1, 4), 0.0, 0.0);
    EXPECT_EQ(z->shape(), MatrixShape(3, 4));
    EXPECT_TRUE(z->isZero());
    EXPECT_EQ(linearCombination(makeChecked<ScalarValue>(1.0), A, 0.0, 0.0)->shape(), MatrixShape(2, 2));

    auto C = dense(2, 3, {1, 0, 0, 1, 1, 1});
    EXPECT_EQ(rowsOf(scaledProduct(0, A, 0, C, 1.0)), rowsOf(times(A, C)));
    // A transposed is [[1, 2], [3, 4]] and C is [[1, 0, 1], [0, 1, 1]], so the last entry is 2 *
    // (3 + 4) = 14.
    EXPECT_EQ(rowsOf(scaledProduct(1, A, 0, C, 2.0)), (std::vector<double>{2, 4, 6, 6, 8, 14}));
    EXPECT_EQ(rowsOf(scaledProduct(0, C, 1, C, -1.0)), (std::vector<double>{-2, -1, -1, -2}));
    ValuePtr z2 = scaledProduct(1, C, 0, A, 0.0);
    EXPECT_EQ(z2->shape(), MatrixShape(3, 2));
    expectThrowAt([&] { scaledProduct(0, C, 0, A, 0.0); }, "Value.cpp", 1377);

    EXPECT_EQ(resultShape(MatrixShape(3, 4), 0, MatrixShape(4, 5)), MatrixShape(3, 5));
    EXPECT_EQ(resultShape(MatrixShape(3, 4), 2, MatrixShape(3, 4)), MatrixShape(1, 1));
    EXPECT_EQ(resultShape(MatrixShape(1, 1), 0, MatrixShape(4, 5)), MatrixShape(4, 5));
    EXPECT_EQ(resultShape(MatrixShape(3, 1), 1, MatrixShape(1, 4)), MatrixShape(3, 4));
    // An unknown operation code also yields 1 x 1, just as code 2 does, so this result is no sign
    // of a valid code. isCompatible does reject a code it does not know.
    EXPECT_EQ(resultShape(MatrixShape(3, 4), 7, MatrixShape(3, 4)), MatrixShape(1, 1));
    EXPECT_THROW(resultShape(MatrixShape(3, 4), 1, MatrixShape(2, 4)), BroadcastingDimException);
    EXPECT_FALSE(MatrixShape(3, 4).isCompatible(0, MatrixShape(5, 4)));
    EXPECT_FALSE(MatrixShape(3, 4).isCompatible(1, MatrixShape(5, 4)));
    EXPECT_TRUE(MatrixShape(3, 4).isCompatible(1, MatrixShape(1, 4)));
    EXPECT_TRUE(MatrixShape(3, 4).isCompatible(2, MatrixShape(1, 1)));
    EXPECT_FALSE(MatrixShape(3, 4).isCompatible(3, MatrixShape(1, 1)));
    // The leading 1 transposes 4 x 3 into 3 x 4, whose 4 columns then meet the 4 rows of the other
    // operand.
    EXPECT_TRUE(isCompatibleTransposed(1, MatrixShape(4, 3), 0, 0, MatrixShape(4, 5)));
    EXPECT_FALSE(isCompatibleTransposed(0, MatrixShape(4, 3), 0, 1, MatrixShape(4, 5)));
}

TEST(ValueAlgebraTest, PlainMatrixMakers) {
    // Matrices are made without the value check; their shape setters refuse.
    expectThrowAt([] { std::make_shared<brask::OneValueMatrix>(0, 3, 1.0); }, "MatrixShape.h", 84);
    expectThrowAt([] { std::make_shared<brask::OneValueMatrix>(2, 0, 1.0); }, "MatrixShape.h", 91);
    expectThrowAt([] { brask::makeDenseMat(0, 2, std::vector<double>{}); }, "MatrixShape.h", 84);
    expectThrowAt([] { brask::makeDenseMat(2, 0, std::vector<double>{}); }, "MatrixShape.h", 91);
    auto m = std::make_shared<brask::DenseMat<double>>(2, 3, 1.5);
    EXPECT_TRUE(m->valid && m->numeric && m->writable);
    EXPECT_EQ(m->get(1, 2), 1.5);
}

TEST(ValueAlgebraTest, MatrixViews) {
    auto A = dense(2, 2, {1, 2, 3, 4});
    auto m = asMatrix(A);
    EXPECT_EQ(m, A);  // already a matrix: shared
    ValuePtr node = makeChecked<ConstantTimesOp>(2.0, A);
    // An unevaluated node is computed into a matrix: entry (1, 1) is 2 * 4 = 8.
    auto mm = asMatrix(node);
    ASSERT_TRUE(mm);
    EXPECT_EQ(mm->shape(), A->shape());
    EXPECT_EQ(mm->get(1, 1), 8.0);
    EXPECT_EQ(asMatrix(makeChecked<ConstantTimesOp>(3.0, makeChecked<ScalarValue>(2.0)))->get(0, 0), 6.0);

    // Zeros are left out. By columns, 5 stands at (1, 0) and 7 at (1, 1), so both triplets carry
    // row 1.
    auto t = toTriplets(*brask::makeDenseMat(2, 2, std::vector<double>{0, 5, 0, 7}));
    ASSERT_EQ(t.values.size(), 2u);
    EXPECT_EQ(t.rows, (std::vector<int>{1, 1}));
    EXPECT_EQ(t.cols, (std::vector<int>{0, 1}));
    EXPECT_EQ(t.values, (std::vector<double>{5, 7}));
}

}  // namespace
}  // namespace value_algebra_test
}  // namespace zq
