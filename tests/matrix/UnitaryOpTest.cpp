/*
 * Checks the matrix nodes that wrap a single operand: transpose, scaling, tiling, row and column
 * ranges, strided subsets, diagonals and vectorising. One table builds a node per row through
 * makeChecked and compares its entries with a formula over the operand, then its printed text and
 * bookkeeping fields. A second table feeds makeChecked bad arguments and pins the place each
 * refusal is thrown from. The remaining tests change a node after it is built, by swapping the
 * operand, writing through it or merging scalings, and ask which nodes still count as constant
 * scalars.
 */
#include "matrix/UnitaryOp.h"

#include <gtest/gtest.h>

#include <functional>

#include "expr/TestValues.h"
#include "matrix/BinaryOp.h"

namespace zq {
namespace unitary_op_test {
namespace {

using testing::expectEntries;
using testing::expectThrowAt;
using testing::leaf;

TEST(UnitaryOpTest, BuildReadAndPrint) {
    auto A32 = leaf("A", 3, 2);
    auto A22 = leaf("A", 2, 2);
    auto A43 = leaf("A", 4, 3);
    auto A23 = leaf("A", 2, 3);
    auto A54 = leaf("A", 5, 4);
    auto v = leaf("v", 3, 1);
    auto five = makeChecked<ScalarValue>(5.0);
    auto X = leaf("X", 1, 1, {7});
    // An operand with two leaves makes the depth and leafCount checks differ from the single-leaf
    // rows, and it forces the brackets in texts such as (A+B)^T.
    auto sum = makeChecked<PlusOp>(leaf("A", 2, 2), leaf("B", 2, 2));
    // Turns an operand into an entry function. The inner lambda captures the pointer by value, so
    // it keeps the operand alive and can stand directly in a table row when the node should read
    // exactly like its operand, as for a scale by 1.
    auto g = [](const ValuePtr& x) { return [x](int i, int j) { return x->getBroadcast(i, j); }; };
    auto a32 = g(A32), a22 = g(A22), a43 = g(A43), a23 = g(A23), a54 = g(A54), vv = g(v);

    // One expectation per row. The build is deferred so that a throw from makeChecked happens
    // inside the loop, under the row's trace name, and not while the table is being filled.
    struct Row {
        const char* name;
        std::function<ValuePtr()> build;
        int rows, cols;
        std::function<double(int, int)> entry;
        const char* text;
    };
    // The formulas spell out the index mapping. Diagonal blocks of a 3 x 2 operand are nonzero
    // where i / 3 == j / 2, so (4, 3) lies in block 1 of both and reads (1, 1), while (0, 2) is 0.
    // Range ends are exclusive and -1 leaves an end open: columns 1 to -1 of a 4 x 3 operand are
    // columns 1 and 2. The subset starting at 1, ending at 5 with step 3 takes rows 1 and 4. The
    // lambdas capture locals by reference, so the table must not outlive this test.
    const std::vector<Row> table = {
        {"transpose", [&] { return makeChecked<TransposeOp>(A32); }, 2, 3,
         [&](int i, int j) { return a32(j, i); }, "A^T"},
        {"transpose of a sum", [&] { return makeChecked<TransposeOp>(sum); }, 2, 2,
         [&](int i, int j) { return sum->get(j, i); }, "(A+B)^T"},
        {"scale 2", [&] { return makeChecked<ConstantTimesOp>(2.0, A32); }, 3, 2,
         [&](int i, int j) { return 2 * a32(i, j); }, "2*A"},
        {"scale 1", [&] { return makeChecked<ConstantTimesOp>(1, A32); }, 3, 2, a32, "A"},
        {"scale -1 of a sum", [&] { return makeChecked<ConstantTimesOp>(-1.0, sum); }, 2, 2,
         [&](int i, int j) { return -sum->get(i, j); }, "-1*(A+B)"},
        {"tile 3x4 of 5", [&] { return makeChecked<TitleOp>(3, 4, five); }, 3, 4,
         [](int, int) { return 5.0; }, "[[ 5, 5, 5, 5][ 5, 5, 5, 5][ 5, 5, 5, 5]]"},
        {"tile 4x4 of 2x2", [&] { return makeChecked<TitleOp>(4, 4, A22); }, 4, 4,
         [&](int i, int j) { return a22(i % 2, j % 2); }, "[[ A, A][ A, A]]"},
        {"tile 1x3", [&] { return makeChecked<TitleOp>(MatrixShape(1, 3), X); }, 1, 3,
         [](int, int) { return 7.0; }, "[X, X, X]"},
        {"tile 1x1", [&] { return makeChecked<TitleOp>(2, 2, A22); }, 2, 2, a22, "A"},
        {"rows all", [&] { return makeChecked<RowSubRangeOp>(-1, -1, A43); }, 4, 3, a43, "A(0:4,:)"},
        {"row 2", [&] { return makeChecked<RowSubRangeOp>(2, 3, A43); }, 1, 3,
         [&](int i, int j) { return a43(i + 2, j); }, "A(2,:)"},
        {"rows 0:3", [&] { return makeChecked<RowSubRangeOp>(0, 3, A43); }, 3, 3, a43, "A(0:3,:)"},
        {"col 1", [&] { return makeChecked<ColSubRangeOp>(1, 2, A43); }, 4, 1,
         [&](int i, int j) { return a43(i, j + 1); }, "A(:,1)"},
        {"cols 0:2", [&] { return makeChecked<ColSubRangeOp>(0, 2, A43); }, 4, 2, a43, "A(:,0:2)"},
        {"cols from 1", [&] { return makeChecked<ColSubRangeOp>(1, -1, A43); }, 4, 2,
         [&](int i, int j) { return a43(i, j + 1); }, "A(:,1:3)"},
        {"subset 2-D", [&] { return makeChecked<SubSetRangeOp>(std::vector<int>{0, 1}, std::vector<int>{4, 3}, std::vector<int>{2, 1}, A54); },
         2, 2, [&](int i, int j) { return a54(2 * i, 1 + j); }, "A[0:4:2,1:3:1]"},
        {"subset 1-D", [&] { return makeChecked<SubSetRangeOp>(std::vector<int>{1}, std::vector<int>{5}, std::vector<int>{3}, A54); },
         2, 4, [&](int i, int j) { return a54(1 + 3 * i, j); }, "A[1:5:3]"},
        {"diag", [&] { return makeChecked<DiagOp>(v); }, 3, 3,
         [&](int i, int j) { return i == j ? vv(i, 0) : 0.0; }, "diag(v)"},
        {"diag blocks", [&] { return makeChecked<DiagBlockOp>(6, 4, A32); }, 6, 4,
         [&](int i, int j) { return i / 3 == j / 2 ? a32(i % 3, j % 2) : 0.0; }, "diag([A,A])"},
        {"diag one block", [&] { return makeChecked<DiagBlockOp>(3, 2, A32); }, 3, 2, a32, "A"},
        {"vec row", [&] { return makeChecked<VecOp>(A23, false); }, 1, 6,
         [&](int, int j) { return a23(j % 2, j / 2); }, "row(A)"},
        {"vec column", [&] { return makeChecked<VecOp>(A23, true); }, 6, 1,
         [&](int i, int) { return a23(i % 2, i / 2); }, "col(A)"},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        ValuePtr n = r.build();
        expectEntries(n, r.rows, r.cols, r.entry);
        EXPECT_EQ(toString(*n), r.text);
        // Whatever the operation, the nodes share one key kind, so the kind alone does not tell a
        // transpose from a tiling.
        EXPECT_EQ(n->key().kind(), 10u);
        EXPECT_EQ(n->children().size(), 1u);
        EXPECT_TRUE(n->numeric);
        EXPECT_FALSE(n->writable);
        // Depth grows by one over the operand while the leaf count is passed on unchanged, because
        // a node with one child adds no leaf.
        EXPECT_EQ(n->depth, n->children()[0]->depth + 1);
        EXPECT_EQ(n->leafCount, n->children()[0]->leafCount);
    }
    // Spot checks named by the rules.
    EXPECT_EQ(makeChecked<TransposeOp>(A32)->get(1, 2), A32->get(2, 1));
    // With a 2 x 2 operand, (3, 1) maps to (3 % 2, 1 % 2) = (1, 1).
    EXPECT_EQ(makeChecked<TitleOp>(4, 4, A22)->get(3, 1), A22->get(1, 1));
    EXPECT_EQ(makeChecked<DiagBlockOp>(6, 4, A32)->get(4, 3), A32->get(1, 1));
    // Vectorising walks down the columns: position 3 of a 2 x 3 operand is row 3 % 2 = 1, column 3
    // / 2 = 1. The row and the column form use the same order.
    EXPECT_EQ(makeChecked<VecOp>(A23, false)->get(0, 3), A23->get(1, 1));
    EXPECT_EQ(makeChecked<VecOp>(A23, true)->get(3, 0), A23->get(1, 1));
}

TEST(UnitaryOpTest, RefusedThroughCheckedBuilders) {
    auto A22 = leaf("A", 2, 2);
    auto A43 = leaf("A", 4, 3);
    auto A32 = leaf("A", 3, 2);
    auto A54 = leaf("A", 5, 4);
    auto bad = leaf("B", 2, 2);
    // The two operands fail through different flags, shapeOk here and valid below, and a node
    // built on either must be refused.
    bad->shapeOk = false;
    auto invalid = leaf("I", 2, 2);
    invalid->valid = false;
    using V = std::vector<int>;
    // file and line name the check expected to fire, not merely that something threw. Code moved
    // within Value.h or MatrixShape.h therefore needs these expectations updated too.
    struct Row {
        const char* name;
        std::function<void()> f;
        const char* file;
        int line;
    };
    // The position tells the causes apart. A range or tiling with no rows is refused at one place
    // in MatrixShape.h and one with no columns at another, while a nonempty shape that does not
    // fit the operand is refused in Value.h. For example, 5 rows are no multiple of 2, and 6 x 6
    // would need two 3 x 2 blocks by rows but three by columns.
    const std::vector<Row> table = {
        {"tile 5x4 of 2x2", [&] { makeChecked<TitleOp>(5, 4, A22); }, "Value.h", 279},
        {"tile to 0 rows", [&] { makeChecked<TitleOp>(0, 4, A22); }, "MatrixShape.h", 84},
        {"empty row range", [&] { makeChecked<RowSubRangeOp>(2, 2, A43); }, "MatrixShape.h", 84},
        {"row range past end", [&] { makeChecked<RowSubRangeOp>(0, 5, A43); }, "Value.h", 279},
        {"empty col range", [&] { makeChecked<ColSubRangeOp>(2, 1, A43); }, "MatrixShape.h", 91},
        {"col range past end", [&] { makeChecked<ColSubRangeOp>(1, 4, A43); }, "Value.h", 279},
        {"diag of a matrix", [&] { makeChecked<DiagOp>(A32); }, "Value.h", 279},
        {"diag blocks 6x6 of 3x2", [&] { makeChecked<DiagBlockOp>(6, 6, A32); }, "Value.h", 279},
        {"diag blocks 0 cols", [&] { makeChecked<DiagBlockOp>(6, 0, A32); }, "MatrixShape.h", 91},
        {"transpose of failing operand", [&] { makeChecked<TransposeOp>(bad); }, "Value.h", 279},
        {"scale of invalid operand", [&] { makeChecked<ConstantTimesOp>(2.0, invalid); }, "Value.h", 279},
        {"vec of failing operand", [&] { makeChecked<VecOp>(bad, true); }, "Value.h", 279},
        {"subset step 0", [&] { makeChecked<SubSetRangeOp>(V{0}, V{4}, V{0}, A54); }, "Value.h", 279},
        {"subset negative start", [&] { makeChecked<SubSetRangeOp>(V{-1}, V{4}, V{1}, A54); }, "Value.h", 279},
        {"subset past the operand", [&] { makeChecked<SubSetRangeOp>(V{0, 0}, V{6, 2}, V{1, 1}, A54); }, "Value.h", 279},
        {"subset cols past", [&] { makeChecked<SubSetRangeOp>(V{0, 3}, V{1, 6}, V{1, 2}, A54); }, "Value.h", 279},
        {"subset three dims", [&] { makeChecked<SubSetRangeOp>(V{0, 0, 0}, V{1, 1, 1}, V{1, 1, 1}, A54); }, "Value.h", 279},
        {"subset empty rows", [&] { makeChecked<SubSetRangeOp>(V{2, 0}, V{2, 1}, V{1, 1}, A54); }, "MatrixShape.h", 84},
        {"subset empty cols", [&] { makeChecked<SubSetRangeOp>(V{0, 1}, V{2, 1}, V{1, 1}, A54); }, "MatrixShape.h", 91},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        expectThrowAt(r.f, r.file, r.line);
    }
    // The unchecked constructions behind two of the rows.
    TitleOp t(5, 4, A22);
    // Built directly, the node does not throw. It marks itself invalid and reports 1 row instead
    // of the 5 asked for, so code that bypasses makeChecked has to look at valid itself.
    EXPECT_FALSE(t.valid);
    EXPECT_EQ(t.rows, 1);
    RowSubRangeOp past(0, 5, A43);
    // Here the requested 5 rows are kept although the operand has 4, and the mismatch shows in
    // checkShape().
    EXPECT_EQ(past.rows, 5);
    EXPECT_FALSE(past.checkShape());
}

TEST(UnitaryOpTest, SetOperandSimplifyAndWrites) {
    auto A32 = leaf("A", 3, 2);
    auto t = makeChecked<TransposeOp>(A32);
    // A 2 x 3 operand would turn the node from 2 x 3 into 3 x 2. The replacement is refused before
    // anything changes, so the old operand is still in place afterwards.
    expectThrowAt([&] { t->setOperand(leaf("B", 2, 3)); }, "UnitaryOp.cpp", 12);
    EXPECT_EQ(t->operand, A32);
    auto B32 = leaf("B", 3, 2);
    t->setOperand(B32);
    EXPECT_EQ(t->operand, B32);

    // Writes through a transpose reach a writable operand only.
    B32->writable = true;
    // Entry (0, 1) of the transpose is entry (1, 0) of the operand, so the write lands there.
    t->set(0, 1, 42.0);
    EXPECT_EQ(B32->get(1, 0), 42.0);
    B32->writable = false;
    // With a read-only operand the write is dropped without an exception, which is why the old 42
    // is still read back.
    t->set(0, 1, 7.0);
    EXPECT_EQ(B32->get(1, 0), 42.0);
    EXPECT_FALSE(t->writable);

    // Nested scalings merge one level.
    auto inner = makeChecked<ConstantTimesOp>(3.0, A32);
    auto outer = makeChecked<ConstantTimesOp>(2.0, inner);
    // Simplifying works in place: the factors multiply to 2 * 3 = 6, the inner node is bypassed,
    // and depth is recomputed from 3 to 2.
    outer->simplify();
    EXPECT_EQ(outer->factor, 6.0);
    EXPECT_EQ(outer->operand, A32);
    EXPECT_EQ(outer->depth, 2);
    EXPECT_EQ(toString(*outer), "6*A");
}

TEST(UnitaryOpTest, ConstScalarOnlyForOneByOne) {
    auto five = makeChecked<ScalarValue>(5.0);
    EXPECT_TRUE(makeChecked<TransposeOp>(five)->isConstScalar());
    EXPECT_TRUE(makeChecked<ConstantTimesOp>(2.0, five)->isConstScalar());
    // 5 * I and a 3 x 4 tiling of 5 are no scalars, although their operand is.
    EXPECT_FALSE(makeChecked<DiagBlockOp>(3, 3, five)->isConstScalar());
    EXPECT_FALSE(makeChecked<TitleOp>(3, 4, five)->isConstScalar());
    auto p = leaf("p", 1, 1);
    // A 1 x 1 parameter can change its value later, so a node over it must not be taken for a
    // constant, and containsParam() has to carry that fact upwards.
    p->param = true;
    EXPECT_FALSE(makeChecked<TransposeOp>(p)->isConstScalar());
    EXPECT_TRUE(makeChecked<TransposeOp>(p)->containsParam());
    // Being zero, unlike being a constant scalar, does survive tiling to a larger shape.
    EXPECT_TRUE(makeChecked<TitleOp>(2, 2, makeChecked<ScalarValue>(0.0))->isZero());
}

}  // namespace
}  // namespace unitary_op_test
}  // namespace zq
