/*
 * Checks the rewriting of expression trees by building small ones, passing them to simplify and
 * looking at what comes back. Where an operand should survive alone, the tests compare pointers,
 * so the same node must return and not an equal copy; where values fold, they cast the result
 * through as and read its entries and shape. A second group checks that nodes are rewritten in
 * place without a change of shape. The last group grows long sums and differences through plus and
 * minus, over leaves that share one call counter, to bound the work per added term.
 */
#include "matrix/Simplify.h"

#include <gtest/gtest.h>

#include "expr/TestValues.h"
#include "matrix/BinaryOp.h"
#include "matrix/MultiArgOp.h"
#include "expr/Param.h"
#include "matrix/UnitaryOp.h"
#include "matrix/ValueAlgebra.h"
#include "matrix/DenseMat.h"
#include "matrix/StructuredMatrix.h"

namespace zq {
namespace simplify_test {
namespace {

using testing::leaf;

// A failed cast yields a null pointer, so the tests use this both to reach a type's fields and,
// inside EXPECT_TRUE, as a check of the node's type.
template <class T>
std::shared_ptr<T> as(const ValuePtr& v) {
    return std::dynamic_pointer_cast<T>(v);
}

ValuePtr sc(double x) { return makeChecked<ScalarValue>(x); }
ValuePtr zeros(int r, int c) { return brask::makeDenseMat(r, c, std::vector<double>(r * c, 0.0)); }

TEST(SimplifyTest, Rules) {
    auto x = leaf("x", 2, 2);
    ValuePtr s = sc(4.0);
    EXPECT_EQ(simplify(s), s);
    EXPECT_EQ(simplify(nullptr), nullptr);

    // The factors multiply to 1 (2 x 0.5), so both wrappers vanish and x itself returns; with 2
    // and 3 below, one wrapper with factor 6 has to remain.
    EXPECT_EQ(simplify(makeChecked<ConstantTimesOp>(2.0, makeChecked<ConstantTimesOp>(0.5, x))), x);
    auto six = as<ConstantTimesOp>(simplify(makeChecked<ConstantTimesOp>(2.0, makeChecked<ConstantTimesOp>(3.0, x))));
    ASSERT_TRUE(six);
    EXPECT_EQ(six->factor, 6.0);
    EXPECT_EQ(six->operand, x);
    ValuePtr folded = simplify(makeChecked<ConstantTimesOp>(3.0, sc(2.0)));
    ASSERT_TRUE(as<ScalarValue>(folded));
    EXPECT_EQ(folded->get(0, 0), 6.0);

    EXPECT_EQ(simplify(makeChecked<TransposeOp>(makeChecked<TransposeOp>(x))), x);
    ValuePtr zt = simplify(makeChecked<TransposeOp>(std::make_shared<brask::ZeroMat>(2, 5)));
    ASSERT_TRUE(as<brask::ZeroMat>(zt));
    EXPECT_EQ(zt->shape(), MatrixShape(5, 2));
    auto p11 = std::make_shared<ScalarParam>("p", 1.0);
    EXPECT_EQ(simplify(makeChecked<TransposeOp>(p11)), p11);
    // A constant column of 3 rows turns into a 1 x 3 OneValueMatrix, so the result's type differs
    // from the operand's.
    ValuePtr ov = simplify(makeChecked<TransposeOp>(std::make_shared<brask::ConsVec>(3, 2.5)));
    ASSERT_TRUE(as<brask::OneValueMatrix>(ov));
    EXPECT_EQ(ov->shape(), MatrixShape(1, 3));
    EXPECT_EQ(ov->get(0, 2), 2.5);
    ValuePtr ov2 = simplify(makeChecked<TransposeOp>(std::make_shared<brask::OneValueMatrix>(2, 3, -1.0)));
    ASSERT_TRUE(as<brask::OneValueMatrix>(ov2));
    EXPECT_EQ(ov2->shape(), MatrixShape(3, 2));

    EXPECT_EQ(simplify(makeChecked<TitleOp>(2, 2, x)), x);

    ValuePtr five = simplify(makeChecked<PlusOp>(sc(2.0), sc(3.0)));
    ASSERT_TRUE(as<ScalarValue>(five));
    EXPECT_EQ(five->get(0, 0), 5.0);
    EXPECT_EQ(simplify(makeChecked<PlusOp>(zeros(2, 2), x)), x);
    EXPECT_EQ(simplify(makeChecked<PlusOp>(x, zeros(2, 2))), x);
    auto zeroParam = std::make_shared<DenseMatParam>("z", 2, 2);
    EXPECT_TRUE(as<PlusOp>(simplify(makeChecked<PlusOp>(zeroParam, x))));  // a parameter is kept

    EXPECT_TRUE(as<ScalarValue>(simplify(makeChecked<MinusOp>(sc(0.0), sc(0.0)))));
    auto y = leaf("y", 1, 1);
    y->var = true;
    // A zero on the left cannot be dropped like the one on the right below, since 0 - y is -y. y
    // is 1 x 1, so a difference in shape is not what keeps the node.
    EXPECT_TRUE(as<MinusOp>(simplify(makeChecked<MinusOp>(sc(0.0), y))));
    EXPECT_EQ(simplify(makeChecked<MinusOp>(x, zeros(2, 2))), x);
    ValuePtr diff = simplify(makeChecked<MinusOp>(sc(5.0), sc(3.0)));
    EXPECT_EQ(diff->get(0, 0), 2.0);

    auto P = std::make_shared<DenseMatParam>("P", 3, 4);
    // In a product the zero wins even against a parameter, and the shape comes from both operands:
    // 3 x 3 times 3 x 4 gives 3 x 4.
    ValuePtr zp = simplify(makeChecked<TimesOp>(zeros(3, 3), P));
    ASSERT_TRUE(as<brask::ZeroMat>(zp));
    EXPECT_EQ(zp->shape(), MatrixShape(3, 4));
    auto row = leaf("r", 1, 2);
    EXPECT_EQ(simplify(makeChecked<TimesOp>(sc(1.0), row)), row);
    auto col = leaf("c", 2, 1);
    EXPECT_EQ(simplify(makeChecked<TimesOp>(col, sc(1.0))), col);
    ValuePtr eight = simplify(makeChecked<TimesOp>(sc(2.0), sc(4.0)));
    ASSERT_TRUE(as<ScalarValue>(eight));
    EXPECT_EQ(eight->get(0, 0), 8.0);
    ValuePtr zz = simplify(makeChecked<TimesOp>(leaf("a", 1, 3), makeChecked<OneColMatrixValue>(std::vector<double>{0, 0, 0})));
    ASSERT_TRUE(as<ScalarValue>(zz));  // a 1 x 1 zero

    auto P22 = std::make_shared<DenseMatParam>("P", 2, 2);
    ValuePtr dz = simplify(makeChecked<DotTimesOp>(P22, zeros(2, 2)));
    ASSERT_TRUE(as<brask::ZeroMat>(dz));
    EXPECT_EQ(dz->shape(), MatrixShape(2, 2));
    auto ones = brask::makeDenseMat(2, 2, std::vector<double>{1, 1, 1, 1});
    EXPECT_TRUE(as<DotTimesOp>(simplify(makeChecked<DotTimesOp>(P22, ones))));

    EXPECT_EQ(simplify(makeChecked<RowBlockOp>(std::vector<ValuePtr>{x})), x);
    auto cb = makeChecked<ColBlockOp>(std::vector<ValuePtr>{makeChecked<TitleOp>(2, 2, x)});
    EXPECT_EQ(simplify(cb), cb);
    EXPECT_TRUE(as<TitleOp>(cb->operands[0]));  // not visited
    auto rb = makeChecked<RowBlockOp>(std::vector<ValuePtr>{makeChecked<TitleOp>(2, 2, x), x});
    EXPECT_EQ(simplify(rb), rb);
    EXPECT_EQ(rb->operands[0], x);  // operands simplified in place
}

TEST(SimplifyTest, OperandsReplacedInPlaceAndShapesKept) {
    auto x = leaf("x", 2, 2);
    auto inner = makeChecked<PlusOp>(x, zeros(2, 2));
    auto outer = makeChecked<TransposeOp>(inner);
    // The outer node returns as the same object, but its operand pointer now skips the sum and
    // points at x; whoever else holds outer sees that change.
    EXPECT_EQ(simplify(outer), outer);
    EXPECT_EQ(outer->operand, x);

    // A zero broadcast against a row: the result keeps the sum's 3 x 4 shape.
    auto r = leaf("r", 1, 4);
    auto sum = makeChecked<PlusOp>(zeros(3, 1), r);
    ValuePtr s = simplify(sum);
    // Returning r alone would shrink the result to 1 x 4, so dropping the zero has to leave
    // something that still repeats the row three times.
    EXPECT_EQ(s->shape(), MatrixShape(3, 4));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(s->get(i, j), r->get(0, j));
    // ... so a parent that holds the sum accepts the replacement.
    auto parent = makeChecked<ConstantTimesOp>(2.0, makeChecked<PlusOp>(zeros(3, 1), r));
    EXPECT_NO_THROW(simplify(parent));
    EXPECT_EQ(parent->operand->shape(), MatrixShape(3, 4));

    // Folding never changes a shape.
    std::vector<ValuePtr> cases = {
        makeChecked<TimesOp>(zeros(3, 2), leaf("a", 2, 5)),
        makeChecked<DotTimesOp>(zeros(3, 1), leaf("a", 1, 4)),
        makeChecked<PlusOp>(leaf("a", 1, 4), zeros(3, 1)),
        makeChecked<MinusOp>(leaf("a", 2, 3), zeros(2, 3)),
        makeChecked<TransposeOp>(makeChecked<TitleOp>(2, 6, sc(1.0))),
        makeChecked<ConstantTimesOp>(0.0, leaf("a", 4, 1)),
        dotTimes(0, leaf("a", 3, 1), 0, leaf("b", 1, 5), 0.0),
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        // The shape is read before the call because simplify may rewrite the node itself. The
        // first case, for example, is 3 x 2 times 2 x 5 and has to stay 3 x 5.
        MatrixShape before = cases[k]->shape();
        EXPECT_EQ(simplify(cases[k])->shape(), before);
    }
}

// A constant leaf that counts how often it is asked anything.
class CountingLeaf : public Value {
public:
    // The counter is held by reference, so the leaves of one run add to one total and const
    // methods can raise it. It must outlive the leaves.
    explicit CountingLeaf(long& counter) : calls(counter) {
        numeric = true;
        setRows(2);
    }
    double get(int, int) const override {
        ++calls;
        return 1.0;
    }
    // The comma operator counts the question first, then gives the answer. Answering false keeps
    // the leaf from being folded away as a zero.
    bool isZero() const override { return ++calls, false; }
    bool containsVar() const override { return ++calls, false; }
    bool containsParam() const override { return ++calls, false; }
    bool checkShape() const override { return ++calls, true; }
    long& calls;
};

TEST(SimplifyTest, GrowingSumIsLinear) {
    // Adding N terms one at a time asks each term a bounded number of
    // questions: no pass walks the whole sum again.
    for (int n : {100, 1000, 4000}) {
        long calls = 0;
        ValuePtr sum = std::make_shared<CountingLeaf>(calls);
        for (int k = 1; k < n; ++k) sum = plus(sum, std::make_shared<CountingLeaf>(calls));
        // For n = 4000 this allows 64000 calls, while rescanning the sum at each step would take
        // about 8 million. The bound is checked before get below, which asks the leaves again.
        EXPECT_LE(calls, 16L * n) << n;
        EXPECT_EQ(sum->leafCount, n);
        EXPECT_EQ(sum->get(0, 0), n);
    }
    long calls = 0;
    ValuePtr diff = std::make_shared<CountingLeaf>(calls);
    for (int k = 1; k < 2000; ++k) diff = minus(diff, std::make_shared<CountingLeaf>(calls));
    // The budget here is 17 calls per term, 34000 in total.
    EXPECT_LE(calls, 16L * 2000 + 2000);
    EXPECT_EQ(diff->get(0, 0), 1.0 - 1999.0);
}

}  // namespace
}  // namespace simplify_test
}  // namespace zq
