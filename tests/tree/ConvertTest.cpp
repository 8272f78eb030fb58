// Conversion to values, linear and quadratic forms and constraints; labels
// and the objective check; the readers of model data.
#include <cmath>
#include <limits>
#include <thread>

#include "TreeTestUtil.h"
#include "expr/Value.h"
#include "matrix/DenseMat.h"
#include "support/ExpectThrow.h"
#include "tree/CModelHelper.h"

namespace zq::treetest {
namespace convert_test {
namespace {

using ConvertTest = TreeFixture;
using support::expectThrowAt;

TEST_F(ConvertTest, LinearFormShapes) {
    ENode* x3 = var("x", {3});
    ENode* x5 = var("x5", {5});
    ENode* x23 = var("x23", {2, 3});
    ENode* xt = mgr->newTranspose(x23);
    SliceRange row0;
    // A stop of -1 selects the single index given as start, so this is row 0; the next push is the
    // ordinary range 0:2 over the columns.
    row0.push(0, -1, 1, 1);
    row0.push(0, 2, 1, 1);
    ENode* c13 = dense({1, 2, 3}, {1, 3});
    ENode* A34 = dense(std::vector<double>(12, 1.0), {3, 4});
    ENode* A43 = dense(std::vector<double>(12, 1.0), {4, 3});
    // Adding 0 makes the operand an expression and not a bare variable, so the reshape case on it
    // takes another path than the one on x4, which can become a single view.
    ENode* y = op(Add, {var("y", {4}), num(0)});
    ENode* x4 = var("x4", {4});
    ENode* x234 = var("x234", {2, 3, 4});
    struct Case {
        const char* what;
        ENode* node;
        SliceRange ctx;
        int rows, cols;
        std::size_t terms;
    } cases[] = {
        {"dense 2x2", dense({1, 2, 3, 4}, {2, 2}), {}, 2, 2, 1},
        {"x {3}", x3, {}, 3, 1, 1},
        {"x[1:3]", index(x5, range1(1, 3)), {}, 2, 1, 1},
        {"x.T", xt, {}, 3, 2, 1},
        {"x.T[0, 0:2]", xt, row0, 1, 2, 1},
        {"c * x", op(MatProduct, {c13, x3}), {}, 1, 1, 1},
        // A one-axis result is a column whichever operand is the vector.
        {"x * A", op(MatProduct, {x3, A34}), {}, 4, 1, 1},
        {"A * x", op(MatProduct, {A43, x3}), {}, 4, 1, 1},
        {"reshape(y, 2x2)", op(Reshape, {y, shapeLit({2, 2})}), {}, 2, 2, 4},
        {"reshape(x, 2x2)", op(Reshape, {x4, shapeLit({2, 2})}), {}, 2, 2, 1},
        {"sum_for(x 2x3x4)", op(SumElements, {x234}), {}, 1, 1, 2},
    };
    for (const Case& c : cases) {
        // An empty range means the whole node; otherwise only the selected part is converted, and
        // the expected rows and columns are those of the part.
        Linear l = c.node->toLinear(c.ctx);
        EXPECT_EQ(l.rows(), c.rows) << c.what;
        EXPECT_EQ(l.cols(), c.cols) << c.what;
        EXPECT_GE(l.terms.size(), c.terms > 0 ? 1u : 0u) << c.what;
        // The whole node's form has the node's own matrix shape.
        if (c.ctx.empty() && c.node->shape.size() <= 2) {
            // The matrix shape of a one-axis node is a column, so {3} compares equal to a form of
            // 3 rows and 1 column.
            EXPECT_EQ(l.shape(), MatrixShape(c.node->shape)) << c.what;
        }
    }
    Linear n = num(2.5)->toLinear({});
    // A number gives a form with only a constant. Code that walks the terms has to expect an empty
    // list.
    EXPECT_EQ(n.constant, 2.5);
    EXPECT_TRUE(n.terms.empty());
    Linear x0 = x3->toLinear({});
    ASSERT_EQ(x0.terms.size(), 1u);
    EXPECT_EQ(x0.terms[0].x.normalizedRanges().size(), 1u);
    Linear sl = index(x5, range1(1, 3))->toLinear({});
    ASSERT_EQ(sl.terms.size(), 1u);
    // The slice becomes a view on x5's storage, so the indices are those of the full variable, 1
    // and 2, and do not restart at 0.
    EXPECT_EQ(sl.terms[0].x.flatIndices(), (std::vector<long>{1, 2}));
}

// A reshape keeps the row-major order of the entries; storage holds each
// trailing matrix column by column. A reshaped variable is one view whose
// storage indices, listed column by column, are the gathered entries.
TEST_F(ConvertTest, ReshapedVariableViewsKeepRowMajorOrder) {
    ENode* x4 = var("x4", {4});
    ENode* x6 = var("x6", {6});
    ENode* r6 = var("r6", {1, 6});
    ENode* X23 = var("X23", {2, 3});
    // For this cube entry (a, i, j) is stored at 4a + i + 2j. Read row-major the storage indices
    // are 0, 2, 1, 3, 4, 6, 5, 7; as 2x4 these are the rows 0 2 1 3 and 4 6 5 7, and listing the
    // columns gives 0, 4, 2, 6, 1, 5, 3, 7.
    ENode* cube = var("cube", {2, 2, 2});
    SliceRange tail;  // rows 1 and 2, column 0
    // Selects from the 3x2 result and not from X23. Its rows are 0 2, 4 1 and 3 5 in storage
    // indices, so rows 1 and 2 of column 0 are 4 and 3.
    tail.push(1, 3, 1, 1);
    tail.push(0, -1, 1, 1);
    struct Case {
        const char* what;
        ENode* x;
        std::vector<int> to;
        SliceRange ctx;
        int rows, cols;
        // Expected storage indices of the view, column by column. For 2x3 -> 3x2, entry (i, j) of
        // the source is stored at i + 2j, so its row-major reading is 0, 2, 4, 1, 3, 5; refilled
        // by rows and read by columns that is 0, 4, 3, 2, 1, 5.
        std::vector<long> storage;
    } cases[] = {
        {"4 -> 2x2", x4, {2, 2}, {}, 2, 2, {0, 2, 1, 3}},
        {"2x3 -> 3x2", X23, {3, 2}, {}, 3, 2, {0, 4, 3, 2, 1, 5}},
        {"2x3 -> 6", X23, {6}, {}, 6, 1, {0, 2, 4, 1, 3, 5}},
        {"6 -> 2x3", x6, {2, 3}, {}, 2, 3, {0, 3, 1, 4, 2, 5}},
        {"1x6 -> 3x2", r6, {3, 2}, {}, 3, 2, {0, 2, 4, 1, 3, 5}},
        {"2x2x2 -> 2x4", cube, {2, 4}, {}, 2, 4, {0, 4, 2, 6, 1, 5, 3, 7}},
        {"(2x3 -> 3x2)[1:3, 0]", X23, {3, 2}, tail, 2, 1, {4, 3}},
        // Storage already in the target's order: the plain reinterpretation.
        {"6 -> 1x6", x6, {1, 6}, {}, 1, 6, {0, 1, 2, 3, 4, 5}},
        {"1x6 -> 6", r6, {6}, {}, 6, 1, {0, 1, 2, 3, 4, 5}},
        {"2x3 -> 1x2x3", X23, {1, 2, 3}, {}, 2, 3, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        Linear l = op(Reshape, {c.x, shapeLit(c.to)})->toLinear(c.ctx);
        // A single term even where the indices are scattered: the reordering sits in the view and
        // not in a sum of separate pieces.
        ASSERT_EQ(l.terms.size(), 1u) << c.what;
        EXPECT_EQ(l.rows(), c.rows) << c.what;
        EXPECT_EQ(l.cols(), c.cols) << c.what;
        EXPECT_EQ(l.terms[0].x.flatIndices(), c.storage) << c.what;
    }
    // Entries wanted in any order: the storage as it lies.
    ENode* anyOrder = op(Reshape, {cube, shapeLit({8})}, {kReshapeAnyOrder});
    Linear whole = anyOrder->toLinear({});
    ASSERT_EQ(whole.terms.size(), 1u);
    // One contiguous range. Keeping row-major order would have given 0, 2, 1, 3, 4, 6, 5, 7 for
    // the cube, which no single range can express.
    EXPECT_EQ(whole.terms[0].x.normalizedRanges().size(), 1u);
    // A vector expression to a row: the operand's form, turned.
    Linear row = op(Reshape, {op(Add, {x6, num(1)}), shapeLit({1, 6})})->toLinear({});
    // The sum is a column of 6 rows. Its form must come out as a row, although the operand is no
    // bare variable whose view could be reinterpreted.
    EXPECT_EQ(row.rows(), 1);
    EXPECT_EQ(row.cols(), 6);
}

TEST_F(ConvertTest, DiagTraceAndConvolutionForms) {
    ENode* x = var("x", {3});
    ENode* X = var("X", {4, 4});
    // A 3x3 kernel on the 4x4 variable tells the three modes apart by size: same keeps 4, valid
    // leaves 4 - 3 + 1 = 2, and full grows to 4 + 3 - 1 = 6.
    ENode* K = dense(std::vector<double>(9, 1.0), {3, 3});
    struct Case {
        const char* what;
        ENode* node;
        int rows, cols;
    } cases[] = {
        {"diag(x)", fun(USER_DIAG, {x}), 3, 3},
        {"trace(X)", fun(USER_TRACE, {X}), 1, 1},
        {"conv2d_same", fun(USER_CONV2D_SAME, {X, K}), 4, 4},
        {"conv2d_valid", fun(USER_CONV2D_VALID, {X, K}), 2, 2},
        {"corr2d_full", fun(USER_CORR2D_FULL, {X, K}), 6, 6},
    };
    for (const Case& c : cases) {
        Linear l = c.node->toLinear({});
        EXPECT_EQ(l.rows(), c.rows) << c.what;
        EXPECT_EQ(l.cols(), c.cols) << c.what;
    }
    // The trace is linear only if its operand is, and the logarithm of a variable has no linear
    // form, so the refusal comes up through the outer node.
    EXPECT_THROW(fun(USER_TRACE, {fun(USER_LOG, {X})})->toLinear({}), OpMisMatchException);
    // With the variable as its own kernel the result would be quadratic in X; one of the operands
    // has to be constant.
    EXPECT_THROW(fun(USER_CONV2D_SAME, {X, X})->toLinear({}), OpMisMatchException);
}

TEST_F(ConvertTest, ScalingAndDivision) {
    ENode* x = var("x");
    // The constant factors are folded into the coefficient of x, so a product of three operands
    // still gives one term.
    Linear six = op(DotProduct, {num(2), num(3), x})->toLinear({});
    ASSERT_EQ(six.terms.size(), 1u);
    Linear quarter = op(Divide, {x, num(4)})->toLinear({});
    ASSERT_EQ(quarter.terms.size(), 1u);
    // A zero divisor is refused during conversion, before it can put an infinite coefficient into
    // the model.
    EXPECT_THROW(op(Divide, {x, num(0)})->toLinear({}), OpMisMatchException);
}

TEST_F(ConvertTest, RefusalsCarryTheirSites) {
    ENode* x = var("x");
    // Besides the exception type, the check covers the place the exception names and its number.
    // An edit that moves a throw in ENode or CModelHelper therefore needs the numbers in this file
    // changed with it.
    expectThrowAt<OpMisMatchException>([&] { mgr->newEqual(x, num(1))->toLinear({}); }, "ENode", 1830);
    expectThrowAt<OpMisMatchException>([&] { fun(USER_LOG, {x})->toLinear({}); }, "ENode", 1830);
    expectThrowAt<OpMisMatchException>([&] { mgr->newSliceNode(range1(0, 1))->toLinear({}); }, "ENode", 1830);
    struct Line {
        int op;
        int line;
    } lines[] = {{1, 1512}, {2, 1515}, {3, 1518}, {4, 1521},  {5, 1525},  {6, 1528},  {7, 1531}, {8, 1534},
                 {9, 1541}, {10, 1538}, {11, 1551}, {12, 1544}, {13, 1548}, {14, 1554}, {15, 1557}};
    // Each operator code has its own throw site, so the number tells which one was refused. The
    // sites do not follow the codes: 9 reports 1541 while 10 reports 1538, so the pairs must be
    // kept together when the table is edited.
    for (const Line& l : lines) {
        ENode* n = mgr->newNode(Operator);
        n->op = l.op;
        n->children = {x, num(1)};
        expectThrowAt<CPythonGetError>([&] { n->toValue({}); }, "ENode", l.line);
    }
    // A variable has no value to read, so this is a mismatch of kinds and not one of the operator
    // errors above.
    expectThrowAt<OpMisMatchException>([&] { x->toValue({}); }, "ENode", 1567);
    // A group hands on the value of its single child.
    EXPECT_EQ(op(Group, {num(3)})->toValue({})->get(0, 0), 3.0);
}

TEST_F(ConvertTest, ShapesTheCInterfaceGivesCannotAlwaysBeConverted) {
    // conv2d 'valid' with a kernel larger than its input.
    ENode* x = var("x", {3, 3});
    // Built by hand, so that the node carries a shape given from outside, as the C interface does,
    // and not one derived from its children.
    ENode* n = mgr->newNode(Function);
    n->funType = USER_CONV2D_VALID;
    n->shape = {3, 3};
    n->children = {x, dense(std::vector<double>(25, 1.0), {5, 5})};
    n->refreshTree();
    // Refreshing the tree keeps the given 3x3, although a valid convolution of 3 by 5 would have 3
    // - 5 + 1 = -1 rows. The conflict surfaces only when the node is converted.
    EXPECT_EQ(n->shape, (std::vector<int>{3, 3}));
    EXPECT_THROW(n->toLinear({}), DimConsistentException);
    // A slice that stops past its axis: the C interface clamps the shape.
    ENode* idx = mgr->newNode(Operator);
    idx->op = Index;
    idx->shape = {10};
    ENode* x10 = var("x10", {10});
    // The range asks for 20 elements of an axis of 10, while the node's shape already says 10. The
    // shape alone would look consistent, so the conversion has to check the range itself.
    idx->children = {x10, mgr->newSliceNode(range1(0, 20))};
    idx->refreshTree();
    EXPECT_EQ(idx->shape, std::vector<int>{10});
    expectThrowAt<DimConsistentException>([&] { idx->toLinear({}); }, "CModelHelper", 281);
}

TEST_F(ConvertTest, QuadraticProducts) {
    ENode* x = var("x");
    ENode* y = var("y");
    ENode* xy = op(ElemProduct, {x, y});
    auto q = xy->toQuadratic();
    ASSERT_EQ(q.size(), 1u);
    // A bare product has scale 1, one factor on each side and an empty offset.
    EXPECT_EQ(q[0].scale, 1.0);
    EXPECT_EQ(q[0].left.terms.size(), 1u);
    EXPECT_EQ(q[0].right.terms.size(), 1u);
    EXPECT_TRUE(q[0].offset.terms.empty());
    auto q3 = op(ElemProduct, {num(3), xy})->toQuadratic();
    ASSERT_EQ(q3.size(), 1u);
    // The factor 3 goes into the scale; the product is neither split nor repeated.
    EXPECT_EQ(q3[0].scale, 3.0);
    auto q2 = op(Subtract, {xy, op(ElemProduct, {num(2), x})})->toQuadratic();
    // One part for each operand of the subtraction. The linear operand has no product, so its left
    // side is empty and 2x sits in the offset, while the minus sign is held by the scale of -1.
    // Whoever reads a part must apply the scale to the offset as well.
    ASSERT_EQ(q2.size(), 2u);
    EXPECT_EQ(q2[0].scale, 1.0);
    EXPECT_EQ(q2[1].scale, -1.0);
    EXPECT_TRUE(q2[1].left.terms.empty());
    EXPECT_EQ(q2[1].offset.terms.size(), 1u);
    // No quadratic form is reported by an empty list and not by an exception, unlike toLinear, so
    // callers have to test for it.
    EXPECT_TRUE(fun(USER_ABS, {x})->toQuadratic().empty());
}

TEST_F(ConvertTest, Constraints) {
    ENode* x = var("x");
    ENode* y = var("y");
    Constraint ge = mgr->newGeZero(x)->toConstraint({});
    EXPECT_FALSE(ge.isEquality());
    Constraint eq = mgr->newEqual(x, num(2))->toConstraint({});
    // The same equation with the sides swapped must give the bound 2 and not -2: the constant may
    // stand on either side, and the sign of the body is settled to match.
    Constraint eq2 = mgr->newEqual(num(2), x)->toConstraint({});
    EXPECT_TRUE(eq.isEquality());
    EXPECT_TRUE(eq2.isEquality());
    EXPECT_EQ(eq.lower->get(0, 0), 2.0);
    EXPECT_EQ(eq2.lower->get(0, 0), 2.0);
    Constraint xy = mgr->newEqual(x, y)->toConstraint({});
    // With variables on both sides nothing is left for the bound but 0; both variables move into
    // the body.
    EXPECT_EQ(xy.body.terms.size(), 2u);
    // Only a relation can become a constraint. A sum or a negation has a linear form but no
    // bounds, so it is refused.
    EXPECT_THROW(op(Add, {x, y})->toConstraint({}), OpMisMatchException);
    EXPECT_THROW(mgr->newNeg(x)->toConstraint({}), OpMisMatchException);
}

TEST_F(ConvertTest, Labels) {
    // The label shows the shape of the transposed node, [3,2], and not that of its operand.
    ENode* t = mgr->newTranspose(var("m", {2, 3}));
    struct Case {
        ENode* node;
        const char* label;
    } cases[] = {
        {num(2.5), "2.500000"},
        {dense({1, 2, 3, 4, 5, 6}, {2, 3}), "D@[2,3]"},
        {var("x", {3}), "x@[3]"},
        {var("x"), "x"},
        {op(Sum, {var("a", {2}), var("b", {2})}), "sum@[2]"},
        {t, ".T@[3,2]"},
        {fun(USER_NORM, {var("a", {2})}, {2}), "norm"},
        {sparse({0}, {1}, {2}), ""},
        {mgr->newGeZero(var("s")), ">=0"},
    };
    // A shape is appended only when the node has axes: x of shape {3} reads x@[3], the scalar x
    // just x, and the norm of a vector has no suffix because its result is scalar. Numbers are
    // printed with six decimals.
    for (const Case& c : cases) EXPECT_EQ(c.node->label(), c.label);
}

TEST_F(ConvertTest, ObjectiveCheckReportsTensors) {
    // A tensor holding a single value. It still fails the check, because the shape {1} decides and
    // not the number of entries.
    ENode* d = dense({4.5}, {1});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(d->checkScalarObjective());
    std::string out = testing::internal::GetCapturedStdout();
    // The whole text is compared, including the separator after the last value, so any change to
    // the message shows here.
    EXPECT_EQ(out,
              "[ERROR] Objective or subexpression is a tensor (not a scalar)!\n"
              "  Node: D@[1]\n"
              "  Shape: @[1]\n"
              "  Values: 4.5, \n"
              "  The objective must be a scalar. Please check your model export or objective construction.\n");
    // Reading the captured output ended the first capture, so a new one is needed to show that a
    // scalar objective prints nothing.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(num(1)->checkScalarObjective());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ConvertTest, DenseAndSparseReaders) {
    double v[] = {1, 2, 3, 4, 5, 6};
    int d23[] = {2, 3};
    int idx = -1;
    ASSERT_EQ(admm_add_dense(handle, 2, d23, v, &idx), 0);
    // The readers find a constant through the tables and not through the handle alone, so the test
    // enters the new index by hand, with the shape it was stored under.
    EntityEntry e;
    e.tag = idx;
    e.kind = DenseTensor;
    e.shape = {2, 3};
    tables.denseEntries[idx] = e;
    auto m = getDenseValue(handle, idx, &tables, {});
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 3);
    std::vector<double> got;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) got.push_back(m->get(i, j));
    // The values were stored by rows, 1 2 3 and 4 5 6. Listing the matrix by columns gives 1, 4,
    // 2, 5, 3, 6, which shows that the reader turned the order correctly.
    EXPECT_EQ(got, (std::vector<double>{1, 4, 2, 5, 3, 6}));
    SliceRange row1;
    row1.push(1, -1, 1, 1);
    row1.push(0, 3, 1, 1);
    auto r = getDenseValue(handle, idx, &tables, row1);
    // Only the count is fixed; the row may come back as 1x3 or 3x1, and the loops below follow
    // whichever shape it has.
    EXPECT_EQ(r->rows * r->cols, 3);
    std::vector<double> rowValues;
    for (int j = 0; j < r->cols; ++j)
        for (int i = 0; i < r->rows; ++i) rowValues.push_back(r->get(i, j));
    EXPECT_EQ(rowValues, (std::vector<double>{4, 5, 6}));
    SdkTensor* t1 = getDenseTensor(handle, &tables, idx);
    // The second request returns the same pointer: the tensor is made once for an entry and then
    // reused.
    EXPECT_EQ(getDenseTensor(handle, &tables, idx), t1);
    // The entry's tensor reads the stored rows in place, and still reads them
    // after the model has grown its data table past them.
    const double* stored = nullptr;
    ASSERT_EQ(admm_get_dense_ref(handle, idx, &stored), 0);
    std::vector<double> read(6);
    ASSERT_EQ(admm_tensor_get_dense(t1, read.data()), 0);
    EXPECT_EQ(read, std::vector<double>(v, v + 6));
    // Large enough to make the model's data table move to a new place, which is the situation the
    // tensor has to survive.
    std::vector<double> filler(50000, -1.0);
    filler[0] = 7.0;
    const int flat[] = {50000};
    int more = -1;
    ASSERT_EQ(admm_add_dense(handle, 1, flat, filler.data(), &more), 0);
    const double* moved = nullptr;
    ASSERT_EQ(admm_get_dense_ref(handle, idx, &moved), 0);
    // Confirms that the table did move; otherwise the read that follows would prove nothing. The
    // old address is only compared here and must not be read through any more.
    EXPECT_NE(moved, stored);
    ASSERT_EQ(admm_tensor_get_dense(t1, read.data()), 0);
    EXPECT_EQ(read, std::vector<double>(v, v + 6));

    ENode* vec = dense({1, 2, 3}, {3});
    auto mv = vec->toValue({});
    EXPECT_EQ(mv->rows, 3);
    EXPECT_EQ(mv->cols, 1);
    auto ms = num(2)->toValue({});
    EXPECT_EQ(ms->rows, 1);

    // A 3x3 sparse constant whose only entry is the centre stays 3x3.
    ENode* sp = sparse({4}, {7}, {3, 3});
    auto s = sp->toValue({});
    EXPECT_EQ(s->rows, 3);
    EXPECT_EQ(s->cols, 3);
    EXPECT_EQ(s->get(1, 1), 7.0);
    EXPECT_EQ(s->get(2, 2), 0.0);

    // The range stops at 7 on axes of 3 elements. The dense and sparse readers each make their own
    // check, with separate sites.
    SliceRange bad = range1(0, 7);
    expectThrowAt<DimConsistentException>([&] { getDenseValue(handle, vec->entityId, &tables, bad); },
                                          "CModelHelper", 212);
    expectThrowAt<DimConsistentException>([&] { getSparseValue(handle, sp->entityId, &tables, bad); },
                                          "CModelHelper", 232);
    // Index 999 is in neither table, so the lookup itself fails. Value and tensor readers of one
    // kind share that lookup and report the same site: 227 for dense, 241 for sparse.
    expectThrowAt<CPythonGetError>([&] { getDenseValue(handle, 999, &tables, {}); }, "CModelHelper", 227);
    expectThrowAt<CPythonGetError>([&] { getDenseTensor(handle, &tables, 999); }, "CModelHelper", 227);
    expectThrowAt<CPythonGetError>([&] { getSparseValue(handle, 999, &tables, {}); }, "CModelHelper", 241);
    expectThrowAt<CPythonGetError>([&] { getSparseTensor(handle, &tables, 999); }, "CModelHelper", 241);
    // Entries the model does not hold.
    EntityEntry ghost;
    // An entry that the tables know but the model does not: the lookup succeeds and the failure
    // comes later, when the data is requested from the model. Each of the four readers has its own
    // site for this.
    ghost.tag = 500;
    ghost.shape = {2};
    tables.denseEntries[500] = ghost;
    tables.sparseEntries[500] = ghost;
    expectThrowAt<CPythonGetError>([&] { getDenseTensor(handle, &tables, 500); }, "CModelHelper", 42);
    expectThrowAt<CPythonGetError>([&] { getSparseTensor(handle, &tables, 500); }, "CModelHelper", 56);
    expectThrowAt<CPythonGetError>([&] { getDenseValue(handle, 500, &tables, {}); }, "CModelHelper", 104);
    expectThrowAt<CPythonGetError>([&] { getSparseValue(handle, 500, &tables, {}); }, "CModelHelper", 167);
    expectThrowAt<CPythonGetError>([&] { getShape(handle, 999); }, "CModelHelper", 13);
    expectThrowAt<CPythonGetError>([&] { getSlice(handle, 999); }, "CModelHelper", 21);
    // The same site as the oversized slice in the test of C interface shapes, since the range of a
    // variable is checked here also when it is reached through an index node.
    expectThrowAt<DimConsistentException>([&] { getSliceVar(Memory("x", 2), {2}, bad); }, "CModelHelper", 281);
}

// A whole dense constant read after its leaf's view carries the largest
// magnitude the store saw of its values (NaNs passed over); a slice of it, or
// a read with no view to ask, does not claim one.
TEST_F(ConvertTest, WholeDenseReadsKnowTheLargestMagnitudeTheStoreSaw) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<double> values;  // 2 x 3, row-major
        double largest;
    };
    const std::vector<Case> cases = {
        {"largest first", {-8, 1, 2, 3, 4, 5}, 8},
        {"largest last", {1, 2, 3, 4, 5, -6.5}, 6.5},
        {"beside a NaN", {1, nan, -3, 2, 0, -0.0}, 3},
        {"zeros only", {0, -0.0, 0, 0, -0.0, 0}, 0},
    };
    const int d23[] = {2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int idx = -1;
        ASSERT_EQ(admm_add_dense(handle, 2, d23, c.values.data(), &idx), 0);
        EntityEntry e;
        e.tag = idx;
        e.kind = DenseTensor;
        e.shape = {2, 3};
        tables.denseEntries[idx] = e;
        // Keeps two negative outcomes apart: -1 is what the matrix reports when it knows no
        // magnitude, and -2 means that the value is not a dense matrix of doubles at all. Neither
        // can be confused with a true magnitude, which is at least 0.
        auto known = [](const std::shared_ptr<Value>& v) {
            const auto* m = dynamic_cast<const brask::DenseMat<double>*>(v.get());
            return m ? m->knownLargestMagnitude() : -2.0;
        };
        EXPECT_EQ(known(getDenseValue(handle, idx, &tables, {})), -1.0) << "no view yet";
        // Requesting the tensor creates the view. The order counts: the read before it has no view
        // to ask, and the read after it must know the magnitude.
        ASSERT_NE(getDenseTensor(handle, &tables, idx), nullptr);
        const auto whole = getDenseValue(handle, idx, &tables, {});
        EXPECT_EQ(known(whole), c.largest);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j) {
                const double a = std::fabs(whole->get(i, j));
                // The claimed magnitude must bound every entry. The NaN needs its own test because
                // any comparison with it is false, so a <= would fail for an entry the store
                // passed over.
                EXPECT_TRUE(std::isnan(a) || a <= c.largest) << i << "," << j;
            }
        SliceRange row1;
        row1.push(1, -1, 1, 1);
        row1.push(0, 3, 1, 1);
        // The largest value may lie outside the slice: for -8, 1, 2, 3, 4, 5 row 1 holds 3, 4, 5,
        // so passing on 8 would be wrong. The slice therefore reports that it knows none.
        EXPECT_EQ(known(getDenseValue(handle, idx, &tables, row1)), -1.0) << "a slice";
    }
}

TEST_F(ConvertTest, ShapeAndSliceEntities) {
    int dims[] = {2, 4};
    int shapeIndex = -1;
    int start[] = {0, 1};
    int stop[] = {2, -1};
    int step[] = {1, 1};
    int rangeIndex = -1;
    // The first shape and range rows of a fresh model: the dense constant's
    // shape, and the range of the slice expression over it.
    double values[8] = {};
    int dense = -1, expr = -1;
    ASSERT_EQ(admm_add_dense(handle, 2, dims, values, &dense), 0);
    ASSERT_EQ(admm_add_expr_slice(handle, dense, 3, 2, start, stop, step, &expr), 0);
    shapeIndex = 0;
    rangeIndex = 0;
    EXPECT_EQ(getShape(handle, shapeIndex), (std::vector<int>{2, 4}));
    SliceRange s = getSlice(handle, rangeIndex);
    EXPECT_EQ(s.start, (std::vector<int>{0, 1}));
    // The stop of -1 comes back unchanged: the reader does not resolve it against the axis of 4,
    // and whoever uses the range has to interpret it.
    EXPECT_EQ(s.stop, (std::vector<int>{2, -1}));
    EXPECT_EQ(s.repeat, (std::vector<int>{1, 1}));
    std::string seen;
    // The bar marks that the thread ran: with an empty message the result is "|", while a thread
    // that did nothing would leave the string empty. Joining at once makes the write to seen
    // complete before it is read.
    std::thread([&] { seen = errorMessage() + "|"; }).join();
    errorMessage() = "main";
    EXPECT_EQ(seen, "|");
}

}  // namespace
}  // namespace convert_test
}  // namespace zq::treetest
