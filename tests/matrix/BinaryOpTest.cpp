/*
 * Builds two-operand expression nodes from small leaf matrices and compares their shape, entries,
 * printed text and derived flags with results worked out directly from the operands. Nodes made
 * through makeChecked throw when the operands do not fit, whereas nodes constructed directly only
 * record the failure, and both routes are exercised. Further checks cover when a node counts as
 * zero or as a constant scalar, and what replacing or simplifying operands leaves in place. The
 * tables hold lambdas, so each node is built inside the loop, after the case name is put on the
 * trace. Several expectations pin the place of a throw in the source, so moving code there means
 * updating them.
 */
#include "matrix/BinaryOp.h"

#include <gtest/gtest.h>

#include <functional>

#include "expr/TestValues.h"
#include "matrix/UnitaryOp.h"

namespace zq {
namespace binary_op_test {
namespace {

using testing::expectEntries;
using testing::expectThrowAt;
using testing::leaf;

TEST(BinaryOpTest, BuildReadAndPrint) {
    auto C31 = leaf("L", 3, 1);
    auto R14 = leaf("R", 1, 4, {10, 20, 30, 40});
    auto A22 = leaf("A", 2, 2);
    auto B22 = leaf("B", 2, 2, {5, 6, 7, 8});
    auto A23 = leaf("A", 2, 3);
    auto B34 = leaf("B", 3, 4);
    auto K31 = leaf("B", 3, 1, {2, 3, 4});
    auto five = makeChecked<ScalarValue>(5.0);
    auto p = leaf("p", 1, 1, {3});
    p->param = true;
    auto C = leaf("C", 2, 2, {1, -1, 2, 0});
    auto prodBC = makeChecked<TimesOp>(B22, C);
    auto sumAB = makeChecked<PlusOp>(A22, B22);
    // Reads an operand as if it were spread over the result; the callers below pass index 0 in a
    // dimension of size one.
    auto gb = [](const ValuePtr& x, int i, int j) { return x->getBroadcast(i, j); };

    struct Row {
        const char* name;
        std::function<ValuePtr()> build;
        int rows, cols;
        std::function<double(int, int)> entry;
        const char* text;
    };
    // Entries are recomputed from the operands, not read back from the node. The texts show when
    // parentheses appear: a compound operand is wrapped next to an infix operator, as in A+(B*C),
    // but not inside KroneProd(A+B,5). The 3x1 .* 1x4 case prints repeated operands, because the
    // elementwise product tiles both sides to the common 3 x 4 shape, while the sum of the same
    // shapes prints plain L+R.
    const std::vector<Row> table = {
        {"3x1 + 1x4", [&] { return makeChecked<PlusOp>(C31, R14); }, 3, 4,
         [&](int i, int j) { return gb(C31, i, 0) + gb(R14, 0, j); }, "L+R"},
        {"A + 5", [&] { return makeChecked<PlusOp>(A22, five); }, 2, 2,
         [&](int i, int j) { return gb(A22, i, j) + 5; }, "A+5"},
        {"A + B*C", [&] { return makeChecked<PlusOp>(A22, prodBC); }, 2, 2,
         [&](int i, int j) { return gb(A22, i, j) + prodBC->get(i, j); }, "A+(B*C)"},
        {"A - B", [&] { return makeChecked<MinusOp>(A22, B22); }, 2, 2,
         [&](int i, int j) { return gb(A22, i, j) - gb(B22, i, j); }, "A-B"},
        {"2x3 * 3x4", [&] { return makeChecked<TimesOp>(A23, B34); }, 2, 4,
         [&](int i, int j) {
             double s = 0;
             // The sum runs over the shared dimension, the three columns of A23 and the three rows
             // of B34.
             for (int k = 0; k < 3; ++k) s += gb(A23, i, k) * gb(B34, k, j);
             return s;
         },
         "A*B"},
        {"(A+B)*C", [&] { return makeChecked<TimesOp>(sumAB, C); }, 2, 2,
         [&](int i, int j) { return sumAB->get(i, 0) * C->get(0, j) + sumAB->get(i, 1) * C->get(1, j); },
         "(A+B)*C"},
        {"3x1 .* 1x4", [&] { return makeChecked<DotTimesOp>(C31, R14); }, 3, 4,
         [&](int i, int j) { return gb(C31, i, 0) * gb(R14, 0, j); }, "([L, L, L, L]).*([[ R][ R][ R]])"},
        {"A .* B", [&] { return makeChecked<DotTimesOp>(A22, B22); }, 2, 2,
         [&](int i, int j) { return gb(A22, i, j) * gb(B22, i, j); }, "A.*B"},
        {"kron 2x2 3x1", [&] { return makeChecked<KroneProd>(A22, K31); }, 6, 2,
         [&](int i, int j) { return gb(A22, i / 3, j) * gb(K31, i % 3, 0); }, "KroneProd(A,B)"},
        {"p * A", [&] { return makeChecked<ScalarParamTimesOp>(p, A23); }, 2, 3,
         [&](int i, int j) { return 3 * gb(A23, i, j); }, "p*A"},
        {"p * (A+B)", [&] { return makeChecked<ScalarParamTimesOp>(p, sumAB); }, 2, 2,
         [&](int i, int j) { return 3 * sumAB->get(i, j); }, "p*(A+B)"},
        {"p^T * A", [&] { return makeChecked<ScalarParamTimesOp>(makeChecked<TransposeOp>(p), A23); }, 2, 3,
         [&](int i, int j) { return 3 * gb(A23, i, j); }, "(p^T)*A"},
        {"(A+B) - (A+B)", [&] { return makeChecked<MinusOp>(sumAB, sumAB); }, 2, 2,
         [](int, int) { return 0.0; }, "(A+B)-(A+B)"},
        {"(A+B) .* A", [&] { return makeChecked<DotTimesOp>(sumAB, A22); }, 2, 2,
         [&](int i, int j) { return sumAB->get(i, j) * gb(A22, i, j); }, "(A+B).*A"},
        {"kron of a sum", [&] { return makeChecked<KroneProd>(sumAB, five); }, 2, 2,
         [&](int i, int j) { return sumAB->get(i, j) * 5; }, "KroneProd(A+B,5)"},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        ValuePtr n = r.build();
        expectEntries(n, r.rows, r.cols, r.entry);
        EXPECT_EQ(toString(*n), r.text);
        EXPECT_EQ(n->key().kind(), 10u);
        ASSERT_EQ(n->children().size(), 2u);
        EXPECT_FALSE(n->writable);
    }
    auto k = makeChecked<KroneProd>(A22, K31);
    // Row 4 of the 6 x 2 Kronecker product is 4 / 3 = 1 in A22 and 4 % 3 = 1 in K31, so the entry
    // is A22(1, 1) * K31(1, 0).
    EXPECT_EQ(k->get(4, 1), A22->get(1, 1) * K31->get(1, 0));
    auto s = makeChecked<PlusOp>(C31, R14);
    EXPECT_EQ(s->get(2, 3), C31->get(2, 0) + R14->get(0, 3));

    // Derived fields.
    auto nested = makeChecked<PlusOp>(A22, prodBC);
    // A leaf has depth 1, B*C depth 2 and the sum on top depth 3; the three leaves are A, B and C.
    EXPECT_EQ(nested->depth, 3);
    EXPECT_EQ(nested->leafCount, 3);
    EXPECT_TRUE(nested->numeric);
    EXPECT_TRUE(makeChecked<ScalarParamTimesOp>(p, A23)->containsParam());
    auto sym = leaf("S", 2, 2);
    sym->numeric = false;
    // One operand that is not numeric is enough to make the whole sum not numeric.
    EXPECT_FALSE(makeChecked<PlusOp>(A22, sym)->numeric);
}

TEST(BinaryOpTest, RefusedThroughCheckedBuilders) {
    auto A23 = leaf("A", 2, 3);
    auto B32 = leaf("B", 3, 2);
    auto B24 = leaf("B", 2, 4);
    auto B33 = leaf("B", 3, 3);
    auto A21 = leaf("A", 2, 1);
    auto bad = leaf("X", 2, 3);
    // The sizes of this leaf would suit the Kronecker and scalar products below. Only the cleared
    // flag makes them fail, which shows that a failure in an operand carries upwards.
    bad->shapeOk = false;
    struct Row {
        const char* name;
        std::function<void()> f;
        const char* file;
        int line;
    };
    const std::vector<Row> table = {
        {"2x3 + 3x2", [&] { makeChecked<PlusOp>(A23, B32); }, "Value.h", 279},
        {"2x3 - 3x2", [&] { makeChecked<MinusOp>(A23, B32); }, "Value.h", 279},
        {"2x3 * 2x4", [&] { makeChecked<TimesOp>(A23, B24); }, "Value.h", 279},
        {"2x3 .* 3x3", [&] { makeChecked<DotTimesOp>(A23, B33); }, "Value.h", 279},
        {"2x1 scalar side", [&] { makeChecked<ScalarParamTimesOp>(A21, A23); }, "Value.h", 279},
        {"kron of failing operand", [&] { makeChecked<KroneProd>(bad, A23); }, "Value.h", 279},
        {"scalar times failing operand", [&] { makeChecked<ScalarParamTimesOp>(leaf("p", 1, 1), bad); }, "Value.h", 279},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        expectThrowAt(r.f, r.file, r.line);
    }
    // Direct construction does not throw, so a caller must look at valid or checkShape() itself.
    // The misfit sum falls back to one row, while the misfit product still reports the outer sizes
    // 2 x 4 although the inner ones, 3 and 2, disagree.
    PlusOp unfit(A23, B32);
    EXPECT_FALSE(unfit.valid);
    EXPECT_EQ(unfit.rows, 1);
    TimesOp inner(A23, B24);
    EXPECT_EQ(inner.rows, 2);
    EXPECT_EQ(inner.cols, 4);
    EXPECT_FALSE(inner.checkShape());
}

TEST(BinaryOpTest, ZeroAndConstScalarAnswers) {
    auto Z33 = leaf("Z", 3, 3, std::vector<double>(9, 0.0));
    auto A33 = leaf("A", 3, 3);
    auto Z13 = leaf("Z", 1, 3, {0, 0, 0});
    auto P31 = leaf("P", 3, 1);
    P31->param = true;
    auto one = makeChecked<ScalarValue>(1.0), two = makeChecked<ScalarValue>(2.0);

    // A product is zero as soon as one operand is, on either side. A sum needs both operands to be
    // zero, as the next lines show.
    EXPECT_TRUE(makeChecked<TimesOp>(Z33, A33)->isZero());
    EXPECT_TRUE(makeChecked<TimesOp>(A33, Z33)->isZero());
    EXPECT_FALSE(makeChecked<PlusOp>(Z33, A33)->isZero());
    EXPECT_TRUE(makeChecked<PlusOp>(Z33, Z33)->isZero());
    EXPECT_TRUE(makeChecked<DotTimesOp>(A33, Z33)->isZero());
    EXPECT_TRUE(makeChecked<KroneProd>(Z13, A33)->isZero());

    // The result is 3 x 1 and holds a parameter, so it is neither scalar nor constant.
    EXPECT_FALSE(makeChecked<TimesOp>(P31, one)->isConstScalar());
    // The zero operand makes the result constant even though P31 is a parameter, so the answer
    // cannot be derived from the operands' flags alone.
    EXPECT_TRUE(makeChecked<TimesOp>(Z13, P31)->isConstScalar());  // 1 x 1, always 0
    EXPECT_FALSE(makeChecked<TimesOp>(Z33, A33)->isConstScalar());  // a 3 x 3 zero is no scalar
    EXPECT_TRUE(makeChecked<PlusOp>(one, two)->isConstScalar());
    EXPECT_TRUE(makeChecked<MinusOp>(one, two)->isConstScalar());
    EXPECT_TRUE(makeChecked<KroneProd>(one, two)->isConstScalar());
    // ScalarParamTimesOp answers false even for two constant scalars, unlike the sum, difference
    // and Kronecker product above.
    EXPECT_FALSE(makeChecked<ScalarParamTimesOp>(one, two)->isConstScalar());
    EXPECT_EQ(makeChecked<PlusOp>(one, two)->get(0, 0), 3.0);
}

TEST(BinaryOpTest, OperandSettersAndSimplify) {
    auto A23 = leaf("A", 2, 3);
    auto B23 = leaf("B", 2, 3);
    auto n = makeChecked<MinusOp>(A23, B23);
    expectThrowAt([&] { n->setLhs(leaf("C", 3, 2)); }, "BinaryOp.cpp", 20);
    expectThrowAt([&] { n->setRhs(leaf("C", 3, 2)); }, "BinaryOp.cpp", 27);
    // A refused setter must leave the node as it was. These comparisons are on pointers, so they
    // confirm that the original operands are still attached after both throws.
    EXPECT_EQ(n->lhs, A23);
    EXPECT_EQ(n->rhs, B23);
    auto C23 = leaf("C", 2, 3);
    n->setRhs(C23);
    EXPECT_EQ(n->rhs, C23);

    auto p = leaf("p", 1, 1);
    auto sp = makeChecked<ScalarParamTimesOp>(p, A23);
    // A parameter p is not folded into the matrix: both operands must still be the same objects
    // afterwards.
    sp->simplify();
    EXPECT_EQ(sp->lhs, p);
    EXPECT_EQ(sp->rhs, A23);

    // The elementwise product's tiles replace its operands.
    auto d = makeChecked<DotTimesOp>(leaf("L", 3, 1), leaf("R", 1, 4));
    EXPECT_NE(std::dynamic_pointer_cast<TitleOp>(d->lhs), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<TitleOp>(d->rhs), nullptr);
    // Two leaves give depth 2. The tiles put in their place are not counted, so depth cannot be
    // recomputed from lhs and rhs of such a node.
    EXPECT_EQ(d->depth, 2);  // kept from the operands passed in
}

}  // namespace
}  // namespace binary_op_test
}  // namespace zq
