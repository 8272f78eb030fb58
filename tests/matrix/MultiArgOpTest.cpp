/*
 * Exercises the two stacking nodes, ColBlockOp, which puts its operands under one another, and
 * RowBlockOp, which puts them side by side. Most nodes are built through makeChecked, which
 * refuses operands that do not line up, and are then read with get, printed with toString and
 * asked for properties gathered from their operands. One node is constructed directly to look at a
 * shape that fails its own check. Replacing an operand later is held to the shape of the operand
 * it replaces.
 */
#include "matrix/MultiArgOp.h"

#include <gtest/gtest.h>

#include "expr/TestValues.h"

namespace zq {
namespace multi_arg_op_test {
namespace {

using testing::expectThrowAt;
using testing::leaf;

// A node that keeps the default text form.
class DeepNode : public Value {
public:
    // Depth and leaf count are set by hand, so the totals a parent derives can be traced to
    // numbers chosen in the test.
    DeepNode(int r, int c, int d, int leaves) {
        setRows(r);
        setCols(c);
        depth = d;
        leafCount = leaves;
        numeric = true;
    }
    bool checkShape() const override { return true; }
};

TEST(MultiArgOpTest, StackingBuildReadAndPrint) {
    auto A = leaf("A", 2, 3), B = leaf("B", 4, 3);
    // A fills rows 0 to 1 and B rows 2 to 5, so row 3 of the stack is row 1 of B. The loop below
    // checks this shift for each position.
    auto c = makeChecked<ColBlockOp>(std::vector<ValuePtr>{A, B});
    ASSERT_EQ(c->rows, 6);
    ASSERT_EQ(c->cols, 3);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(c->get(i, j), i < 2 ? A->get(i, j) : B->get(i - 2, j)) << i << "," << j;
    EXPECT_EQ(c->get(3, 1), B->get(1, 1));
    EXPECT_EQ(c->get(1, 2), A->get(1, 2));
    EXPECT_EQ(toString(*c), "[A; B]");

    // L takes column 0 and R columns 1 to 4, so the shift is now in the column index.
    auto L = leaf("L", 2, 1), R = leaf("R", 2, 4);
    auto r = makeChecked<RowBlockOp>(std::vector<ValuePtr>{L, R});
    ASSERT_EQ(r->rows, 2);
    ASSERT_EQ(r->cols, 5);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(r->get(i, j), j < 1 ? L->get(i, j) : R->get(i, j - 1)) << i << "," << j;
    EXPECT_EQ(toString(*r), "[ L, R]");

    auto one = makeChecked<ScalarValue>(1.0), two = makeChecked<ScalarValue>(2.0),
         three = makeChecked<ScalarValue>(3.0);
    auto row12 = makeChecked<RowBlockOp>(std::vector<ValuePtr>{one, two});
    EXPECT_EQ(toString(*row12), "[ 1, 2]");
    auto col = makeChecked<OneColMatrixValue>(std::vector<double>{1, 2});
    // A column operand keeps its own brackets inside the stack; its entries are not merged into
    // the outer list.
    EXPECT_EQ(toString(*makeChecked<ColBlockOp>(std::vector<ValuePtr>{col, three})), "[[1; 2]; 3]");
    auto node = std::make_shared<DeepNode>(2, 1, 3, 4);
    // The id appears in the default text form, so it is fixed here to make the expected Value@5
    // predictable.
    node->setId(5);
    auto mixed = makeChecked<ColBlockOp>(std::vector<ValuePtr>{col, node});
    EXPECT_EQ(toString(*mixed), "[[1; 2]; (Value@5[2 * 1])]");
    // The stack is one level above its deepest operand, 3 + 1 = 4, while leaves add up: 1 from col
    // and 4 from node make 5.
    EXPECT_EQ(mixed->depth, 4);
    EXPECT_EQ(mixed->leafCount, 5);
    EXPECT_EQ(row12->depth, 2);
    EXPECT_EQ(row12->leafCount, 2);
    EXPECT_TRUE(row12->numeric);
    EXPECT_FALSE(row12->writable);
    EXPECT_EQ(row12->key().kind(), 10u);
    EXPECT_EQ(row12->children().size(), 2u);

    // A 1 x 1 operand answers every position of its block.
    auto wide = makeChecked<ColBlockOp>(std::vector<ValuePtr>{leaf("x", 1, 1, {9})});
    EXPECT_EQ(wide->get(0, 0), 9.0);
}

TEST(MultiArgOpTest, StackingRefusalsAndChecks) {
    // Besides the call, each row holds the source file and position where the refusal is expected.
    // Moving the throwing statement in that file means updating the number here.
    struct Row {
        const char* name;
        std::function<void()> f;
        const char* file;
        int line;
    };
    auto A23 = leaf("A", 2, 3), B42 = leaf("B", 4, 2);
    const std::vector<Row> table = {
        {"empty column stack", [] { makeChecked<ColBlockOp>(std::vector<ValuePtr>{}); }, "MatrixShape.h", 84},
        {"empty row stack", [] { makeChecked<RowBlockOp>(std::vector<ValuePtr>{}); }, "MatrixShape.h", 84},
        {"columns differ", [&] { makeChecked<ColBlockOp>(std::vector<ValuePtr>{A23, B42}); }, "Value.h", 279},
        {"rows differ", [&] { makeChecked<RowBlockOp>(std::vector<ValuePtr>{A23, B42}); }, "Value.h", 279},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        expectThrowAt(r.f, r.file, r.line);
    }
    // Built without makeChecked, the node exists although its operands disagree. Rows are still
    // summed, 2 + 4 = 6, the columns come from the first operand, and only checkShape reports the
    // mismatch.
    ColBlockOp c(std::vector<ValuePtr>{A23, B42});
    EXPECT_EQ(c.rows, 6);
    EXPECT_EQ(c.cols, 3);
    EXPECT_FALSE(c.checkShape());

    // Two operands give slots 0 and 1 and rows 0 to 2; the refused indices below lie just outside
    // those ranges.
    auto ok = makeChecked<ColBlockOp>(std::vector<ValuePtr>{A23, leaf("C", 1, 3)});
    expectThrowAt([&] { ok->setOperand(2, leaf("D", 1, 3)); }, "MultiArgOp.cpp", 19);
    expectThrowAt([&] { ok->setOperand(-1, leaf("D", 1, 3)); }, "MultiArgOp.cpp", 19);
    // A 2 x 3 leaf would still line up by columns, but slot 1 holds a 1 x 3 operand and a
    // replacement must have exactly that shape.
    expectThrowAt([&] { ok->setOperand(1, leaf("D", 2, 3)); }, "MultiArgOp.cpp", 22);
    auto D = leaf("D", 1, 3);
    ok->setOperand(1, D);
    EXPECT_EQ(ok->operands[1], D);

    // Positions outside the node are refused, never read past an operand.
    EXPECT_THROW(ok->get(3, 0), OUT_BOUNDARY_Exception);
    EXPECT_THROW(ok->get(-1, 0), OUT_BOUNDARY_Exception);
}

TEST(MultiArgOpTest, ZeroAndConstScalar) {
    auto z1 = makeChecked<OneColMatrixValue>(std::vector<double>{0, 0});
    auto z2 = makeChecked<OneColMatrixValue>(std::vector<double>{0});
    // A single nonzero entry in one operand is enough to make the whole stack nonzero.
    auto nz = makeChecked<OneColMatrixValue>(std::vector<double>{0, 1});
    EXPECT_TRUE(makeChecked<ColBlockOp>(std::vector<ValuePtr>{z1, z2})->isZero());
    EXPECT_FALSE(makeChecked<ColBlockOp>(std::vector<ValuePtr>{z1, nz})->isZero());
    auto s = makeChecked<ScalarValue>(4.0);
    EXPECT_TRUE(makeChecked<RowBlockOp>(std::vector<ValuePtr>{s})->isConstScalar());
    // Two constants side by side form a 1 x 2 node, which is constant but no longer a scalar.
    EXPECT_FALSE(makeChecked<RowBlockOp>(std::vector<ValuePtr>{s, s})->isConstScalar());
    auto p = leaf("p", 1, 1);
    // The flag is set before the leaf is stacked. One flagged operand beside a constant marks the
    // whole node, and it counts as a parameter only, not as a variable.
    p->param = true;
    auto withParam = makeChecked<RowBlockOp>(std::vector<ValuePtr>{s, p});
    EXPECT_TRUE(withParam->containsParam());
    EXPECT_FALSE(withParam->containsVar());
}

}  // namespace
}  // namespace multi_arg_op_test
}  // namespace zq
